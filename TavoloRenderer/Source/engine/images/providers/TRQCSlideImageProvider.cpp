// The slide image provider: the working copy, observation, execution.

#include "TavoloRenderer/Source/engine/images/providers/TRQCSlideImageProvider.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRGraphicsLimits.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/engine/images/TRImageManager.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRGlidezoom.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRProviderSupport.hpp"

#include "TavoloCore/Source/Animation/TCAnimationKeyframe.hpp"
#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Filters/TCFilter.hpp"
#include "fnd/Log.hpp"
#include "fnd/Number.hpp"
#include "qc/OutputForecast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace {

// Adding and removing observers both walk this one list, which keeps the registrations paired.
constexpr std::array<const char*, 8> kTRObservedSlideKeys
    = { "startTime", "duration", "frameID", "index", "animationPaths", "glidezoomType", "asset.workingPath", "filters" };

// Rounds up so that a partly covered pixel counts: 640.2 gives 641. NaN, zero, negative and too
// large values give 0, tested before the cast because an out-of-range conversion is undefined.
uint32_t trCeilPixels(float v)
{
    double c = std::ceil(double(v));
    return c > 0 && c < 4294967295.0 ? uint32_t(c) : 0u;
}

} // namespace

TRQCSlideImageProvider::~TRQCSlideImageProvider()
{
    // The slide goes first: this removes the observer registrations, which refer to this object,
    // and releases the image key while the members are still whole.
    setSlide(nullptr);
    tavoloUnload();
    mFramedSlidePixelWidthPort = mFramedSlidePixelHeightPort = nullptr;
}

fnd::Ref<TRQCSlideImageProvider> TRQCSlideImageProvider::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCSlideImageProvider>("TRQCSlideImageProvider", identifier);
}

fnd::Ref<TRQCSlideImageProvider> TRQCSlideImageProvider::createForTavolo(
    TRSlideProviderOwner* owner, std::shared_ptr<MediaManagementProtocol> assetManager)
{
    // Creation can fail, and null is then handed on. The owner may be null too; it is the one
    // asked to render when an observed change arrives.
    fnd::Ref<TRQCSlideImageProvider> provider = createWithIdentifier();
    if (provider) {
        provider->setAssetManager(std::move(assetManager));
        provider->mOwner = owner;
    }
    return provider;
}

bool TRQCSlideImageProvider::initWithIdentifier(const fnd::Value& identifier)
{
    if (!TRQCImageProvider::initWithIdentifier(identifier))
        return false;
    mFramedSlidePixelWidthPort = createOutput(qc::PortType::Index, "outputFramedSlidePixelWidth");
    mFramedSlidePixelHeightPort = createOutput(qc::PortType::Index, "outputFramedSlidePixelHeight");
    return mFramedSlidePixelWidthPort && mFramedSlidePixelHeightPort;
}

fnd::String TRQCSlideImageProvider::providerName() const
{
    std::lock_guard lock(mIsExecutingLock);
    // The live slide comes before the working copy; after a restored state there may be only the
    // copy. A slide with index 3 gives "image3", no slide at all "image0".
    const TCSlide* slide = mSlide ? mSlide.get() : mSlideCopy.get();
    return fnd::String::format("image%d", slide ? int(slide->index()) : 0);
}

fnd::Ref<TCSlide> TRQCSlideImageProvider::slide() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mSlide;
}

void TRQCSlideImageProvider::observe(TCSlide& slide, bool start)
{
    // A slide without an object ID is skipped both when adding and when removing, so whether it
    // has one must not change while it is observed, or the calls would no longer pair.
    if (!slide.objectID())
        return;
    for (const char* key : kTRObservedSlideKeys) {
        if (start)
            slide.addObserver(*this, key, fnd::ObservingOptions::None);
        else
            slide.removeObserver(*this, key);
    }
}

// Setting the same slide again does nothing. A new one drops the held picture and raises the flag,
// but the working copy stays that of the old slide until prerender() replaces it.
void TRQCSlideImageProvider::setSlide(fnd::Ref<TCSlide> slide)
{
    fnd::Ref<TCSlide> old;
    {
        std::lock_guard lock(mIsExecutingLock);
        if (slide == mSlide)
            return;
        // Swapped under the lock, while the old slide is kept in a local so that it outlives its
        // own unregistering below.
        old = std::exchange(mSlide, slide);
    }
    // Registrations are made without the executing lock: a notice may come at once.
    if (old)
        observe(*old, false);
    if (slide)
        observe(*slide, true);
    relieveThyself();
    mNeedsToUpdateSlide.store(true, std::memory_order_release);
}

