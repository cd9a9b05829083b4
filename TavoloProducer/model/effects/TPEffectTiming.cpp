// TPEffect's time line and model binding: the three durations with safe
// timing and their propagation to the container, fitting into the
// container's duration, binding the plug and the model container, and
// rebuilding from them after reading.

#include "TavoloProducer/model/effects/TPEffect.hpp"

#include "TavoloProducer/model/base/TPAnimationPathsRebuild.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"

#include <cmath>

namespace {


// The cast DurationField value is the index, so the order of this table must match the enumerator
// values. A new field needs an entry here, since the index is not checked.
std::string_view keyOf(int field)
{
    static constexpr std::string_view keys[] = { "phaseInDuration", "mainDuration", "phaseOutDuration" };
    return keys[field];
}

} // namespace

// Hands out the member itself, so setDurationField can read the old value and write the new one
// through a single reference. Main leaves the switch and shares the final return, which gives the
// function a result for every path.
double& TPEffect::durationRef(DurationField field)
{
    switch (field) {
    case DurationField::PhaseIn:
        return mPhaseInDuration;
    case DurationField::PhaseOut:
        return mPhaseOutDuration;
    case DurationField::Main:
        break;
    }
    return mMainDuration;
}

// The effect's own plug wins. An effect without one is timed by its container's plug, and the
// result is null when there is no parent container either, so callers test it before use.
TCPlug* TPEffect::timelinePlug() const
{
    if (mPlug)
        return mPlug.get();
    return mParentContainer ? mParentContainer->containerPlug().get() : nullptr;
}

// Common path of the three public setters: undo, safe timing, the field, the container, then the
// plug. The undo action calls this function again with the old value, so undoing passes through
// the same steps and registers its own reverse.
void TPEffect::setDurationField(DurationField field, double seconds)
{
    double& current = durationRef(field);
    // Rejected and unchanged values leave before the undo is registered, so they add no empty undo
    // step. NaN needs its own test because each comparison with it is false.
    if (std::isnan(seconds) || seconds < 0 || seconds == current)
        return;
    TPRegisterUndo(undoManager(), *this, [field, old = current](TPEffect& effect) { effect.setDurationField(field, old); });
    // Safe timing raises a request that would make the effect shorter than the container's
    // minimum. With 3 s in the other two phases, a minimum of 5 s and a request of 1 s, the total
    // would be 4 s, so the field becomes 2 s. The raised value exceeds the request and so cannot
    // be negative.
    if (mParentContainer && mParentContainer->enforcesSafeTiming()) {
        const double others = fullDuration() - current;
        const double minimum = mParentContainer->findMinDuration();
        if (minimum > others + seconds)
            seconds = minimum - others;
    }
    // Must be read before the write: current refers to the member, so afterwards both sides would
    // be equal and the container would be told of growth.
    const bool shrinking = current > seconds;
    {
        // The block ends the guard before the container recalculates, so the change of this key is
        // closed by then.
        ChangeGuard guard(*this, keyOf(static_cast<int>(field)));
        current = seconds;
    }
    if (mParentContainer)
        mParentContainer->calculateDurationToSmallest(shrinking);
    // Without a bound model container the value stays in the field alone; setPlug copies the
    // durations over when a plug is bound later.
    if (!mContainer)
        return;
    if (TCPlug* plug = timelinePlug()) {
        TPMontageLock lock(lockedMontage());
        switch (field) {
        case DurationField::PhaseIn:
            plug->setPhaseInDuration(seconds);
            break;
        case DurationField::Main:
            plug->setMainDuration(seconds);
            break;
        case DurationField::PhaseOut:
            plug->setPhaseOutDuration(seconds);
            break;
        }
    }
}

void TPEffect::setPhaseInDuration(double seconds)
{
    setDurationField(DurationField::PhaseIn, seconds);
}

