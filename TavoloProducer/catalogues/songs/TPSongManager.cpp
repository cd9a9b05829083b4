// TPSongManager: the song cache, describing songs, merging and the service road.
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"

#include "TavoloCore/Source/Library/TCEngineIdentifier.hpp"
#include "TavoloProducer/catalogues/beats/TPAudioAnalyzer.hpp"
#include "TavoloProducer/catalogues/songs/QT32ServerAnalysisService.hpp"
#include "fnd/AtomicFile.hpp"
#include "fnd/Data.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "fnd/PropertyList.hpp"

#include <cmath>

namespace {

using tavolo::beats::kTPAudioAnalyzerVersion;
using tavolo::beats::TPAudioAnalyzer;

// Hands out song descriptions and beat arrays by path, analysing a song when nothing usable is
// held for it. Three tables keyed by path are filled from a property list at construction and
// saved again after a successful analysis. descriptionForSongAtPath carries the main flow: memory
// first, then, under the analysis lock, the in-process analyzer or the service from qt32Server,
// then store and writeCacheFile in that order, since the write copies what the tables hold.
// beatsForSongAtPath and descriptionForSongsAtPaths are built on it, and the merge passes progress
// through MainProgressCallback.
constexpr std::string_view kSongCacheFileName = "SongCache.plist";
constexpr std::string_view kVersionKey = "audioAnalyzerVersion";
constexpr std::string_view kDescriptionsKey = "descriptions";
constexpr std::string_view kBeatsKey = "beats";
constexpr std::string_view kStampsKey = "stamps";
// 512 MiB, passed to the property list reader as its size limit when the cache file is loaded.
constexpr size_t kLargestSongCache = size_t(512) << 20;

std::mutex gSharedMutex;
std::shared_ptr<TPSongManager> gShared;

bool sameStamp(const tp::SongStamp& a, const tp::SongStamp& b)
{
    return a.size == b.size && std::fabs(a.modified - b.modified) < 1e-3;
}

} // namespace

// Stands between one song's analysis and the caller's callback. With no record, no callback or a
// count of zero it answers true, so the analysis goes on and the division below never sees zero.
bool MainProgressCallback(void* mergedContext, double percentage)
{
    const auto* merged = static_cast<const TPMergedProgressContext*>(mergedContext);
    if (!merged || !merged->callback || merged->songCount == 0)
        return true;
    // The second of three songs (index 1) at 50 percent reports (100 + 50) / 3 = 50; the caller's
    // answer goes back unchanged, so it can stop the analysis.
    return merged->callback(
        merged->context, (100.0 * merged->songIndex + percentage) / merged->songCount);
}

std::shared_ptr<TPSongManager> TPSongManager::sharedManager()
{
    // Held through create, so two first callers cannot each build a manager; the second waits
    // until the cache file is loaded.
    std::lock_guard lock(gSharedMutex);
    if (!gShared)
        gShared = create();
    return gShared;
}

void TPSongManager::releaseSharedManager()
{
    // Declared before the lock so that it is destroyed after it: if this was the last reference,
    // the manager is torn down with the mutex already free.
    std::shared_ptr<TPSongManager> released;
    std::lock_guard lock(gSharedMutex);
    released = std::move(gShared);
}

std::shared_ptr<TPSongManager> TPSongManager::create(const fnd::String& cacheFolder)
{
    return std::make_shared<TPSongManager>(Private {}, cacheFolder);
}

