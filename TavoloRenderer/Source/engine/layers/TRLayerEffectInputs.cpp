// TRLayerEffect: the frame pass and the model's inputs (slides, texts,
// effect attributes, show times, durations), preloading, the pixel size and
// the pan-and-zoom deferral.

#include "TavoloRenderer/Source/engine/layers/TRLayerEffect.hpp"

#include "TavoloRenderer/Source/descriptions/TREffectManager.hpp"
#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCEffectTimer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCWrappers.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCEmbeddedImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCSlideImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCMultiSlideWrapper.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCSlideWrapper.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Effects/TCText.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "fnd/Array.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/Log.hpp"
#include "fnd/Operation.hpp"
#include "qc/Port.hpp"
#include "qc/Structure.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Caching is started only for times strictly above this floor; a time of exactly -1000000000 does
// not start it.
constexpr double kTRCachingFloor = -1000000000.0;

// The first two numbers of a show-time answer ("{2, 3}"); false for an
// answer without two finite numbers.
bool trReadShowTime(const std::string& text, double* showTime, double* showDuration)
{
    double numbers[2];
    int found = 0;
    const char* p = text.c_str();
    while (*p && found < 2) {
        // Only a digit, a sign or a point can begin a number, so braces, commas and words are
        // stepped over. For "{2, 3}" the brace is skipped, strtod reads 2 and stops at the comma,
        // the comma and the space are skipped, and 3 fills the second place. Text after the second
        // number is not looked at.
        if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.') {
            char* end = nullptr;
            double value = std::strtod(p, &end);
            // A lone sign or point converts to nothing and leaves end at p. The code then falls
            // through to the single step below, which keeps the loop moving.
            if (end != p) {
                numbers[found++] = value;
                p = end;
                continue;
            }
        }
        ++p;
    }
    // The finite check catches numbers too large for a double, such as 1e999, which strtod turns
    // into infinity. The two outputs are written only after it, so a failed call leaves them as
    // they were.
    if (found < 2 || !std::isfinite(numbers[0]) || !std::isfinite(numbers[1]))
        return false;
    *showTime = numbers[0];
    *showDuration = numbers[1];
    return true;
}

// Tells whether a picture is on show at t. The window includes its start and excludes its end:
// show 2 with duration 3 is due from 2 up to but not including 5. A negative duration means no
// end, and a duration of 0 is never due.
bool trIsDue(const TRQCImageProvider& provider, double t)
{
    const double show = provider.showTime(), duration = provider.showDuration();
    return show <= t && (duration < 0 || t < show + duration);
}

} // namespace