int32_t TRQCSlideImageProvider::glidezoomType() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mGlidezoomType;
}

void TRQCSlideImageProvider::setGlidezoomType(int32_t type)
{
    std::lock_guard lock(mIsExecutingLock);
    mGlidezoomType = type;
}

fnd::Ref<TCSlide> TRQCSlideImageProvider::slideCopy() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mSlideCopy;
}

std::optional<std::string> TRQCSlideImageProvider::imageKey() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mImageKey;
}

TRFloatSize TRQCSlideImageProvider::lastImageSize() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mLastImageSize;
}

double TRQCSlideImageProvider::lastTime() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mLastTime;
}

void TRQCSlideImageProvider::observeValueForKeyPath(
    std::string_view keyPath, fnd::Object&, const fnd::Change*, void*)
{
    // Only flags are raised here; the work waits for prerender(). A new file path makes the held
    // picture useless, whereas a change of motion, fit or filters can reuse it, hence two flags.
    // They are atomic, so no lock is needed for them.
    if (keyPath == "asset.workingPath")
        mNeedsToUpdateSlide.store(true, std::memory_order_release);
    else if (keyPath == "animationPaths" || keyPath == "glidezoomType" || keyPath == "filters")
        mNeedsToUpdateGlidezoom.store(true, std::memory_order_release);
    else
        return;
    if (mOwner)
        mOwner->requestRenderingIfAppropriate();
}

void TRQCSlideImageProvider::prerender()
{
    // Both flags are taken before the snapshot. A change that comes in between raises its flag
    // again and is picked up by the next call, at worst once too often, but not lost.
    bool slideChanged = mNeedsToUpdateSlide.exchange(false, std::memory_order_acq_rel);
    bool glidezoomChanged = mNeedsToUpdateGlidezoom.exchange(false, std::memory_order_acq_rel);
    if (!slideChanged && !glidezoomChanged)
        return;
    // A changed slide gives up picture and key. For the other changes clearing the output is
    // enough: execute() finds the port empty and builds a new output from the held picture.
    if (slideChanged)
        relieveThyself();
    else
        outputImagePort()->setImageValue(nullptr);
    fnd::Ref<TCSlide> slide = this->slide();
    // The snapshot is made without the executing lock. Passes read this copy and not the live
    // slide, so an edit during a pass can't mix old and new values.
    fnd::Ref<TCSlide> copy = slide ? slide->snapshot() : nullptr;
    {
        std::lock_guard lock(mIsExecutingLock);
        mSlideCopy = std::move(copy);
    }
    if (isRendering())
        setNeedsExecution();
}

// Works out how large a picture to ask for: the requested size, enlarged for the strongest zoom,
// fitted to the original's proportions and clipped to the graphics limits. execute() and
// forecastOutputs() share it, so both judge a held picture by the same size.
TRFloatSize TRQCSlideImageProvider::fetchSize(TCSlide& copy, TRFloatSize requested, fnd::Size original)
{
    TRFloatSize fetch = requested;
    float strongest = 0;
    if (fnd::Ref<TCAnimationPath> scale = copy.animationPathForKey(fnd::String("scale")))
        for (const fnd::Ref<TCAnimationKeyframe>& keyframe : scale->keyframes())
            if (auto* scalar = dynamic_cast<const TCAnimationKeyframe1D*>(keyframe.get()))
                strongest = std::max(strongest, scalar->value());
    // The largest scale keyframe decides, so the picture has enough pixels at its closest zoom:
    // 800 by 600 with a peak of 2 becomes 1600 by 1200. A peak of 0.5 halves it, and without a
    // positive value the size stays.
    if (strongest > 0) {
        fetch.width *= strongest;
        fetch.height *= strongest;
    }
    const double ow = original.width, oh = original.height;
    std::optional<fnd::String> type = copy.glidezoomType();
    std::string_view name = type ? type->utf8() : std::string_view();
    if (name == "Crop to Fit") {
        // The picture must cover the area, so one side grows beyond it. For 800 by 600 and an
        // original of 4000 by 2000, 800*2000 is less than 4000*600, so the width becomes
        // 600*4000/2000 = 1200. The products compare the proportions without a division.
        if (double(requested.width) * oh > ow * double(requested.height))
            fetch.height = float(fetch.width * oh / ow);
        else
            fetch.width = float(fetch.height * ow / oh);
    } else if (name == "Scale to Fit") {
        // Here the picture must lie within the area, so the comparison is turned round: the same
        // numbers keep the width of 800 and give a height of 800*2000/4000 = 400.
        if (ow * double(requested.height) > double(requested.width) * oh)
            fetch.height = float(fetch.width * oh / ow);
        else
            fetch.width = float(fetch.height * ow / oh);
    }
    return TRFloatSize { float(ClippedWidthForSize(fetch.width, fetch.height)),
        float(ClippedHeightForSize(fetch.width, fetch.height)) };
}