// The constructor is public because make_shared has to reach it; the private tag type in its
// signature points callers to create.
TPSongManager::TPSongManager(Private, const fnd::String& cacheFolder)
    : mSongDescriptions(fnd::Dictionary::createMutable())
    , mSongBeats(fnd::Dictionary::createMutable())
    , mSongStamps(fnd::Dictionary::createMutable())
    , mLauncher([]() -> std::shared_ptr<tp::SongAnalysisService> {
        // The service program beside the library; without one installed,
        // the movie's sound is analysed in this process.
        if (tp::QT32ServerAnalysisService::bundledProgramPath().isEmpty())
            return std::make_shared<tp::InProcessMovieAnalysisService>();
        return tp::QT32ServerAnalysisService::launch();
    })
{
    fnd::String folder = cacheFolder;
    if (folder.isEmpty()) {
        const auto caches = fnd::searchPaths(fnd::SearchDirectory::Caches, fnd::SearchDomain::User);
        // The path stays empty on this return, which makes writeCacheFile do nothing later on.
        if (!caches || caches->isEmpty())
            return; // no cache file: memory only
        folder = fnd::path::appendingPathComponent(
            caches->objectAtIndex(0).asString(), fnd::String(kTCEngineIdentifier));
    }
    // The folder has to exist before the first write; loadCacheFile itself copes with a missing
    // file.
    fnd::FileManager::defaultManager().createDirectoryAtPath(folder, true);
    mSongCacheFilePath = fnd::path::appendingPathComponent(folder, fnd::String(kSongCacheFileName));
    loadCacheFile();
}

// Runs from the constructor, before another thread can hold the manager, so it fills the tables
// without taking the table lock.
void TPSongManager::loadCacheFile()
{
    fnd::FileManager& files = fnd::FileManager::defaultManager();
    if (!files.fileExistsAtPath(mSongCacheFilePath))
        return;
    const auto data = fnd::plist::readFile(
        mSongCacheFilePath, fnd::plist::Mutability::Immutable, nullptr, nullptr, kLargestSongCache)
                          .asDictionary();
    const fnd::Value version = data ? data->objectForKey(fnd::Value(kVersionKey)) : fnd::Value();
    // A missing, non-numeric or boolean version becomes 0 and then fails the comparison like a
    // version from another analyzer.
    const float found = version.isNumber() && !version.isBool() ? version.floatValue() : 0.0f;
    // Exact float equality works because writeCacheFile stores this same constant. An unreadable
    // file ends here too; the tables stay empty and songs are analysed again when asked for.
    if (!data || found != kTPAudioAnalyzerVersion) {
        files.removeItemAtPath(mSongCacheFilePath);
        return;
    }
    // Counts entries, not songs: a path with a bad description and bad beats adds two.
    size_t dropped = 0;
    const auto stamps = data->objectForKey(fnd::Value(kStampsKey)).asDictionary();
    if (const auto descriptions = data->objectForKey(fnd::Value(kDescriptionsKey)).asDictionary()) {
        for (const auto& [path, description] : *descriptions) {
            // Entries are judged one by one, so a damaged song does not cost the others their
            // analysis.
            if (path.isString() && tp::isSoundSongDescription(description))
                mSongDescriptions->setObject(description, path);
            else
                ++dropped;
        }
    }
    if (const auto beats = data->objectForKey(fnd::Value(kBeatsKey)).asDictionary()) {
        for (const auto& [path, array] : *beats) {
            if (path.isString() && tp::isSoundBeatArray(array))
                mSongBeats->setObject(array, path);
            else
                ++dropped;
        }
    }
    // The stamps table may be absent; descriptions and beats loaded above then stay without a
    // stamp and are taken as they are.
    if (stamps) {
        for (const auto& [path, stamp] : *stamps) {
            if (path.isString() && tp::songStampFromValue(stamp))
                mSongStamps->setObject(stamp, path);
            else
                ++dropped;
        }
    }
    if (dropped)
        fnd::log("Song cache %@: dropped %lu damaged entries", mSongCacheFilePath,
            static_cast<unsigned long>(dropped));
}

