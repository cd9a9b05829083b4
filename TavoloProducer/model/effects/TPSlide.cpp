/*
 * Keeps a slide's media path, timing, audio and sizing on the document side and mirrors them into
 * a model slide while one is bound. The property setters register an undo with the stored old
 * value, assign under a change guard, then write to the model. Getters for unset values fall back
 * to the document or the catalogues. The parent effect is the way to the undo manager, document
 * and montage; without it those are null and the slide still works as a plain value holder. Show
 * times come from a script per effect and slot, run with the effect's current durations.
 */
#include "TavoloProducer/model/effects/TPSlide.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/model/base/TPDocumentServices.hpp"
#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/frames/TPFrame.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/KeyValueObserving.hpp"

#include <algorithm>

FND_DEFINE_CLASS(TPSlide)

const char* const kTPSlideSizingModeCrop = "Crop to Fit";
const char* const kTPSlideSizingModeFit = "Scale to Fit";
const char* const kTPSlideSizingModeLinear = "Linear";
const char* const kTPSlideAnimatedCropCenterKey = "center";
const char* const kTPSlideAnimatedCropZoomKey = "scale";
const char* const kTPSlideAnimatedCropRotationKey = "angle";

// The path constructor delegates here, so mAttributes exists before anything looks up a key in it.
TPSlide::TPSlide()
    : mAttributes(fnd::Dictionary::createMutable())
{
}

TPSlide::TPSlide(std::optional<fnd::String> path)
    : TPSlide()
{
    mPath = std::move(path);
}

TPSlide::~TPSlide()
{
    // Unbound first, so that letting go of a slide never edits a model
    // another tree may share; without a parent nothing is registered.
    setSlide(nullptr);
    cleanup();
    // The frame may be held elsewhere and outlive this slide, which would leave its back pointer
    // dangling.
    if (mFrame)
        mFrame->setParentSlide(nullptr);
}

fnd::Ref<TPSlide> TPSlide::slide() { return fnd::make<TPSlide>(); }

fnd::Ref<TPSlide> TPSlide::slideWithPath(const fnd::String& path)
{
    return fnd::make<TPSlide>(path);
}

// The check runs before the assignment, so if it throws, the slide keeps its old parent. Passing
// null detaches the slide, as the effect does with slides it replaces.
void TPSlide::setParentEffect(TPEffect* effect)
{
    TPCheckOneParent(mParentEffect, effect, TPChildKind::Slide);
    mParentEffect = effect;
}

// A bound model slide answers with its own position; otherwise the parent's list is searched for
// this very object, so equal slides are not confused. The result is -1 without a parent or when
// the slide is not in the list, and callers must test for it.
int64_t TPSlide::index() const
{
    if (!mParentEffect)
        return -1;
    if (mModelSlide)
        return static_cast<int64_t>(mModelSlide->index());
    const auto& slides = mParentEffect->slides();
    for (size_t i = 0; i < slides.size(); ++i)
        if (slides[i].get() == this)
            return static_cast<int64_t>(i);
    return -1;
}

// The document is reached through the effect, so a slide without a parent has none. montage()
// builds on this, and callers handle null at each step.
TPDocumentServices* TPSlide::parentDocument() const
{
    return mParentEffect ? mParentEffect->documentServices() : nullptr;
}

fnd::UndoManager* TPSlide::undoManager() const
{
    return mParentEffect ? mParentEffect->undoManager() : nullptr;
}

TCMontage* TPSlide::montage() const
{
    TPDocumentServices* document = parentDocument();
    return document ? document->documentMontage() : nullptr;
}

// Media.

void TPSlide::setPath(const std::optional<fnd::String>& path)
{
    TPRegisterUndo(undoManager(), *this, [old = mPath](TPSlide& slide) { slide.setPath(old); });
    // Runs while mPath and the model's asset are still the old ones: the cached absolute path is
    // dropped and the working path is reset on the old asset. After the change, the reset would
    // hit the new asset.
    setAbsolutePath(std::nullopt);
    {
        ChangeGuard guard(*this, "path");
        mPath = path;
    }
    if (!mModelSlide)
        return;
    TCMontage* models = montage();
    // Looking up an asset needs the montage. With a path but no montage the model keeps its asset;
    // a missing path clears it.
    if (mPath && models)
        mModelSlide->setAsset(models->videoAssetForFileAtPath(mPath));
    else if (!mPath)
        mModelSlide->setAsset(nullptr);
}