// Promises unchanged outputs only where execute() would leave them alone, and answers false
// otherwise. The tests mirror those of execute(), so a new reason there to fetch or redraw needs
// its match here.
bool TRQCSlideImageProvider::forecastOutputs(const qc::Context&, double time, qc::OutputForecast& forecast) const
{
    // A raised flag means that the next prerender() clears the output.
    if (mNeedsToUpdateSlide.load() || mNeedsToUpdateGlidezoom.load())
        return false;
    auto keepAll = [&] {
        for (const qc::Port* output : outputPorts())
            forecast.expectUnchanged(*output);
        return true;
    };
    fnd::Ref<TCSlide> copy = slideCopy();
    fnd::Ref<TCAssetVideo> asset = copy ? copy->asset() : nullptr;
    if (!asset || !asset->workingPath())
        return false;
    std::shared_ptr<MediaManagementProtocol> manager = assetManager();
    // A movie's picture depends on the time, so no promise is made for it.
    if (!manager || manager->isSupportedMovie(asset.get()) || hasDisabledAncestor())
        return false;
    std::lock_guard lock(mIsExecutingLock);
    const qc::Port* image = outputImagePort();
    const double local = time - showTime();
    const double window = showDuration();
    // The window is half open: with a duration of 5, a local time of 4.9 is inside and 5 is
    // outside. A negative duration has no end.
    if (local < 0 || (window >= 0 && local >= window))
        return false;
    if (trproviders::isZero(mRequestedSize) || copy->frameID() != mFrameID || copy->index() != mSlideIndex)
        return false;
    if (!mImage || !image->imageValue() || !(fetchSize(*copy, mRequestedSize, mOriginalImageSize) == mLastImageSize))
        return false;
    // A path with two or more keyframes can move the picture from frame to frame, even when the
    // picture itself is the same.
    for (const fnd::Ref<TCAnimationPath>& path : copy->animationPaths())
        if (path->countOfKeyframes() > 1)
            return false;
    const TRFloatSize target { float(ClippedWidthForSize(mRequestedSize.width, mRequestedSize.height)),
        float(ClippedHeightForSize(mRequestedSize.width, mRequestedSize.height)) };
    if (!(target == mLastOutputTargetSize))
        return false;
    return keepAll();
}