// The model's changes arrive as mNeedsToUpdate flags, and each frame pass turns the raised ones
// into work under the tweaking lock. A flag whose step is not reached in this pass stays raised,
// so the work is put off to a later pass and not lost.
void TRLayerEffect::prerenderInContext(qc::OpenGLContext* context, double time)
{
    // Read before the base class runs, so that the comparison at the end can recognise the one
    // pass in which the layer becomes active.
    const bool wasActivated = isActivated();
    TRLayer::prerenderInContext(context, time);
    if (isPreactivated()) {
        std::shared_ptr<std::recursive_mutex> lock = tweakingLock();
        std::unique_lock<std::recursive_mutex> guard;
        if (lock) {
            // An active layer waits for the lock because its frame needs the current inputs. A
            // layer that is only preactivated merely tries, so a lock held by another thread costs
            // it this pass's preparation but does not stall the frame.
            if (isActivated())
                guard = std::unique_lock<std::recursive_mutex>(*lock);
            else
                guard = std::unique_lock<std::recursive_mutex>(*lock, std::try_to_lock);
        }
        // The lock is asked for again because the layer's state can change while this thread waits
        // for it. A layer that still needs rebuilding is prepared here only if it is already
        // active.
        if (guard.owns_lock() && tweakingLock() && (isActivated() || !needsToRebuildLayer())) {
            // Slides come first, so that the wrappers prerender the newly assigned slides in this
            // same pass.
            if (mNeedsToUpdateSlides.load())
                _updateSlides();
            for (auto& [key, wrapper] : mSlideWrappers) {
                if (auto* single = dynamic_cast<TRQCSlideWrapper*>(wrapper.get()))
                    single->prerender();
                else if (auto* multi = dynamic_cast<TRQCMultiSlideWrapper*>(wrapper.get()))
                    multi->prerender();
            }
            // This must stay ahead of the show-time step: updating the attributes raises the
            // show-time flag, which is then served in the same pass.
            if (mNeedsToUpdateEffectAttributes.load())
                _updateEffectAttributes();
            if (mNeedsToUpdateShowTimes.load())
                _applyShowTimeToImageProviders();
            TCPlug* p = plug();
            // Caching starts after the show times have been applied, and only while the plug still
            // has time left to play.
            if (!mIsCachedOrCaching.load() && !isPrecomputing() && p && time < p->fullDuration() && time > kTRCachingFloor)
                _cacheThyself();
            // Durations and texts go only to an active layer; until then the text flag stays
            // raised.
            if (isActivated()) {
                updateTimerAndDurations();
                if (mNeedsToUpdateTexts.load())
                    _updateTexts();
            }
        }
        // Released here because updateClearColor takes the lock itself, and does so only after its
        // walk up the superlayers, which therefore runs without it.
        if (guard.owns_lock())
            guard.unlock();
        if (isActivated() && mClear)
            updateClearColor();
    }
    // On activation, pictures whose show time has come stop their cache operation, while later
    // ones carry on. At time 1, a provider with show time 0 is cancelled and one with show time 4
    // is not. The duration plays no part, so a picture whose window has already ended is cancelled
    // too.
    if (!wasActivated && isActivated() && !isPrecomputing()) {
        std::shared_ptr<std::recursive_mutex> lock = tweakingLock();
        if (!lock)
            return;
        std::lock_guard<std::recursive_mutex> guard(*lock);
        for (TRQCImageProvider* provider : wrapperProviders())
            if (provider->showTime() <= time)
                provider->cancelCacheOperation();
        for (auto& [key, provider] : mEmbeddedImageProviders)
            if (provider->showTime() <= time)
                provider->cancelCacheOperation();
    }
}

// Takes no lock of its own, though it walks the wrappers and writes to the patch;
// prerenderInContext calls it with the tweaking lock held.
void TRLayerEffect::updateTimerAndDurations()
{
    TCPlug* p = plug();
    if (!p || !mEffectTimer)
        return;
    // exchange reads and lowers the flag in one step, so a request raised by another thread just
    // afterwards is kept for the next call. The request is handed to the timer, whose own
    // needsUpdate then decides, so an update asked of the timer directly is served as well.
    if (mNeedsTimerUpdate.exchange(false))
        mEffectTimer->setNeedsUpdate(true);
    if (!mEffectTimer->needsUpdate())
        return;
    mEffectTimer->setPlug(p);
    const double full = p->fullDuration();
    // Done before the patch is checked, so the wrappers learn the full duration even when there is
    // no effect patch.
    for (auto& [key, wrapper] : mSlideWrappers) {
        if (auto* single = dynamic_cast<TRQCSlideWrapper*>(wrapper.get()))
            single->setDuration(full);
        else if (auto* multi = dynamic_cast<TRQCMultiSlideWrapper*>(wrapper.get()))
            multi->setDuration(full);
    }
    if (!mEffectPatch)
        return;
    const std::pair<const char*, double> durations[] = { { "phaseInDuration", p->phaseInDuration() },
        { "mainDuration", p->mainDuration() }, { "phaseOutDuration", p->phaseOutDuration() },
        { "numberOfLoops", p->numberOfLoops() } };
    // An effect need not offer all of these ports: a missing one, or one that is not numeric, is
    // passed over.
    for (const auto& [key, value] : durations)
        if (qc::Port* port = mEffectPatch->portForKey(key);
            port && (port->portType() == qc::PortType::Number || port->portType() == qc::PortType::Index))
            port->setDoubleValue(value);
}

