// TPEffect: copying, keyed archiving, clean-up, the scripting accessors and
// the debug output.

#include "TavoloProducer/model/effects/TPEffect.hpp"

#include "TavoloProducer/model/base/TPArchivedChildren.hpp"
#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPScriptingAnimations.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"

#include "fnd/Data.hpp"
#include "fnd/Log.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

// Scalars are written straight into the new effect, while the children go through the adding
// methods so that the attach hooks give each copy its new parent. The children must be copied, not
// shared, because a child can have only one parent. The containers and the plug are not carried
// over.
fnd::Ref<fnd::Object> TPEffect::copy() const
{
    auto effect = fnd::make<TPEffect>();
    effect->mPosition = mPosition;
    effect->mSize = mSize;
    effect->mZPosition = mZPosition;
    effect->mRotationAngle = mRotationAngle;
    effect->mXRotationAngle = mXRotationAngle;
    effect->mYRotationAngle = mYRotationAngle;
    effect->mOpacity = mOpacity;
    effect->mTimeIn = mTimeIn;
    effect->mPhaseInDuration = mPhaseInDuration;
    effect->mPhaseOutDuration = mPhaseOutDuration;
    effect->mMainDuration = mMainDuration;
    effect->mAudioPriority = mAudioPriority;
    effect->mEffectID = mEffectID;
    effect->mPresetID = mPresetID;
    std::vector<fnd::Ref<TPSlide>> slides;
    for (const auto& slide : mSlides.items())
        slides.push_back(fnd::dynamicRefCast<TPSlide>(slide->copy()));
    effect->addSlides(slides);
    std::vector<fnd::Ref<TPText>> texts;
    for (const auto& text : mTexts.items())
        texts.push_back(fnd::dynamicRefCast<TPText>(text->copy()));
    effect->addTexts(texts);
    std::vector<fnd::Ref<TPFilter>> filters;
    for (const auto& filter : mFilters.items())
        filters.push_back(fnd::dynamicRefCast<TPFilter>(filter->copy()));
    effect->addFilters(filters);
    for (const auto& [key, path] : mAnimationPaths.items())
        effect->setAnimationPathForKey(fnd::dynamicRefCast<TPAnimationPath>(path->copy()), fnd::String(key));
    if (mAudioPlaylist)
        effect->setAudioPlaylist(fnd::dynamicRefCast<TPAudioPlaylist>(mAudioPlaylist->copy()));
    return effect;
}

// Writes through mAttributes although the method is const: the table is the effect's live one, not
// a copy. Entries not named here, such as effectAttributes, therefore go out as they stand. The
// scalars must be in the table before it is handed to the coder; the children follow under keys of
// their own.
void TPEffect::encodeWithCoder(fnd::Coder& coder) const
{
    auto& table = *mAttributes;
    auto put = [&](std::string_view key, const fnd::Value& value) { table.setObject(value, fnd::Value(key)); };
    // The table outlives each call, so an ID put there by an earlier save or load must be taken
    // out once the effect has none; merely skipping the write would archive the old one.
    if (mEffectID)
        put("ID", fnd::Value(*mEffectID));
    else
        table.removeObjectForKey(fnd::Value("ID"));
    if (mPresetID)
        put("presetID", fnd::Value(*mPresetID));
    else
        table.removeObjectForKey(fnd::Value("presetID"));
    // Opacity, depth and angles are narrowed to float, so a reloaded value can differ slightly:
    // 0.1 comes back as about 0.1000000015. The durations and timeIn below are stored without this
    // step.
    put("opacity", fnd::Value(static_cast<float>(mOpacity)));
    put("position", fnd::Value(TPPointText(mPosition)));
    put("zPosition", fnd::Value(static_cast<float>(mZPosition)));
    put("size", fnd::Value(TPSizeText(mSize)));
    put("rotationAngle", fnd::Value(static_cast<float>(mRotationAngle)));
    put("xRotationAngle", fnd::Value(static_cast<float>(mXRotationAngle)));
    put("yRotationAngle", fnd::Value(static_cast<float>(mYRotationAngle)));
    put("phaseInDuration", fnd::Value(mPhaseInDuration));
    put("phaseOutDuration", fnd::Value(mPhaseOutDuration));
    put("mainDuration", fnd::Value(mMainDuration));
    put("timeIn", fnd::Value(mTimeIn));
    put("audioPriority", fnd::Value(static_cast<double>(mAudioPriority)));
    put("randomSeed", fnd::Value(mRandomSeed));
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(mAttributes)), "attributes");
    coder.encodeObject(TPArrayOfChildren(mSlides.items()), "slides");
    coder.encodeObject(TPArrayOfChildren(mTexts.items()), "texts");
    coder.encodeObject(TPArrayOfChildren(mFilters.items()), "filters");
    auto paths = fnd::Dictionary::createMutable();
    for (const auto& [key, path] : mAnimationPaths.items())
        paths->setObject(fnd::Value(fnd::Ref<fnd::Object>(path)), fnd::Value(fnd::String(key)));
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(paths)), "animationPaths");
    if (mAudioPlaylist)
        coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(mAudioPlaylist)), "audioPlaylist");
    coder.encodeBool(mReplaceSlides, "replaceSlides");
}

