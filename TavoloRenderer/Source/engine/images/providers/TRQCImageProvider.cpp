// The image provider base: fields, state, preloading, size scripts; the
// caching operation and TRAsset.

#include "TavoloRenderer/Source/engine/images/providers/TRQCImageProvider.hpp"

#include "TavoloRenderer/Source/descriptions/TRFrameManager.hpp"
#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/engine/images/TRAssetManagerBox.hpp"
#include "TavoloRenderer/Source/engine/images/TRTrivialAssetManager.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRProviderSupport.hpp"

#include "fnd/AutoreleasePool.hpp"
#include "fnd/Data.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "fnd/Log.hpp"
#include "fnd/OperationQueue.hpp"
#include "qc/Context.hpp"

#include <cmath>
#include <cstdio>

namespace {

// Shared ground for patches that supply a slide's picture: settings, the held image, size scripts,
// the show window and preloading. tavoloPreloadWithQueue queues a TRProviderCacheOperation, whose
// main calls cacheThyselfToContext, which runs the subclass's execute marked as a caching pass. A
// drawing pass calls execute without that mark and uses enterShowWindow to learn whether to draw.
// mIsExecutingLock guards the settings and the image, while the pending operation has a mutex of
// its own. relieveThyself drops the image and tells a running caching pass to keep nothing.
std::shared_ptr<MediaManagementProtocol> trSharedTrivialManager()
{
    // The shared manager lives for the process: a non-owning handle.
    return std::shared_ptr<MediaManagementProtocol>(std::shared_ptr<void>(), &TRTrivialAssetManager::shared());
}

TRFloatSize trSizeOfText(const fnd::String& text)
{
    fnd::Size size = fnd::sizeFromString(text.utf8());
    return TRFloatSize { float(size.width), float(size.height) };
}

} // namespace

TRQCImageProvider::TRQCImageProvider()
    : mAssetManager(trSharedTrivialManager())
{
}

TRQCImageProvider::~TRQCImageProvider() { mOutputImagePort = nullptr; }

bool TRQCImageProvider::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mOutputImagePort = createOutput(qc::PortType::Image, "outputImage");
    return mOutputImagePort != nullptr;
}

void TRQCImageProvider::setAssetManager(std::shared_ptr<MediaManagementProtocol> manager)
{
    std::lock_guard lock(mIsExecutingLock);
    // Null brings back the shared default, so mAssetManager is never null and passes can use it
    // without a test.
    mAssetManager = manager ? std::move(manager) : trSharedTrivialManager();
}

std::shared_ptr<MediaManagementProtocol> TRQCImageProvider::assetManager() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mAssetManager;
}

double TRQCImageProvider::duration() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mDuration;
}

void TRQCImageProvider::setDuration(double seconds)
{
    std::lock_guard lock(mIsExecutingLock);
    mDuration = seconds;
}

TRFloatSize TRQCImageProvider::defaultSize() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mDefaultSize;
}

void TRQCImageProvider::setDefaultSize(TRFloatSize size)
{
    std::lock_guard lock(mIsExecutingLock);
    // An unchanged size returns early, so that a requested size already worked out is not thrown
    // away.
    if (size == mDefaultSize)
        return;
    mDefaultSize = size;
    // Zero marks the requested size as out of date; a pass then runs the size script again.
    mRequestedSize = {};
}

std::optional<fnd::String> TRQCImageProvider::imageSizeScript() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mImageSizeScript;
}

void TRQCImageProvider::setImageSizeScript(const std::optional<fnd::String>& script)
{
    std::lock_guard lock(mIsExecutingLock);
    // The same early return as for the default size: setting an equal script costs no new
    // computation.
    if (script == mImageSizeScript)
        return;
    mImageSizeScript = script;
    mRequestedSize = {};
}

fnd::Ref<fnd::Dictionary> TRQCImageProvider::effectAttributes() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mEffectAttributes;
}

void TRQCImageProvider::setEffectAttributes(fnd::Ref<fnd::Dictionary> attributes)
{
    std::lock_guard lock(mIsExecutingLock);
    if (attributes == mEffectAttributes)
        return;
    mEffectAttributes = std::move(attributes);
    // The attributes are input to the size script, so new ones can change its answer.
    mRequestedSize = {};
}

double TRQCImageProvider::showTime() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mShowTime;
}

void TRQCImageProvider::setShowTime(double seconds)
{
    std::lock_guard lock(mIsExecutingLock);
    mShowTime = seconds;
}

double TRQCImageProvider::showDuration() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mShowDuration;
}

void TRQCImageProvider::setShowDuration(double seconds)
{
    std::lock_guard lock(mIsExecutingLock);
    mShowDuration = seconds;
}