// The colour comes from the nearest enclosing parallelizer that has one; the climb ends at the
// first colour found. Without any, the port is set to transparent black, so a colour from an
// earlier pass does not linger.
void TRLayerEffect::updateClearColor()
{
    std::optional<TCColor> color;
    auto effectID = effectIDNow();
    // rfind with position 0 tests for a prefix. Effects whose ID begins this way skip the search
    // and so get transparent black.
    if (!(effectID && effectID->str().rfind("WatercolorsPanels", 0) == 0))
        for (TRLayer* up = superlayerLayer(); up && !color; up = up->superlayerLayer())
            if (auto* parallel = dynamic_cast<TRLayerParallelizer*>(up))
                if (TCContainerParallelizer* c = parallel->container())
                    color = c->backgroundColor();
    std::shared_ptr<std::recursive_mutex> lock = tweakingLock();
    if (!lock)
        return;
    std::lock_guard<std::recursive_mutex> guard(*lock);
    // The caller tested mClear without holding the lock, so it is tested again now that the lock
    // is held.
    if (!mClear)
        return;
    if (qc::Port* port = mClear->portForKey("inputColor")) {
        if (color)
            port->setColorValue(float(color->red), float(color->green), float(color->blue), float(color->alpha));
        else
            port->setColorValue(0, 0, 0, 0);
    }
}

// Starting and stopping must mirror each other: the same paths are added and removed, and
// doAudio() has to give the same answer in both calls for the two audio paths to match. A
// read-only layer observes nothing.
void TRLayerEffect::observeSlide(TCSlide& slide, bool start)
{
    if (isReadonly())
        return;
    const bool audio = doAudio();
    if (start) {
        slide.addObserver(*this, "animationPaths", fnd::ObservingOptions::None);
        slide.addObserver(*this, "asset.workingPath", fnd::ObservingOptions::None);
        if (audio) {
            slide.addObserver(*this, "audioNoVolume", fnd::ObservingOptions::None);
            slide.addObserver(*this, "builtVolume", fnd::ObservingOptions::None);
        }
        // The list retains the slide, which keeps it alive for as long as this layer observes it.
        mObservedSlides.push_back(fnd::Ref<TCSlide>::retain(&slide));
    } else {
        slide.removeObserver(*this, "animationPaths");
        slide.removeObserver(*this, "asset.workingPath");
        if (audio) {
            slide.removeObserver(*this, "audioNoVolume");
            slide.removeObserver(*this, "builtVolume");
        }
        std::erase_if(mObservedSlides, [&](const fnd::Ref<TCSlide>& s) { return s.get() == &slide; });
    }
}

void TRLayerEffect::_updateSlides()
{
    // Lowered before the work and not after it, so a change reported while the update runs raises
    // the flag again and is picked up next time. The other update methods follow the same order.
    mNeedsToUpdateSlides.store(false);
    if (!mContainer)
        return;
    // An "images" wrapper takes the whole ordered list, so observation is stopped for all its old
    // slides and started for all the new ones. With no ordered list the wrapper is given an empty
    // one.
    if (auto* multi = dynamic_cast<TRQCMultiSlideWrapper*>(slideWrapperForKey("images"))) {
        for (const fnd::Ref<TCSlide>& slide : std::vector<fnd::Ref<TCSlide>>(multi->slides()))
            observeSlide(*slide, false);
        auto ordered = mContainer->orderedSlides();
        std::vector<fnd::Ref<TCSlide>> slides;
        if (ordered)
            slides.assign(ordered->begin(), ordered->end());
        multi->setSlides(slides);
        // Observes the slides the wrapper holds, which is the list the next update will read to
        // stop observing.
        for (const fnd::Ref<TCSlide>& slide : multi->slides())
            observeSlide(*slide, true);
        return;
    }
    for (const fnd::Ref<TCSlide>& slide : mContainer->slides()) {
        // Slides and wrappers are paired by index: the slide with index 3 goes to "image3". A
        // wrapper that already holds this very slide is left alone, so the slide is not observed
        // twice.
        auto* wrapper = dynamic_cast<TRQCSlideWrapper*>(slideWrapperForKey("image" + std::to_string(slide->index())));
        if (!wrapper || wrapper->slide().get() == slide.get())
            continue;
        if (auto old = wrapper->slide())
            observeSlide(*old, false);
        // A slide without an asset empties its wrapper and is not observed, so the wrapper does
        // not go on showing the previous slide.
        if (slide->asset()) {
            wrapper->setSlide(slide);
            observeSlide(*slide, true);
        } else {
            wrapper->setSlide(nullptr);
        }
    }
}

