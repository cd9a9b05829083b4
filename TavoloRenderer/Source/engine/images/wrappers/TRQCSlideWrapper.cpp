// The slide wrapper: skeleton, filter chain, frame and change notices.

#include "TavoloRenderer/Source/engine/images/wrappers/TRQCSlideWrapper.hpp"

#include "TavoloRenderer/Source/descriptions/TRFrameManager.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRFilterChain.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCAnimation.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCWrappers.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCSlideImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCGlidezoomerFramer.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRSlideWrapperOwner.hpp"

#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Filters/TCFilter.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "fnd/Log.hpp"
#include "qc/Port.hpp"

namespace {

// Runs one slide through an image provider, an optional filter patch and a framer, and publishes
// the framer's image. Changes to the slide do not touch the patches at once: the observer sets one
// of two flags and asks the owner to render, and the next prerender does the work. Size and
// duration are kept here for filters built later, while the script, effect attributes and zoom
// type live in the provider. The keys below are the slide properties observed, and each needs a
// branch in observeValueForKeyPath.
constexpr const char* kTRSlideKeys[] = { "frameID", "frameAttributes", "filters" };

void trWrapperConnect(qc::Patch& host, qc::Patch& from, const char* fromKey, qc::Patch& to, const char* toKey)
{
    qc::Port* out = from.portForKey(fromKey);
    qc::Port* in = to.portForKey(toKey);
    if (out && in)
        host.createConnection(out, in);
}

} // namespace

TRQCSlideWrapper::~TRQCSlideWrapper() { cleanup(); }

fnd::Ref<TRQCSlideWrapper> TRQCSlideWrapper::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCSlideWrapper>("TRQCSlideWrapper", identifier);
}

fnd::Ref<TRQCSlideWrapper> TRQCSlideWrapper::createForTavolo(
    TRSlideWrapperOwner* effectLayer, std::shared_ptr<MediaManagementProtocol> assetManager)
{
    auto wrapper = createWithIdentifier();
    if (!wrapper)
        return nullptr;
    wrapper->buildSkeleton(std::move(assetManager));
    wrapper->mEffectLayer.store(effectLayer);
    return wrapper;
}

// Provider and framer exist together or not at all, so prerender tests only the provider before
// using both. The image path is left open here, because rebuildFiltersPatch decides whether it
// runs through filters.
void TRQCSlideWrapper::buildSkeleton(std::shared_ptr<MediaManagementProtocol> assetManager)
{
    mImageProvider = TRQCSlideImageProvider::createForTavolo(this, std::move(assetManager));
    mFramer = TRQCGlidezoomerFramer::createForTavolo();
    if (!mImageProvider || !mFramer) {
        mImageProvider = nullptr;
        mFramer = nullptr;
        return;
    }
    addSubpatch(mImageProvider, "imageProvider");
    addSubpatch(mFramer, "glidezoomerFramer");
    createProxyPort(mFramer->portForKey("outputImage"), "outputImage");
    trWrapperConnect(*this, *mImageProvider, "outputFramedSlidePixelWidth", *mFramer, "inputFramedSlidePixelWidth");
    trWrapperConnect(*this, *mImageProvider, "outputFramedSlidePixelHeight", *mFramer, "inputFramedSlidePixelHeight");
}

void TRQCSlideWrapper::setSlide(fnd::Ref<TCSlide> slide)
{
    if (slide.get() == mSlide.get())
        return;
    // The observers come off while mSlide still names the old slide, and the same key table serves
    // both loops so that additions and removals match.
    if (mSlide)
        for (const char* key : kTRSlideKeys)
            mSlide->removeObserver(*this, key);
    mSlide = std::move(slide);
    if (mImageProvider)
        mImageProvider->setSlide(mSlide);
    if (mSlide)
        for (const char* key : kTRSlideKeys)
            mSlide->addObserver(*this, key, fnd::ObservingOptions::None);
    // A different slide can change both the frame and the filters, so both are marked here without
    // waiting for a notice from the slide.
    mNeedsToUpdateFrame.store(true);
    mNeedsToRebuildFilterPatch.store(true);
}