fnd::Ref<fnd::Operation> TRQCImageProvider::cacheOperation() const
{
    std::lock_guard lock(mCacheOperationMutex);
    return mCacheOperation;
}

void TRQCImageProvider::setCacheOperation(fnd::Ref<fnd::Operation> operation)
{
    // Declared before the lock guard and therefore destroyed after it. Letting go of an operation
    // can free the provider it retains, whose unloading takes this same mutex.
    fnd::Ref<fnd::Operation> previous;
    std::lock_guard lock(mCacheOperationMutex);
    previous = std::exchange(mCacheOperation, std::move(operation));
}

void TRQCImageProvider::clearCacheOperation(const fnd::Operation* operation)
{
    fnd::Ref<fnd::Operation> previous;
    std::lock_guard lock(mCacheOperationMutex);
    // An operation clears only itself: if a later preload has already stored a new one, that one
    // stays.
    if (mCacheOperation.get() == operation)
        previous = std::move(mCacheOperation);
}

fnd::Ref<qc::Image> TRQCImageProvider::heldImage() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mImage;
}

TRFloatSize TRQCImageProvider::requestedSize() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mRequestedSize;
}

void TRQCImageProvider::tavoloPreloadWithQueue(
    fnd::OperationQueue& queue, qc::Context& context, TRFloatSize superlayerPixelSize)
{
    // A provider already marked as preloaded queues no second pass.
    if (isPreloaded())
        return;
    prepareForPreload();
    {
        // Before the operation is queued, so that its pass sees the layer's size.
        std::lock_guard lock(mIsExecutingLock);
        mDefaultSize = superlayerPixelSize;
    }
    // The operation retains the provider and the context, so both outlive the queued pass. The
    // provider holds the operation in turn; this cycle is broken when the pass ends or when
    // cancelCacheOperation runs.
    fnd::Ref<TRProviderCacheOperation> operation
        = TRProviderCacheOperation::create(fnd::Ref<TRQCImageProvider>::retain(this), fnd::Ref<qc::Context>::retain(&context));
    // Stored before it is queued: a quick pass could otherwise end first, and its clearing would
    // come too early to break the cycle.
    setCacheOperation(operation);
    queue.addOperation(operation);
}

void TRQCImageProvider::cancelCacheOperation()
{
    fnd::Ref<fnd::Operation> operation;
    {
        std::lock_guard lock(mCacheOperationMutex);
        // Taken out under the mutex but cancelled after it is released, so cancel runs without the
        // lock.
        operation = std::move(mCacheOperation);
    }
    if (operation)
        operation->cancel();
}

void TRQCImageProvider::tavoloUnload()
{
    // Cancels the pending pass first; relieveThyself then raises mAbortCaching for a pass that is
    // already running.
    cancelCacheOperation();
    relieveThyself();
}

bool TRQCImageProvider::cacheThyselfToContext(qc::Context& context)
{
    // This argument is the only thing that tells a caching pass from a drawing one; isCachingPass
    // reads it back. The time of 0 passed below is a placeholder for a pass that has no place in
    // the show.
    fnd::Ref<fnd::Dictionary> arguments = fnd::Dictionary::createMutable({ { kTRIsCachingArgumentKey, true } });
    return execute(context, 0, fnd::Value(arguments));
}

void TRQCImageProvider::relieveThyself()
{
    // Declared before the guard, so the image is let go only after the lock is released.
    fnd::Ref<qc::Image> dropped;
    std::lock_guard lock(mIsExecutingLock);
    // Raised even when no image is held, because a caching pass may be fetching one with the lock
    // released.
    mAbortCaching = true;
    setPreloaded(false);
    if (mImage) {
        dropped = std::move(mImage);
        mOutputImagePort->setImageValue(nullptr);
        mRequestedSize = {};
    }
}

// Runs the image size script with the layer's size, the slide count and the index as variables,
// and reads its answer as a size. Without a script the layer's own size is used.
TRFloatSize TRQCImageProvider::sizeForFramedImageAtIndex(uint32_t index)
{
    std::optional<fnd::String> script = imageSizeScript();
    TRFloatSize layer = defaultSize();
    if (!script) {
        fnd::log("Image provider without a size script!!! '%s'\n", providerName());
        return layer;
    }
    char header[256];
    // For an 800 × 600 layer with three slides and index 0 this gives "layerWidth=800.000000;
    // layerHeight=600.000000; numOfImages=3; indexOfImage=0;". The buffer suffices even for the
    // largest floats, which take 47 characters each with their sign.
    std::snprintf(header, sizeof header, "layerWidth=%f; layerHeight=%f; numOfImages=%d; indexOfImage=%d;",
        double(layer.width), double(layer.height), int(slideCount()), int(index));
    fnd::Ref<fnd::Dictionary> attributes = effectAttributes();
    std::optional<fnd::String> answer = TRUtilities::executeScript(script, fnd::String(header), attributes.get());
    // A script without an answer gives a zero size, unlike a missing script, which gives the
    // layer's size.
    return answer ? trSizeOfText(*answer) : TRFloatSize {};
}

