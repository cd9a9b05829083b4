#pragma once
// TPAssetManager: the producer's facts about media files (kind, thumbnail,
// duration, start and stop, pixel size, creation date, keywords, place,
// regions of interest), found in the media browser's sources, the files'
// metadata, image headers and movies, and kept per path in the asset cache
// ("assets.plist" in the engine's cache folder). It answers the renderer's
// MediaManagementProtocol on an asset's working path.
//
// Paths: a file path, or "pixora://ID" / "lumetra://ID" naming an object of
// those libraries; a reference the library does not know gives the empty
// answer (nil, 0, the zero size, NO) to every question.
//
// The cache: entries are immutable dictionaries replaced whole (copy on
// write), so an entry a reader holds never changes under it; lookups take the
// cache lock shared, changes take it exclusive; callers get copies. The file
// is written by a delayed saving thread (AssetCacheSaver), by quitting() on
// the kit's will-terminate notification, and by release with a save pending.
// An entry whose file's modification time differs from its "Last
// Modification Date" has its gathered facts dropped and found again; keys
// callers gave (regions, captions, ratings, ...) stay.
//
// Lock order: the file lock (writes of the cache file) before the cache lock;
// neither is held while a media source, a file or a movie is read.
// Threads: every operation is safe from any thread.
#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"
#include "cg/Image.hpp"
#include "fnd/Array.hpp"
#include "fnd/Date.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/String.hpp"
#include "mediabrowser/MediaSources.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace tp {
class AssetCacheSaver;
}

// Debugging tools are built into debug and sanitizer builds only.
#ifndef TP_DEBUG_DRAWING
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TP_DEBUG_DRAWING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TP_DEBUG_DRAWING 1
#endif
#endif
#endif
#ifndef TP_DEBUG_DRAWING
#define TP_DEBUG_DRAWING 0
#endif

class TPAssetManager final : public MediaManagementProtocol {
public:
    /// The shared instance (its cache in the user's caches folder), made on
    /// first call; later calls answer the same until releaseSharedManager.
    static std::shared_ptr<TPAssetManager> sharedManager();
    /// Releases the shared instance (release() first).
    static void releaseSharedManager();
    /// A manager over the cache in `cacheFolder` (the engine's cache folder
    /// when empty); it loads the sources and the cache file and observes the
    /// will-terminate notification.
    static std::shared_ptr<TPAssetManager> create(const fnd::String& cacheFolder = {});
    /// The engine's cache folder: the user's caches folder + the engine identifier.
    static fnd::String engineCacheFolder();

    ~TPAssetManager() override;
    /// Ends the termination observation, then the saving thread; a save that
    /// was pending is written now. Idempotent; the destructor calls it.
    void release();

    // Questions by path (nil/empty path: the empty answer).
    fnd::Ref<cg::Image> thumbnailForAssetAtPath(const fnd::String& path);
    double durationForAssetAtPath(const fnd::String& path);
    double startTimeForAssetAtPath(const fnd::String& path);
    double stopTimeForAssetAtPath(const fnd::String& path);
    fnd::Size resolutionForAssetAtPath(const fnd::String& path);
    std::optional<fnd::Date> creationDateForAssetAtPath(const fnd::String& path);
    fnd::Value keywordsForAssetAtPath(const fnd::String& path) const;
    fnd::Value latitudeForAssetAtPath(const fnd::String& path) const;
    fnd::Value longitudeForAssetAtPath(const fnd::String& path) const;
    fnd::Value altitudeForAssetAtPath(const fnd::String& path) const;
    /// The entry's region texts, or null.
    fnd::Ref<fnd::Array> regionsOfInterestForAssetAtPath(const fnd::String& path) const;
    bool isAssetAtPathASupportedImage(const fnd::String& path);
    bool isAssetAtPathASupportedMovie(const fnd::String& path);
    bool isAssetAtPathASupportedAudio(const fnd::String& path);

    // Finding media objects.
    fnd::Ref<wd::MediaObject> mediaObjectForAssetAtPath(const fnd::String& path);
    /// Path → media object for the paths without an entry that a source knows.
    fnd::Ref<fnd::Dictionary> prepareInfoForAssetsAtPaths(const std::vector<fnd::String>& paths);
    fnd::String absolutePathFromPath(const fnd::String& path) const;
    fnd::Ref<fnd::Dictionary> attributesForAssetAtPath(const fnd::String& path);
    void cacheMediaObject(
        const fnd::Ref<wd::MediaObject>& object, const fnd::String& path, int sourceType);
    fnd::Ref<fnd::Dictionary> exifPropertiesForImageAtPath(const fnd::String& path) const;
    /// The EXIF capture date (OffsetTimeOriginal, else the local zone), else
    /// the file's creation date, else its modification date.
    std::optional<fnd::Date> contentCreationDateForImageAtPath(const fnd::String& path) const;
    fnd::Size resolutionFromEXIFForPath(const fnd::String& path) const;
    /// The picture's own header size, else its EXIF dimensions (stale EXIF
    /// dimensions of a resized photograph never win over the real size).
    fnd::Size pictureResolutionForPath(const fnd::String& path) const;
    /// By identifier in the source `*source` names; writes what it found.
    void findMediaObjectInWDMB(
        fnd::Ref<wd::MediaObject>* object, int* source, const fnd::String& identifier) const;
    fnd::Ref<wd::MediaObject> findMediaObjectWithPathInWDMB(const fnd::String& path) const;
    void gatherAssetInformationForMediaObject(const fnd::Ref<wd::MediaObject>& object);
    bool tryToCachePath(const fnd::String& path);
    fnd::Ref<wd::MediaObject> gatherAssetInformationFromSystemForPath(
        const fnd::String& path) const;