// Copies the tables under the shared lock, then encodes and writes with the lock released, so
// readers do not wait for the disk. Its caller holds the analysis lock, which keeps two writes
// from overlapping.
void TPSongManager::writeCacheFile()
{
    if (mSongCacheFilePath.isEmpty())
        return;
    auto file = fnd::Dictionary::createMutable();
    {
        std::shared_lock lock(mTableLock);
        file->setObject(fnd::Value(kTPAudioAnalyzerVersion), fnd::Value(kVersionKey));
        file->setObject(fnd::Value(fnd::Ref<fnd::Object>(mSongDescriptions->copy())),
            fnd::Value(kDescriptionsKey));
        file->setObject(
            fnd::Value(fnd::Ref<fnd::Object>(mSongBeats->copy())), fnd::Value(kBeatsKey));
        file->setObject(
            fnd::Value(fnd::Ref<fnd::Object>(mSongStamps->copy())), fnd::Value(kStampsKey));
    }
    fnd::String error;
    const auto bytes = fnd::plist::write(fnd::Value(file), fnd::plist::Format::Binary, &error);
    fnd::Ref<fnd::Error> failure;
    // A failure is only logged, because the results in memory remain usable. The message takes the
    // encoder's error when there are no bytes and the file error otherwise.
    if (!bytes
        || !fnd::fs::writeFileAtomically(
            mSongCacheFilePath, bytes->bytes(), bytes->length(), &failure))
        fnd::log("Failed saving the song cache to %@: %@", mSongCacheFilePath,
            bytes ? fnd::Value(failure) : fnd::Value(error));
}

// Counts descriptions alone; a path that has only beats, as after storeBeats, is not included.
size_t TPSongManager::cachedSongCount() const
{
    std::shared_lock lock(mTableLock);
    return mSongDescriptions->count();
}

fnd::Ref<fnd::Dictionary> TPSongManager::descriptionInMemory(const fnd::String& path) const
{
    fnd::Ref<fnd::Dictionary> description;
    fnd::Value stampValue;
    {
        // Description and stamp are read under one lock so that they belong to the same store
        // call; the file is examined after the lock is released because that touches the disk.
        std::shared_lock lock(mTableLock);
        description = mSongDescriptions->objectForKey(fnd::Value(path)).asDictionary();
        stampValue = mSongStamps->objectForKey(fnd::Value(path));
    }
    if (!description)
        return nullptr;
    // An entry whose file changed since it was analysed is not believed.
    if (const auto stamp = tp::songStampFromValue(stampValue)) {
        // A stamped song whose file can no longer be stamped, for example because it is gone, is
        // treated as changed. An entry without a stamp skips this check.
        const auto now = tp::songStampOfFile(path);
        if (!now || !sameStamp(*stamp, *now))
            return nullptr;
    }
    return description;
}

// Puts one analysis into the tables under a single exclusive lock, so a reader cannot see the new
// description beside the old stamp. A service reply may hold just one of description and beats,
// hence the separate tests.
void TPSongManager::store(const fnd::String& path, const fnd::Ref<fnd::Dictionary>& description,
    const fnd::Ref<fnd::Array>& beats)
{
    // Taken before the lock, since it reads the file system.
    const auto stamp = tp::songStampOfFile(path);
    std::unique_lock lock(mTableLock);
    if (description)
        mSongDescriptions->setObject(
            fnd::Value(fnd::Ref<fnd::Object>(description->copy())), fnd::Value(path));
    if (beats)
        mSongBeats->setObject(fnd::Value(fnd::Ref<fnd::Object>(beats->copy())), fnd::Value(path));
    // Without a fresh stamp the old one must go, or the new entry would be compared with the state
    // of an earlier file.
    if (stamp)
        mSongStamps->setObject(fnd::Value(tp::songStampDictionary(*stamp)), fnd::Value(path));
    else
        mSongStamps->removeObjectForKey(fnd::Value(path));
}