// Fills the fields directly instead of calling the insertion methods, so loading registers no undo
// step and touches no model container here. The attributes table has to be ready first, as the
// scalar reads take from it. Missing or mistyped children do not make it fail: it returns true on
// every path.
bool TPEffect::initWithCoder(fnd::Coder& coder)
{
    auto decoded = coder.decodeObject("attributes").asDictionary();
    mAttributes = TPDecodedTable(decoded.get());
    // Guarantees that the table holds a dictionary under effectAttributes: a missing entry and one
    // of another type are both replaced by an empty dictionary.
    if (!mAttributes->objectForKey(fnd::Value("effectAttributes")).asDictionary())
        mAttributes->setObject(fnd::Value(fnd::Ref<fnd::Object>(fnd::Dictionary::create())), fnd::Value("effectAttributes"));
    const auto* table = mAttributes.get();
    mEffectID = TPArchivedString(table, "ID");
    mPresetID = TPArchivedString(table, "presetID");
    mOpacity = TPArchivedDouble(table, "opacity");
    mPosition = TPArchivedPoint(table, "position");
    mZPosition = TPArchivedDouble(table, "zPosition");
    mSize = TPArchivedSize(table, "size");
    mRotationAngle = TPArchivedDouble(table, "rotationAngle");
    mXRotationAngle = TPArchivedDouble(table, "xRotationAngle");
    mYRotationAngle = TPArchivedDouble(table, "yRotationAngle");
    // Durations are never negative, whatever an archive holds.
    mPhaseInDuration = std::max(0.0, TPArchivedDouble(table, "phaseInDuration"));
    // The order of the arguments matters: std::max returns its first one unless that is less than
    // the second, so a NaN from the archive also becomes 0. A stored -2.5 gives 0 and 1.5 stays
    // 1.5.
    mPhaseOutDuration = std::max(0.0, TPArchivedDouble(table, "phaseOutDuration"));
    mMainDuration = std::max(0.0, TPArchivedDouble(table, "mainDuration"));
    mTimeIn = TPArchivedDouble(table, "timeIn");
    mAudioPriority = TPArchivedInteger(table, "audioPriority", 0);
    mRandomSeed = TPArchivedInteger(table, "randomSeed", -1);
    mAudioPlaylist = coder.decodeObject("audioPlaylist").as<TPAudioPlaylist>();
    // A playlist that already has a parent is dropped quietly here, where setAudioPlaylist would
    // raise an error.
    if (mAudioPlaylist && mAudioPlaylist->parentObject())
        mAudioPlaylist = nullptr;
    // The predicate picks out slides that already belong to an effect. replaceAll is given neither
    // hooks nor an undo manager, which is why the loop sets the parents by hand first. Texts and
    // filters below follow the same steps.
    auto slides = TPArchivedChildren<TPSlide>(coder, "slides", [](const TPSlide& s) { return s.parentEffect() != nullptr; });
    for (const auto& slide : slides)
        slide->setParentEffect(this);
    mSlides.replaceAll(std::move(slides));
    auto texts = TPArchivedChildren<TPText>(coder, "texts", [](const TPText& t) { return t.parentEffect() != nullptr; });
    for (const auto& text : texts)
        text->setParentEffect(this);
    mTexts.replaceAll(std::move(texts));
    auto filters = TPArchivedChildren<TPFilter>(coder, "filters", [](const TPFilter& f) { return f.parent() != nullptr; });
    for (const auto& filter : filters)
        filter->setParent(this);
    mFilters.replaceAll(std::move(filters));
    TPChildMap<TPEffect, TPAnimationPath>::Map paths;
    if (auto map = coder.decodeObject("animationPaths").asDictionary())
        map->forEach([&](const fnd::Value& key, const fnd::Value& value) {
            auto path = value.as<TPAnimationPath>();
            // The parent test also catches one path stored under two keys: the first key visited
            // takes it and sets the parent, so the second is skipped. All tests come before
            // setParent, so a path that is dropped is not marked as belonging to this effect.
            if (key.isString() && path && !path->parent() && !paths.count(key.stringValue().str())) {
                path->setParent(this);
                paths.emplace(key.stringValue().str(), std::move(path));
            }
            return true;
        });
    mAnimationPaths.replaceAll(std::move(paths));
    mReplaceSlides = coder.decodeBool("replaceSlides");
    return true;
}