void TPEffect::setPhaseOutDuration(double seconds)
{
    setDurationField(DurationField::PhaseOut, seconds);
}

void TPEffect::setMainDuration(double seconds)
{
    setDurationField(DurationField::Main, seconds);
}

// Fits the effect to its container by giving the main phase whatever the two phases leave: in a 10
// s container with phases of 2 s and 1 s, main becomes 7 s. The fields are written directly
// instead of through setDurationField, so nothing is registered for undo and the container is not
// asked to recalculate.
void TPEffect::scaleMainDuration()
{
    if (!mParentContainer)
        return;
    const double target = mParentContainer->duration();
    if (target == fullDuration())
        return;
    // Both stay null when no model container is bound, and the model writes below are then
    // skipped.
    TCPlug* plug = mContainer ? timelinePlug() : nullptr;
    TCMontage* models = plug ? lockedMontage() : nullptr;
    const double main = target - mPhaseInDuration - mPhaseOutDuration;
    if (main >= 0) {
        if (main != mMainDuration) {
            ChangeGuard guard(*this, "mainDuration");
            mMainDuration = main;
        }
        // Field and plug are compared separately because they can differ: a matching field does
        // not prove that the plug has the value too. The lock is taken just when there is
        // something to write.
        if (plug && plug->mainDuration() != main) {
            TPMontageLock lock(models);
            plug->setMainDuration(main);
        }
        return;
    }
    // The phases alone are longer than the container: they share it in
    // their old proportion and the main phase goes.
    const double phases = mPhaseInDuration + mPhaseOutDuration;
    // With phases of 3 s and 1 s in a 2 s container the share is 0.75, which gives 1.5 s and 0.5
    // s. The fallback of 0.5 avoids dividing zero by zero.
    const double share = phases > 0 ? mPhaseInDuration / phases : 0.5;
    const double in = share * target;
    const double out = (1 - share) * target;
    if (in != mPhaseInDuration) {
        ChangeGuard guard(*this, "phaseInDuration");
        mPhaseInDuration = in;
    }
    if (mMainDuration != 0) {
        ChangeGuard guard(*this, "mainDuration");
        mMainDuration = 0;
    }
    if (out != mPhaseOutDuration) {
        ChangeGuard guard(*this, "phaseOutDuration");
        mPhaseOutDuration = out;
    }
    // One lock covers the three plug writes, so the new split reaches the plug as a whole.
    if (plug) {
        TPMontageLock lock(models);
        if (plug->phaseInDuration() != in)
            plug->setPhaseInDuration(in);
        if (plug->phaseOutDuration() != out)
            plug->setPhaseOutDuration(out);
        if (plug->mainDuration() != 0)
            plug->setMainDuration(0);
    }
}

// Binds a plug and pushes the effect's state into it: here the effect is the source and the plug
// is overwritten. recreateWithContainerAndPlug goes the other way. The montage lock is held to the
// end, since the filters and animation paths are bound to the same plug.
void TPEffect::setPlug(fnd::Ref<TCPlugParallel> plug)
{
    TPMontageLock lock(lockedMontage());
    mPlug = std::move(plug);
    // A null plug unbinds: filters and paths stay in the effect's lists but let go of their model
    // objects.
    if (!mPlug) {
        for (const auto& filter : mFilters.items())
            filter->setFilter(nullptr);
        for (const auto& [key, path] : mAnimationPaths.items())
            path->setAnimationPath(nullptr);
        return;
    }
    mPlug->setOpacity(static_cast<float>(mOpacity));
    mPlug->setPosition(mPosition);
    mPlug->setZPosition(static_cast<float>(mZPosition));
    mPlug->setRotationAngle(static_cast<float>(mRotationAngle));
    mPlug->setSize(mSize);
    mPlug->setXRotationAngle(static_cast<float>(mXRotationAngle));
    mPlug->setYRotationAngle(static_cast<float>(mYRotationAngle));
    mPlug->setPhaseOutDuration(mPhaseOutDuration);
    mPlug->setPhaseInDuration(mPhaseInDuration);
    mPlug->setMainDuration(mMainDuration);
    mPlug->setAudioPriority(static_cast<int32_t>(mAudioPriority));
    // Model filters are added in list order, which the index-based edits of the filter list rely
    // on. Animation paths are matched by key instead.
    for (const auto& filter : mFilters.items())
        filter->setFilter(mPlug->addFilterWithFilterID(filter->filterID().value_or(fnd::String())));
    for (const auto& [key, path] : mAnimationPaths.items())
        path->setAnimationPath(mPlug->animationPathForKey(fnd::String(key), true));
}

