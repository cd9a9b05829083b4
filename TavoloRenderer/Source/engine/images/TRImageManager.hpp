#pragma once
// TRImageManager: every still picture the renderer's image providers put
// into a composition. One process-wide cache of decoded pictures, keyed by
// file, rendering context and fitted width, counted by its holders, so that
// providers showing one asset at one size in one context share one decoded
// picture; large sources are read from the picture cache on disk
// (TRPictureCache.hpp), written by TROperationImageDiskCache on a queue of
// its own; a low-priority thread removes pictures unused for long.
//
// Cache key: "<path after ResolveAliasPath>:<context address, upper-case
// hexadecimal, full width>:<fitted width, %f>".
// Still pictures leave as qc images over BGRA8 pixel buffers in the
// context's colour space, decoded before they are cached, and read at the
// fitted size by their decoder where it can (TRFittedPicture.hpp): from the
// source, or from the cached picture when it is valid. A file cut short is
// refused (nothing shown, nothing cached). Movie assets
// are opened by the movie support (TRMovieSupport.cpp, TRMovieFrames.hpp):
// each retain asks for the frame at its time, and a frame that comes
// replaces the record's picture (none keeps the previous one); their
// records are made and counted like the others.
// An unreadable still is asked again at a later retain once the file's size
// or modification time changed.
//
// Errors: a picture that cannot be read gives null, logged with its path once
// per file identity; a cache folder or picture that cannot be written is logged
// and the source is read instead. An asset without a size or working path gives
// null without a log line.
// Ownership: sharedManager() lives for the process; retained images are the
// record's, the caller holds a count on the key until releaseImageForKey.
// Threads: thread-safe. Locks: imageInfosLock (a plain mutex guarding the
// table only), then a record's recursive lock. No caller waits on a
// record's lock while holding imageInfosLock, so a decode of one key never
// stalls the others; decoding runs under the record's lock only while the
// record is new.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"
#include "TavoloRenderer/Source/engine/images/TRMovieFrames.hpp"

#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"
#include "cg/Image.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/OperationQueue.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Thread.hpp"
#include "fnd/String.hpp"
#include "qc/Image.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qc {
class Context;
}

/// What the image manager asks of an asset besides the asset manager's
/// answers (TRAsset; the model's TCAssetVideo is asked the same directly).
class TR_EXPORT TRImageAsset {
public:
    virtual ~TRImageAsset() = default;
    /// A ready picture for the size, or null (retainedCGImageForSize:).
    virtual fnd::Ref<cg::Image> retainedImageForSize(fnd::Size size) = 0;
    /// The file to read for the size, or none (workingPathForSize:).
    virtual std::optional<fnd::String> workingPathForSize(fnd::Size size) = 0;
};

/// One cache entry (an "image info" record).
class TR_EXPORT TRImageRecord final : public fnd::Object {
public:
    std::recursive_mutex lock; // guards what follows
    fnd::Ref<qc::Image> image; // absent while none could be made
    uint32_t retainCount = 0;
    bool notThreadSafe = false; // set by the movie support: the server decodes it
    fnd::Ref<fnd::Object> movie; // a movie opened in this process (movie support)
    std::unique_ptr<TRInProcessMovie> inProcessMovie; // its decoding state
    std::unique_ptr<TRServerMovie> serverMovie; // the server's movie
    bool removed = false; // taken out of the table (also under imageInfosLock)
    // A still that could not be read: the file's identity then (none: no file).
    bool stillFailed = false;
    std::optional<std::pair<uint64_t, int64_t>> failedFileIdentity;
};

/// The fitted size for a request on an asset of `resolution`: zero asks for
/// the resolution; otherwise the box is covered with the asset's aspect, never
/// beyond the resolution, then clipped to the texture limit. None when the
/// resolution is not positive.
TR_EXPORT std::optional<TRFloatSize> TRFittedImageSize(fnd::Size resolution, TRFloatSize request);

/// The cache key of a path, a context and a fitted width.
TR_EXPORT std::string TRImageCacheKey(const std::string& path, const qc::Context& context, double fittedWidth);