namespace {

// Matches two fixed prefixes at the very start of the text, case-sensitively. Such paths are keys
// that the document has to resolve, not file locations.
bool isLibraryKey(const fnd::String& path)
{
    const std::string_view text = path.utf8();
    return text.starts_with("pixora://") || text.starts_with("lumetra://");
}

} // namespace

// Tries the sources in order: the cached path, the working path of the model's asset, the document
// for library keys, then the stored path itself. Nothing found here is written to the cache; that
// is left to setAbsolutePath. A library key without a document comes back unresolved.
std::optional<fnd::String> TPSlide::absolutePath() const
{
    if (mCachedAbsolutePath)
        return mCachedAbsolutePath;
    if (!mPath)
        return std::nullopt;
    if (mModelSlide)
        if (auto asset = mModelSlide->asset())
            if (auto working = asset->workingPath())
                return working;
    if (isLibraryKey(*mPath))
        if (TPDocumentServices* document = parentDocument())
            return document->absolutePathForAssetKey(*mPath);
    return mPath;
}

// The value goes both to the cache and to the model's asset as its working path. No undo is
// registered, as this is a resolved location and not the user's choice of media.
void TPSlide::setAbsolutePath(const std::optional<fnd::String>& path)
{
    {
        ChangeGuard guard(*this, "absolutePath");
        mCachedAbsolutePath = path;
    }
    if (mModelSlide && mPath)
        if (auto asset = mModelSlide->asset())
            asset->setWorkingPath(path);
}

// Depends on the bound model's asset and its working path. An unbound slide answers false even if
// its path names a movie.
bool TPSlide::hasMovie() const
{
    if (!mModelSlide)
        return false;
    auto asset = mModelSlide->asset();
    auto working = asset ? asset->workingPath() : std::nullopt;
    return working && TPAssetManager::sharedManager()->isAssetAtPathASupportedMovie(*working);
}

// Read from the slide's attributes; 0 means that no numeric value is stored.
double TPSlide::maxDuration() const
{
    const fnd::Value value = mAttributes->objectForKey(fnd::Value("origDuration"));
    return value.isNumber() ? value.doubleValue() : 0;
}

// Timing and audio.

bool TPSlide::safeTiming() const
{
    TPDocumentServices* document = mParentEffect ? parentDocument() : nullptr;
    if (!document)
        return false;
    const fnd::Value value = document->documentAttributeForKey("enforceSafeTiming");
    return value.isNumber() && value.integerValue() != 0;
}

// Serves as the upper limit in the two timing setters. The 0 without a document does not cut
// anything there, because safeTiming() is false in that case as well.
double TPSlide::mediaLength() const
{
    TPDocumentServices* document = parentDocument();
    return document ? document->durationForPath(mPath.value_or(fnd::String())) : 0;
}

// A stored value wins, then the document's value for the stored path, then the asset manager's
// value for the resolved path. kTPSlideUnset marks "not stored"; duration() follows the same
// order.
double TPSlide::startTime() const
{
    if (mStartTime != kTPSlideUnset)
        return mStartTime;
    if (TPDocumentServices* document = parentDocument())
        return document->startTimeForPath(mPath.value_or(fnd::String()));
    const auto path = absolutePath();
    return path ? TPAssetManager::sharedManager()->startTimeForAssetAtPath(*path) : 0;
}

double TPSlide::duration() const
{
    if (mDuration != kTPSlideUnset)
        return mDuration;
    if (TPDocumentServices* document = parentDocument())
        return document->durationForPath(mPath.value_or(fnd::String()));
    const auto path = absolutePath();
    return path ? TPAssetManager::sharedManager()->durationForAssetAtPath(*path) : 0;
}