    // The cache.
    /// A copy of the path's entry, or null.
    fnd::Ref<fnd::Dictionary> entryForPath(const fnd::String& path) const;
    /// Merges `attributes` into the path's entry (no save requested).
    void cacheAttributes(const fnd::Dictionary& attributes, const fnd::String& path);
    void tryToSaveCache();
    /// Writes the cache file now; with `blocking` NO a write under way elsewhere
    /// makes it answer NO without writing.
    bool writeCacheNow(bool blocking = true);
    /// The will-terminate handler: writes the cache (waiting for a write
    /// under way) and answers YES.
    bool quitting();
    fnd::String assetCachePath() const { return mAssetCachePath; }
    size_t cachedAssetCount() const;
    bool isSaveScheduled() const;
    unsigned delayedWrites() const;
    /// The delayed save, for tests that drive its clock.
    const tp::AssetCacheSaver& saver() const { return *mSaver; }
    /// Counts every change of the cache (an entry stored or replaced).
    uint64_t cacheGeneration() const noexcept { return mGeneration.load(); }

    // Regions of interest (fractions of the picture). An index outside the
    // list raises NSRangeException and changes nothing.
    fnd::Rect regionOfInterestAtIndex(size_t index, const fnd::String& path) const;
    void addRegionOfInterest(const fnd::Rect& rect, const fnd::String& path, bool saveToCache);
    void setRegionOfInterest(
        const fnd::Rect& rect, size_t index, const fnd::String& path, bool saveToCache);
    void updateRegionOfInterest(
        size_t index, const fnd::String& path, const fnd::Rect& rect, bool saveToCache);
    void moveRegionOfInterest(const fnd::String& path, size_t from, size_t to, bool saveToCache);
    void removeRegionOfInterest(size_t index, const fnd::String& path, bool saveToCache);
    void setForceOrderForRegionsOfInterest(
        bool forceOrder, const fnd::String& path, bool saveToCache);
#if TP_DEBUG_DRAWING
    /// Debugging: each of the renderer's cached pictures ("Pictures" in
    /// `engineFolder`, the engine's cache folder when empty) whose source path
    /// has an entry here, with that path's regions stroked in yellow 3 wide,
    /// written as TIFF under its own name into "Pictures With Regions" beside
    /// it, each file atomically. The renderer's pictures are only read. The
    /// number of pictures written; failures are logged and skipped.
    size_t drawFaceRectsToCache(const fnd::String& engineFolder = {}) const;
#endif

    // MediaManagementProtocol, on the asset's working path.
    bool isSupportedMovie(fnd::Object* asset) override;
    fnd::Size resolutionForAsset(fnd::Object* asset) override;
    double startTimeForAsset(fnd::Object* asset) override;
    double stopTimeForAsset(fnd::Object* asset) override;
    fnd::Value attributeForAssetForKey(fnd::Object* asset, const fnd::String& key) override;

private:
    struct Private { };

public:
    TPAssetManager(Private, const fnd::String& cacheFolder);

private:
    enum class Kind { Image = 2, Movie = 3, Audio = 1 };
    enum class Time { Duration, Start, Stop };

    /// The entry of a path as the questions read it, with stale facts dropped.
    fnd::Ref<fnd::Dictionary> currentEntry(const fnd::String& path);
    fnd::Ref<fnd::Dictionary> lookup(const fnd::String& path) const;
    /// Sets `key` in the path's entry when the entry exists.
    void storeFact(const fnd::String& path, std::string_view key, const fnd::Value& value);
    /// Merges `facts` into the path's entry (`create`: making it when
    /// missing); answers whether anything changed.
    bool mergeIntoEntry(const fnd::String& path, const fnd::Dictionary& facts, bool create);
    /// Applies `edit` to the path's region list under the lock.
    void editRegions(
        const fnd::String& path, bool saveToCache, const std::function<void(fnd::Array&)>& edit);
    bool isKind(const fnd::String& path, Kind kind);
    double timeForAsset(const fnd::String& path, Time which);
    bool isLibraryReference(const fnd::String& path) const;
    fnd::Ref<wd::MediaObject> searchSource(wd::MediaManager& source, const fnd::String& path) const;

    std::vector<wd::MediaManager*> mSources; // in start order
    wd::LumetraMediaManager* mLumetraMediaManager = nullptr;
    wd::PixoraMediaManager* mPixoraMediaManager = nullptr;
    wd::MelodonMediaManager* mMelodonMediaManager = nullptr;
    wd::ReelmontMediaManager* mReelmontMediaManager = nullptr;
    wd::FolderMediaManager* mFolderMediaManager = nullptr;

    mutable std::shared_mutex mAssetsWriteAccessLock; // the cache lock
    std::mutex mFileLock; // serialises writes of the cache file
    fnd::Ref<fnd::Dictionary> mCachedData; // the file's other keys; replaced, never changed
    fnd::Ref<fnd::Dictionary> mAssets; // path → immutable entry
    fnd::String mAssetCachePath;
    std::unique_ptr<tp::AssetCacheSaver> mSaver;
    fnd::ObserverToken mTerminationObservation;
    std::once_flag mReleased;
    std::atomic<uint64_t> mGeneration { 0 };
};