void TRLayerEffect::_updateTexts()
{
    mNeedsToUpdateTexts.store(false);
    if (!mContainer || !mEffectPatch)
        return;
    auto texts = mContainer->texts();
    TRRenderer* owner = renderer();
    std::shared_ptr<MediaManagementProtocol> assets = owner ? owner->assetManagementDelegate() : nullptr;
    for (const fnd::Ref<TCText>& text : texts) {
        qc::Port* port = mEffectPatch->portForKey("text" + std::to_string(text->index()));
        if (!port)
            continue;
        if (qc::valueTypeOf(port->portType()) != qc::ValueType::Structure) {
            fnd::log("TRLayerEffect: the effect's port \"text%u\" takes no text; left alone\n", text->index());
            continue;
        }
        // The text's own attributed string takes precedence; the asset's attribute is consulted
        // only when there is none.
        if (auto string = text->attributedString()) {
            port->setStructureValue(TRUtilities::attributedTextWithAttributedString(*string));
        } else if (auto asset = text->asset(); asset && text->keyInAsset() && assets) {
            fnd::Value answer = assets->attributeForAssetForKey(asset.get(), *text->keyInAsset());
            fnd::String plain = answer.isNil() ? fnd::String() : answer.stringValue();
            // An answer that is an object but not a string is shown by its description, and a nil
            // answer gives an empty text.
            if (answer.isObject() && !answer.isString())
                if (auto object = answer.object())
                    plain = object->description();
            port->setStructureValue(TRUtilities::attributedTextWithAttributedString(*fnd::AttributedString::create(plain)));
        }
    }
    // Ports past the model's texts are emptied, up to the first missing one
    // (bounded: a composition cannot make this loop run for ever).
    for (size_t k = texts.size(); k < 100000; ++k) {
        qc::Port* port = mEffectPatch->portForKey("text" + std::to_string(k));
        if (!port)
            break;
        if (qc::valueTypeOf(port->portType()) == qc::ValueType::Structure)
            port->setStructureValue(nullptr);
    }
}

void TRLayerEffect::_updateEffectAttributes()
{
    mNeedsToUpdateEffectAttributes.store(false);
    if (!mContainer)
        return;
    auto attributes = fnd::Dictionary::createMutable();
    if (auto effectID = effectIDNow()) {
        fnd::Value preset = mContainer->effectAttributeForKey(fnd::String(kTCEffectAttributePresetIDKey));
        // A missing preset ID, or one that is not a string, falls back to "Default".
        fnd::String presetID = preset.isString() ? preset.asString() : fnd::String("Default");
        if (auto values = TREffectManager::sharedManager().attributesForEffectID(*effectID, presetID))
            attributes->addEntriesFromDictionary(*values);
    }
    // The model's own values are added after the preset's so that they win where both have the
    // same key.
    fnd::Value own = mContainer->effectAttributeForKey(fnd::String(kTCEffectAttributeQCPatchAttributesKey));
    if (auto ownValues = own.asDictionary())
        attributes->addEntriesFromDictionary(*ownValues);
    else if (!own.isNil())
        fnd::log("TRLayerEffect: the effect attribute \"%s\" is not a dictionary; ignored\n",
            kTCEffectAttributeQCPatchAttributesKey);
    for (auto& [key, wrapper] : mSlideWrappers) {
        if (auto* single = dynamic_cast<TRQCSlideWrapper*>(wrapper.get()))
            single->setEffectAttributes(attributes);
        else if (auto* multi = dynamic_cast<TRQCMultiSlideWrapper*>(wrapper.get()))
            multi->setEffectAttributes(attributes);
    }
    for (auto& [key, provider] : mEmbeddedImageProviders)
        provider->setEffectAttributes(attributes);
    if (mEffectPatch)
        if (qc::Port* port = mEffectPatch->portForKey("attributes"); port && qc::valueTypeOf(port->portType()) == qc::ValueType::Structure)
            port->setStructureValue(qc::Structure::createWithDictionary(*attributes));
    // The show-time scripts are run with the effect attributes as input, so their earlier answers
    // may no longer hold.
    mNeedsToUpdateShowTimes.store(true);
}