// Finds the size of the picture inside its frame. The framed size comes first and is handed to the
// frame's own script as the layer size. It is also the result when there is no frame, no frame
// script or no answer.
TRFloatSize TRQCImageProvider::sizeForUnframedImage(float aspectRatio, const std::optional<fnd::String>& frameID,
    const fnd::Dictionary* frameAttributes, uint32_t index, TRFloatSize* framedImageSize)
{
    TRFloatSize framed = sizeForFramedImageAtIndex(index);
    // Written before the early returns, so the caller gets the framed size in every case.
    if (framedImageSize)
        *framedImageSize = framed;
    if (!frameID)
        return framed;
    fnd::String script = frameSizeScript(*frameID);
    if (script.utf8().empty())
        return framed;
    char header[256];
    std::snprintf(header, sizeof header, "layerWidth=%f; layerHeight=%f; imageAspectRatio=%f;", double(framed.width),
        double(framed.height), double(aspectRatio));
    std::optional<fnd::String> answer = TRUtilities::executeScript(script, fnd::String(header), frameAttributes);
    if (!answer)
        return framed;
    TRFloatSize size = trSizeOfText(*answer);
    // A script that takes borders off a small frame can go below zero: "{-20, 40}" becomes 0 × 40.
    size.width = std::max(size.width, 0.0f);
    size.height = std::max(size.height, 0.0f);
    return size;
}

fnd::String TRQCImageProvider::frameSizeScript(const fnd::String& frameID) const
{
    return TRFrameManager::sharedManager().sizeScriptForFrameID(frameID);
}

bool TRQCImageProvider::hasDisabledAncestor() const
{
    // Starts at the parent, so the provider's own "_enable" is not looked at. An ancestor without
    // such a port counts as enabled.
    for (qc::Patch* parent = parentPatch(); parent; parent = parent->parentPatch())
        if (qc::Port* enable = parent->portForKey("_enable"); enable && !enable->booleanValue())
            return true;
    return false;
}

bool TRQCImageProvider::enterShowWindow(double time, double& local)
{
    // Starts as not preloaded and is set again only inside the window, so both false answers leave
    // the mark off.
    setPreloaded(false);
    // Leaves before the port is touched, so under a disabled ancestor the output keeps its last
    // picture.
    if (hasDisabledAncestor())
        return false;
    local = time - showTime();
    const double window = showDuration();
    // The start belongs to the window and the end does not: with show time 2 and duration 3, time
    // 2 gives local 0 and is inside, while time 5 gives local 3 and is outside. A negative
    // duration means the window has no end.
    if (local < 0 || (window >= 0 && local >= window)) {
        // Only the output is emptied; mImage stays held, so coming back into the window needs no
        // new load for the same size.
        outputImagePort()->setImageValue(nullptr);
        return false;
    }
    setPreloaded(true);
    return true;
}

std::shared_ptr<MediaManagementProtocol> TRQCImageProvider::assetManagerForContext(qc::Context& context)
{
    std::shared_ptr<MediaManagementProtocol> published = TRAssetManagerOfContext(context);
    // A manager published in the context takes precedence over the provider's own.
    return published ? published : assetManager();
}

bool TRQCImageProvider::isCachingPass(const fnd::Value& arguments)
{
    fnd::Ref<fnd::Dictionary> dictionary = arguments.asDictionary();
    // Arguments that are no dictionary mean a drawing pass.
    return dictionary && dictionary->objectForKey(kTRIsCachingArgumentKey).boolValue();
}

fnd::Ref<fnd::Dictionary> TRQCImageProvider::state() const
{
    fnd::Ref<fnd::Dictionary> state = qc::Patch::state();
    std::lock_guard lock(mIsExecutingLock);
    state->setObject(mDuration, "duration");
    state->setObject(trproviders::sizeText(mDefaultSize), "defaultSize");
    if (mImageSizeScript)
        state->setObject(*mImageSizeScript, "imageSizeScript");
    // The attributes are stored as archived data; if archiving yields nothing, the entry is left
    // out, and setState accepts its absence.
    if (mEffectAttributes) {
        if (fnd::Ref<fnd::Data> data = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(mEffectAttributes)))
            state->setObject(fnd::Value(data), "effectAttributes");
    }
    return state;
}