void TPSlide::setStartTime(double seconds)
{
    // The undo restores what was stored: an unset start time stays unset.
    TPRegisterUndo(
        undoManager(), *this, [old = mStartTime](TPSlide& slide) { slide.setStartTime(old); });
    const bool safe = safeTiming();
    const double limit = safe ? mediaLength() : 0;
    // The unset marker is kept away from the limit, since clamping it would turn "not stored" into
    // a real time.
    if (safe && seconds != kTPSlideUnset && seconds > limit)
        seconds = limit;
    {
        ChangeGuard guard(*this, "startTime");
        mStartTime = seconds;
    }
    if (safe) {
        // With the start unset, the duration is announced as changed although its stored value is
        // untouched, so that observers read it again.
        if (seconds == kTPSlideUnset) {
            willChangeValueForKey("duration");
            didChangeValueForKey("duration");
        } else if (duration() + seconds > limit) {
            // For 10 s of media, a start of 7 s and a duration of 5 s would end at 12 s, so the
            // duration is cut to 3 s. This must follow the assignment of mStartTime, because
            // setDuration reads startTime() for its own limit.
            setDuration(limit - seconds);
        }
    }
    if (!mModelSlide)
        return;
    // The marker itself is not sent to the model as a time; the model is told to undefine its
    // value.
    if (seconds == kTPSlideUnset)
        mModelSlide->undefineStartTime();
    else
        mModelSlide->setStartTime(seconds);
}

void TPSlide::setDuration(double seconds)
{
    TPRegisterUndo(
        undoManager(), *this, [old = mDuration](TPSlide& slide) { slide.setDuration(old); });
    if (seconds != kTPSlideUnset && safeTiming()) {
        // With 10 s of media and a start of 8 s, a request for 5 s becomes 2 s. An unset duration
        // skips the limit and stays unset.
        const double limit = mediaLength();
        // Never below 0: a start past the end leaves nothing to show.
        if (limit < startTime() + seconds)
            seconds = std::max(0.0, limit - startTime());
    }
    {
        ChangeGuard guard(*this, "duration");
        mDuration = seconds;
    }
    if (!mModelSlide)
        return;
    if (seconds == kTPSlideUnset)
        mModelSlide->undefineDuration();
    else
        mModelSlide->setDuration(seconds);
}

void TPSlide::setAudioVolume(double volume)
{
    TPRegisterUndo(
        undoManager(), *this, [old = mVolume](TPSlide& slide) { slide.setAudioVolume(old); });
    {
        ChangeGuard guard(*this, "audioVolume");
        mVolume = volume;
    }
    // The model takes a float, while the slide keeps the double, so an undo restores the exact
    // earlier value.
    if (mModelSlide)
        mModelSlide->setAudioVolume(static_cast<float>(volume));
}

// Shared body of the fade and duck setters. The field is given as a member pointer, and setter is
// the public method that the undo calls, so undoing repeats the guard, the model write and the
// registration of the reverse. Values are stored as given, without a range check.
template <class Write>
void TPSlide::setAudioField(double TPSlide::*field, double value, std::string_view key,
    void (TPSlide::*setter)(double), Write write)
{
    TPRegisterUndo(undoManager(), *this,
        [old = this->*field, setter](TPSlide& slide) { (slide.*setter)(old); });
    {
        ChangeGuard guard(*this, key);
        this->*field = value;
    }
    if (mModelSlide)
        write(*mModelSlide, value);
}

void TPSlide::setAudioFadeInDuration(double seconds)
{
    setAudioField(&TPSlide::mFadeIn, seconds, "audioFadeInDuration",
        &TPSlide::setAudioFadeInDuration,
        [](TCSlide& model, double v) { model.setAudioFadeInDuration(v); });
}

void TPSlide::setAudioFadeOutDuration(double seconds)
{
    setAudioField(&TPSlide::mFadeOut, seconds, "audioFadeOutDuration",
        &TPSlide::setAudioFadeOutDuration,
        [](TCSlide& model, double v) { model.setAudioFadeOutDuration(v); });
}

void TPSlide::setAudioDuckInDuration(double seconds)
{
    setAudioField(&TPSlide::mDuckIn, seconds, "audioDuckInDuration",
        &TPSlide::setAudioDuckInDuration,
        [](TCSlide& model, double v) { model.setAudioDuckInDuration(v); });
}

