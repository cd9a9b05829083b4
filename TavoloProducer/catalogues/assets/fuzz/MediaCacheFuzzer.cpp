// Fuzzes the media caches: the first byte picks a mode, the rest is input.
//   0: the bytes as "assets.plist" in a fresh asset manager, then questions,
//      region edits, a save and a read back that must hold the same entries;
//   1: the bytes as "SongCache.plist" in a fresh song manager, then beats,
//      a merge, a save and a read back;
//   2: the bytes as a size and a rectangle text;
//   3: the bytes as a property list checked as a service reply.
// MEDIA_CACHE_FUZZ_MODE=n in the environment keeps every input in mode n
// (the whole input is then the mode's bytes).
#include "TavoloProducer/catalogues/assets/GeometryText.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "TavoloProducer/catalogues/songs/SongRecords.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "fnd/AtomicFile.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Made once per process by the static's initialiser. The process id in the name keeps fuzzing
// processes that run side by side from overwriting each other's cache files. Later inputs reuse
// the folder, so each cache mode first overwrites its own file in it.
const std::filesystem::path& folder()
{
    static const std::filesystem::path made = [] {
        auto path = std::filesystem::temp_directory_path()
            / ("media-cache-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        ::setenv("XDG_PICTURES_DIR", path.c_str(), 1); // the folder source reads nothing else
        ::setenv("XDG_MUSIC_DIR", path.c_str(), 1);
        ::setenv("XDG_VIDEOS_DIR", path.c_str(), 1);
        // Discards log lines, which damaged input could otherwise produce on every run.
        fnd::setLogSinkForTesting([](std::string_view) {});
        return path;
    }();
    return made;
}

// Aborts rather than using assert, so the checks also hold in builds with NDEBUG, and the fuzzing
// engine reports the input as a crash.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

void assetCache(const uint8_t* data, size_t size)
{
    const std::string file = (folder() / "assets.plist").string();
    // The bytes must be on disk before the manager is made, since it loads the file while it is
    // created.
    fnd::fs::writeFileAtomically(fnd::String(file), data, size);
    auto manager = TPAssetManager::create(fnd::String(folder().string()));
    // The paths come from a separate read of the raw file, not from the manager, so they can name
    // entries the manager dropped while loading. The questions below then also cover paths without
    // an entry. Sixteen paths bound the time spent on one input.
    std::vector<fnd::String> paths;
    {
        const auto read = fnd::plist::readFile(fnd::String(file)).asDictionary();
        if (read) {
            if (auto refs = read->objectForKey(fnd::Value("Media references")).asDictionary()) {
                for (const auto& [key, value] : *refs)
                    if (key.isString() && paths.size() < 16)
                        paths.push_back(key.asString());
            }
        }
    }
    for (const auto& path : paths) {
        const fnd::Size size = manager->resolutionForAssetAtPath(path);
        // A NaN or infinity in the file must not reach a caller, whichever path is asked about.
        check(std::isfinite(size.width) && std::isfinite(size.height));
        check(std::isfinite(manager->durationForAssetAtPath(path)));
        (void)manager->creationDateForAssetAtPath(path);
        (void)manager->isAssetAtPathASupportedImage(path);
        if (auto regions = manager->regionsOfInterestForAssetAtPath(path)) {
            for (size_t i = 0; i < regions->count(); ++i)
                (void)manager->regionOfInterestAtIndex(i, path);
            manager->addRegionOfInterest({ { 0.1, 0.1 }, { 0.2, 0.2 } }, path, false);
            try {
                // With 2 regions read, the add makes 3 and the move goes to index 2, the last one.
                // This needs `regions` to keep its old count while the manager's list grows.
                manager->moveRegionOfInterest(path, 0, regions->count(), false);
            } catch (const fnd::Exception&) {
                check(false); // the index is within the grown list
            }
        }
    }
    // Whatever was accepted on loading must also be writable, so a failed save counts as a bug
    // here.
    check(manager->writeCacheNow());
    const size_t count = manager->cachedAssetCount();
    // Released before the second manager reads the file, because a release with a save pending
    // writes it.
    manager->release();
    auto reread = TPAssetManager::create(fnd::String(folder().string()));
    check(reread->cachedAssetCount() == count);
    reread->release();
}

void songCache(const uint8_t* data, size_t size)
{
    const std::string file = (folder() / "SongCache.plist").string();
    fnd::fs::writeFileAtomically(fnd::String(file), data, size);
    auto manager = TPSongManager::create(fnd::String(folder().string()));
    // The launcher hands out a null service, so no analysis service is started for the description
    // request below.
    manager->setServiceLauncher([] { return std::shared_ptr<tp::SongAnalysisService>(); });
    std::vector<fnd::String> paths;
    if (const auto read = fnd::plist::readFile(fnd::String(file)).asDictionary()) {
        if (auto descriptions = read->objectForKey(fnd::Value("descriptions")).asDictionary())
            for (const auto& [key, value] : *descriptions)
                if (key.isString() && paths.size() < 16
                    && manager->cachedBeatsForSongAtPath(key.asString()))
                    paths.push_back(key.asString());
    }
    for (const auto& path : paths)
        check(tp::isSoundBeatArray(fnd::Value(manager->cachedBeatsForSongAtPath(path))));
    if (!paths.empty())
        (void)manager->descriptionForSongsAtPaths(paths, nullptr, nullptr);
    // Counted before the beats are stored, so the stored song is not part of the number. With 3
    // songs counted, a reread that finds 4 aborts; with none counted, any number passes.
    const size_t count = manager->cachedSongCount();
    manager->storeBeats(fnd::Array::create({ fnd::Value(0.5) }), "/fuzz/stored.mp3");
    auto reread = TPSongManager::create(fnd::String(folder().string()));
    check(reread->cachedSongCount() <= count || count == 0);
}

void geometryTexts(const uint8_t* data, size_t size)
{
    // Built with an explicit length, so a zero byte stays inside the text instead of ending it. A
    // text that does not parse is a valid result; only accepted ones are checked.
    const fnd::Value text(std::string(reinterpret_cast<const char*>(data), size));
    if (auto parsed = tp::parseSizeText(text))
        check(std::isfinite(parsed->width) && parsed->width >= 0
            && parsed->width <= tp::kLargestPixelSize);
    if (auto rect = tp::parseRegionText(text))
        check(std::isfinite(rect->origin.x) && rect->size.width >= 0 && rect->size.height >= 0);
}

void serviceReply(const uint8_t* data, size_t size)
{
    const fnd::Value reply = fnd::plist::read(data, size);
    if (tp::isSoundBeatArray(reply)) {
        // Starts below zero so that a first beat at 0 passes. The sign is ignored and the
        // magnitudes must rise strictly: 0.5, -1.0, 1.5 passes, while 0.5, -0.5 aborts.
        double previous = -1;
        for (const fnd::Value& beat : *reply.asArray()) {
            check(std::isfinite(beat.doubleValue()) && std::fabs(beat.doubleValue()) > previous);
            previous = std::fabs(beat.doubleValue());
        }
    }
    if (tp::isSoundSongDescription(reply))
        check(std::isfinite(reply.asDictionary()->objectForKey(fnd::Value("delay")).doubleValue()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Read once, on the first input. An unset or empty variable gives -1, which means the mode
    // comes from the input; "5" gives mode 1, and a text that is no number gives mode 0.
    static const int fixedMode = [] {
        const char* mode = std::getenv("MEDIA_CACHE_FUZZ_MODE");
        return mode && *mode ? std::atoi(mode) % 4 : -1;
    }();
    int mode = fixedMode;
    if (mode < 0) {
        // Without a fixed mode an empty input has no mode byte to read. With one, the empty input
        // is passed on to the mode.
        if (size == 0)
            return 0;
        // A first byte of 6 picks mode 2; the mode then sees only the bytes after it.
        mode = data[0] % 4;
        ++data;
        --size;
    }
    switch (mode) {
    case 0:
        assetCache(data, size);
        break;
    case 1:
        songCache(data, size);
        break;
    case 2:
        geometryTexts(data, size);
        break;
    default:
        serviceReply(data, size);
        break;
    }
    return 0;
}
