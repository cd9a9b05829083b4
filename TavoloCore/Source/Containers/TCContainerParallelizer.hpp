#pragma once
// TCContainerParallelizer: plays its containers at the same time as layers.
// Each layer is a TCPlugParallel found by the id the caller chose; layers are
// drawn in ascending z index (zOrderedPlugs, cached until the next change,
// also when a layer's z index changes). "zOrderedPlugs" derives from "plugs".
// Ownership: the layers are held by Ref and point back without owning.
// Threads: the layer set and the z-order cache are guarded by a re-entrant
// lock, so an observer may read the parallelizer inside an announcement; the
// background colour is read and written under the monitor. Adding and
// removing layers happens under the montage's lock.

#include "TavoloCore/Source/Containers/TCContainer.hpp"
#include "TavoloCore/Source/Objects/TCLockRanks.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TCPlugParallel;

/// A calibrated RGB colour, components 0 to 1. A host colour in another
/// space is converted to calibrated RGB before it is set.
struct TCColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    constexpr bool operator==(const TCColor&) const noexcept = default;
};

class TCContainerParallelizer : public TCContainer {
    FND_CLASS(TCContainerParallelizer, TCContainer)
public:
    using PlugArray = std::shared_ptr<const std::vector<fnd::Ref<TCPlugParallel>>>;

    TCContainerParallelizer();
    ~TCContainerParallelizer() override;

    /// A copy of the layer set, in no defined order.
    std::vector<fnd::Ref<TCPlugParallel>> plugs() const;
    size_t countOfPlugs() const;
    /// A layer with the id, or null (which one, when several have it, is not defined).
    fnd::Ref<TCPlugParallel> plugForID(const fnd::String& identifier) const;
    /// The layer whose id is `argument`, with its time-in.
    std::optional<TCPlugChildTiming> timingOfChild(const fnd::String& argument) const override;
    /// Adds a layer over a container of this montage; null (nothing added,
    /// one log line) for a container of another montage.
    fnd::Ref<TCPlugParallel> setPlugForContainer(const fnd::Ref<TCContainer>& container, const fnd::String& identifier);
    /// Removes the layer, clearing its container and supercontainer; a plug
    /// that is not a layer here is left untouched.
    void removePlug(TCPlugParallel* plug);
    void removePlugForID(const fnd::String& identifier);
    /// The layers by ascending z index; one shared array until the next change.
    PlugArray zOrderedPlugs() const;

    std::optional<TCColor> backgroundColor() const;
    void setBackgroundColor(const std::optional<TCColor>& color);

    void demolish() override;
    /// "plugs" and "backgroundColor" as the rectangle text {{R, G}, {B, A}}.
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change* change,
        void* context) override;

private:
    std::vector<fnd::Ref<TCPlugParallel>> mPlugs; // guarded by mPlugsLock
    mutable fnd::RankedLock<std::recursive_mutex> mPlugsLock { kTCMemberSetLockRank };
    mutable PlugArray mCachedZOrderedPlugs; // guarded by mPlugsLock
    std::optional<TCColor> mBackgroundColor; // guarded by the monitor
    bool mDemolished = false; // guarded by mPlugsLock
};
