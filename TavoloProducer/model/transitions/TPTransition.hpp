#pragma once
// TPTransition: how an effect container hands over to the next one of its
// layer: a transition ID of the transition catalogue ("Random" for one
// picked when the show plays), a preset, a duration (the overlap with the
// next container) and the input values of the transition's image filter,
// kept in model form under "transitionAttributes".
//
// It has no model object of its own: bound (its container has a plug) it is
// written into the transition fields of the container's serial plug;
// connected (bound and not switched off) also its ID and duration.
// Safe timing limits the duration by the neighbouring containers; a longer
// overlap shortens the layer.
//
// Ownership: owned by its container; the container link is a plain pointer
// set only by the container.
// Threads: the caller's; no lock of its own but the montage's around plug writes.

#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <optional>

class TPEffectContainer;
class TCPlugSerial;
namespace fnd {
class UndoManager;
}

class TPTransition : public fnd::Object, public fnd::Coding {
    FND_CLASS(TPTransition, fnd::Object)
public:
    TPTransition();
    /// The ID with preset "Default", the catalogue's input values and duration.
    explicit TPTransition(const fnd::String& transitionID);
    static fnd::Ref<TPTransition> transitionWithTransitionID(const fnd::String& transitionID);

    const std::optional<fnd::String>& transitionID() const noexcept { return mTransitionID; }
    /// Keeps the duration, resets the preset to "Default" (two undo steps).
    void setTransitionID(const std::optional<fnd::String>& transitionID);
    const std::optional<fnd::String>& presetID() const noexcept { return mPresetID; }
    /// Reloads the preset's input values; the plug gets the preset and an empty value map.
    void setPresetID(const std::optional<fnd::String>& presetID);
    double duration() const noexcept { return mDuration; }
    /// Ignores NaN and negative values; safe timing caps it by findMaxDuration.
    void setDuration(double seconds);

    /// The map under "transitionAttributes", or none.
    fnd::Ref<fnd::Dictionary> transitionAttributes() const;
    void setTransitionAttributes(const fnd::Ref<fnd::Dictionary>& attributes);
    /// The stored value, else the catalogue default of the key in model form, else nil.
    fnd::Value transitionAttributeForKey(const fnd::String& key) const;
    /// Nil removes the key.
    void setTransitionAttributeForKey(const fnd::Value& value, const fnd::String& key);

    TPEffectContainer* parentContainer() const noexcept { return mParentContainer; }

    // Internal.
    /// Raises "ManyToOneException" when it has a container and `container`
    /// is not null; a bound container's plug gets the transition's fields.
    void setParentContainer(TPEffectContainer* container);
    /// Writes ID and duration (when connected), preset ("Default" for none)
    /// and input values into the container's serial plug; nothing unbound.
    void writeToPlug();
    /// After loading: duration, preset, input values and the random flag from the plug.
    void recreateWithPlug(const TCPlugSerial& plug);
    bool isRandom() const noexcept { return mIsRandom; }
    void setIsRandom(bool random);
    const fnd::Ref<fnd::Dictionary>& attributes() const noexcept { return mAttributes; }

    // Private.
    /// -1 without a container; else the container's duration bounded by its neighbours.
    double findMaxDuration() const;
    /// `value` of the input `key` in model form, by the input's type in the filter registry.
    fnd::Value convertTPAttributeToTCAttribute(const fnd::Value& value, const fnd::String& key) const;

    /// A detached copy with its own deep copy of the attribute map.
    fnd::Ref<fnd::Object> copy() const override;
    /// "transitionID", "presetID" (absent when none), "duration" into "attributes".
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;

    fnd::String description() const override;
    fnd::String fullDebugLog() const;
    void dump() const;

private:
    fnd::UndoManager* undoManager() const;
    TCPlugSerial* boundPlug() const;
    bool isConnected() const;
    void storeTransitionAttributes(const fnd::Ref<fnd::Dictionary>& attributes);

    TPEffectContainer* mParentContainer = nullptr;
    fnd::Ref<fnd::Dictionary> mAttributes;
    std::optional<fnd::String> mTransitionID;
    std::optional<fnd::String> mPresetID;
    double mDuration = 0;
    bool mIsRandom = false;
};