bool TRQCSlideImageProvider::execute(qc::Context& context, double time, const fnd::Value& arguments)
{
    setPreloaded(true);
    // The pass works on this copy for its whole length, and the reference keeps it alive while the
    // lock is given up. Without a copy, an asset or a path the output is left as it is.
    fnd::Ref<TCSlide> copy = slideCopy();
    fnd::Ref<TCAssetVideo> asset = copy ? copy->asset() : nullptr;
    if (!asset || !asset->workingPath())
        return true;
    const bool caching = isCachingPass(arguments);
    std::shared_ptr<MediaManagementProtocol> manager = assetManager();
    const bool movie = manager->isSupportedMovie(asset.get());

    std::unique_lock lock(mIsExecutingLock, std::defer_lock);
    double t = time;
    if (caching) {
        if (movie)
            return false; // movies are fetched while rendering only
        if (!lock.try_lock())
            return false;
        // A picture is already held, so there is nothing to cache. The drawing pass checks itself
        // whether its size still fits.
        if (mImage)
            return true;
        // Cleared under the lock, so an abort from before this pass doesn't count; only one raised
        // while the lock is given up below does.
        mAbortCaching = false;
    } else {
        if (!enterShowWindow(time, t))
            return true;
        lock.lock();
    }

    // 4. The requested size, for the copy's frame and index.
    if (trproviders::isZero(mRequestedSize) || copy->frameID() != mFrameID || copy->index() != mSlideIndex) {
        // This is worked out again only when the size was reset or the copy has another frame or
        // index; other passes reuse the stored values.
        mOriginalImageSize = manager->resolutionForAsset(asset.get());
        const double ow = mOriginalImageSize.width, oh = mOriginalImageSize.height;
        // Written as negations so that NaN is caught too. The divisions by both sides further down
        // rely on this test, and the zeroed size makes the next pass ask for the resolution again.
        if (!(ow > 0) || !(oh > 0) || !std::isfinite(ow) || !std::isfinite(oh)) {
            // No resolution: nothing to fit or fetch.
            mRequestedSize = {};
            if (!caching)
                outputImagePort()->setImageValue(nullptr);
            return true;
        }
        fnd::Ref<fnd::Dictionary> attributes
            = copy->frameAttributeForKey(fnd::String(kTCFrameAttributeQCPatchAttributesKey)).asDictionary();
        TRFloatSize requested
            = sizeForUnframedImage(float(ow / oh), copy->frameID(), attributes.get(), 0, &mFramedImageSize);
        mFrameID = copy->frameID();
        mSlideIndex = copy->index();
        // A side of 0 is free and follows from the original's proportions: a height of 600 with an
        // original of 4000 by 2000 gives a width of 1200. If both are 0 the size stays zero, and
        // the next pass works it out again.
        if (requested.width == 0)
            requested.width = float(requested.height * ow / oh);
        else if (requested.height == 0)
            requested.height = float(requested.width * oh / ow);
        mRequestedSize = requested;
    }

    // 5-7. The fetch size.
    const TRFloatSize fetch = fetchSize(*copy, mRequestedSize, mOriginalImageSize);

    // 8. The movie time.
    double start = copy->startTimeIsDefined() ? copy->startTime() : manager->startTimeForAsset(asset.get());
    // Without a duration of its own the slide runs to the asset's stop time. A start beyond that
    // stop gives a negative length, which is raised to 0.
    double length = copy->durationIsDefined() ? copy->duration() : manager->stopTimeForAsset(asset.get()) - start;
    length = std::max(length, 0.0);
    // Past its end the movie holds its last position: with start 2 and length 5, a time of 3 gives
    // 5 and a time of 9 gives 7.
    const double movieTime = start + std::min(t, length);

    // 9. Reuse or fetch.
    bool changed = false;
    // A still is reused whenever the size fits; a movie must match in time as well.
    if (!(mImage && fetch == mLastImageSize && (!movie || mLastTime == movieTime))) {
        lock.unlock();
        std::optional<std::string> key;
        fnd::Ref<qc::Image> image
            = TRImageManager::sharedManager().retainImageForAsset(asset.get(), fetch, movieTime, *manager, &key, context);
        lock.lock();
        std::optional<std::string> released;
        if (caching && mAbortCaching) {
            released = std::move(key); // relieved meanwhile: hold nothing
        } else {
            // A fetch can bring back the same picture. Equal key, equal pixel size and, for a
            // movie, equal time count as unchanged, so the output needn't be rebuilt. No image at
            // all counts as a change.
            if (!mImage)
                changed = true;
            else
                changed = !(key == mImageKey && image && image->bounds().size == mImage->bounds().size
                    && (!movie || mLastTime == movieTime));
            // A fetched key is balanced by one release. This holds for an equal key too: the new
            // hold replaces the old one, which is released below.
            released = std::exchange(mImageKey, std::move(key));
            mImage = std::move(image);
            mLastImageSize = fetch;
            mLastTime = movieTime;
        }
        if (released) {
            lock.unlock();
            TRImageManager::sharedManager().releaseImageForKey(released);
            lock.lock();
        }
        // Tested again because the lock was also given up for the release. A caching pass that was
        // aborted reports that it cached nothing.
        if (caching && mAbortCaching)
            return false;
    }
    // A caching pass leaves the ports alone. The next drawing pass finds the picture held but the
    // output empty, and so sets it.
    if (caching)
        return true;

    // 11-14. The output.
    const TRFloatSize target { float(ClippedWidthForSize(mRequestedSize.width, mRequestedSize.height)),
        float(ClippedHeightForSize(mRequestedSize.width, mRequestedSize.height)) };
    bool animated = false;
    for (const fnd::Ref<TCAnimationPath>& path : copy->animationPaths())
        animated = animated || path->countOfKeyframes() > 1;
    if (!mImage) {
        outputImagePort()->setImageValue(nullptr);
        return true;
    }
    // With the same picture, no motion and the same target size, the present output still holds.
    // The test for an empty port is what lets prerender() force a new one.
    if (!changed && !animated && outputImagePort()->imageValue() && target == mLastOutputTargetSize)
        return true;

    std::optional<fnd::String> typeName = copy->glidezoomType();
    std::string_view name = typeName ? typeName->utf8() : std::string_view();
    // A type named by the slide wins; a missing or unknown name falls back to the provider's own
    // setting.
    int32_t type = name == "Crop to Fit" ? kTRGlidezoomCropToFit
        : name == "Scale to Fit"         ? kTRGlidezoomScaleToFit
        : name == "Linear"               ? kTRGlidezoomLinear
                                         : mGlidezoomType;
    const double slideDuration = duration();
    // The share of the slide's duration that has passed: 2 of 8 seconds gives 0.25. Without a
    // duration it stays at 0.
    const double progress = slideDuration > 0 ? t / slideDuration : 0;
    TRFloatPoint translation;
    float scale = 1, rotation = 0;
    fnd::Size pictureSize = mImage->bounds().size;
    TRApplyGlidezoom(*copy, TRFloatSize { float(pictureSize.width), float(pictureSize.height) }, progress, target, type,
        &translation, &scale, &rotation);
    mFramedSlidePixelWidthPort->setIndexValue(trCeilPixels(mFramedImageSize.width));
    mFramedSlidePixelHeightPort->setIndexValue(trCeilPixels(mFramedImageSize.height));

    // The metadata is set on a second image with the same content, so the held picture can serve
    // later passes with other values.
    fnd::Ref<qc::Image> output = qc::Image::sameContent(*mImage);
    output->setMetadata(fnd::Value(fnd::Dictionary::createMutable({ { "centerX", translation.x },
                            { "centerY", translation.y }, { "scale", scale }, { "rotationAngle", rotation } })),
        "TRGlidezoom", true);
    // The shader entry is added only for exactly one filter, and only one of the three named
    // below; with two filters there is none.
    if (gCanUseFragmentShaders.load(std::memory_order_relaxed) && copy->countOfFilters() == 1) {
        fnd::Ref<TCFilter> filter = copy->filterAtIndex(0);
        std::optional<fnd::String> id = filter ? filter->filterID() : std::nullopt;
        std::string_view filterName = id ? id->utf8() : std::string_view();
        if (filterName == "Sepia" || filterName == "BlackAndWhite" || filterName == "Antique")
            output->setMetadata(
                fnd::Value(fnd::Dictionary::createMutable({ { "id", *id }, { "texture", 0 } })), "shader", true);
    }
    outputImagePort()->setImageValue(output);
    // Stored together with the output it belongs to, for the comparison in the next pass and in
    // forecastOutputs().
    mLastOutputTargetSize = target;
    return true;
}

