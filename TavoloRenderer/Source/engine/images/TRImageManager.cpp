// The image manager: fitted sizes, the counted record table, still pictures
// read and fitted, and the start of the cleaning thread.

#include "TavoloRenderer/Source/engine/images/TRImageManager.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRGraphicsLimits.hpp"
#include "TavoloRenderer/Source/engine/images/TRFittedPicture.hpp"
#include "TavoloRenderer/Source/engine/images/TROperationImageDiskCache.hpp"
#include "TavoloRenderer/Source/engine/images/TRMovieServerLink.hpp"
#include "TavoloRenderer/Source/engine/images/TRPictureCache.hpp"
#include "TavoloRenderer/Source/engine/images/TRResolveAliasPath.hpp"

#include "TavoloCore/Source/Library/TCPictureCacheName.hpp"
#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "cg/Image.hpp"
#include "fnd/AutoreleasePool.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "fnd/Thread.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "qc/Context.hpp"
#include "qc/ImageManager.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The asset's ready picture, when it has one.
fnd::Ref<cg::Image> trRetainedImage(fnd::Object* asset, fnd::Size size)
{
    // Null for a null asset or one of neither kind; the caller then goes on to the working path.
    if (auto* own = dynamic_cast<TRImageAsset*>(asset))
        return own->retainedImageForSize(size);
    if (auto* video = dynamic_cast<TCAssetVideo*>(asset))
        return fnd::dynamicRefCast<cg::Image>(video->retainedCGImageForSize(size));
    return nullptr;
}

std::optional<fnd::String> trWorkingPath(fnd::Object* asset, fnd::Size size)
{
    if (auto* own = dynamic_cast<TRImageAsset*>(asset))
        return own->workingPathForSize(size);
    if (auto* video = dynamic_cast<TCAssetVideo*>(asset))
        return video->workingPathForSize(size);
    return std::nullopt;
}

// The picture as a BGRA8 pixel buffer in the context's colour space.
fnd::Ref<qc::Image> trDecodedImage(const qc::Image& image, qc::Context& context)
{
    fnd::Value options;
    if (gShouldUseSharedVRAM.load(std::memory_order_relaxed))
        options = fnd::Value(fnd::Dictionary::createMutable({ { qc::kImageManagerSharedMemoryOption, true } }));
    fnd::Ref<qc::PixelBuffer> buffer = context.imageManager().createPixelBuffer(
        image, qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), fnd::Rect {}, &context.colorSpace(), options);
    return buffer ? qc::Image::withPixelBuffer(std::move(buffer)) : nullptr;
}

// None compares equal to none, so a file that was missing at the failed read and still is counts
// as unchanged.
std::optional<std::pair<uint64_t, int64_t>> trFileIdentity(const std::string& path)
{
    std::optional<TRFileIdentity> identity = TRRegularFileIdentity(ResolveAliasPath(path));
    if (!identity)
        return std::nullopt;
    return std::pair(identity->size, identity->mtimeNs);
}

} // namespace

// An asset of 4000 × 3000 asked for 1000 × 1000 gives about 1333 × 1000: the box is narrower than
// the asset, so the height is kept and the width grows. Asked for 1600 × 900, it keeps the width
// and gives 1600 × 1200.
std::optional<TRFloatSize> TRFittedImageSize(fnd::Size resolution, TRFloatSize request)
{
    // Written as !(x > 0) so that NaN is refused along with zero and negative sides.
    if (!(resolution.width > 0) || !(resolution.height > 0) || !std::isfinite(resolution.width)
        || !std::isfinite(resolution.height))
        return std::nullopt;
    double width = request.width, height = request.height;
    // A negative or non-finite side makes the whole request 0 × 0, hence the full resolution,
    // rather than a failure.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0)
        width = height = 0;
    if (width == 0 && height == 0) {
        width = resolution.width;
        height = resolution.height;
    }
    double aspect = double(float(resolution.width) / float(resolution.height));
    if (width == 0)
        width = height * aspect;
    else if (height == 0)
        height = width / aspect;
    else if (width / height > aspect)
        height = width / aspect;
    else
        width = height * aspect;
    // Testing the width is enough, as the height follows it by the aspect: 5000 × 1000 on 4000 ×
    // 3000 first becomes 5000 × 3750, then 4000 × 3000.
    if (width > resolution.width) {
        width = resolution.width;
        height = resolution.height;
    }
    return TRFloatSize { float(ClippedWidthForSize(width, height)), float(ClippedHeightForSize(width, height)) };
}

