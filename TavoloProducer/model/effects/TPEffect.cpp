// TPEffect: creation from the catalogue, the catalogue entry and attribute
// map, the geometry rule, the scalar setters and the queries.

#include "TavoloProducer/model/effects/TPEffect.hpp"

#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/effects/TPEffectCatalogue.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include "fnd/ClassInfo.hpp"

// Holds an effect's own values and mirrors them to the model objects it is bound to. A setter
// registers its inverse for undo, stores the value, then edits the model under the montage lock.
// Attributes, preset and seed go to the model container, while geometry and audio priority go to
// the parallel plug. Geometry may instead make the parent container change form, so the stored
// fields must be current before the parent is asked. Undo manager, montage and document services
// are all reached through the parent.
const char* const TPEffectDidAddSlidesNotification = "TPEffect Did Add Slides Notification";
const char* const TPEffectDidRemoveSlidesNotification = "TPEffect Did Remove Slides Notification";

namespace {

constexpr std::string_view kDefaultPreset = "Default";
constexpr std::string_view kEffectAttributesKey = "effectAttributes";

// Marks both lists as announced by hand, because the effect posts their changes itself.
void setUpTPEffectClass(fnd::ClassBuilder<TPEffect>& builder)
{
    builder.manualNotification("slides");
    builder.manualNotification("texts");
}

// Turns a null table into an empty dictionary, so whatever is stored under "effectAttributes" or
// sent to the model is a table and not a nil value.
fnd::Value tableValue(const fnd::Ref<fnd::Dictionary>& table)
{
    return fnd::Value(fnd::Ref<fnd::Object>(table ? table : fnd::Dictionary::create()));
}

} // namespace

FND_DEFINE_CLASS(TPEffect, setUpTPEffectClass)

TPEffect::TPEffect() : mAttributes(fnd::Dictionary::createMutable())
{
    mAttributes->setObject(tableValue(nullptr), fnd::Value(kEffectAttributesKey));
}

// Writes the catalogue values straight into the fields, so creation registers no undo for them and
// skips the setters' duration rules. If the catalogue has no attributes for the preset, the empty
// table from the delegated constructor stays.
TPEffect::TPEffect(const fnd::String& effectID, const std::optional<std::vector<TextSource>>& strings,
    const std::optional<Paths>& paths, bool makeSlides)
    : TPEffect()
{
    mEffectID = effectID;
    mPresetID = fnd::String(kDefaultPreset);
    // Deep-copied so that later edits of this effect cannot reach the catalogue's own table.
    if (auto attributes = TPEffectCatalogue::attributes(effectID, fnd::String(kDefaultPreset)))
        mAttributes->setObject(tableValue(TPDeepCopy(attributes.get())), fnd::Value(kEffectAttributesKey));
    mPhaseInDuration = TPEffectCatalogue::phaseInDuration(effectID);
    mPhaseOutDuration = TPEffectCatalogue::phaseOutDuration(effectID);
    mMainDuration = TPEffectCatalogue::mainDuration(effectID);
    // Needs mEffectID, since imageCount() looks it up. A catalogue count of 3 turns replace mode
    // on; -1, meaning unlimited, turns it off. Without an ID the count would be 0.
    mReplaceSlides = !supportsUnlimitedSlides();
    // An absent list creates no texts here, whereas an empty but present list still goes to
    // createTextsWithStrings().
    if (strings)
        createTextsWithStrings(strings);
    if (makeSlides)
        createSlidesWithPaths(paths);
}

TPEffect::~TPEffect()
{
    // Runs in the destructor body, while the child lists, model container and plug are still alive
    // for the remove operations it uses.
    cleanup();
}

fnd::Ref<TPEffect> TPEffect::effectWithEffectID(const fnd::String& effectID)
{
    return fnd::make<TPEffect>(effectID, std::nullopt, std::nullopt, true);
}

fnd::Ref<TPEffect> TPEffect::effectWithEffectIDAndPaths(const fnd::String& effectID, const std::optional<Paths>& paths)
{
    return fnd::make<TPEffect>(effectID, std::nullopt, paths, true);
}