class TR_EXPORT TRImageManager final {
public:
    /// The process's instance; the first call makes the cache folders and
    /// starts the cleaning thread.
    static TRImageManager& sharedManager();

    /// retainImageForAsset:size:andTime:assetManager:key:cacheToContext:.
    /// The image (the record's) or null. When the asset gives a ready picture,
    /// nothing is cached and `key` is left as it is; otherwise, once a record
    /// exists, `key` is written and the caller holds one count on it.
    fnd::Ref<qc::Image> retainImageForAsset(fnd::Object* asset, TRFloatSize size, double time,
        MediaManagementProtocol& assetManager, std::optional<std::string>* key, qc::Context& context);
    /// Drops one count; the record goes with the last. None or an unknown key: nothing.
    void releaseImageForKey(const std::optional<std::string>& key);

    /// filledImageAtPath:withOriginalSize:toSize:cacheToContext: (Private):
    /// the picture decoded and fitted, read from the picture cache when one is
    /// valid, with a cache write queued when one is due; null when unreadable.
    fnd::Ref<qc::Image> filledImageAtPath(
        const std::string& path, fnd::Size originalSize, TRFloatSize size, qc::Context& context);

    // MovieSupport (TRMovieSupport.cpp).
    /// configureMovieAtPath:forSize:intoImageInfo:context:: opens the movie
    /// for frames of the fitted size; YES when frames can be asked for. A
    /// codec decoded out of process marks the record "notThreadSafe" and
    /// goes to the frame server (bound on a thread of its own at the first
    /// such movie; until it is bound, NO, and the next frame asks again).
    bool configureMovieAtPath(const std::string& path, TRFloatSize size, TRImageRecord& record, qc::Context& context);
    /// imageFromMovieWithImageInfo:atTime:: a new frame, or null when there
    /// is none (the same sample again, no decoder, or no server).
    fnd::Ref<qc::Image> imageFromMovieWithImageInfo(TRImageRecord& record, double time);
    /// MyQCImageBufferBackingReleaseCallback: an image over the server's
    /// buffer `name` went; an unknown name logs "Houston we have a problem!!!\n".
    static void movieFrameBufferReleased(TRImageRecord& record, const std::string& name);
    /// Frames handed to decompression sessions by this process.
    static uint64_t movieFrameCounter() noexcept;
    /// The record under a key (tests), or null.
    fnd::Ref<TRImageRecord> recordForKey(const std::string& key) const;

    /// cleanupPictureCache (PictureCacheCleanup): the cleaning thread's body.
    void cleanupPictureCache();

    /// The queue of picture-cache writes.
    fnd::OperationQueue& imageCacheQueue() const noexcept { return *mImageCacheQueue; }

    // For tests.
    size_t recordCount() const;
    /// The record's count, or none when the key is not cached.
    std::optional<uint32_t> retainCountForKey(const std::string& key) const;
    /// How many pictures were decoded from files (source or cached picture).
    size_t decodeCount() const noexcept { return mDecodes.load(std::memory_order_relaxed); }
    /// How many of those were read from the picture cache.
    size_t pictureCacheReadCount() const noexcept { return mCacheReads.load(std::memory_order_relaxed); }

private:
    TRImageManager();
    fnd::Ref<qc::Image> makeStill(TRImageRecord& record, const std::string& path, fnd::Size resolution,
        TRFloatSize fitted, qc::Context& context);
    static void finishPictureWritesAtExit();
    bool configureOnServer(TRImageRecord& record);
    fnd::Ref<qc::Image> serverFrame(TRImageRecord& record, double time);

    mutable std::mutex mImageInfosLock; // guards mImageInfos only
    std::map<std::string, fnd::Ref<TRImageRecord>, std::less<>> mImageInfos;
    fnd::Ref<fnd::OperationQueue> mImageCacheQueue;
    std::atomic<size_t> mDecodes { 0 };
    std::atomic<size_t> mCacheReads { 0 };
    fnd::Ref<fnd::Thread> mCleaner; // the cleaning thread, once per process
};
