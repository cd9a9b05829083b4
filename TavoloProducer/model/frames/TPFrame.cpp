/*
 * Keeps a slide's frame as an ID, a preset and a nested attribute table, and carries changes over
 * to the model slide. The public setters register an undo, change the frame's own state and then
 * write to the model, if there is one. Undo manager and model are both reached through the parent
 * slide, so an unattached frame can be edited without either. A new ID resets the preset, and a
 * new preset reloads the table from the catalogue, so edits to single attributes last only until
 * the next change of either.
 */
#include "TavoloProducer/model/frames/TPFrame.hpp"

#include "TavoloProducer/catalogues/frames/TPFrameManager.hpp"
#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "fnd/Log.hpp"

FND_DEFINE_CLASS(TPFrame)

namespace {

constexpr const char* kFrameAttributesKey = "frameAttributes";

// Returns a deep copy, so edits to a frame's table do not reach the one held by the shared
// manager. Without a frame ID the catalogue is not asked.
fnd::Ref<fnd::Dictionary> catalogueAttributes(const std::optional<fnd::String>& frameID, const fnd::String& presetID)
{
    auto table = frameID ? TPFrameManager::sharedManager()->attributesForFrameID(*frameID, presetID) : nullptr;
    return TPDeepCopy(table.get());
}

} // namespace

fnd::Ref<TPFrame> TPFrame::frameWithFrameID(const fnd::String& frameID)
{
    auto frame = fnd::make<TPFrame>();
    // Fills the members directly instead of through the setters: a new frame has no slide yet, so
    // there is nothing to undo and no model to write to.
    frame->mFrameID = frameID;
    frame->mPresetID = fnd::String("Default");
    frame->setFrameAttributes(catalogueAttributes(frameID, fnd::String("Default")));
    return frame;
}

fnd::UndoManager* TPFrame::undoManager() const
{
    return mParentSlide ? mParentSlide->undoManager() : nullptr;
}

TCSlide* TPFrame::modelSlide() const
{
    return mParentSlide ? mParentSlide->modelSlide().get() : nullptr;
}

// Swaps the whole nested table and does nothing else. Undo and the write to the model are left to
// the callers, which lets rebuilding and copying use it silently.
void TPFrame::setFrameAttributes(fnd::Ref<fnd::Dictionary> table)
{
    mAttributes->setObject(fnd::Value(table), fnd::Value(kFrameAttributesKey));
}

void TPFrame::setFrameID(const std::optional<fnd::String>& frameID)
{
    TPRegisterUndo(undoManager(), *this, [old = mFrameID](TPFrame& frame) { frame.setFrameID(old); });
    {
        ChangeGuard guard(*this, "frameID");
        mFrameID = frameID;
    }
    // Must come after the new ID is stored, because it looks up the catalogue table with mFrameID;
    // called earlier, it would load the attributes of the old frame.
    setPresetID(fnd::String("Default"));
    if (auto* model = modelSlide())
        model->setFrameID(mFrameID);
}

void TPFrame::setPresetID(const std::optional<fnd::String>& presetID)
{
    TPRegisterUndo(undoManager(), *this, [old = mPresetID](TPFrame& frame) { frame.setPresetID(old); });
    {
        ChangeGuard guard(*this, "presetID");
        mPresetID = presetID;
    }
    setFrameAttributes(catalogueAttributes(mFrameID, this->presetID()));
    if (auto* model = modelSlide()) {
        model->setFrameAttribute(fnd::Value(this->presetID()), fnd::String(kTCFrameAttributePresetIDKey));
        // The model gets an empty table although the frame now holds the catalogue values. The
        // full table goes over when a single attribute is set or the frame is attached to a slide.
        model->setFrameAttribute(fnd::Value(fnd::Dictionary::create()), fnd::String(kTCFrameAttributeQCPatchAttributesKey));
    }
}

fnd::Ref<fnd::Dictionary> TPFrame::frameAttributes() const
{
    // Without a stored table a new empty one is returned, so callers need no null check, but
    // changes made to that one do not reach the frame.
    auto table = mAttributes->objectForKey(fnd::Value(kFrameAttributesKey)).asDictionary();
    return table ? table : fnd::Dictionary::create();
}

fnd::Value TPFrame::frameAttributeForKey(const fnd::String& key) const
{
    return frameAttributes()->objectForKey(fnd::Value(key));
}