// The context is part of the key because the pixels are converted to its colour space. The height
// is left out: for one resolution the fitted width settles it. A width of 1024 ends the key in
// ":1024.000000".
std::string TRImageCacheKey(const std::string& path, const qc::Context& context, double fittedWidth)
{
    char tail[96];
    std::snprintf(tail, sizeof tail, ":%" PRIXPTR ":%f", reinterpret_cast<uintptr_t>(&context), fittedWidth);
    return path + tail;
}

TRImageManager& TRImageManager::sharedManager()
{
    // Allocated once and not deleted, so the cleaning thread and the exit handler can use it until
    // the process ends.
    static TRImageManager* manager = [] {
        auto* made = new TRImageManager();
        made->mCleaner = fnd::Thread::detach([made] { made->cleanupPictureCache(); }, fnd::String("TRImageManager cleaner"));
        return made;
    }();
    return *manager;
}

TRImageManager::TRImageManager()
    : mImageCacheQueue(fnd::OperationQueue::create())
{
    mImageCacheQueue->setName(fnd::String("TRImageManager picture cache"));
    if (!TRMakePictureCacheFolder())
        fnd::log("TRImageManager: cannot make the picture cache folder \"%s\"\n", TRPictureCacheFolder());
}

// The first caller for a key makes the record and later ones share it. Once there is a record,
// `key` is written even when the image is null, and that count too must be given back through
// releaseImageForKey.
fnd::Ref<qc::Image> TRImageManager::retainImageForAsset(fnd::Object* asset, TRFloatSize size, double time,
    MediaManagementProtocol& assetManager, std::optional<std::string>* key, qc::Context& context)
{
    fnd::Size resolution = assetManager.resolutionForAsset(asset);
    std::optional<TRFloatSize> fitted = TRFittedImageSize(resolution, size);
    if (!fitted)
        return nullptr;
    fnd::Size fittedSize { fitted->width, fitted->height };

    if (fnd::Ref<cg::Image> ready = trRetainedImage(asset, fittedSize)) {
        fnd::Ref<qc::Image> wrapped = qc::Image::withBitmap(std::move(ready));
        return wrapped ? trDecodedImage(*wrapped, context) : nullptr;
    }
    std::optional<fnd::String> workingPath = trWorkingPath(asset, fittedSize);
    if (!workingPath || workingPath->utf8().empty())
        return nullptr;
    std::string path = ResolveAliasPath(workingPath->str());
    // The key takes the fitted width, not the requested one: 1000 × 1000 and 0 × 1000 on a 4000 ×
    // 3000 asset both fit to about 1333 and share one record.
    std::string cacheKey = TRImageCacheKey(path, context, fitted->width);

    for (;;) {
        std::unique_lock infos(mImageInfosLock);
        auto found = mImageInfos.find(cacheKey);
        if (found == mImageInfos.end()) {
            auto record = fnd::Ref<TRImageRecord>::adopt(new TRImageRecord());
            // Locked before it enters the table, so no other caller can read the record half made.
            // No other thread knows it yet, so this cannot block while mImageInfosLock is held.
            std::unique_lock recordLock(record->lock);
            mImageInfos.emplace(cacheKey, record);
            infos.unlock();
            // Others asking for this key now wait on the record's lock.
            fnd::AutoreleasePool pool;
            if (!assetManager.isSupportedMovie(asset))
                record->image = makeStill(*record, path, resolution, *fitted, context);
            else if (configureMovieAtPath(path, *fitted, *record, context))
                record->image = imageFromMovieWithImageInfo(*record, time);
            // Counted even if no image could be made: the failed record stays in the table and
            // keeps later callers from decoding the same unchanged file again.
            record->retainCount = 1;
            fnd::Ref<qc::Image> image = record->image;
            recordLock.unlock();
            *key = cacheKey;
            return image;
        }
        // Wait on the record without imageInfosLock, holding a reference.
        fnd::Ref<TRImageRecord> record = found->second;
        infos.unlock();
        std::unique_lock recordLock(record->lock);
        // The last holder took this record out between the lookup and this lock. A count added to
        // it would be lost, so the loop looks the key up afresh.
        if (record->removed)
            continue; // released meanwhile: ask again
        ++record->retainCount;
        bool retry = record->stillFailed && !record->image && !record->movie
            && trFileIdentity(path) != record->failedFileIdentity;
        if (record->inProcessMovie || record->notThreadSafe)
            if (fnd::Ref<qc::Image> frame = imageFromMovieWithImageInfo(*record, time))
                record->image = std::move(frame);
        fnd::Ref<qc::Image> image = record->image;
        if (retry) {
            // The file changed since it could not be read: read it again.
            fnd::AutoreleasePool pool;
            image = record->image = makeStill(*record, path, resolution, *fitted, context);
        }
        recordLock.unlock();
        *key = cacheKey;
        return image;
    }
}

