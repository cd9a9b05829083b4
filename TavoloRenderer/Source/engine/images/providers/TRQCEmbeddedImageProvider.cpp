// The embedded image provider.

#include "TavoloRenderer/Source/engine/images/providers/TRQCEmbeddedImageProvider.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/engine/images/TRImageManager.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRProviderSupport.hpp"

#include "fnd/Log.hpp"
#include "fnd/URL.hpp"

#include <sys/stat.h>

namespace {

// A path that names the composition's folder or a file below it: relative,
// without a ".." component.
bool trIsRelativeInside(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return false;
    // Compares whole components: "a/../b" is refused at its second one, while "a..b" passes. The
    // loop also runs when start equals the size, which covers the empty component after a trailing
    // slash.
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

TRQCEmbeddedImageProvider::~TRQCEmbeddedImageProvider()
{
    // Must run in this destructor, while this class's relieveThyself is still the one called; it
    // gives the image key back to the image manager.
    tavoloUnload();
    mProviderIDPort = mAssetPathPort = nullptr;
}

fnd::Ref<TRQCEmbeddedImageProvider> TRQCEmbeddedImageProvider::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCEmbeddedImageProvider>("TRQCEmbeddedImageProvider", identifier);
}

bool TRQCEmbeddedImageProvider::initWithIdentifier(const fnd::Value& identifier)
{
    if (!TRQCImageProvider::initWithIdentifier(identifier))
        return false;
    mProviderIDPort = createInput(qc::PortType::String, "inputProviderID");
    mAssetPathPort = createInput(qc::PortType::String, "inputAssetPath");
    return mProviderIDPort && mAssetPathPort;
}

fnd::String TRQCEmbeddedImageProvider::providerID() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mProviderID;
}

void TRQCEmbeddedImageProvider::setProviderID(const fnd::String& identifier)
{
    {
        std::lock_guard lock(mIsExecutingLock);
        mProviderID = identifier;
    }
    // The port exists only after initWithIdentifier, so this setter must not be called earlier.
    mProviderIDPort->setStringValue(identifier.utf8());
}

fnd::String TRQCEmbeddedImageProvider::assetPath() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mAssetPath;
}

void TRQCEmbeddedImageProvider::setAssetPath(const fnd::String& path)
{
    {
        std::lock_guard lock(mIsExecutingLock);
        mAssetPath = path;
        // Makes the next pass resolve the new path and compute the size again; a refusal of the
        // new path is then logged as well.
        mAssetWasChecked = false;
        mResolvedAssetPath.reset();
        mRequestedSize = {};
    }
    mAssetPathPort->setStringValue(path.utf8());
}

std::optional<std::string> TRQCEmbeddedImageProvider::imageKey() const
{
    std::lock_guard lock(mIsExecutingLock);
    return mImageKey;
}

fnd::String TRQCEmbeddedImageProvider::providerName() const
{
    std::lock_guard lock(mIsExecutingLock);
    // Without a provider ID, the asset path names this provider in log lines.
    return mProviderID.utf8().empty() ? mAssetPath : mProviderID;
}