void TPFrame::setFrameAttributeForKey(const fnd::Value& value, const fnd::String& key)
{
    // For a key that was absent the old value is empty, and setting an empty value removes the
    // key. Undoing an addition therefore takes the key out again.
    TPRegisterUndo(undoManager(), *this,
        [old = frameAttributeForKey(key), key](TPFrame& frame) { frame.setFrameAttributeForKey(old, key); });
    // Works on a copy, so a table handed out earlier by frameAttributes() does not change under
    // its holder.
    auto table = fnd::dynamicRefCast<fnd::Dictionary>(frameAttributes()->mutableCopy());
    if (value.hasValue())
        table->setObject(value, fnd::Value(key));
    else
        table->removeObjectForKey(fnd::Value(key));
    setFrameAttributes(table);
    if (auto* model = modelSlide())
        model->setFrameAttribute(fnd::Value(fnd::dynamicRefCast<fnd::Dictionary>(table->copy())),
            fnd::String(kTCFrameAttributeQCPatchAttributesKey));
}

void TPFrame::setParentSlide(TPSlide* slide)
{
    if (slide && mParentSlide && mParentSlide != slide) {
        // The old slide may hold the last reference to this frame, and letting go of it would
        // destroy the object in the middle of this method.
        fnd::Ref<TPFrame> keep = fnd::Ref<TPFrame>::retain(this);
        mParentSlide->setFrame(nullptr);
    }
    mParentSlide = slide;
    // A model is found only through a parent slide, so past the check below slide is not null.
    auto* model = modelSlide();
    if (!model)
        return;
    model->setFrameID(mFrameID);
    model->setFrameAttribute(fnd::Value(presetID()), fnd::String(kTCFrameAttributePresetIDKey));
    model->setFrameAttribute(fnd::Value(fnd::dynamicRefCast<fnd::Dictionary>(frameAttributes()->copy())),
        fnd::String(kTCFrameAttributeQCPatchAttributesKey));
    const auto mode = slide->sizingMode();
    // The slide's sizing mode wins over the one in the frame's table, and a slide without one
    // removes the key. The public setter also sends the table to the model once more.
    setFrameAttributeForKey(mode ? fnd::Value(*mode) : fnd::Value(), fnd::String("sizingMode"));
}

void TPFrame::recreateWithSlide(const TCSlide& slide)
{
    const fnd::Value preset = slide.frameAttributeForKey(fnd::String(kTCFrameAttributePresetIDKey));
    mPresetID = preset.isString() ? std::optional<fnd::String>(preset.stringValue()) : std::nullopt;
    auto table = slide.frameAttributeForKey(fnd::String(kTCFrameAttributeQCPatchAttributesKey)).asDictionary();
    // Deep copied, so the frame does not share nested values with the model slide it is read from.
    setFrameAttributes(table ? TPDeepCopy(table.get()) : fnd::Dictionary::createMutable());
    const auto mode = slide.glidezoomType();
    auto current = fnd::dynamicRefCast<fnd::Dictionary>(frameAttributes()->mutableCopy());
    // The slide's own type overrides a "sizingMode" stored in the table; if it has none, the
    // stored entry is dropped.
    if (mode)
        current->setObject(fnd::Value(*mode), fnd::Value("sizingMode"));
    else
        current->removeObjectForKey(fnd::Value("sizingMode"));
    // Rebuilding writes nothing back and registers no undo.
    setFrameAttributes(current);
}

fnd::Ref<fnd::Object> TPFrame::copy() const
{
    auto frame = fnd::make<TPFrame>();
    frame->mFrameID = mFrameID;
    frame->mPresetID = mPresetID;
    // The copy keeps its attribute values: a copied frame looks as the original.
    frame->setFrameAttributes(TPDeepCopy(frameAttributes().get()));
    return frame;
}

void TPFrame::encodeWithCoder(fnd::Coder& coder) const
{
    // The two IDs are added to a copy, so encoding leaves the live attribute map as it was. An
    // absent ID is not written by these lines.
    auto attributes = fnd::dynamicRefCast<fnd::Dictionary>(mAttributes->mutableCopy());
    if (mFrameID)
        attributes->setObject(fnd::Value(*mFrameID), fnd::Value("frameID"));
    if (mPresetID)
        attributes->setObject(fnd::Value(*mPresetID), fnd::Value("presetID"));
    coder.encodeObject(fnd::Value(attributes), "attributes");
}

bool TPFrame::initWithCoder(fnd::Coder& coder)
{
    mAttributes = TPDecodedTable(coder.decodeObject("attributes").asDictionary().get());
    // The IDs lie in the same table as the attributes, so the table has to be decoded first.
    mFrameID = TPArchivedString(mAttributes.get(), "frameID");
    mPresetID = TPArchivedString(mAttributes.get(), "presetID");
    return true;
}

fnd::String TPFrame::description() const
{
    std::string text = "===================================== Frame ====================================\n";
    text += fnd::String::format("\t                      Frame ID: %@\n", mFrameID.value_or(fnd::String("(null)"))).str();
    return fnd::String(text);
}

void TPFrame::dump() const
{
    fnd::log("%@", fullDebugLog());
}