fnd::Ref<qc::Image> TRImageManager::makeStill(
    TRImageRecord& record, const std::string& path, fnd::Size resolution, TRFloatSize fitted, qc::Context& context)
{
    // Read before the decode: if the file changes meanwhile, the stored identity is the old one
    // and a later retain tries again. Taken afterwards, it would match the new file and the
    // failure would stay.
    std::optional<std::pair<uint64_t, int64_t>> identity = trFileIdentity(path);
    fnd::Ref<qc::Image> image = filledImageAtPath(path, resolution, fitted, context);
    record.stillFailed = !image;
    record.failedFileIdentity = image ? std::nullopt : identity;
    if (!image)
        fnd::log("TRImageManager: cannot read the picture \"%s\"\n", path);
    return image;
}

// Under the table lock the record's lock is tried, not waited for, so a decode in progress does
// not hold up other keys. With 2 holders the count goes to 1; with 1, the record is emptied and
// erased under both locks.
void TRImageManager::releaseImageForKey(const std::optional<std::string>& key)
{
    if (!key)
        return;
    // Freed after the locks: the picture, the in-process decoder, and the
    // server's side of a server movie (a call with its own deadline).
    std::unique_ptr<TRInProcessMovie> decoder;
    std::optional<std::string> serverKey;
    // Calls the server from its destructor, after the loop's locks are gone. It reads serverKey
    // there by reference, so serverKey must be declared first.
    struct ServerRelease {
        std::optional<std::string>& key;
        ~ServerRelease()
        {
            if (key)
                TRMovieServerLink::shared().releaseStuff(*key);
        }
    } serverRelease { serverKey };
    // Declared after serverRelease, so this reference to the picture is dropped before the server
    // is called.
    fnd::Ref<qc::Image> dropped;
    fnd::Ref<TRImageRecord> record; // kept across the waits, freed after the locks
    for (;;) {
        std::unique_lock infos(mImageInfosLock);
        auto found = mImageInfos.find(*key);
        // On a second pass the key may name a new record, made after ours was removed; that one
        // must not lose a count. Holding `record` keeps its address from being reused, so the
        // comparison is reliable.
        if (found == mImageInfos.end() || (record && found->second != record))
            return;
        record = found->second;
        std::unique_lock recordLock(record->lock, std::try_to_lock);
        if (!recordLock.owns_lock()) {
            // Busy: wait without imageInfosLock; only the last count needs both locks.
            infos.unlock();
            recordLock.lock();
            if (record->removed)
                return;
            // Other holders remain, so the table is not touched and this lock suffices. At a count
            // of 1 the loop starts over to get both locks.
            if (record->retainCount > 1) {
                --record->retainCount;
                return;
            }
            continue;
        }
        if (record->retainCount > 1) {
            --record->retainCount;
            return;
        }
        record->retainCount = 0;
        record->removed = true;
        dropped = std::move(record->image);
        decoder = std::move(record->inProcessMovie);
        record->movie = nullptr;
        if (record->notThreadSafe && record->serverMovie && record->serverMovie->configured)
            serverKey = record->serverMovie->key;
        // The table lock has been held since the find, so the iterator is still valid; `record`
        // keeps the mutex alive until recordLock lets it go.
        mImageInfos.erase(found);
        return;
    }
}

