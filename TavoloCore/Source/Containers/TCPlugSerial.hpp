#pragma once
// TCPlugSerial: a step of a serializer: its position in the serializer, the
// transition into the next step (id, duration, attributes) during which the
// two steps overlap. Refused values follow TCPlug's rule.
// Ownership: the supercontainer is a plain back link set by the serializer;
// the transition attributes are a dictionary the plug owns, handed out as
// copies.
// Threads: the transition id and attributes are handled under the plug's
// monitor; the other fields are plain values edited under the montage's lock.

#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "fnd/Dictionary.hpp"

#include <cstdint>
#include <optional>

class TCContainerSerializer;

/// Keys of the transition attributes.
extern const char* const kTCTransitionAttributePresetIDKey; // "PresetID"
extern const char* const kTCTransitionAttributeCIFilterAttributesKey; // "CIFilterAttributes"

class TCPlugSerial : public TCPlug {
    FND_CLASS(TCPlugSerial, TCPlug)
public:
    TCPlugSerial() = default;

    /// Position in the serializer, set by the serializer only.
    uint32_t index() const noexcept { return mIndex; }
    void setIndex(uint32_t index);
    std::optional<fnd::String> transitionID() const;
    void setTransitionID(const std::optional<fnd::String>& identifier);
    /// Seconds, at least 0.
    double transitionDuration() const noexcept { return mTransitionDuration; }
    void setTransitionDuration(double seconds);
    /// The value under the key, or nil.
    fnd::Value transitionAttributeForKey(const fnd::String& key) const;
    /// Sets one entry (value and key both required), making the dictionary on first use.
    void setTransitionAttribute(const fnd::Value& value, const fnd::String& key);
    /// An unchangeable copy; empty when there is none.
    fnd::Ref<fnd::Dictionary> transitionAttributes() const;
    /// Keeps a changeable copy of the dictionary, or none.
    void setTransitionAttributes(const fnd::Ref<fnd::Dictionary>& attributes);
    /// Set by the serializer only.
    TCContainerSerializer* supercontainer() const noexcept { return mSupercontainer; }
    void setSupercontainer(TCContainerSerializer* serializer) noexcept { mSupercontainer = serializer; }

    /// Adds the index, the transition id, duration and attributes.
    void _copySelfToSnapshot(TCPlug& target) const override;
    void demolish() override;
    /// Adds "index" and the transition keys.
    fnd::Ref<fnd::Dictionary> imprint() const override;
    bool initWithImprint(const fnd::Dictionary& imprint, TCMontage* montage) override;

private:
    uint32_t mIndex = 0;
    std::optional<fnd::String> mTransitionID; // guarded by the monitor
    double mTransitionDuration = 0;
    fnd::Ref<fnd::Dictionary> mTransitionAttributes; // guarded by the monitor
    TCContainerSerializer* mSupercontainer = nullptr;
};