fnd::Ref<TPEffect> TPEffect::effectWithEffectIDAndStrings(const fnd::String& effectID, const std::optional<std::vector<TextSource>>& strings)
{
    return fnd::make<TPEffect>(effectID, strings, std::nullopt, false);
}

fnd::Ref<TPEffect> TPEffect::effectWithEffectIDStringsPaths(
    const fnd::String& effectID, const std::optional<std::vector<TextSource>>& strings, const std::optional<Paths>& paths)
{
    return fnd::make<TPEffect>(effectID, strings, paths, true);
}

// Null until a parent is set, as are the three accessors below.
TPDocumentServices* TPEffect::documentServices() const
{
    return mParentContainer ? mParentContainer->documentServices() : nullptr;
}

fnd::UndoManager* TPEffect::undoManager() const
{
    return mParentContainer ? mParentContainer->undoManager() : nullptr;
}

TCMontage* TPEffect::montage() const
{
    return mParentContainer ? mParentContainer->montage() : nullptr;
}

TCMontage* TPEffect::lockedMontage() const
{
    return mParentContainer ? mParentContainer->lockedMontage() : nullptr;
}

// To move an effect to another container, set null first. The check comes before the assignment,
// so a refused call leaves the old link in place.
void TPEffect::setParentContainer(TPEffectContainer* container)
{
    TPCheckOneParent(mParentContainer, container, TPChildKind::Effect);
    mParentContainer = container;
}

int64_t TPEffect::imageCount() const
{
    return mEffectID ? TPEffectCatalogue::numberOfImages(*mEffectID) : 0;
}

bool TPEffect::supportsUnlimitedSlides() const
{
    return imageCount() == -1;
}

void TPEffect::setEffectID(const std::optional<fnd::String>& effectID)
{
    TPRegisterUndo(undoManager(), *this, [old = mEffectID](TPEffect& effect) { effect.setEffectID(old); });
    {
        ChangeGuard guard(*this, "effectID");
        mEffectID = effectID;
    }
    // Must follow the new ID, because setPresetID() looks up the attribute table by the effect ID
    // stored at that moment. It also discards attribute edits made for the previous effect.
    setPresetID(fnd::String(kDefaultPreset));
    if (mReplaceSlides)
        reconfigureSlides();
    if (mContainer) {
        TPMontageLock lock(lockedMontage());
        mContainer->setEffectID(mEffectID);
    }
}

fnd::String TPEffect::presetID() const
{
    return mPresetID.value_or(fnd::String(kDefaultPreset));
}

// Replaces the whole attribute table with the catalogue's for this preset, so single edits made
// before are dropped. The undo step keeps the raw optional, so "none stored" comes back as none
// and not as an explicit "Default".
void TPEffect::setPresetID(const std::optional<fnd::String>& presetID)
{
    TPRegisterUndo(undoManager(), *this, [old = mPresetID](TPEffect& effect) { effect.setPresetID(old); });
    {
        ChangeGuard guard(*this, "presetID");
        mPresetID = presetID;
        auto attributes = mEffectID ? TPEffectCatalogue::attributes(*mEffectID, this->presetID()) : nullptr;
        mAttributes->setObject(tableValue(TPDeepCopy(attributes.get())), fnd::Value(kEffectAttributesKey));
    }
    if (mContainer) {
        TPMontageLock lock(lockedMontage());
        mContainer->setEffectAttribute(fnd::Value(this->presetID()), fnd::String(kTCEffectAttributePresetIDKey));
        // The model's patch table is emptied, while the effect's own map holds the catalogue
        // values. The model gets a filled table once a single attribute is edited.
        mContainer->setEffectAttribute(tableValue(nullptr), fnd::String(kTCEffectAttributeQCPatchAttributesKey));
    }
}