// Tries the cached picture first, then the source. `valid` stays true when the cached picture's
// stamp fits the source, its size is the wanted one and it decodes; otherwise, where caching
// applies, a new write is queued.
fnd::Ref<qc::Image> TRImageManager::filledImageAtPath(
    const std::string& path, fnd::Size originalSize, TRFloatSize size, qc::Context& context)
{
    int side = TRPictureSide(size.width);
    bool useCache = TRUsesPictureCache(originalSize.width, side);
    std::string folder = useCache ? TRPictureCacheFolder() : std::string();
    useCache = useCache && !folder.empty();
    std::string picturePath = useCache ? folder + "/" + TCPictureCacheFileName(side, path) : std::string();
    int pictureHeight = TRPictureHeight(side, originalSize.width, originalSize.height);

    bool valid = false;
    if (useCache && TRRegularFileIdentity(picturePath)) {
        std::optional<TRPictureStamp> stamp = TRValidPictureStamp(picturePath, path);
        valid = stamp && int(stamp->pictureWidth) == side && int(stamp->pictureHeight) == pictureHeight;
        std::string error;
        // Touched even when the stamp does not fit, which marks the picture as recently used for
        // the cleaning by untouched age.
        if (!TRTouchFile(picturePath, &error))
            fnd::log("Unable to touch cache image '%s', error '%s'\n", picturePath, error);
    }

    fnd::Ref<qc::Image> decoded;
    std::string error;
    if (valid) {
        // A picture whose pixels disagree with its stamp, or do not decode, is not used.
        decoded = TRFittedPicture(picturePath, size, context, &error, size_t(side), size_t(pictureHeight));
        // Clearing `valid` has two effects: the source is read below, and a fresh write to the
        // same cached picture is queued.
        valid = decoded != nullptr;
        if (valid)
            mCacheReads.fetch_add(1, std::memory_order_relaxed);
        else
            fnd::log("TRImageManager: the cached picture \"%s\" is not used: %s\n", picturePath, error);
    }
    if (!decoded)
        decoded = TRFittedPicture(path, size, context, &error);
    if (!decoded) {
        fnd::log("TRImageManager: \"%s\": %s\n", path, error);
        return nullptr;
    }
    mDecodes.fetch_add(1, std::memory_order_relaxed);
    if (useCache && !valid && pictureHeight > 0) {
        // Comes before addOperation, so the exit handler is in place before the first write can
        // run.
        finishPictureWritesAtExit();
        mImageCacheQueue->addOperation(TROperationImageDiskCache::operationWithOriginalPath(
            path, TRFloatSize { float(side), float(pictureHeight) }, picturePath));
    }
    return decoded;
}

void TRImageManager::finishPictureWritesAtExit()
{
    // Registered at the first write, after the statics a write uses were made
    // by the decode before it, so that at exit the handler runs before they
    // are destroyed: pending writes are dropped, a running one ends (its
    // temporary file renamed or removed) before the process does.
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit([] {
            // The instance already exists when this handler is registered, so nothing is built
            // during exit. Cancelling first leaves the wait with just the write already running.
            TRImageManager& manager = sharedManager();
            manager.mImageCacheQueue->cancelAllOperations();
            manager.mImageCacheQueue->waitUntilAllOperationsAreFinished();
        });
    });
}

void TRImageManager::cleanupPictureCache()
{
    fnd::Thread::current().setThreadPriority(0.1);
    TRPictureCachePreferences preferences = TRReadPictureCachePreferences();
    fnd::Thread::sleepFor(std::floor(preferences.timeToWaitBeforeCleaning));
    if (!TRMakePictureCacheFolder())
        return;
    // The present time is read after the sleep, so ages are measured at the moment of cleaning.
    int removed = TRCleanPictureFolder(
        TRPictureCacheFolder(), preferences.maxUntouchedAge, fnd::Date::now().timeIntervalSince1970());
    if (removed > 0)
        fnd::log("TRImageManager: removed %d unused cached pictures\n", removed);
}

size_t TRImageManager::recordCount() const
{
    std::lock_guard infos(mImageInfosLock);
    return mImageInfos.size();
}

std::optional<uint32_t> TRImageManager::retainCountForKey(const std::string& key) const
{
    fnd::Ref<TRImageRecord> record;
    {
        std::lock_guard infos(mImageInfosLock);
        auto found = mImageInfos.find(key);
        if (found == mImageInfos.end())
            return std::nullopt;
        record = found->second;
    }
    // The table lock is already released, as this may wait for a decode. A record removed between
    // the two locks answers 0, not none.
    std::lock_guard recordLock(record->lock);
    return record->retainCount;
}

fnd::Ref<TRImageRecord> TRImageManager::recordForKey(const std::string& key) const
{
    // The record comes back unlocked and may leave the table at once; its own lock must be taken
    // before its fields are read.
    std::lock_guard guard(mImageInfosLock);
    auto found = mImageInfos.find(key);
    return found == mImageInfos.end() ? nullptr : found->second;
}
