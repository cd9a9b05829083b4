#pragma once
// TCFilter: an image filter laid over what a plug or a slide shows: which
// filter it is (its id in the effect library), its settings (an attribute
// dictionary stored as given), its position among its owner's filters and
// animation paths for its settings. A change of its paths' keyframes is
// announced as a change of its own "animationPaths".
// Its paths are timed by its plug, else by its slide's timing plug
// (timingPlug); the owner links name the plug and the slide (above Filters/)
// through the timing interfaces of Animation/TCAnimationTiming.hpp.
// Ownership: the owner (TCFilterSupport on a plug or a slide) holds the
// filter; the owner links are plain back links set by the owner.
// Threads: the id and the attributes are read and written under the filter's
// monitor; the index is set under the owner's filter lock; the paths follow
// TCAnimationPathSupport's rule.

#include "TavoloCore/Source/Animation/TCAnimationPathSupport.hpp"
#include "TavoloCore/Source/Animation/TCAnimationTiming.hpp"
#include "TavoloCore/Source/Objects/TCObject.hpp"

#include "fnd/Dictionary.hpp"

#include <atomic>
#include <cstdint>
#include <optional>

/// Keys of the filter attributes.
extern const char* const kTCFilterAttributePresetIDKey; // "PresetID"
extern const char* const kTCFilterAttributeCIFilterAttributesKey; // "CIFilterAttributes"

class TCFilter : public TCObject, public TCAnimationPathSupport, public TCAnimationTimingOwner {
    FND_CLASS(TCFilter, TCObject)
public:
    TCFilter();
    ~TCFilter() override;

    std::optional<fnd::String> filterID() const;
    void setFilterID(const std::optional<fnd::String>& identifier);
    /// Position among the owner's filters, from 0; set by the owner.
    uint32_t index() const noexcept { return mIndex.load(std::memory_order_relaxed); }
    void setIndex(uint32_t index);
    /// The owner links: a TCPlug, a TCSlide.
    TCAnimationTimingPlug* plugIfPlugFilter() const noexcept { return mPlugIfPlugFilter.load(std::memory_order_acquire); }
    void setPlugIfPlugFilter(TCAnimationTimingPlug* plug) noexcept { mPlugIfPlugFilter.store(plug, std::memory_order_release); }
    TCAnimationTimingOwner* slideIfSlideFilter() const noexcept { return mSlideIfSlideFilter.load(std::memory_order_acquire); }
    void setSlideIfSlideFilter(TCAnimationTimingOwner* slide) noexcept { mSlideIfSlideFilter.store(slide, std::memory_order_release); }
    /// The plug link, else the slide's timing plug.
    TCTimingPlugLink timingPlug() const override;

    /// The value under the key, or nil.
    fnd::Value attributeForKey(const fnd::String& key) const;
    /// Sets one entry, making the dictionary on first use; announced as "attributes".
    void setAttribute(const fnd::Value& value, const fnd::String& key);
    /// An unchangeable copy; empty when there is none.
    fnd::Ref<fnd::Dictionary> attributes() const;
    /// Keeps a changeable copy of the dictionary, or none.
    void setAttributes(const fnd::Ref<fnd::Dictionary>& attributes);

    /// Drops the id and the attributes and demolishes the paths; the owner
    /// links stay.
    void demolish() override;
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change* change,
        void* context) override;
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;

    /// A copy through the imprint, read with the same montage (it keeps the
    /// object id) and the same index, for a snapshot.
    fnd::Ref<TCFilter> copyForSnapshot() const;

private:
    std::optional<fnd::String> mFilterID; // guarded by the monitor
    fnd::Ref<fnd::Dictionary> mAttributes; // guarded by the monitor
    std::atomic<uint32_t> mIndex { 0 };
    std::atomic<TCAnimationTimingPlug*> mPlugIfPlugFilter { nullptr };
    std::atomic<TCAnimationTimingOwner*> mSlideIfSlideFilter { nullptr };
};