fnd::Ref<fnd::Dictionary> TPEffect::effectAttributes() const
{
    auto table = mAttributes->objectForKey(fnd::Value(kEffectAttributesKey)).asDictionary();
    return table ? table : fnd::Dictionary::create();
}

fnd::Value TPEffect::effectAttributeForKey(const fnd::String& key) const
{
    return effectAttributes()->objectForKey(fnd::Value(key));
}

// A key that was missing has a nil old value, so undoing its first edit removes the key again.
void TPEffect::setEffectAttributeForKey(const fnd::Value& value, const fnd::String& key)
{
    TPRegisterUndo(undoManager(), *this,
        [old = effectAttributeForKey(key), key](TPEffect& effect) { effect.setEffectAttributeForKey(old, key); });
    // Edits a copy and then swaps it in, so a table handed out earlier by effectAttributes() keeps
    // its contents.
    auto table = TPDeepCopy(effectAttributes().get());
    if (value.hasValue())
        table->setObject(value, fnd::Value(key));
    else
        table->removeObjectForKey(fnd::Value(key));
    mAttributes->setObject(tableValue(table), fnd::Value(kEffectAttributesKey));
    if (mContainer) {
        TPMontageLock lock(lockedMontage());
        mContainer->setEffectAttribute(tableValue(table), fnd::String(kTCEffectAttributeQCPatchAttributesKey));
    }
}

// Shared path of the seven geometry setters. Undo runs through here again with the old value, so
// it can also switch the container's form back. The closure keeps `key` as a view, so callers must
// pass text that outlives the undo stack, such as the literals used below.
template<class T, class Write>
void TPEffect::applyGeometry(T TPEffect::*field, const T& value, const T& defaultValue, std::string_view key, Write write)
{
    TPRegisterUndo(undoManager(), *this, [field, old = this->*field, defaultValue, key, write](TPEffect& effect) {
        effect.applyGeometry(field, old, defaultValue, key, write);
    });
    {
        ChangeGuard guard(*this, key);
        // Stored before any conversion, because needsParallelizer() reads these fields and a newly
        // bound plug takes its geometry from them.
        this->*field = value;
    }
    // Without a model container, a parent or the parent's plug there is no form to switch, so at
    // most an existing plug is written.
    if (!mContainer || !mParentContainer || !mParentContainer->containerPlug()) {
        if (mPlug) {
            TPMontageLock lock(lockedMontage());
            write(*mPlug, value);
        }
        return;
    }
    // Example: opacity going from 1.0 to 0.5 on a plugless effect asks for the parallel form, and
    // setPlug() then pushes 0.5. Going back to 1.0 returns to the direct form only if
    // shouldBeParallelizer() says nothing else needs it; otherwise the plug is written below. A
    // default value without a plug needs no model edit.
    const bool isDefault = value == defaultValue;
    if (isDefault && mPlug && !mParentContainer->shouldBeParallelizer()) {
        mParentContainer->convertFromParallelizerToEffectContainer();
        return;
    }
    if (!isDefault && !mPlug) {
        mParentContainer->convertFromEffectContainerToParallelizer();
        return;
    }
    // Still in its own plug (another reason keeps the parallel form): the
    // plug takes the value, so the model shows what the effect holds.
    if (mPlug) {
        TPMontageLock lock(lockedMontage());
        write(*mPlug, value);
    }
}

// The field keeps the full double and only the plug gets a float, so the getter and the default
// test are free of rounding. The default passed here and in the setters below must match the field
// initialisers and needsParallelizer().
void TPEffect::setOpacity(double opacity)
{
    applyGeometry(&TPEffect::mOpacity, opacity, 1.0, "opacity",
        [](TCPlugParallel& plug, double v) { plug.setOpacity(static_cast<float>(v)); });
}

void TPEffect::setPosition(fnd::Point position)
{
    applyGeometry(&TPEffect::mPosition, position, fnd::Point { 0, 0 }, "position",
        [](TCPlugParallel& plug, fnd::Point v) { plug.setPosition(v); });
}