// Looks in memory, takes the analysis lock, looks again, then analyses. A memory hit therefore
// does not wait for another song's analysis, and two callers asking for the same song share one
// run. Null means nothing was stored.
fnd::Ref<fnd::Dictionary> TPSongManager::descriptionForSongAtPath(
    const fnd::String& path, TPSongProgressCallback callback, void* context)
{
    if (path.isEmpty())
        return nullptr;
    if (auto known = descriptionInMemory(path))
        return known;
    std::lock_guard analysis(mSongLock);
    if (auto known = descriptionInMemory(path))
        return known; // another caller analysed it meanwhile

    fnd::Ref<fnd::Dictionary> description;
    fnd::Ref<fnd::Array> beats;
    bool analysed = false;
    TPAudioAnalyzer::initialize();
    // The service is asked only when the analyzer cannot open the file. A song that opened but
    // failed or was stopped does not get a second try there.
    if (auto analyzer = TPAudioAnalyzer::initWithFilePath(&path)) {
        analyzer->setProgressCallback(callback);
        analyzer->setProgressCallbackContext(context);
        const int16_t status = analyzer->analyzeForSensitivity(50.0f);
        // A stopped run counts as a failure even with status 0, so partial results are not stored.
        if (!analyzer->wasCanceled() && status == 0 && analyzer->onsets()) {
            description = analyzer->audioDescription();
            beats = analyzer->beatArray();
            analysed = true;
        }
    } else if (auto service = qt32Server()) {
        // The reply lands in locals of its own and moves to the results only after the checks. The
        // service call takes neither callback nor context.
        fnd::Ref<fnd::Dictionary> replyDescription;
        fnd::Ref<fnd::Array> replyBeats;
        const int16_t status = service->analyzeAudioAtPath(path, &replyDescription, &replyBeats);
        if (status == 0) {
            // A missing half is acceptable by itself; the condition below still demands that at
            // least one of the two is there.
            const bool soundDescription
                = !replyDescription || tp::isSoundSongDescription(fnd::Value(replyDescription));
            const bool soundBeats = !replyBeats || tp::isSoundBeatArray(fnd::Value(replyBeats));
            if (soundDescription && soundBeats && (replyDescription || replyBeats)) {
                description = replyDescription;
                beats = replyBeats;
                analysed = true;
            } else {
                fnd::log(
                    "The analysis service gave an unsound reply for %@; nothing is stored", path);
            }
        }
    }
    if (!analysed)
        return nullptr;
    // Must come before writeCacheFile, which saves the tables and not these locals.
    store(path, description, beats);
    writeCacheFile();
    // Returns the stored copy and not the analyzer's own object, so later memory hits give the
    // identical object.
    std::shared_lock lock(mTableLock);
    return mSongDescriptions->objectForKey(fnd::Value(path)).asDictionary();
}

// Does not compare stamps, so the beats may belong to an earlier state of the file;
// beatsForSongAtPath makes that check.
fnd::Ref<fnd::Array> TPSongManager::cachedBeatsForSongAtPath(const fnd::String& path) const
{
    if (path.isEmpty())
        return nullptr;
    std::shared_lock lock(mTableLock);
    return mSongBeats->objectForKey(fnd::Value(path)).asArray();
}

fnd::Ref<fnd::Array> TPSongManager::beatsForSongAtPath(
    const fnd::String& path, TPSongProgressCallback callback, void* context)
{
    if (path.isEmpty())
        return nullptr;
    // Beats of a changed file are analysed again, like its description.
    const bool known = cachedBeatsForSongAtPath(path) != nullptr;
    // Stays false for beats without a stamp, so beats given through storeBeats for a path without
    // one are returned with no look at the file.
    bool stale = false;
    if (known) {
        fnd::Value stampValue;
        {
            std::shared_lock lock(mTableLock);
            stampValue = mSongStamps->objectForKey(fnd::Value(path));
        }
        if (const auto stamp = tp::songStampFromValue(stampValue)) {
            const auto now = tp::songStampOfFile(path);
            stale = !now || !sameStamp(*stamp, *now);
        }
    }
    if (known && !stale)
        return cachedBeatsForSongAtPath(path);
    // Run for its effect on the tables: the beats are read from there afterwards, and the
    // description only tells whether it worked.
    if (!descriptionForSongAtPath(path, callback, context))
        return nullptr;
    return cachedBeatsForSongAtPath(path);
}