// Expects the caller to hold mIsExecutingLock, as execute does. The outcome is kept, failure
// included, until setAssetPath clears the flag, so the disk is not asked on each frame.
std::optional<std::string> TRQCEmbeddedImageProvider::resolvedAssetPath()
{
    if (mAssetWasChecked)
        return mResolvedAssetPath;
    // Set before the tests, so that every early return below is remembered as "no path".
    mAssetWasChecked = true;
    mResolvedAssetPath.reset();
    std::string path = mAssetPath.str();
    if (path.empty())
        return std::nullopt;
    if (!trIsRelativeInside(path)) {
        fnd::log("TRQCEmbeddedImageProvider: refused asset path \"%s\": outside the composition's folder\n", path);
        return std::nullopt;
    }
    fnd::Ref<fnd::URL> url = safeURLFromString(path);
    if (!url)
        return std::nullopt;
    std::string resolved = url->path().str();
    struct stat info {};
    // Folders, devices and missing files give no path; only a regular file is accepted.
    if (::stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt; // dropped: the image manager then answers nothing
    mResolvedAssetPath = resolved;
    return mResolvedAssetPath;
}

// Serves two kinds of pass. A caching pass loads the picture ahead of time and leaves the output
// port alone; a drawing pass first checks the show window and then writes the port. Both resolve
// the path, settle the requested size and fetch the picture if none of that size is held.
bool TRQCEmbeddedImageProvider::execute(qc::Context& context, double time, const fnd::Value& arguments)
{
    const bool caching = isCachingPass(arguments);
    setPreloaded(true);
    std::unique_lock lock(mIsExecutingLock, std::defer_lock);
    double t = time;
    if (caching) {
        if (!lock.try_lock())
            return false; // the drawing pass has it
        // Cleared under the lock at the start, so that from here on a raised flag means that
        // relieveThyself ran during this pass.
        mAbortCaching = false;
    } else {
        // Outside the window or under a disabled ancestor there is nothing to draw, which still
        // counts as success.
        if (!enterShowWindow(time, t))
            return true;
        lock.lock();
    }
    std::shared_ptr<MediaManagementProtocol> manager = assetManagerForContext(context);
    std::optional<std::string> path = resolvedAssetPath();
    fnd::Ref<TRAsset> asset = TRAsset::trAssetWithPath(fnd::String(path.value_or(std::string())));

    // A zero size means "not computed yet"; the setters for the path, default size, script and
    // effect attributes bring it back to zero. The size call below takes mIsExecutingLock again
    // through its getters, so the lock must be recursive.
    if (trproviders::isZero(mRequestedSize)) {
        fnd::Size resolution = path ? manager->resolutionForAsset(asset.get()) : fnd::Size {};
        TRFloatSize requested = sizeForFramedImageAtIndex(0);
        // The script may leave one side at 0, which then follows the picture's aspect: 0 × 150 for
        // a 400 × 300 picture becomes 200 × 150. Without a known resolution the size stays as the
        // script gave it.
        if (resolution.width > 0 && resolution.height > 0) {
            if (requested.width == 0)
                requested.width = float(requested.height * resolution.width / resolution.height);
            else if (requested.height == 0)
                requested.height = float(requested.width * resolution.height / resolution.width);
        }
        mRequestedSize = requested;
    }

    if (!(mImage && mRequestedSize == mLastImageSize) && path) {
        // Copied because the member can change while the lock is released for the fetch;
        // mLastImageSize must record the size that was really asked for.
        TRFloatSize requested = mRequestedSize;
        lock.unlock();
        std::optional<std::string> key;
        fnd::Ref<qc::Image> image
            = TRImageManager::sharedManager().retainImageForAsset(asset.get(), requested, t, *manager, &key, context);
        lock.lock();
        std::optional<std::string> released;
        // Only a caching pass gives up its result; a drawing pass keeps the picture because it is
        // about to output it.
        if (caching && mAbortCaching) {
            released = std::move(key); // relieved meanwhile: hold nothing
        } else {
            // The old key is swapped out only once the new picture is there, then released, so the
            // provider keeps one count in the image manager.
            released = std::exchange(mImageKey, std::move(key));
            mImage = std::move(image);
            mLastImageSize = requested;
            mLastTime = t;
        }
        if (released) {
            // The image manager is called without this provider's lock here, as in the fetch
            // above.
            lock.unlock();
            TRImageManager::sharedManager().releaseImageForKey(released);
            lock.lock();
        }
    }
    if (!caching)
        outputImagePort()->setImageValue(mImage);
    return true;
}

void TRQCEmbeddedImageProvider::relieveThyself()
{
    std::optional<std::string> key;
    {
        // The base locks again inside this scope, so image and key go in one step and no pass sees
        // one without the other.
        std::lock_guard lock(mIsExecutingLock);
        TRQCImageProvider::relieveThyself();
        key = std::exchange(mImageKey, std::nullopt);
    }
    // Runs without the lock, and also when no key was held.
    TRImageManager::sharedManager().releaseImageForKey(key);
}

fnd::Ref<fnd::Dictionary> TRQCEmbeddedImageProvider::state() const
{
    fnd::Ref<fnd::Dictionary> state = TRQCImageProvider::state();
    std::lock_guard lock(mIsExecutingLock);
    // The path and ID are saved from the ports, not from the fields the setters keep beside them.
    state->setObject(mProviderIDPort->stringValue(), "providerID");
    state->setObject(mAssetPathPort->stringValue(), "assetPath");
    state->setObject(trproviders::sizeText(mOriginalImageSize), "assetSize");
    return state;
}

bool TRQCEmbeddedImageProvider::setState(const fnd::Value& value)
{
    if (!TRQCImageProvider::setState(value))
        return false;
    fnd::Ref<fnd::Dictionary> state = value.asDictionary();
    if (!state)
        return true;
    // Goes through the setter so that field and port stay equal; an entry that is not a string is
    // passed over.
    if (fnd::Value identifier = state->objectForKey("providerID"); identifier.isString())
        setProviderID(identifier.asString());
    if (fnd::Value path = state->objectForKey("assetPath"); path.isString())
        setAssetPath(path.asString());
    if (fnd::Value size = state->objectForKey("assetSize"); !size.isNil()) {
        std::optional<TRFloatSize> parsed = size.isString() ? trproviders::parseSizeText(size.asString().utf8()) : std::nullopt;
        if (parsed) {
            std::lock_guard lock(mIsExecutingLock);
            mOriginalImageSize = *parsed;
        } else {
            // A malformed size is only logged: the old value stays and setState still succeeds.
            logMessage("state entry \"assetSize\" is not a size \"{w, h}\"");
        }
    }
    return true;
}