// Binds the model container and fills it from the effect, with the random seed as the one value
// that may flow back. Null releases the models of slides, texts and playlist but keeps those
// objects.
void TPEffect::setContainer(fnd::Ref<TCContainerEffect> container)
{
    TPMontageLock lock(lockedMontage());
    mContainer = std::move(container);
    if (!mContainer) {
        for (const auto& slide : mSlides.items())
            slide->setSlide(nullptr);
        for (const auto& text : mTexts.items())
            text->setText(nullptr);
        if (mAudioPlaylist) {
            mAudioPlaylist->setMontage(nullptr);
            mAudioPlaylist->setAudioPlaylist(nullptr);
        }
        return;
    }
    mContainer->setEffectID(mEffectID);
    mContainer->setEffectAttribute(fnd::Value(presetID()), fnd::String(kTCEffectAttributePresetIDKey));
    mContainer->setEffectAttribute(fnd::Value(fnd::Ref<fnd::Object>(effectAttributes())), fnd::String(kTCEffectAttributeQCPatchAttributesKey));
    // -1 marks a seed not chosen yet. If the container answers 42, the effect adopts 42; an effect
    // that already holds 7 writes 7 to the container instead.
    if (mRandomSeed == -1) {
        fnd::Value seed = mContainer->effectAttributeForKey(fnd::String(kTCEffectAttributeRandomSeedKey));
        if (seed.isNumber())
            mRandomSeed = seed.integerValue();
    } else {
        mContainer->setEffectAttribute(fnd::Value(mRandomSeed), fnd::String(kTCEffectAttributeRandomSeedKey));
    }
    TCMontage* models = montage();
    // Each slide gets one model slide, even without a path or a montage, so positions in the
    // effect and the model stay aligned.
    for (const auto& slide : mSlides.items()) {
        if (slide->path() && models)
            slide->setSlide(mContainer->addSlideForAsset(models->videoAssetForFileAtPath(slide->path())));
        else
            slide->setSlide(mContainer->addSlide());
    }
    // A text without a string still contributes an empty one. Skipping it would shift the later
    // entries and pair texts with the wrong models below.
    std::vector<fnd::Ref<fnd::AttributedString>> strings;
    for (const auto& text : mTexts.items())
        strings.push_back(text->attributedString() ? text->attributedString() : fnd::AttributedString::create(fnd::String()));
    const auto modelTexts = mContainer->addTextsForAttributedStrings(strings);
    for (size_t i = 0; i < mTexts.count() && i < modelTexts.size(); ++i)
        mTexts.items()[i]->setText(modelTexts[i]);
    if (mAudioPlaylist) {
        mAudioPlaylist->setMontage(models);
        mAudioPlaylist->setAudioPlaylist(mContainer->audioPlaylistCreateIfNeeded());
    }
}