// Stores a copy, so later changes to the caller's array do not reach the table, and starts no file
// write.
void TPSongManager::storeBeats(const fnd::Ref<fnd::Array>& beats, const fnd::String& path)
{
    if (!beats || path.isEmpty())
        return;
    std::unique_lock lock(mTableLock);
    mSongBeats->setObject(fnd::Value(fnd::Ref<fnd::Object>(beats->copy())), fnd::Value(path));
}

// Joins the songs in the order given, describing each through descriptionForSongAtPath. The first
// one that fails ends the merge with null, though songs analysed before it stay cached.
fnd::Ref<fnd::Dictionary> TPSongManager::descriptionForSongsAtPaths(
    const std::vector<fnd::String>& paths, TPSongProgressCallback callback, void* context)
{
    auto phases = fnd::Array::createMutable();
    auto beats = fnd::Array::createMutable();
    // A negative value marks that no song has set the merged delay yet.
    float delay = -1;
    double duration = 0;
    TPMergedProgressContext merged { callback, context, 0, uint32_t(paths.size()) };
    for (const fnd::String& path : paths) {
        // With no callback, null is passed on, so the analyzer does not get a forwarding function
        // with nothing behind it.
        const auto description = callback
            ? descriptionForSongAtPath(path, MainProgressCallback, &merged)
            : descriptionForSongAtPath(path, nullptr, nullptr);
        if (!description) {
            fnd::log("Merged song description: %@ could not be described", path);
            return nullptr;
        }
        const fnd::Value songDelay = description->objectForKey(fnd::Value("delay"));
        // The first song's delay becomes the merged one; a later song's delay becomes a phase with
        // bpm 0 ahead of its own phases. Delays 0.5 and 1.25 give delay 0.5 and a 1.25 separator
        // between the two songs' phases.
        if (delay < 0)
            delay = songDelay.floatValue();
        else
            phases->addObject(
                fnd::Value(fnd::Dictionary::create({ { fnd::Value("duration"), songDelay },
                    { fnd::Value("bpm"), fnd::Value(0.0) } })));
        duration += description->objectForKey(fnd::Value("duration")).floatValue();
        if (const auto songPhases = description->objectForKey(fnd::Value("phases")).asArray())
            phases->addObjectsFromArray(*songPhases);
        // Beat times are appended unshifted, so each song's times still count from its own start:
        // -0.5, 1.0 followed by -1.25, 2.0, 2.5.
        if (const auto songBeats = cachedBeatsForSongAtPath(path))
            beats->addObjectsFromArray(*songBeats);
        // Moves the progress base on: with two songs, the second one starts reporting at 50
        // percent.
        ++merged.songIndex;
    }
    // The summed duration loses its fraction only here, after adding. An empty list gives duration
    // 0, delay 0 and empty arrays.
    return fnd::Dictionary::create({
        { fnd::Value("duration"), fnd::Value(int64_t(duration)) },
        { fnd::Value("delay"), fnd::Value(delay < 0 ? 0.0f : delay) },
        { fnd::Value("phases"), fnd::Value(phases) },
        { fnd::Value("beats"), fnd::Value(beats) },
    });
}

// The lock is held while the launcher runs, so callers arriving together get one service. The
// returned shared pointer keeps a service alive for its user even if the manager replaces it
// meanwhile.
std::shared_ptr<tp::SongAnalysisService> TPSongManager::qt32Server()
{
    std::lock_guard lock(mServiceLock);
    if (mService && !mService->isRunning()) {
        mService = nullptr; // its task stopped: start it again
        mServiceTried = false;
    }
    if (!mService && !mServiceTried && mLauncher) {
        // Remembers the attempt even when the launcher returns null, so a failed launch is not
        // repeated for each song; setServiceLauncher clears it.
        mServiceTried = true;
        mService = mLauncher();
    }
    return mService;
}

void TPSongManager::setServiceLauncher(tp::SongAnalysisServiceLauncher launcher)
{
    std::lock_guard lock(mServiceLock);
    mLauncher = std::move(launcher);
    // Forgetting the current service and the earlier attempt makes the next qt32Server call use
    // the new launcher.
    mService = nullptr;
    mServiceTried = false;
}