void TRLayerEffect::_applyShowTimeToImageProviders()
{
    mNeedsToUpdateShowTimes.store(false);
    TCPlug* p = plug();
    if (!p || !mContainer || mShowTimeScripts.empty())
        return;
    char header[256];
    // These assignments are passed to each script along with the attributes. Durations of 1, 5, 1
    // and 7 give "phaseInDuration=1.000000; mainDuration=5.000000;" and so on.
    std::snprintf(header, sizeof header, "phaseInDuration=%f; mainDuration=%f; phaseOutDuration=%f; fullDuration=%f;",
        p->phaseInDuration(), p->mainDuration(), p->phaseOutDuration(), p->fullDuration());
    fnd::Ref<fnd::Dictionary> attributes = mContainer->effectAttributes();
    for (const auto& [key, script] : mShowTimeScripts) {
        std::optional<fnd::String> result
            = TRUtilities::executeScript(script, fnd::String(header), attributes.get());
        // A script that gives no result, or an unreadable one, leaves its provider's times as they
        // were, and the remaining scripts still run.
        if (!result)
            continue;
        double showTime = 0, showDuration = 0;
        if (!trReadShowTime(result->str(), &showTime, &showDuration)) {
            fnd::log("TRLayerEffect: the show-time script of \"%s\" answered \"%s\", not a size; ignored\n",
                key.c_str(), result->str().c_str());
            continue;
        }
        TRQCImageProvider* provider = nullptr;
        // A key may name a single-slide wrapper or an embedded image, and the wrapper is tried
        // first. A key that matches neither is passed over.
        if (auto* single = dynamic_cast<TRQCSlideWrapper*>(slideWrapperForKey(key)))
            provider = single->imageProvider();
        else
            provider = embeddedImageProviderForKey(key);
        if (provider) {
            provider->setShowTime(showTime);
            provider->setShowDuration(showDuration);
        }
    }
}

void TRLayerEffect::preloadForTime(double time, qc::OpenGLContext* context)
{
    TRLayer::preloadForTime(time, context);
    std::shared_ptr<std::recursive_mutex> lock = tweakingLock();
    if (!lock)
        return;
    // Preloading can be tried again later, so it gives up when the lock is busy and does not wait
    // for it.
    std::unique_lock<std::recursive_mutex> guard(*lock, std::try_to_lock);
    if (!guard.owns_lock() || !tweakingLock() || needsToRebuildLayer())
        return;
    // As in the frame pass, the show times are settled before caching begins.
    if (mNeedsToUpdateShowTimes.load())
        _applyShowTimeToImageProviders();
    if (!mIsCachedOrCaching.load())
        _cacheThyself();
}

// Only pictures due at the given time count: one that starts at 4 and is not loaded yet does not
// hold back time 1. Unlike preloadForTime this waits for the lock, since it must give an answer.
// Without a lock the base class's answer stands.
bool TRLayerEffect::isPreloadedForTime(double time) const
{
    if (!TRLayer::isPreloadedForTime(time))
        return false;
    std::shared_ptr<std::recursive_mutex> lock = tweakingLock();
    if (!lock)
        return true;
    std::lock_guard<std::recursive_mutex> guard(*lock);
    for (TRQCImageProvider* provider : wrapperProviders())
        if (trIsDue(*provider, time) && !provider->isPreloaded())
            return false;
    for (const auto& [key, provider] : mEmbeddedImageProviders)
        if (trIsDue(*provider, time) && !provider->isPreloaded())
            return false;
    return true;
}