// Rebuilds the effect from existing models, the reverse of setPlug and setContainer. Those two are
// not called, because they would write the effect's old values over the models being read.
void TPEffect::recreateWithContainerAndPlug(const fnd::Ref<TCContainerEffect>& container, const fnd::Ref<TCPlug>& plug)
{
    mContainer = container;
    // Cleared before the plug's type is known, so a plug that is not parallel leaves the effect
    // without filters.
    mFilters.replaceAll({});
    if (auto parallel = fnd::dynamicRefCast<TCPlugParallel>(plug)) {
        mPlug = parallel;
        mOpacity = parallel->opacity();
        mPosition = parallel->position();
        mZPosition = parallel->zPosition();
        mSize = parallel->size();
        mRotationAngle = parallel->rotationAngle();
        mXRotationAngle = parallel->xRotationAngle();
        mYRotationAngle = parallel->yRotationAngle();
        mAudioPriority = parallel->audioPriority();
        std::vector<fnd::Ref<TPFilter>> filters;
        for (const auto& model : *parallel->orderedFilters()) {
            auto filter = TPFilter::filterWithID(model->filterID().value_or(fnd::String()));
            filter->setParent(this);
            filter->recreateWithFilter(model);
            filters.push_back(std::move(filter));
        }
        mFilters.replaceAll(std::move(filters));
        mAnimationPaths.replaceAll(TPAnimationPathsRebuiltFrom(this, parallel->animationPaths()));
    }
    // Durations are read from any kind of plug, outside the parallel branch, because a container's
    // plug can carry the time line too.
    if (plug) {
        mMainDuration = plug->mainDuration();
        mPhaseInDuration = plug->phaseInDuration();
        mPhaseOutDuration = plug->phaseOutDuration();
    }
    if (!container)
        return;
    mEffectID = container->effectID();
    fnd::Value preset = container->effectAttributeForKey(fnd::String(kTCEffectAttributePresetIDKey));
    mPresetID = preset.isString() ? std::optional<fnd::String>(preset.stringValue()) : std::nullopt;
    // The stored seed is the one the show plays with: the effect answers it.
    if (fnd::Value seed = container->effectAttributeForKey(fnd::String(kTCEffectAttributeRandomSeedKey)); seed.isNumber())
        mRandomSeed = seed.integerValue();
    auto values = container->effectAttributeForKey(fnd::String(kTCEffectAttributeQCPatchAttributesKey)).asDictionary();
    // A missing dictionary is replaced by a new one, so attributes from before the rebuild do not
    // linger.
    mAttributes->setObject(fnd::Value(fnd::Ref<fnd::Object>(values ? values : fnd::Dictionary::create())), fnd::Value("effectAttributes"));

    std::vector<fnd::Ref<TPSlide>> slides;
    for (const auto& model : *container->orderedSlides()) {
        auto asset = model->asset();
        auto path = asset ? asset->path() : std::nullopt;
        auto slide = path ? TPSlide::slideWithPath(*path) : TPSlide::slide();
        slide->setParentEffect(this);
        slide->recreateWithSlide(model);
        slides.push_back(std::move(slide));
    }
    // The old slides lose their parent before the list drops them, so one that is still held
    // elsewhere does not keep pointing at this effect. The texts below follow the same order.
    for (const auto& old : mSlides.items())
        old->setParentEffect(nullptr);
    mSlides.replaceAll(std::move(slides));

    std::vector<fnd::Ref<TPText>> texts;
    for (const auto& model : *container->orderedTexts()) {
        auto text = TPText::textWithAttributedString(model->attributedString());
        text->setParentEffect(this);
        text->recreateWithText(model);
        texts.push_back(std::move(text));
    }
    for (const auto& old : mTexts.items())
        old->setParentEffect(nullptr);
    mTexts.replaceAll(std::move(texts));

    // A playlist without songs creates no producer object. The montage is set before the songs are
    // read from the model.
    if (auto playlist = container->audioPlaylist(); playlist && playlist->countOfSongs() > 0) {
        auto producer = TPAudioPlaylist::audioPlaylist();
        producer->setParentObject(this);
        producer->setMontage(montage());
        producer->recreateFromPlaylist(playlist);
        mAudioPlaylist = std::move(producer);
    }
}
