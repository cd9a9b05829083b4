#pragma once
// TPFrame: the frame drawn around one slide: a frame design of the frame
// catalogue (frame ID), one of its presets and the attribute table its
// composition receives (the preset's values and "sizingMode", the slide's
// sizing mode). A frame has no model object of its own: it writes its ID,
// preset ("PresetID") and table ("QCPatchAttributes") into its slide's model
// slide, and is rebuilt from it after loading.
// A frame belongs to at most one slide: attaching it to another takes it
// from the first (an undoable step of that slide). A copy keeps the ID, the
// preset and the attribute table.
// Ownership: held by its slide; the slide link is a plain pointer.
// Threads: the caller's; no lock of its own.

#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/UndoManager.hpp"

#include <optional>

class TPSlide;

class TPFrame : public fnd::Object, public fnd::Coding {
    FND_CLASS(TPFrame, fnd::Object)
public:
    TPFrame() : mAttributes(fnd::Dictionary::createMutable()) { }
    /// Preset "Default" and the catalogue's attributes for it.
    static fnd::Ref<TPFrame> frameWithFrameID(const fnd::String& frameID);

    const std::optional<fnd::String>& frameID() const noexcept { return mFrameID; }
    /// Resets the preset to "Default" (an undoable edit of its own).
    void setFrameID(const std::optional<fnd::String>& frameID);
    /// "Default" while none is stored.
    fnd::String presetID() const { return mPresetID.value_or(fnd::String("Default")); }
    const std::optional<fnd::String>& storedPresetID() const noexcept { return mPresetID; }
    /// Reloads the attribute table from the catalogue; a bound model slide
    /// gets the preset and an empty table until the next attribute edit.
    void setPresetID(const std::optional<fnd::String>& presetID);
    /// The table under "frameAttributes", or an empty one.
    fnd::Ref<fnd::Dictionary> frameAttributes() const;
    fnd::Value frameAttributeForKey(const fnd::String& key) const;
    /// Nil removes the key; a bound model slide gets the whole table.
    void setFrameAttributeForKey(const fnd::Value& value, const fnd::String& key);

    TPSlide* parentSlide() const noexcept { return mParentSlide; }
    /// Takes the frame from another slide first; writes it into a bound slide.
    void setParentSlide(TPSlide* slide);
    /// After loading: preset and table from the model slide.
    void recreateWithSlide(const TCSlide& slide);

    fnd::Ref<fnd::Object> copy() const override;
    /// "attributes" with "frameID" and "presetID".
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;
    fnd::String description() const override;
    fnd::String fullDebugLog() const { return fnd::String::format("\n%@\n", description()); }
    void dump() const;

private:
    fnd::UndoManager* undoManager() const;
    /// The model slide while attached to a bound slide.
    TCSlide* modelSlide() const;
    void setFrameAttributes(fnd::Ref<fnd::Dictionary> table);

    fnd::Ref<fnd::Dictionary> mAttributes;
    TPSlide* mParentSlide = nullptr;
    std::optional<fnd::String> mFrameID;
    std::optional<fnd::String> mPresetID;
};