fnd::Ref<TCSlide> TRQCSlideWrapper::slide() const { return mSlide; }

void TRQCSlideWrapper::setSize(TRFloatSize size)
{
    if (size == mSize)
        return;
    mSize = size;
    if (mImageProvider)
        mImageProvider->setDefaultSize(size);
    // Only the filters that exist now are reached; those built later get mSize in
    // rebuildFiltersPatch. Durations work the same way.
    for (auto& wrapper : mFilterWrappers)
        wrapper->setSize(fnd::Size { size.width, size.height });
}

void TRQCSlideWrapper::setDuration(double seconds)
{
    if (seconds == mDuration)
        return;
    mDuration = seconds;
    if (mImageProvider)
        mImageProvider->setDuration(seconds);
    for (auto& animation : mFilterAnimations)
        animation->setDuration(seconds);
}

std::optional<fnd::String> TRQCSlideWrapper::imageSizeScript() const
{
    return mImageProvider ? mImageProvider->imageSizeScript() : std::nullopt;
}

void TRQCSlideWrapper::setImageSizeScript(const std::optional<fnd::String>& script)
{
    // No copy is kept in the wrapper, so without a provider the value is dropped and the getter
    // reports none.
    if (mImageProvider)
        mImageProvider->setImageSizeScript(script);
}

fnd::Ref<fnd::Dictionary> TRQCSlideWrapper::effectAttributes() const
{
    return mImageProvider ? mImageProvider->effectAttributes() : nullptr;
}

void TRQCSlideWrapper::setEffectAttributes(fnd::Ref<fnd::Dictionary> attributes)
{
    if (mImageProvider)
        mImageProvider->setEffectAttributes(std::move(attributes));
}

int32_t TRQCSlideWrapper::glidezoomType() const { return mImageProvider ? mImageProvider->glidezoomType() : 0; }

void TRQCSlideWrapper::setGlidezoomType(int32_t type)
{
    if (mImageProvider)
        mImageProvider->setGlidezoomType(type);
}

bool TRQCSlideWrapper::canUseOptimizedConfiguration() const
{
    return mFramer && mFramer->canUseOptimizedConfiguration();
}

void TRQCSlideWrapper::setCanUseOptimizedConfiguration(bool optimized)
{
    if (mFramer)
        mFramer->setCanUseOptimizedConfiguration(optimized);
}

void TRQCSlideWrapper::prerender()
{
    if (!mImageProvider)
        return;
    // Pending changes to the graph are made before the provider prerenders, so it works with the
    // current filters and frame.
    if (mNeedsToRebuildFilterPatch.load())
        rebuildFiltersPatch();
    // The flag is cleared before the work, not after it. A change that arrives during updateFrame
    // sets it again and is picked up by the next prerender instead of being lost.
    if (mNeedsToUpdateFrame.exchange(false))
        updateFrame();
    mImageProvider->prerender();
}

void TRQCSlideWrapper::updateFrame()
{
    std::optional<fnd::String> frameID = mSlide ? mSlide->frameID() : std::nullopt;
    mFramer->setFrameID(frameID);
    auto attributes = fnd::Dictionary::createMutable();
    if (frameID) {
        fnd::Value preset = mSlide->frameAttributeForKey(fnd::String(kTCFrameAttributePresetIDKey));
        // A preset identifier that is missing or not a string falls back to "Default".
        fnd::String presetID = preset.isString() ? preset.asString() : fnd::String("Default");
        if (auto presetValues = TRFrameManager::sharedManager().attributesForFrameID(*frameID, presetID))
            attributes->addEntriesFromDictionary(*presetValues);
        // The slide's own values are added after the preset's, so they win for a shared key: a
        // preset with width 4 and opacity 1 and an own width of 8 give width 8 and opacity 1. An
        // absent value is normal, and only one of the wrong type is logged.
        fnd::Value own = mSlide->frameAttributeForKey(fnd::String(kTCFrameAttributeQCPatchAttributesKey));
        if (auto ownValues = own.asDictionary())
            attributes->addEntriesFromDictionary(*ownValues);
        else if (!own.isNil())
            fnd::log("TRQCSlideWrapper: the slide's frame attribute \"%s\" is not a dictionary; ignored\n",
                kTCFrameAttributeQCPatchAttributesKey);
    }
    // Without a frame this dictionary is empty rather than null, which replaces the attributes of
    // the earlier frame.
    mFramer->setFrameAttributes(attributes);
}