void TRLayerEffect::setPixelSize(TRFloatSize size)
{
    // Setting the same size again must not throw away the accumulated picture.
    if (size == pixelSize())
        return;
    TRLayer::setPixelSize(size);
    {
        // A picture of another size would be drawn stretched: it is asked for again.
        std::lock_guard guard(mAccumulatedMutex);
        mAccumulatedImage = nullptr;
    }
    std::shared_ptr<std::recursive_mutex> lock = tweakingLock();
    if (!lock)
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(*lock);
        // The patch's port holds the picture separately, so it is cleared too; otherwise the
        // effect could go on drawing the one of the old size.
        if (mEffectPatch)
            if (qc::Port* port = mEffectPatch->portForKey("accumulatedImage");
                port && qc::valueTypeOf(port->portType()) == qc::ValueType::Image)
                port->setImageValue(nullptr);
        for (auto& [key, wrapper] : mSlideWrappers) {
            if (auto* single = dynamic_cast<TRQCSlideWrapper*>(wrapper.get()))
                single->setSize(size);
            else if (auto* multi = dynamic_cast<TRQCMultiSlideWrapper*>(wrapper.get()))
                multi->setSize(size);
        }
        for (auto& [key, provider] : mEmbeddedImageProviders)
            provider->setDefaultSize(size);
    }
    // Runs after the lock's scope has closed, and only for a layer that is not active.
    if (!isActivated())
        _relieveThyself();
}

void TRLayerEffect::setOkToDeferGlidezoom(bool ok)
{
    if (ok == okToDeferGlidezoom())
        return;
    TRLayer::setOkToDeferGlidezoom(ok);
    auto effectID = effectIDNow();
    if (!effectID)
        return;
    TREffectManager& manager = TREffectManager::sharedManager();
    fnd::Ref<fnd::Array> infos = manager.imageInputInfosForEffectID(*effectID);
    if (!infos || infos->count() == 0)
        return;
    std::shared_ptr<std::recursive_mutex> lock = tweakingLock();
    if (!lock)
        return;
    std::lock_guard<std::recursive_mutex> guard(*lock);
    const bool hasPatch = mEffectPatch != nullptr;
    // With a patch, the input's own canHandleGlidezoom decides and ok is ignored; without one, ok
    // alone decides. An input that can handle it is therefore optimized under a patch even when ok
    // is false, but not when both the patch and ok are missing.
    auto optimized = [&](const fnd::Value& info) {
        fnd::Ref<fnd::Dictionary> entry = info.asDictionary();
        const bool handles = entry && entry->objectForKey(fnd::String("canHandleGlidezoom")).boolValue();
        return (hasPatch && handles) || (!hasPatch && ok);
    };
    if (manager.hasMultiImageInputForEffectID(*effectID)) {
        if (auto* multi = dynamic_cast<TRQCMultiSlideWrapper*>(slideWrapperForKey("images"))) {
            // The last info entry speaks for the whole list. Here the ability to handle it is
            // enough with or without a patch, which differs from the rule for single inputs above.
            fnd::Ref<fnd::Dictionary> last = infos->lastObject().asDictionary();
            const bool handles = last && last->objectForKey(fnd::String("canHandleGlidezoom")).boolValue();
            multi->setCanUseOptimizedConfiguration(handles || (!hasPatch && ok));
        }
        return;
    }
    // The position in the info list is the image number: entry 0 configures "image0". Inputs
    // without a single-slide wrapper are skipped.
    for (size_t i = 0; i < infos->count(); ++i)
        if (auto* single = dynamic_cast<TRQCSlideWrapper*>(slideWrapperForKey("image" + std::to_string(i))))
            single->setCanUseOptimizedConfiguration(optimized(infos->objectAtIndex(i)));
}
