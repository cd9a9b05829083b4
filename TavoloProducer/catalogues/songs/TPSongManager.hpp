#pragma once
// TPSongManager: song descriptions (duration, delay to the first beat, tempo
// phases) and beat arrays, analysed once per song and kept in memory and in
// the song cache "SongCache.plist" in the engine's cache folder. Songs the
// in-process analyzer cannot open (movies with sound) go to the analysis
// service (the service program's road, SongAnalysisService.hpp), whose
// replies are checked before anything is stored.
//
// The cache file: {"audioAnalyzerVersion", "descriptions", "beats",
// "stamps"}; a file of another analyzer version is deleted; unsound entries
// are dropped with one log line. It is written beside and renamed over, so
// a failed write keeps the old file. "stamps" records each song file's size
// and modification time: an entry whose file changed is analysed again
// (entries of older files without a stamp load as they are).
//
// Memory: the three tables hold immutable values replaced whole; reads take
// the table lock shared and hand out the stored (immutable) objects, so a
// memory hit takes neither the analysis lock nor the callback. Analyses are
// serialised by the recursive analysis lock; the file is written under it.
// Lock order: analysis lock, then the table lock (never held across I/O or
// a callback).
// Threads: every operation is safe from any thread.
#include "TavoloProducer/catalogues/songs/SongAnalysisService.hpp"
#include "TavoloProducer/catalogues/songs/SongRecords.hpp"
#include "au/CoreAudioTypes.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

/// (context, percentage 0-100) → NO to stop the analysis.
using TPSongProgressCallback = bool (*)(void* context, double percentage);

/// The progress record MainProgressCallback reads.
struct TPMergedProgressContext {
    TPSongProgressCallback callback = nullptr;
    void* context = nullptr;
    uint32_t songIndex = 0;
    uint32_t songCount = 0;
};

/// The caller's callback's answer for (its context, (100 × index + percentage) / count).
bool MainProgressCallback(void* mergedContext, double percentage);

class TPSongManager {
public:
    /// Largest waveform copyWaveform hands out, in bytes.
    static constexpr uint64_t kLargestWaveformBytes = uint64_t(1) << 31;

    static std::shared_ptr<TPSongManager> sharedManager();
    static void releaseSharedManager();
    /// A manager over the cache in `cacheFolder` (the engine's cache folder when empty).
    static std::shared_ptr<TPSongManager> create(const fnd::String& cacheFolder = {});

    /// The song's description; nil when the analysis failed or was stopped
    /// (nothing is stored then, and a later call tries again).
    fnd::Ref<fnd::Dictionary> descriptionForSongAtPath(
        const fnd::String& path, TPSongProgressCallback callback, void* context);
    fnd::Ref<fnd::Array> beatsForSongAtPath(
        const fnd::String& path, TPSongProgressCallback callback, void* context);
    /// The beats in memory; never analyses.
    fnd::Ref<fnd::Array> cachedBeatsForSongAtPath(const fnd::String& path) const;
    /// Puts beats for a path into memory only (the songs that come with a style).
    void storeBeats(const fnd::Ref<fnd::Array>& beats, const fnd::String& path);
    /// The merged description of songs played one after another; nil when
    /// any of them cannot be described.
    fnd::Ref<fnd::Dictionary> descriptionForSongsAtPaths(
        const std::vector<fnd::String>& paths, TPSongProgressCallback callback, void* context);
    /// The whole song in `format`: a buffer (interleaved, or one block per
    /// channel for a non-interleaved format) the caller frees with free(),
    /// and its frame count. Status: -50 for a missing pointer or path, with
    /// nothing touched; on any other failure non-zero with *samples NULL and
    /// *frames 0.
    int16_t copyWaveformForSongAtPath(const fnd::String& path,
        const au::AudioStreamBasicDescription& format, void** samples, int64_t* frames) const;

    /// The analysis service, connected on first need through the launcher;
    /// reconnected when its task stopped; null while a running task gave none.
    std::shared_ptr<tp::SongAnalysisService> qt32Server();
    /// Replaces how the service is reached (the default analyses in process).
    void setServiceLauncher(tp::SongAnalysisServiceLauncher launcher);

    fnd::String songCacheFilePath() const { return mSongCacheFilePath; }
    size_t cachedSongCount() const;

private:
    struct Private { };

public:
    TPSongManager(Private, const fnd::String& cacheFolder);

private:
    fnd::Ref<fnd::Dictionary> descriptionInMemory(const fnd::String& path) const;
    void store(const fnd::String& path, const fnd::Ref<fnd::Dictionary>& description,
        const fnd::Ref<fnd::Array>& beats);
    void writeCacheFile();
    void loadCacheFile();

    mutable std::shared_mutex mTableLock;
    fnd::Ref<fnd::Dictionary> mSongDescriptions; // path → description (immutable values)
    fnd::Ref<fnd::Dictionary> mSongBeats; // path → beat array
    fnd::Ref<fnd::Dictionary> mSongStamps; // path → stamp dictionary
    fnd::String mSongCacheFilePath;
    std::recursive_mutex mSongLock;

    std::mutex mServiceLock;
    tp::SongAnalysisServiceLauncher mLauncher;
    std::shared_ptr<tp::SongAnalysisService> mService;
    bool mServiceTried = false;
};
