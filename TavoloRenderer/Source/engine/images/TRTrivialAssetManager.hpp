#pragma once
// TRTrivialAssetManager: the renderer's default asset-management delegate,
// answering MediaManagementProtocol from the file itself. Each working path
// is examined once per process: read as an image (the size from its header,
// nothing decoded), else opened as a movie under gGlobalUglyHackMovieLock
// (frame size and duration, the movie closed at once); a file that is
// neither is kept as "not a movie, size zero, duration 0".
// Errors: an asset without a working path, or a file that cannot be examined,
// answers null, NO or a size of 0 without a log line; the image supply logs the
// picture it then cannot read.
// Ownership: one shared instance for the process; the cache of info records
// lives with it.
// Threads: thread-safe: one lock guards the cache for the whole of
// infoForAsset, so nobody sees a record before it is filled.

#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"
#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"

#include <atomic>
#include <map>
#include <mutex>

class TR_EXPORT TRTrivialAssetManager final : public MediaManagementProtocol {
public:
    /// The process's instance (sharedManager).
    static TRTrivialAssetManager& shared();

    bool isSupportedMovie(fnd::Object* asset) override;
    fnd::Size resolutionForAsset(fnd::Object* asset) override;
    /// 0 always.
    double startTimeForAsset(fnd::Object* asset) override;
    /// The movie's duration, 0 for a still or an unreadable file.
    double stopTimeForAsset(fnd::Object* asset) override;
    /// Nil always.
    fnd::Value attributeForAssetForKey(fnd::Object* asset, const fnd::String& key) override;

    /// The record {"isSupportedMovie", "resolution" (a {width, height}
    /// dictionary), "duration"} for the asset's working path (a copy), or null
    /// when the asset has no working path.
    fnd::Ref<fnd::Dictionary> infoForAsset(fnd::Object* asset);

    /// How many files were examined (each path once); for tests.
    size_t examinedFileCount() const noexcept { return mExamined.load(std::memory_order_relaxed); }

private:
    TRTrivialAssetManager() = default;
    struct Info {
        bool isSupportedMovie = false;
        fnd::Size resolution;
        double duration = 0;
    };
    // The record for the asset's path, examining the file at first need;
    // false without a working path.
    bool lookUp(fnd::Object* asset, Info& out);
    static Info examine(const fnd::String& path);

    std::mutex mLock; // guards mCache, held for the whole look-up
    std::map<fnd::String, Info> mCache;
    std::atomic<size_t> mExamined { 0 };
};