void TPSlide::setAudioDuckOutDuration(double seconds)
{
    setAudioField(&TPSlide::mDuckOut, seconds, "audioDuckOutDuration",
        &TPSlide::setAudioDuckOutDuration,
        [](TCSlide& model, double v) { model.setAudioDuckOutDuration(v); });
}

void TPSlide::setAudioDuckLevel(double level)
{
    setAudioField(&TPSlide::mDuckLevel, level, "audioDuckLevel", &TPSlide::setAudioDuckLevel,
        [](TCSlide& model, double v) { model.setAudioDuckLevel(static_cast<float>(v)); });
}

// Finds the catalogue's description of the image slot this slide fills, by its position in the
// effect. Null comes back without a parent, a position or an effect ID, and when the catalogue
// lists fewer slots: with two entries, the slide at index 2 has none. The negative test precedes
// the cast to an unsigned type.
fnd::Ref<fnd::Dictionary> TPSlide::slotInfo() const
{
    const int64_t at = index();
    if (!mParentEffect || at < 0 || !mParentEffect->effectID())
        return nullptr;
    auto info
        = TPEffectManager::sharedManager()->imageInputInfoForEffectID(*mParentEffect->effectID());
    if (!info || static_cast<size_t>(at) >= info->count())
        return nullptr;
    return info->objectAtIndex(static_cast<size_t>(at)).asDictionary();
}

// The slide's own mode wins; an unset one is answered from the slot's "glidezoomType" if that is a
// string. A result can therefore exist although nothing is stored.
std::optional<fnd::String> TPSlide::sizingMode() const
{
    if (mSizingMode || !mParentEffect)
        return mSizingMode;
    auto info = slotInfo();
    const fnd::Value mode = info ? info->objectForKey(fnd::Value("glidezoomType")) : fnd::Value();
    return mode.isString() ? std::optional<fnd::String>(mode.stringValue()) : std::nullopt;
}

void TPSlide::setSizingMode(const std::optional<fnd::String>& mode)
{
    TPRegisterUndo(
        undoManager(), *this, [old = mSizingMode](TPSlide& slide) { slide.setSizingMode(old); });
    {
        ChangeGuard guard(*this, "sizingMode");
        mSizingMode = mode;
    }
    if (mFrame) {
        // The frame receives the effective mode, including the catalogue's fallback, while the
        // model below receives just the stored one. Clearing the mode can thus give the frame the
        // slot's mode and the model none. The lookup has to follow the assignment to see the new
        // value.
        const auto effective = sizingMode();
        mFrame->setFrameAttributeForKey(
            effective ? fnd::Value(*effective) : fnd::Value(), fnd::String("sizingMode"));
    }
    if (mModelSlide)
        mModelSlide->setGlidezoomType(mSizingMode);
}

// Place in the effect.

namespace {

// Walks from effect to container to layer; a missing link counts as false, so detached slides are
// treated as ordinary ones.
bool inAnimatedSetLayer(const TPEffect* effect)
{
    const TPEffectContainer* container = effect ? effect->parentContainer() : nullptr;
    const TPLayer* layer = container ? container->parentLayer() : nullptr;
    return layer && layer->isAnimatedSetLayer();
}

} // namespace

// The result tells whether a script exists for the slot, not whether it produced a value. If
// running it yields no text, true is returned and the outputs keep what the caller put in, so
// callers must initialise them. Either pointer may be null.
bool TPSlide::determineShowTime(double* time, double* duration) const
{
    const int64_t at = index();
    if (at < 0 || !mParentEffect || !mParentEffect->effectID())
        return false;
    const fnd::Value script = TPEffectManager::sharedManager()->showTimeScriptForEffectID(
        *mParentEffect->effectID(), static_cast<size_t>(at));
    if (!script.isString())
        return false;
    // Placed ahead of the script, so it can use the effect's current durations as variables.
    const fnd::String header = fnd::String::format(
        "phaseInDuration=%f; mainDuration=%f; phaseOutDuration=%f; fullDuration=%f;",
        mParentEffect->phaseInDuration(), mParentEffect->mainDuration(),
        mParentEffect->phaseOutDuration(), mParentEffect->fullDuration());
    auto attributes = mParentEffect->effectAttributes();
    if (auto text = TPUtilities::executeScript(script.stringValue(), header, attributes.get())) {
        // The script's answer is read as a size: width is the start and height the length.
        // Infinite or NaN parts become 0, so they cannot spread into the callers' sums.
        const fnd::Size pair = fnd::sizeFromString(text->utf8());
        if (time)
            *time = std::isfinite(pair.width) ? pair.width : 0;
        if (duration)
            *duration = std::isfinite(pair.height) ? pair.height : 0;
    }
    return true;
}

