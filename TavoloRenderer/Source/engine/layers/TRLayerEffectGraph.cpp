// TRLayerEffect: loading the composition, the convenience box with its
// timer, wrappers and embedded providers, the 2D and 3D forms, the filters
// reconnection, tear-down, relieving and caching. Called with the tweaking
// lock held (caching and relieving take it themselves).

#include "TavoloRenderer/Source/engine/layers/TRLayerEffect.hpp"

#include "TavoloRenderer/Source/descriptions/TREffectManager.hpp"
#include "TavoloRenderer/Source/descriptions/TRRendererResources.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPreloading.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCEffectTimer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSplitters.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCUtilityPatches.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCEmbeddedImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCSlideImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCFrameCompositions.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCMultiSlideWrapper.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCSlideWrapper.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "fnd/Array.hpp"
#include "fnd/Log.hpp"
#include "fnd/Operation.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/Port.hpp"

#include <algorithm>
#include <atomic>

namespace {

// Shared by the layers of the process, so generated keys do not repeat between them; the first is
// "__1".
std::atomic<uint64_t> gTREmbeddedProviderCounter { 0 };

// collectEmbeddedImageProviders: every embedded provider below `patch`,
// under its provider id ("__n" for one without).
void trCollectEmbeddedImageProviders(
    qc::Patch& patch, std::map<std::string, fnd::Ref<TRQCEmbeddedImageProvider>>& into)
{
    for (const fnd::Ref<qc::Patch>& child : patch.subpatches()) {
        // A patch that allows subpatches is searched rather than collected, to any depth.
        if (child->allowsSubpatches()) {
            trCollectEmbeddedImageProviders(*child, into);
        } else if (auto provider = fnd::dynamicRefCast<TRQCEmbeddedImageProvider>(child)) {
            std::string key = provider->providerID().str();
            if (key.empty())
                key = "__" + std::to_string(++gTREmbeddedProviderCounter);
            // With a duplicate id, the provider met later takes the entry.
            into[key] = provider;
        }
    }
}

// A missing entry, one that is no string and an unknown name all give 0, so a malformed
// description still yields a usable wrapper.
int32_t trGlidezoomTypeOf(const fnd::Dictionary* info)
{
    fnd::Value type = info ? info->objectForKey(fnd::String("glidezoomType")) : fnd::Value();
    if (type.isString()) {
        if (type.asString().isEqual(fnd::String("Crop to Fit")))
            return 1;
        if (type.asString().isEqual(fnd::String("Scale to Fit")))
            return 2;
    }
    return 0;
}

// An absent entry is silent and one of the wrong type is logged, but both give no value, so
// callers have just two cases to handle.
std::optional<fnd::String> trStringEntry(const fnd::Dictionary* info, const char* key)
{
    if (!info)
        return std::nullopt;
    fnd::Value value = info->objectForKey(fnd::String(key));
    if (value.isNil())
        return std::nullopt;
    if (!value.isString()) {
        fnd::log("TRLayerEffect: the image input entry \"%s\" is not a string; ignored\n", key);
        return std::nullopt;
    }
    return value.asString();
}

bool trEndsWith(const std::string& text, std::string_view suffix)
{
    // The length test must come first: for a shorter text the subtraction would wrap and compare
    // would throw. "image0Edited" has 12 characters, so its last 6 are compared from position 6.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Null and a patch without a parent are accepted, so tear-down steps may run on a graph that is
// partly built or already detached.
void trRemoveFromParent(qc::Patch* patch)
{
    if (patch && patch->parentPatch())
        patch->parentPatch()->removeSubpatch(*patch);
}

} // namespace

// The box and the timer are made before the effect, because _rebuildEffect adds its patches to the
// box and connects them to the timer. Without a box no effect is loaded.
void TRLayerEffect::_rebuildLayer()
{
    TRLayer::_rebuildLayer();
    mConvenienceBox = qc::PatchManager::shared().createPatchWithName("QCPatch");
    if (!mConvenienceBox)
        return;
    auto timer = TRQCEffectTimer::createWithIdentifier();
    // The local reference ends with this method; the box's reference keeps the timer alive behind
    // the plain pointer.
    mEffectTimer = timer.get();
    if (timer)
        mConvenienceBox->addSubpatch(timer, "effectTimer");
    _rebuildEffect();
}

// Can run again on an existing box and timer: it takes out the old effect patch and wrappers,
// loads what the model now names, wires it to the timer and the image inputs, and leaves the
// model's values to the needs flags.
void TRLayerEffect::_rebuildEffect()
{
    if (mEffectPatch) {
        trRemoveFromParent(mEffectPatch.get());
        mEffectPatch = nullptr;
    }
    mEmbeddedImageProviders.clear();
    _cleanupSlideWrappers();
    mShowTimeScripts.clear();
    TREffectManager& manager = TREffectManager::sharedManager();
    const std::optional<fnd::String> effectID = effectIDNow();
    // Kept in a field because _rebuild2DGraph later picks its form from it; asking again there
    // could disagree with what was loaded here.
    mBypassed = _canBypassEffect();
    if (effectID && mConvenienceBox) {
        // A bypassed layer and a failed load both end without an effect patch. This flag tells
        // them apart, since the bypassed layer must still get its image input.
        bool loadFailed = false;
        if (!mBypassed) {
            // An effect without a path of its own falls back to the "Default" composition, and the
            // message below appears only when that has no path either.
            std::string path = manager.patchPathForEffectID(*effectID).str();
            if (path.empty())
                path = TRRendererResourcePath(fnd::String("Default"), fnd::String("qtz")).str();
            fnd::Ref<qc::Composition> composition;
            if (!path.empty())
                composition = trwrappers::cachedComposition(trwrappers::TRCompositionCache::Effects, path);
            if (path.empty())
                fnd::log("Couldn't create patch for effect id '%s'\n", effectID->str().c_str());
            else if (composition)
                mEffectPatch = trwrappers::patchFromComposition(*composition, path);
            if (mEffectPatch) {
                trCollectEmbeddedImageProviders(*mEffectPatch, mEmbeddedImageProviders);
                fnd::Ref<fnd::Dictionary> providerInfos = manager.imageProviderInfosForEffectID(*effectID);
                for (auto& [key, provider] : mEmbeddedImageProviders) {
                    provider->setDefaultSize(pixelSize());
                    // A provider the library does not describe gets a null dictionary here, which
                    // clears its size script and records no show time script.
                    fnd::Ref<fnd::Dictionary> info
                        = providerInfos ? providerInfos->objectForKey(fnd::String(key)).asDictionary() : nullptr;
                    provider->setImageSizeScript(trStringEntry(info.get(), "imageSizeScript"));
                    if (auto script = trStringEntry(info.get(), "showTimeScript"))
                        mShowTimeScripts[key] = *script;
                }
            } else {
                loadFailed = true;
            }
        }
        // After a failed load no input, duration or picture is set up, yet the flags at the end
        // are still raised.
        if (!loadFailed) {
            if (mEffectPatch) {
                if (qc::Port* seed = mEffectPatch->portForKey("seed")) {
                    const int32_t value
                        = mContainer->effectAttributeForKey(fnd::String(kTCEffectAttributeRandomSeedKey)).intValue();
                    // An index port is unsigned, so a seed of -5 becomes 0 there; a number port
                    // receives -5 unchanged.
                    if (seed->portType() == qc::PortType::Index)
                        seed->setIndexValue(uint32_t(std::max(value, 0)));
                    else if (seed->portType() == qc::PortType::Number)
                        seed->setDoubleValue(value);
                    else
                        fnd::log("TRLayerEffect: the effect's \"seed\" port takes no number; left alone\n");
                }
                // Sets the patch to take its time from an input, which the timer feeds through
                // "_time" below. A patch on the Zero timebase keeps it.
                if (mEffectPatch->timebase() != qc::Timebase::Zero)
                    mEffectPatch->setTimebase(qc::Timebase::TimeInput);
                // The patch joins the timer inside the box before the box connects their ports.
                mConvenienceBox->addSubpatch(mEffectPatch, "effectPatch");
                if (mEffectTimer) {
                    if (qc::Port* phase = mEffectPatch->portForKey("phaseTime"))
                        mConvenienceBox->createConnection(mEffectTimer->outputPhaseTimePort(), phase);
                    if (qc::Port* time = mEffectPatch->portForKey("_time"))
                        mConvenienceBox->createConnection(mEffectTimer->outputTimePort(), time, "_time");
                }
                if (qc::Port* color = mEffectPatch->portForKey("inputControlColor");
                    color && qc::valueTypeOf(color->portType()) == qc::ValueType::Color) {
                    // Published on the box so that the colour can be handed in from outside it;
                    // _rebuild3DGraph finds the proxy under this same name.
                    qc::Port* published = mConvenienceBox->createProxyPort(color, "inputControlColor");
                    if (TRQCLayer* macro = qcLayer(); macro && published && macro->internalControlColorPort())
                        macro->createConnection(macro->internalControlColorPort(), published, "inputControlColor");
                }
            }
            // Reached by a bypassed layer too, so the timer has the effect's default durations
            // even when no composition is loaded.
            if (mEffectTimer) {
                mEffectTimer->setDefaultPhaseInDuration(manager.defaultPhaseInDurationForEffectID(*effectID));
                mEffectTimer->setDefaultMainDuration(manager.defaultMainDurationForEffectID(*effectID));
                mEffectTimer->setDefaultPhaseOutDuration(manager.defaultPhaseOutDurationForEffectID(*effectID));
            }
            // Must follow the loading above: the inputs are read from the effect patch when the
            // library describes none, and the wrappers connect to its ports.
            buildImageInputs(*effectID, mBypassed);
            // The new patch knows nothing of a picture kept from before the rebuild, so it is
            // written again.
            if (supportsAccumulation() && mEffectPatch)
                if (qc::Port* port = mEffectPatch->portForKey("accumulatedImage");
                    port && qc::valueTypeOf(port->portType()) == qc::ValueType::Image)
                    port->setImageValue(accumulatedImage());
        }
    }
    // Raised on every path through this method, since new wrappers and ports hold none of the
    // model's values until the next pass fills them.
    mNeedsToUpdateSlides.store(true);
    mNeedsToUpdateTexts.store(true);
    mNeedsToUpdateEffectAttributes.store(true);
    if (mEffectTimer)
        mEffectTimer->setNeedsUpdate(true);
    mNeedsTimerUpdate.store(true);
    mNeedsToUpdateShowTimes.store(true);
}

// Puts a wrapper into the box, drives it from the timer and joins its output to the effect's port
// of the same key. Without an effect patch the output becomes the box's own picture instead.
void TRLayerEffect::addSlideWrapper(const std::string& key, fnd::Ref<qc::Patch> wrapper, const char* outputKey)
{
    mSlideWrappers[key] = wrapper;
    mConvenienceBox->addSubpatch(wrapper, "wrapper_" + key);
    // Comes before the "_time" port is looked up for the timer connection.
    wrapper->setTimebase(qc::Timebase::TimeInput);
    if (mEffectTimer)
        mConvenienceBox->createConnection(
            mEffectTimer->outputTimePort(), wrapper->portForKey("_time"), "_time_" + key);
    if (mEffectPatch) {
        qc::Port* out = wrapper->portForKey(outputKey);
        qc::Port* in = mEffectPatch->portForKey(key);
        // Value types are compared first, so a port that takes another kind is logged and left
        // unconnected. A port missing on either side is passed over silently.
        if (out && in && qc::valueTypeOf(out->portType()) == qc::valueTypeOf(in->portType()))
            mConvenienceBox->createConnection(out, in, key);
        else if (out && in)
            fnd::log("TRLayerEffect: the effect's port \"%s\" takes no image; not fed\n", key.c_str());
    } else if (qc::Port* out = wrapper->portForKey(outputKey); out && !mConvenienceBox->portForKey("outputImage")) {
        // _reconnectFiltersPatch takes this proxy as the layer's image. The first wrapper claims
        // the name and later ones leave it alone.
        mConvenienceBox->createProxyPort(out, "outputImage");
    }
}

// Chooses the inputs in one of three ways: from the composition's own ports when the library
// describes none, as one "images" wrapper for a multi-image effect, or as one wrapper per
// description, so that two descriptions give "image0" and "image1".
void TRLayerEffect::buildImageInputs(const fnd::String& effectID, bool bypass)
{
    TREffectManager& manager = TREffectManager::sharedManager();
    TRRenderer* owner = renderer();
    std::shared_ptr<MediaManagementProtocol> assets = owner ? owner->assetManagementDelegate() : nullptr;
    const TRFloatSize size = pixelSize();
    auto optimizedFor = [&](const fnd::Dictionary* info) {
        // With an effect, its description must say that it copes with deferred glidezoom, and a
        // missing description counts as no. A bypassed layer has no composition to ask and follows
        // its own setting.
        if (!bypass)
            return info && info->objectForKey(fnd::String("canHandleGlidezoom")).boolValue();
        return okToDeferGlidezoom();
    };
    // May return null; the callers then leave out that input and go on with the rest of the build.
    auto makeSingle = [&] {
        auto wrapper = TRQCSlideWrapper::createForTavolo(this, assets);
        if (wrapper)
            wrapper->setSize(size);
        return wrapper;
    };
    auto makeMulti = [&] {
        auto wrapper = TRQCMultiSlideWrapper::createForTavolo(this, assets);
        if (wrapper)
            wrapper->setSize(size);
        return wrapper;
    };
    fnd::Ref<fnd::Array> infos = manager.imageInputInfosForEffectID(effectID);
    if (!infos || infos->count() == 0) {
        // With neither descriptions nor a composition there are no names to make wrappers for, so
        // such a layer ends up with none.
        if (!mEffectPatch)
            return;
        const bool justASlide = effectID.isEqual(fnd::String("JustASlide"));
        for (qc::Port* port : mEffectPatch->inputPorts()) {
            const std::string& key = port->key();
            // Tested first because "images" also begins with "image" and would otherwise get a
            // single wrapper. The next test keeps "image0" but drops "image0Edited" and
            // "image0Targeted", which are the editing ports set in setEditedElement and
            // setTargetedElement.
            if (key == "images") {
                auto multi = makeMulti();
                if (!multi)
                    continue;
                fnd::String script = manager.sizeScriptForEffectID(effectID, fnd::String("images"));
                // An empty script from the library means none, and the wrapper is told so by an
                // empty optional.
                multi->setImageSizeScript(script.isEmpty() ? std::nullopt : std::optional<fnd::String>(script));
                addSlideWrapper("images", multi, "outputImages");
            } else if (key.rfind("image", 0) == 0 && !trEndsWith(key, "Edited") && !trEndsWith(key, "Targeted")) {
                auto wrapper = makeSingle();
                if (!wrapper)
                    continue;
                fnd::String script = manager.sizeScriptForEffectID(effectID, fnd::String(key));
                wrapper->setImageSizeScript(script.isEmpty() ? std::nullopt : std::optional<fnd::String>(script));
                addSlideWrapper(key, wrapper, "outputImage");
                // This branch needs a loaded composition, so "JustASlide" here means the layer was
                // not bypassed.
                wrapper->setCanUseOptimizedConfiguration(justASlide);
            }
        }
        return;
    }
    if (manager.hasMultiImageInputForEffectID(effectID)) {
        // One wrapper serves the whole list of images, and the last description supplies its
        // settings.
        fnd::Ref<fnd::Dictionary> info = infos->lastObject().asDictionary();
        auto multi = makeMulti();
        if (!multi)
            return;
        multi->setImageSizeScript(trStringEntry(info.get(), "sizeScript"));
        multi->setGlidezoomType(trGlidezoomTypeOf(info.get()));
        addSlideWrapper("images", multi, "outputImages");
        multi->setCanUseOptimizedConfiguration(optimizedFor(info.get()));
        return;
    }
    for (size_t i = 0; i < infos->count(); ++i) {
        fnd::Ref<fnd::Dictionary> info = infos->objectAtIndex(i).asDictionary();
        // The input is still made, since skipping it would leave its port "image" plus index
        // unfed; the helpers accept the null dictionary and give defaults.
        if (!info)
            fnd::log("TRLayerEffect: image input %zu of the effect is not a dictionary; it gets defaults\n", i);
        const std::string key = "image" + std::to_string(i);
        auto wrapper = makeSingle();
        if (!wrapper)
            continue;
        wrapper->setImageSizeScript(trStringEntry(info.get(), "sizeScript"));
        // Stored under the wrapper's key, in the same map as the scripts of embedded providers.
        // These are entered later, so for an equal key the image input's script stays.
        if (auto script = trStringEntry(info.get(), "showTimeScript"))
            mShowTimeScripts[key] = *script;
        wrapper->setGlidezoomType(trGlidezoomTypeOf(info.get()));
        addSlideWrapper(key, wrapper, "outputImage");
        wrapper->setCanUseOptimizedConfiguration(optimizedFor(info.get()));
    }
}

// Lets go of the wrappers in a fixed order: stop their caching, stop observing slides, clean each
// wrapper up, detach it, then drop the map. With no wrappers it returns at once, so a second call
// does nothing.
void TRLayerEffect::_cleanupSlideWrappers()
{
    if (mSlideWrappers.empty())
        return;
    if (!isPrecomputing()) {
        // Must run while the map is still filled, because wrapperProviders reaches the providers
        // through it. During precomputing the operations are left to run.
        for (TRQCImageProvider* provider : wrapperProviders())
            provider->cancelCacheOperation();
        for (auto& [key, provider] : mEmbeddedImageProviders)
            provider->cancelCacheOperation();
    }
    // Walks a copy, so the loop stays valid if observeSlide changes the list.
    for (fnd::Ref<TCSlide>& slide : std::vector<fnd::Ref<TCSlide>>(mObservedSlides))
        observeSlide(*slide, false);
    mObservedSlides.clear();
    // Cleaned up before being detached and released, since a wrapper refers back to this layer as
    // its owner and another holder could keep it alive longer.
    for (auto& [key, wrapper] : mSlideWrappers) {
        if (auto* single = dynamic_cast<TRQCSlideWrapper*>(wrapper.get()))
            single->cleanup();
        else if (auto* multi = dynamic_cast<TRQCMultiSlideWrapper*>(wrapper.get()))
            multi->cleanup();
        trRemoveFromParent(wrapper.get());
    }
    mSlideWrappers.clear();
}

// Hangs the box into the macro patch for 2D. An effect draws into the render-in-image patch, whose
// output is an image; a bypassed layer already has an image and needs no such patch.
void TRLayerEffect::_rebuild2DGraph()
{
    TRLayer::_rebuild2DGraph();
    TRQCLayer* macro = qcLayer();
    if (!macro || !mConvenienceBox)
        return;
    // mRenderInImage stays null in this form, and _reconnectFiltersPatch reads the box's
    // "outputImage" instead.
    if (mBypassed) {
        macro->addSubpatch(mConvenienceBox, "convenienceBox");
        return;
    }
    fnd::Ref<qc::Patch> info = makePatch("TRQCLayerInfo");
    fnd::Ref<qc::Patch> render = makePatch("QCRenderInImage");
    fnd::Ref<qc::Patch> clear = makePatch("QCClear");
    auto splitter = TRQCSplitterBoolean::createWithIdentifier();
    // The four patches are made before the first is added, so a missing one leaves the macro
    // without a half-built chain.
    if (!info || !render || !clear || !splitter) {
        fnd::log("TRLayerEffect: the 2D patches are not registered; the layer draws nothing\n");
        return;
    }
    macro->addSubpatch(info, "layerInfo");
    macro->addSubpatch(render, "renderInImage");
    // Size follows the layer's pixel size through connections, so a resize needs no rebuild of
    // this graph.
    macro->createConnection(info->portForKey("outputPixelWidth"), render->portForKey("inputWidth"), "width");
    macro->createConnection(info->portForKey("outputPixelHeight"), render->portForKey("inputHeight"), "height");
    render->addSubpatch(clear, "clear");
    macro->addSubpatch(splitter, "inputEnableSplitter");
    if (TRQCIsolator* isolator = outputImageIsolator()) {
        // The name "_enable" must be free before it is published again below. It then leads to the
        // splitter, which passes one value to both the isolator and the render patch, so that a
        // disabled layer stops rendering as well as giving output.
        macro->deleteProxyPortForKey("_enable");
        macro->createConnection(splitter->outputPort(), isolator->portForKey("inputEnable"));
    }
    macro->createConnection(splitter->outputPort(), render->portForKey("inputRender"));
    macro->createProxyPort(splitter->inputPort(), "_enable");
    render->addSubpatch(mConvenienceBox, "convenienceBox");
    // Set last, once everything is in place; after an early return above they are still null,
    // which other methods read as no 2D chain.
    mLayerInfo = info.get();
    mRenderInImage = render.get();
    mClear = clear.get();
    mInputEnableSplitter = splitter.get();
}

// The composition draws straight into the scene here, so the box goes directly into the macro
// patch and no image source exists for _reconnectFiltersPatch.
void TRLayerEffect::_rebuild3DGraph()
{
    TRLayer::_rebuild3DGraph();
    TRQCLayer* macro = qcLayer();
    if (!macro || !mConvenienceBox)
        return;
    macro->addSubpatch(mConvenienceBox, "convenienceBox");
    // The proxy exists only if the composition takes a control colour. The box enters the macro
    // just above, so the colour is connected at this point.
    if (qc::Port* color = mConvenienceBox->portForKey("inputControlColor"); color && macro->internalControlColorPort())
        macro->createConnection(macro->internalControlColorPort(), color, "inputControlColor");
}

void TRLayerEffect::_reconnectFiltersPatch()
{
    TRQCLayer* macro = qcLayer();
    TRQCIsolator* isolator = outputImageIsolator();
    if (!macro || !isolator)
        return;
    // Stays null in 3D and after a failed load; then nothing is connected as the input of the
    // filters or, without filters, of the isolator.
    qc::Port* source = nullptr;
    if (!mEffectPatch)
        source = mConvenienceBox ? mConvenienceBox->portForKey("outputImage") : nullptr;
    else if (mRenderInImage)
        source = mRenderInImage->portForKey("outputImage");
    if (qc::Patch* filters = filtersPatch()) {
        // The filters may already be in the macro from an earlier call and must not be added
        // twice. The accessor gives a plain pointer, so a reference is taken for the add.
        if (filters->parentPatch() != macro)
            macro->addSubpatch(fnd::Ref<qc::Patch>::retain(filters), "filtersPatch");
        if (source)
            macro->createConnection(source, filters->portForKey("inputImage"));
        macro->createConnection(filters->portForKey("outputImage"), isolator->portForKey("inputImage"));
    } else if (source) {
        macro->createConnection(source, isolator->portForKey("inputImage"));
    }
}

// Undoes _rebuild2DGraph and is harmless when that stopped early or built the bypassed form, since
// null pointers and patches with another parent are passed over.
void TRLayerEffect::_destroy2DGraph()
{
    // Taken out first so that the box does not go down with the render patch around it. The
    // layer's own reference keeps it and the loaded effect for the next 2D or 3D graph.
    trRemoveFromParent(mConvenienceBox.get());
    // The render patch holds the clear patch, so this plain pointer is dropped before the removal
    // below can free it.
    mClear = nullptr;
    TRQCLayer* macro = qcLayer();
    for (qc::Patch** patch : { &mLayerInfo, &mRenderInImage }) {
        if (*patch && macro && (*patch)->parentPatch() == macro)
            macro->removeSubpatch(**patch);
        *patch = nullptr;
    }
    if (mInputEnableSplitter && macro && mInputEnableSplitter->parentPatch() == macro) {
        // The proxy stands for the splitter's input, so it goes before the splitter does.
        macro->deleteProxyPortForKey("_enable");
        macro->removeSubpatch(*mInputEnableSplitter);
    }
    mInputEnableSplitter = nullptr;
    TRLayer::_destroy2DGraph();
}

void TRLayerEffect::_destroy3DGraph()
{
    // The box is detached but kept, with composition and wrappers intact, so changing form does
    // not load the effect again.
    trRemoveFromParent(mConvenienceBox.get());
    TRLayer::_destroy3DGraph();
}

// Works from the inside out: effect patch, wrappers, the base's layer, then the box.
void TRLayerEffect::_destroyLayer()
{
    if (mEffectPatch) {
        trRemoveFromParent(mEffectPatch.get());
        mEffectPatch = nullptr;
    }
    _cleanupSlideWrappers();
    // The box owns the timer, so the pointer is cleared before the box is released.
    mEffectTimer = nullptr;
    TRLayer::_destroyLayer();
    mConvenienceBox = nullptr;
}

void TRLayerEffect::_cacheThyself()
{
    fnd::OperationQueue& queue = TRProviderCacheQueue();
    // The exchange lets one caller through; a second finds the flag set and returns, so preloading
    // is not queued twice.
    if (mIsCachedOrCaching.exchange(true))
        return;
    TRRenderer* owner = renderer();
    fnd::Ref<qc::OpenGLContext> context = owner ? owner->qcOpenGLContext() : nullptr;
    TRQCLayer* macro = qcLayer();
    if (!context || !macro) {
        // Without a context or macro patch nothing was started, so the flag is taken back and a
        // later call can try again. After a successful start it stays set until _relieveThyself.
        mIsCachedOrCaching.store(false);
        return;
    }
    TRPreloadPatch(*macro, queue, *context, pixelSize());
}

void TRLayerEffect::_relieveThyself()
{
    // This copy keeps the mutex alive until the guard has unlocked it, even if the layer drops its
    // own reference meanwhile.
    std::shared_ptr<std::recursive_mutex> lock = tweakingLock();
    if (!lock)
        return;
    std::lock_guard<std::recursive_mutex> guard(*lock);
    // Asked again because the layer may have given up its lock while this thread waited for it;
    // then there is nothing left to unload.
    if (!tweakingLock())
        return;
    if (TRQCLayer* macro = qcLayer())
        TRUnloadPatch(*macro);
    // Cleared after the unloading, so that a later _cacheThyself preloads again.
    mIsCachedOrCaching.store(false);
    {
        std::lock_guard accumulated(mAccumulatedMutex);
        mAccumulatedImage = nullptr;
    }
    // Returns to the value that also stands for a picture without a time stamp.
    mAccumulatedImageTimeStamp.store(0.0);
}

// Flattens single and multi wrappers into one list. Wrappers without a provider are left out, so
// it can be shorter than the map. The pointers are plain and last only as long as the wrappers, so
// use them under the tweaking lock.
std::vector<TRQCImageProvider*> TRLayerEffect::wrapperProviders() const
{
    std::vector<TRQCImageProvider*> providers;
    for (const auto& [key, wrapper] : mSlideWrappers) {
        if (auto* single = dynamic_cast<TRQCSlideWrapper*>(wrapper.get())) {
            if (single->imageProvider())
                providers.push_back(single->imageProvider());
        } else if (auto* multi = dynamic_cast<TRQCMultiSlideWrapper*>(wrapper.get())) {
            for (const auto& inner : multi->slideWrappers())
                if (inner->imageProvider())
                    providers.push_back(inner->imageProvider());
        }
    }
    return providers;
}

// The map keeps the ownership; the pointer is good until the next clean-up or rebuild, which is
// why elementHitAtPoint holds the tweaking lock around it.
qc::Patch* TRLayerEffect::slideWrapperForKey(const std::string& key) const
{
    auto found = mSlideWrappers.find(key);
    return found == mSlideWrappers.end() ? nullptr : found->second.get();
}

std::vector<std::string> TRLayerEffect::slideWrapperKeys() const
{
    std::vector<std::string> keys;
    // Keys come in string order, not by number: "image10" stands before "image2".
    for (const auto& [key, wrapper] : mSlideWrappers)
        keys.push_back(key);
    return keys;
}

// Providers without an id are found only under their generated "__n" key. Like the wrappers, the
// result is a plain pointer into a map that a rebuild empties.
TRQCEmbeddedImageProvider* TRLayerEffect::embeddedImageProviderForKey(const std::string& key) const
{
    auto found = mEmbeddedImageProviders.find(key);
    return found == mEmbeddedImageProviders.end() ? nullptr : found->second.get();
}

// Covers both embedded providers and image inputs, and returns a copy that outlives a rebuild; a
// key without a script gives no value.
std::optional<fnd::String> TRLayerEffect::showTimeScriptForKey(const std::string& key) const
{
    auto found = mShowTimeScripts.find(key);
    return found == mShowTimeScripts.end() ? std::nullopt : std::optional<fnd::String>(found->second);
}