void TRQCSlideWrapper::rebuildFiltersPatch()
{
    // Cleared before the filters are read, so a change made during the rebuild marks the patch
    // again.
    mNeedsToRebuildFilterPatch.store(false);
    if (mFiltersPatch) {
        // The reference alone does not prove that the patch is still a subpatch of this wrapper,
        // so the parent is tested before removal.
        if (mFiltersPatch->parentPatch() == this)
            removeSubpatch(*mFiltersPatch);
        mFiltersPatch = nullptr;
        mFilterWrappers.clear();
        mFilterAnimations.clear();
    }
    if (mSlide && !mSlide->filters().empty()) {
        auto ordered = mSlide->orderedFilters();
        std::vector<fnd::Ref<TCFilter>> filters(ordered->begin(), ordered->end());
        // Besides the patch, the call fills the two lists through which later size and duration
        // changes reach the filters.
        mFiltersPatch = TRBuildFiltersPatchForFilters(filters, 0, &mFilterWrappers, &mFilterAnimations);
    }
    TRSlideWrapperOwner* owner = mEffectLayer.load();
    // The plug is looked up at each rebuild and is null without an owner or when the owner has
    // none; the animations are given that null too.
    fnd::Ref<TCPlug> plug = owner && owner->effectPlug() ? fnd::Ref<TCPlug>::retain(owner->effectPlug()) : nullptr;
    // setSize and setDuration return early for an unchanged value, so new filters would not
    // otherwise learn the current ones.
    for (auto& wrapper : mFilterWrappers)
        wrapper->setSize(fnd::Size { mSize.width, mSize.height });
    for (auto& animation : mFilterAnimations) {
        animation->setPlug(plug);
        animation->setDuration(mDuration);
    }
    // With filters the path is provider, filters, framer; without them the provider feeds the
    // framer directly.
    if (mFiltersPatch) {
        addSubpatch(mFiltersPatch, "filtersPatch");
        trWrapperConnect(*this, *mImageProvider, "outputImage", *mFiltersPatch, "inputImage");
        trWrapperConnect(*this, *mFiltersPatch, "outputImage", *mFramer, "inputImage");
    } else {
        trWrapperConnect(*this, *mImageProvider, "outputImage", *mFramer, "inputImage");
    }
}

void TRQCSlideWrapper::requestRenderingIfAppropriate()
{
    // The pointer is loaded once, so the test and the call see the same owner even if cleanup
    // clears the field in between.
    if (TRSlideWrapperOwner* owner = mEffectLayer.load())
        owner->requestRenderingIfAppropriate();
}

void TRQCSlideWrapper::observeValueForKeyPath(std::string_view keyPath, fnd::Object&, const fnd::Change*, void*)
{
    if (keyPath == "frameID" || keyPath == "frameAttributes")
        mNeedsToUpdateFrame.store(true);
    else if (keyPath == "filters")
        mNeedsToRebuildFilterPatch.store(true);
    else
        return;
    // The request follows the flag, so a render that it starts already finds the pending change.
    // Other keys return above and ask for nothing.
    requestRenderingIfAppropriate();
}

void TRQCSlideWrapper::cleanup()
{
    // Must come first: it removes the observers and takes the slide from the provider, which is
    // still there to be told. The flags it sets have no effect later, since prerender returns when
    // there is no provider.
    setSlide(nullptr);
    if (mFiltersPatch && mFiltersPatch->parentPatch() == this)
        removeSubpatch(*mFiltersPatch);
    mFiltersPatch = nullptr;
    if (mFramer)
        mFramer->cleanup();
    mFramer = nullptr;
    mImageProvider = nullptr;
    mFilterWrappers.clear();
    mFilterAnimations.clear();
    mEffectLayer.store(nullptr);
}