// Each entry is restored by itself: a missing one keeps the current value, and a malformed one is
// logged and does the same. Only a failure in the base class gives false.
bool TRQCImageProvider::setState(const fnd::Value& value)
{
    if (!qc::Patch::setState(value))
        return false;
    fnd::Ref<fnd::Dictionary> state = value.asDictionary();
    if (!state)
        return true;
    if (fnd::Value duration = state->objectForKey("duration"); !duration.isNil()) {
        // Infinity and NaN are refused along with other types.
        if (duration.isNumber() && std::isfinite(duration.doubleValue()))
            setDuration(duration.doubleValue());
        else
            logMessage("state entry \"duration\" is not a number");
    }
    if (fnd::Value size = state->objectForKey("defaultSize"); !size.isNil()) {
        // Saved sizes go through the strict parser, so a damaged text leaves the default size as
        // it was.
        std::optional<TRFloatSize> parsed = size.isString() ? trproviders::parseSizeText(size.asString().utf8()) : std::nullopt;
        if (parsed)
            setDefaultSize(*parsed);
        else
            logMessage("state entry \"defaultSize\" is not a size \"{w, h}\"");
    }
    if (fnd::Value script = state->objectForKey("imageSizeScript"); !script.isNil()) {
        if (script.isString())
            setImageSizeScript(script.asString());
        else
            logMessage("state entry \"imageSizeScript\" is not a string");
    }
    if (fnd::Value archive = state->objectForKey("effectAttributes"); !archive.isNil()) {
        fnd::Ref<fnd::Data> data = archive.asData();
        fnd::Ref<fnd::Error> error;
        // Only the property-list classes: compositions come from effect libraries users install.
        fnd::Ref<fnd::Dictionary> attributes
            = data ? fnd::KeyedUnarchiver::unarchive(*data, {}, &error).asDictionary() : nullptr;
        if (attributes)
            setEffectAttributes(attributes);
        else
            logMessage("state entry \"effectAttributes\" is not an archived dictionary of property-list values");
    }
    return true;
}

// TRProviderCacheOperation.

namespace {
// Atomic because it is read at the end of each pass while another thread may be setting it. Null
// means that nobody is told.
std::atomic<void (*)()> gTRCachePassEnded { nullptr };
}

void TRSetCachePassEndedHandler(void (*handler)()) { gTRCachePassEnded.store(handler); }

fnd::Ref<TRProviderCacheOperation> TRProviderCacheOperation::create(
    fnd::Ref<TRQCImageProvider> provider, fnd::Ref<qc::Context> context)
{
    return fnd::Ref<TRProviderCacheOperation>::adopt(new TRProviderCacheOperation(std::move(provider), std::move(context)));
}

TRProviderCacheOperation::TRProviderCacheOperation(fnd::Ref<TRQCImageProvider> provider, fnd::Ref<qc::Context> context)
    : mImageProvider(std::move(provider))
    , mContext(std::move(context))
{
    setQueuePriority(fnd::QueuePriority::Normal);
}

void TRProviderCacheOperation::main()
{
    // Declared first and so drained last, after the clean-up below has run.
    fnd::AutoreleasePool pool;
    // The provider lets go of this operation however the pass ends.
    struct Clear {
        TRQCImageProvider& provider;
        const fnd::Operation* operation;
        // Runs on a normal end and on an exception alike. The provider's reference goes first, so
        // the handler finds the operation already cleared.
        ~Clear()
        {
            provider.clearCacheOperation(operation);
            if (auto ended = gTRCachePassEnded.load())
                ended();
        }
    } clear { *mImageProvider, this };
    try {
        // The release order lets a thread that reads the answer with acquire order also see what
        // the pass wrote. An exception leaves mAnswer as it was.
        mAnswer.store(mImageProvider->cacheThyselfToContext(*mContext), std::memory_order_release);
    } catch (const fnd::Exception& exception) {
        // Caught here so that a failing pass ends with a log line and does not unwind into the
        // queue.
        fnd::log("Exception!!!: %s\n", exception.description());
    }
}

// TRAsset.

fnd::Ref<TRAsset> TRAsset::trAssetWithPath(fnd::String path) { return fnd::Ref<TRAsset>::adopt(new TRAsset(std::move(path))); }

fnd::String TRAsset::path() const
{
    // The path is copied under the mutex, so a concurrent setPath cannot change it halfway
    // through.
    std::lock_guard lock(mMutex);
    return mPath;
}

void TRAsset::setPath(fnd::String path)
{
    std::lock_guard lock(mMutex);
    mPath = std::move(path);
}