// Goes through the effect's own removal methods instead of emptying the lists, so the model
// container and the plug are kept in step with them.
void TPEffect::cleanup()
{
    removeAllSlides();
    removeAllTexts();
    removeAllFilters();
    setAudioPlaylist(nullptr);
    // The map is copied before the loop, because each removal changes mAnimationPaths and would
    // disturb a walk over it.
    const auto paths = mAnimationPaths.items();
    for (const auto& [key, path] : paths)
        removeAnimationPathForKey(fnd::String(key));
}

fnd::Ref<fnd::Dictionary> TPEffect::scriptingAnimations() const
{
    return TPScriptingAnimationsOf(mAnimationPaths.items());
}

// Merges rather than replaces: paths under keys that the map does not name stay. Each entry goes
// through setAnimationPathForKey, so the first one may already move the effect to a plug of its
// own.
void TPEffect::setScriptingAnimations(const fnd::Dictionary* map)
{
    for (const auto& [key, path] : TPAnimationPathsFromScripting(map))
        setAnimationPathForKey(path, key);
}

// Names the effect by its position in the container's effects list, so a specifier made earlier
// can point to another effect after a reorder. There is none for an effect without a container or
// with a negative index.
fnd::Ref<fnd::scripting::IndexSpecifier> TPEffect::objectSpecifier() const
{
    const int64_t index = zIndex();
    if (index < 0 || !mParentContainer)
        return nullptr;
    auto container = mParentContainer->objectSpecifier();
    return fnd::scripting::IndexSpecifier::create(fnd::String("effect container"), container, fnd::String("effects"), index,
        fnd::String("effect"));
}

fnd::String TPEffect::description() const
{
    const int index = static_cast<int>(zIndex());
    std::string text = fnd::String::format("============================= Effect %d Description ============================\n", index).str();
    text += fnd::String::format("\t                         ID: %@\n", mEffectID.value_or(fnd::String("(null)"))).str();
    text += fnd::String::format("\t                  Preset ID: %@\n", presetID()).str();
    text += fnd::String::format("\t                 Attributes: %@\n", effectAttributes()->description()).str();
    text += fnd::String::format("\t                Slide Count: %d\n", static_cast<int>(mSlides.count())).str();
    text += fnd::String::format("\t                 Text Count: %d\n", static_cast<int>(mTexts.count())).str();
    text += fnd::String::format("\t               Filter Count: %d\n", static_cast<int>(mFilters.count())).str();
    text += fnd::String::format("\t              Main Duration: %f\n", mMainDuration).str();
    text += fnd::String::format("\t          Phase In Duration: %f\n", mPhaseInDuration).str();
    text += fnd::String::format("\t         Phase Out Duration: %f\n", mPhaseOutDuration).str();
    text += fnd::String::format("\t                    Opacity: %f\n", mOpacity).str();
    text += fnd::String::format("\t                   Position: %@\n", TPPointText(mPosition)).str();
    text += fnd::String::format("\t                       Size: %@\n", TPSizeText(mSize)).str();
    text += fnd::String::format("\t                 Z Position: %f\n", mZPosition).str();
    text += fnd::String::format("\t           X Rotation Angle: %f\n", mXRotationAngle).str();
    text += fnd::String::format("\t           Y Rotation Angle: %f\n", mYRotationAngle).str();
    // mRotationAngle is the turn about the Z axis; X and Y have fields of their own.
    text += fnd::String::format("\t           Z Rotation Angle: %f\n", mRotationAngle).str();
    text += fnd::String::format("\t            Has Effect Plug: %@\n", fnd::String(mPlug ? "YES" : "NO")).str();
    text += fnd::String::format("\t Has Effect EffectContainer: %@\n", fnd::String(mContainer ? "YES" : "NO")).str();
    return fnd::String(text);
}

fnd::String TPEffect::fullDebugLog() const
{
    const int index = static_cast<int>(zIndex());
    std::string text = fnd::String::format("\n%@\n", description()).str();
    text += fnd::String::format("=============================== Effect %d Slides =============================\n", index).str();
    for (const auto& slide : mSlides.items())
        text += fnd::String::format("%@\n", slide->description()).str();
    text += fnd::String::format("=============================== Effect %d Texts ==============================\n", index).str();
    for (const auto& t : mTexts.items())
        text += fnd::String::format("%@\n", t->description()).str();
    text += fnd::String::format("============================== Effect %d Filters =============================\n", index).str();
    for (const auto& filter : mFilters.items())
        text += fnd::String::format("%@\n", filter->description()).str();
    return fnd::String(text);
}

void TPEffect::dump() const
{
    // The text is passed as an argument, not as the format, so a percent sign inside it is printed
    // and not read as a placeholder.
    fnd::log("%@", fullDebugLog());
}