void TPEffect::setZPosition(double z)
{
    applyGeometry(&TPEffect::mZPosition, z, 0.0, "zPosition",
        [](TCPlugParallel& plug, double v) { plug.setZPosition(static_cast<float>(v)); });
}

void TPEffect::setSize(fnd::Size size)
{
    applyGeometry(&TPEffect::mSize, size, fnd::Size { 2.0, 2.0 }, "size", [](TCPlugParallel& plug, fnd::Size v) { plug.setSize(v); });
}

void TPEffect::setRotationAngle(double angle)
{
    applyGeometry(&TPEffect::mRotationAngle, angle, 0.0, "rotationAngle",
        [](TCPlugParallel& plug, double v) { plug.setRotationAngle(static_cast<float>(v)); });
}

void TPEffect::setXRotationAngle(double angle)
{
    applyGeometry(&TPEffect::mXRotationAngle, angle, 0.0, "xRotationAngle",
        [](TCPlugParallel& plug, double v) { plug.setXRotationAngle(static_cast<float>(v)); });
}

void TPEffect::setYRotationAngle(double angle)
{
    applyGeometry(&TPEffect::mYRotationAngle, angle, 0.0, "yRotationAngle",
        [](TCPlugParallel& plug, double v) { plug.setYRotationAngle(static_cast<float>(v)); });
}

// Unlike geometry, a priority never asks for the parallel form; without a plug it is only stored.
void TPEffect::setAudioPriority(int64_t priority)
{
    TPRegisterUndo(undoManager(), *this, [old = mAudioPriority](TPEffect& effect) { effect.setAudioPriority(old); });
    {
        ChangeGuard guard(*this, "audioPriority");
        mAudioPriority = priority;
    }
    if (mPlug) {
        TPMontageLock lock(lockedMontage());
        mPlug->setAudioPriority(static_cast<int32_t>(priority));
    }
}

void TPEffect::setRandomSeed(int64_t seed)
{
    TPRegisterUndo(undoManager(), *this, [old = mRandomSeed](TPEffect& effect) { effect.setRandomSeed(old); });
    {
        ChangeGuard guard(*this, "randomSeed");
        mRandomSeed = seed;
    }
    if (mContainer) {
        TPMontageLock lock(lockedMontage());
        // Full width, as binding writes it: the model plays the seed the effect answers.
        mContainer->setEffectAttribute(fnd::Value(seed), fnd::String(kTCEffectAttributeRandomSeedKey));
    }
}

// Comparisons are exact, so an opacity of 0.999 already counts. Two or more effects in the parent
// make this true even for an effect with all defaults.
bool TPEffect::needsParallelizer() const
{
    return mOpacity != 1.0 || mPosition != fnd::Point { 0, 0 } || mRotationAngle != 0 || mSize != fnd::Size { 2.0, 2.0 }
        || mZPosition != 0 || mXRotationAngle != 0 || mYRotationAngle != 0 || !mFilters.empty() || !mAnimationPaths.empty()
        || (mParentContainer && mParentContainer->countOfEffects() >= 2);
}

int64_t TPEffect::zIndex() const
{
    if (!mParentContainer)
        return -1;
    if (mContainer)
        return mPlug ? mPlug->zIndex() : 0;
    // Unbound, so the position is found by object identity. The result is -1 when the parent is
    // set but its list does not hold this effect.
    return mParentContainer->effects().empty() ? -1 : [&] {
        const auto& list = mParentContainer->effects();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].get() == this)
                return static_cast<int64_t>(i);
        return int64_t { -1 };
    }();
}

// Goes through the setters, unlike the constructor, so undo and the timing rules apply. Without an
// effect ID the current durations stay.
void TPEffect::setupDefaultDurations()
{
    if (!mEffectID)
        return;
    setPhaseInDuration(TPEffectCatalogue::phaseInDuration(*mEffectID));
    setPhaseOutDuration(TPEffectCatalogue::phaseOutDuration(*mEffectID));
    setMainDuration(TPEffectCatalogue::mainDuration(*mEffectID));
}