double TPSlide::showTime() const
{
    if (inAnimatedSetLayer(mParentEffect))
        return 0;
    double time = 0, length = -1;
    return determineShowTime(&time, &length) ? time : 0;
}

double TPSlide::showDuration() const
{
    if (inAnimatedSetLayer(mParentEffect))
        return 0;
    const double full = mParentEffect ? mParentEffect->fullDuration() : 0;
    // The length of -1 shows below whether the script answered; it then selects the rest of the
    // effect.
    double time = 0, length = -1;
    if (!determineShowTime(&time, &length))
        return full;
    // Keeps the slide within the effect. In a 10 s effect, a start of 4 s with a length of 8 s
    // would end at 12 s, so 6 s is returned; a length of 3 s passes unchanged.
    if (length < 0 || time + length > full)
        return full - time;
    return length;
}

double TPSlide::showDisplayTime() const
{
    if (!mParentEffect || inAnimatedSetLayer(mParentEffect))
        return 0;
    auto info = slotInfo();
    const fnd::Value display
        = info ? info->objectForKey(fnd::Value("showDisplayTime")) : fnd::Value();
    // Without a catalogue time the middle of the showing is used: a start of 2 s and a length of 4
    // s give 4 s.
    if (!display.isNumber() || !mParentEffect->effectID())
        return showTime() + 0.5 * showDuration();
    const double catalogueMain = TPEffectManager::sharedManager()->defaultMainDurationForEffectID(
        *mParentEffect->effectID());
    // The catalogue time refers to the default main duration and is stretched with the real one.
    // With a default of 4 s, a main phase of 8 s and a display time of 1.5 s, the scale is 2, and
    // a 1 s phase-in gives 4 s. A default of 0 leaves the time unscaled.
    const double scale = catalogueMain > 0 ? mParentEffect->mainDuration() / catalogueMain : 1;
    double time = display.doubleValue() * scale + mParentEffect->phaseInDuration();
    if (const TPEffectContainer* container = mParentEffect->parentContainer())
        time = std::max(time, container->introTransitionDuration());
    return time;
}

// User information.

fnd::Value TPSlide::userInfoAttributeForKey(const fnd::String& key) const
{
    // User values live in a nested table inside mAttributes, apart from the slide's own keys. A
    // missing table reads like a missing key.
    auto table = mAttributes->objectForKey(fnd::Value("userInfoAttributes")).asDictionary();
    return table ? table->objectForKey(fnd::Value(key)) : fnd::Value();
}

void TPSlide::setUserInfoAttributeForKey(const fnd::Value& value, const fnd::String& key)
{
    // For a key that was absent the captured old value is empty, and the undo then removes the key
    // again through the branch below.
    TPRegisterUndo(undoManager(), *this, [old = userInfoAttributeForKey(key), key](TPSlide& slide) {
        slide.setUserInfoAttributeForKey(old, key);
    });
    auto stored = mAttributes->objectForKey(fnd::Value("userInfoAttributes")).asDictionary();
    // The edit is made on a mutable copy, so anyone still holding the stored table does not see it
    // change. The first value creates the table.
    auto table = stored ? fnd::dynamicRefCast<fnd::Dictionary>(stored->mutableCopy())
                        : fnd::Dictionary::createMutable();
    if (value.hasValue())
        table->setObject(value, fnd::Value(key));
    else
        table->removeObjectForKey(fnd::Value(key));
    // Storing the table again is what makes the edit take effect, since the changes were made
    // outside mAttributes.
    mAttributes->setObject(fnd::Value(table), fnd::Value("userInfoAttributes"));
}