void TRQCSlideImageProvider::relieveThyself()
{
    std::optional<std::string> key;
    {
        // Picture and key go under one hold of the lock, so no pass sees one without the other.
        // The release itself is a call into the image manager and waits until the lock is free.
        std::lock_guard lock(mIsExecutingLock);
        TRQCImageProvider::relieveThyself();
        key = std::exchange(mImageKey, std::nullopt);
        mFramedImageSize = {};
    }
    TRImageManager::sharedManager().releaseImageForKey(key);
}

fnd::Ref<fnd::Dictionary> TRQCSlideImageProvider::state() const
{
    fnd::Ref<fnd::Dictionary> state = TRQCImageProvider::state();
    fnd::Ref<TCSlide> slide = this->slide();
    // A live slide is captured afresh, so edits that prerender() hasn't taken up yet are saved
    // too. Without one, the copy from a restored state is written back.
    fnd::Ref<TCSlide> snapshot = slide ? slide->snapshot() : slideCopy();
    if (snapshot)
        if (fnd::Ref<fnd::Dictionary> imprint = snapshot->imprint())
            state->setObject(fnd::Value(imprint), "slide");
    return state;
}

bool TRQCSlideImageProvider::setState(const fnd::Value& value)
{
    if (!TRQCImageProvider::setState(value))
        return false;
    fnd::Ref<fnd::Dictionary> state = value.asDictionary();
    fnd::Value imprint = state ? state->objectForKey("slide") : fnd::Value();
    // A state without a slide is valid and leaves the present copy in place.
    if (imprint.isNil())
        return true;
    fnd::Ref<fnd::Dictionary> dictionary = imprint.asDictionary();
    fnd::Ref<TCSlide> slide
        = dictionary ? fnd::dynamicRefCast<TCSlide>(TCObject::objectWithImprint(dictionary.get(), nullptr)) : nullptr;
    // A malformed slide costs only itself: the copy stays, and the base's restored values stand,
    // hence the answer true.
    if (!slide) {
        logMessage("state entry \"slide\" makes no slide");
        return true;
    }
    std::lock_guard lock(mIsExecutingLock);
    // The restored slide becomes the working copy only. It isn't observed, and slide() doesn't
    // return it.
    mSlideCopy = std::move(slide);
    // Forces the next pass to work out the size for the new slide, even if its frame and index
    // equal the old ones.
    mRequestedSize = {};
    return true;
}
