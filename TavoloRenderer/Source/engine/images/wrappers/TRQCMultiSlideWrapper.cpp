// The multi-slide wrapper.

#include "TavoloRenderer/Source/engine/images/wrappers/TRQCMultiSlideWrapper.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCImageRouting.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCSlideWrapper.hpp"

#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "fnd/Log.hpp"
#include "qc/Port.hpp"

#include <algorithm>
#include <string>

// Builds one slide wrapper per slide and joins their output images in a concentrator. The settings
// are stored here as well as forwarded, because setSlides discards the wrappers and has to bring
// the new ones to the same state. The setters can therefore be called before or after the slides
// are given. Destruction runs the same cleanup that an owner may already have called, and a second
// run finds nothing left to release.
TRQCMultiSlideWrapper::~TRQCMultiSlideWrapper() { cleanup(); }

fnd::Ref<TRQCMultiSlideWrapper> TRQCMultiSlideWrapper::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCMultiSlideWrapper>("TRQCMultiSlideWrapper", identifier);
}

fnd::Ref<TRQCMultiSlideWrapper> TRQCMultiSlideWrapper::createForTavolo(
    TRSlideWrapperOwner* effectLayer, std::shared_ptr<MediaManagementProtocol> assetManager)
{
    auto multi = createWithIdentifier();
    if (!multi)
        return nullptr;
    multi->mConcentrator = TRQCImageConcentrator::createWithIdentifier();
    if (!multi->mConcentrator)
        return nullptr;
    multi->addSubpatch(multi->mConcentrator, "concentrator");
    multi->createProxyPort(multi->mConcentrator->portForKey("outputImages"), "outputImages");
    multi->mEffectLayer = effectLayer;
    multi->mAssetManager = std::move(assetManager);
    return multi;
}

void TRQCMultiSlideWrapper::setSlides(const std::vector<fnd::Ref<TCSlide>>& slides)
{
    if (slides == mSlides)
        return;
    // Each wrapper is cleaned up before it is removed, so it stops observing its slide even if
    // something else still holds a reference to it.
    for (auto& wrapper : mSlideWrappers) {
        wrapper->cleanup();
        removeSubpatch(*wrapper);
    }
    mSlideWrappers.clear();
    mSlides = slides;
    // Without a concentrator, as after cleanup, the list is stored but no wrappers are made.
    if (!mConcentrator)
        return;
    // The concentrator holds at most 256 inputs; slides past them are not shown.
    const size_t count = std::min<size_t>(mSlides.size(), 256);
    if (count < mSlides.size())
        fnd::log("TRQCMultiSlideWrapper: %zu slides, only the first 256 are shown\n", mSlides.size());
    // Set before the loop, which looks up the inputs by index up to count - 1.
    mConcentrator->setNumOfImages(uint32_t(count));
    for (size_t i = 0; i < count; ++i) {
        auto wrapper = TRQCSlideWrapper::createForTavolo(mEffectLayer, mAssetManager);
        // A skipped slide leaves its concentrator input unconnected, and the later slides keep
        // their own numbers. mSlideWrappers is then shorter than the slide list, so its indexes
        // need not match slide indexes.
        if (!wrapper)
            continue;
        addSubpatch(wrapper, "slideWrapper" + std::to_string(i));
        mSlideWrappers.push_back(wrapper);
        // A new wrapper knows none of the stored settings, and the setters below forward only
        // changes. A setting added to this class must be handed over here too.
        wrapper->setSlide(mSlides[i]);
        wrapper->setSize(mSize);
        wrapper->setDuration(mDuration);
        wrapper->setImageSizeScript(mImageSizeScript);
        wrapper->setEffectAttributes(mEffectAttributes);
        wrapper->setGlidezoomType(mGlidezoomType);
        wrapper->setCanUseOptimizedConfiguration(mCanUseOptimizedConfiguration);
        qc::Port* out = wrapper->portForKey("outputImage");
        qc::Port* in = mConcentrator->portForKey("inputImage" + std::to_string(i));
        if (out && in)
            createConnection(out, in);
    }
}

void TRQCMultiSlideWrapper::setSize(TRFloatSize size)
{
    if (size == mSize)
        return;
    mSize = size;
    for (auto& wrapper : mSlideWrappers)
        wrapper->setSize(size);
}

void TRQCMultiSlideWrapper::setDuration(double seconds)
{
    if (seconds == mDuration)
        return;
    mDuration = seconds;
    for (auto& wrapper : mSlideWrappers)
        wrapper->setDuration(seconds);
}

void TRQCMultiSlideWrapper::setImageSizeScript(const std::optional<fnd::String>& script)
{
    // Equal means both absent or both present with the same text. The presence test comes first,
    // so mImageSizeScript is dereferenced only when it has a value.
    if (script.has_value() == mImageSizeScript.has_value() && (!script || script->isEqual(*mImageSizeScript)))
        return;
    mImageSizeScript = script;
    for (auto& wrapper : mSlideWrappers)
        wrapper->setImageSizeScript(script);
}

void TRQCMultiSlideWrapper::setEffectAttributes(fnd::Ref<fnd::Dictionary> attributes)
{
    if (attributes.get() == mEffectAttributes.get())
        return;
    if (attributes && mEffectAttributes && attributes->isEqualToDictionary(*mEffectAttributes))
        return;
    mEffectAttributes = std::move(attributes);
    for (auto& wrapper : mSlideWrappers)
        wrapper->setEffectAttributes(mEffectAttributes);
}

void TRQCMultiSlideWrapper::setGlidezoomType(int32_t type)
{
    if (type == mGlidezoomType)
        return;
    mGlidezoomType = type;
    for (auto& wrapper : mSlideWrappers)
        wrapper->setGlidezoomType(type);
}

void TRQCMultiSlideWrapper::setCanUseOptimizedConfiguration(bool optimized)
{
    if (optimized == mCanUseOptimizedConfiguration)
        return;
    mCanUseOptimizedConfiguration = optimized;
    for (auto& wrapper : mSlideWrappers)
        wrapper->setCanUseOptimizedConfiguration(optimized);
}

void TRQCMultiSlideWrapper::prerender()
{
    for (auto& wrapper : mSlideWrappers)
        wrapper->prerender();
}

void TRQCMultiSlideWrapper::cleanup()
{
    // Goes first, while the concentrator still exists, so the wrappers are taken out and its input
    // count drops to 0 before the reference is released.
    setSlides({});
    mSlides.clear();
    mImageSizeScript.reset();
    mEffectAttributes = nullptr;
    mConcentrator = nullptr;
    mAssetManager = nullptr;
    mEffectLayer = nullptr;
}
