// The asset manager's facts of photos (resolution, creation date, latitude,
// keywords) asked cold through TPAssetManager, beside `exiv2 -pa` on the same
// files in the same run (one exiv2 process for all files), then the same
// questions warm; and a save and a load of a 10,000-entry asset cache.
// The photos (ASSET_BENCH_PHOTOS, default 500, 4000 × 3000 JPEGs with EXIF
// dates with offsets and GPS) are written by imageio at bench time. Run it
// under `taskset -c 0` for one core. Wall-clock time.
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The path is allocated once and never freed, because the exit handler calls this function again
// and must still find it. The process id in the name keeps runs going on at the same time in
// separate folders. Everything the benchmarks write goes below this folder, so the one removal at
// exit covers photos and caches alike.
const fs::path& root()
{
    static const fs::path& made = *new fs::path([] {
        auto path = fs::temp_directory_path() / ("asset-bench-" + std::to_string(::getpid()));
        fs::create_directories(path / "photos");
        return path;
    }());
    // Initialised once, so the handler is registered a single time however often the folder is
    // asked for.
    static const bool cleaned = (std::atexit([] { fs::remove_all(root()); }), true);
    (void)cleaned;
    return made;
}

// Unset, non-numeric, zero and negative values all give 500, since atoi returns 0 for text without
// a leading number. The result is therefore at least 1, which the warm query relies on when it
// takes an index modulo the number of photos.
int photoCount()
{
    const char* env = std::getenv("ASSET_BENCH_PHOTOS");
    return env && std::atoi(env) > 0 ? std::atoi(env) : 500;
}

// Writes one JPEG whose metadata depends on the index while the picture stays the same. Returns
// false when the destination can't be made or finalize fails.
bool writePhoto(const fs::path& path, int index)
{
    constexpr int kWidth = 4000;
    constexpr int kHeight = 3000;
    // One uniform grey picture, built on the first call and shared by all photos, so the
    // 48,000,000-byte buffer (4000 × 3000 × 4) is filled once.
    static const fnd::Ref<cg::Image> image = [] {
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, 0x80);
        auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
        return cg::Image::create(kWidth, kHeight, 8, 32, size_t(kWidth) * 4,
            cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), pixfmt::kAlphaNoneSkipLast,
            provider, nullptr, false, cg::kCGRenderingIntentDefault);
    }();
    auto destination = iio::ImageDestination::createWithURL(path.string(), iio::kUTTypeJPEG, 1);
    if (!destination)
        return false;
    char date[32];
    // The day stays within 1 to 28, so it is valid in February too. Index 13 gives 2023:02:14
    // 10:13:00, index 499 gives 2023:08:24 10:19:00. The text takes 19 characters and fits the
    // buffer.
    std::snprintf(
        date, sizeof date, "2023:%02d:%02d 10:%02d:00", 1 + index % 12, 1 + index % 28, index % 60);
    auto exif = fnd::Dictionary::create(
        { { fnd::Value(iio::kCGImagePropertyExifDateTimeOriginal), fnd::Value(date) },
            { fnd::Value("OffsetTimeOriginal"), fnd::Value("+01:00") },
            { fnd::Value(iio::kCGImagePropertyExifPixelXDimension), fnd::Value(kWidth) },
            { fnd::Value(iio::kCGImagePropertyExifPixelYDimension), fnd::Value(kHeight) } });
    // Latitude moves by a thousandth of a degree per photo, from 45.0 to 45.499 for the default
    // 500; longitude is the same for all.
    auto gps = fnd::Dictionary::create(
        { { fnd::Value(iio::kCGImagePropertyGPSLatitude), fnd::Value(45.0 + index * 1e-3) },
            { fnd::Value(iio::kCGImagePropertyGPSLatitudeRef), fnd::Value("N") },
            { fnd::Value(iio::kCGImagePropertyGPSLongitude), fnd::Value(7.5) },
            { fnd::Value(iio::kCGImagePropertyGPSLongitudeRef), fnd::Value("E") } });
    destination->setProperties(fnd::Value(fnd::Dictionary::create(
        { { fnd::Value(iio::kCGImagePropertyExifDictionary), fnd::Value(exif) },
            { fnd::Value(iio::kCGImagePropertyGPSDictionary), fnd::Value(gps) } })));
    destination->addImage(image);
    return destination->finalize();
}

// Writes the photos on the first call and returns the same list afterwards. Benchmarks that need
// them call this before their timed loop, which keeps the encoding out of the figures.
const std::vector<fnd::String>& photos()
{
    static const std::vector<fnd::String>& made = *new std::vector<fnd::String>([] {
        std::vector<fnd::String> paths;
        for (int i = 0; i < photoCount(); ++i) {
            const fs::path path = root() / "photos" / ("photo" + std::to_string(i) + ".jpg");
            // A missing photo would make the item counts wrong, so a failed write ends the
            // program.
            if (!writePhoto(path, i))
                std::abort();
            paths.emplace_back(path.string());
        }
        // The photos are plain files outside every media source's folders.
        ::setenv("XDG_PICTURES_DIR", (root() / "none").c_str(), 1);
        ::setenv("XDG_MUSIC_DIR", (root() / "none").c_str(), 1);
        ::setenv("XDG_VIDEOS_DIR", (root() / "none").c_str(), 1);
        return paths;
    }());
    return made;
}

// The cold run and the warm-up both ask through here, so they put the same four questions.
// DoNotOptimize keeps the compiler from dropping the unused answers.
void askFacts(TPAssetManager& manager, const fnd::String& photo)
{
    benchmark::DoNotOptimize(manager.resolutionForAssetAtPath(photo));
    benchmark::DoNotOptimize(manager.creationDateForAssetAtPath(photo));
    benchmark::DoNotOptimize(manager.latitudeForAssetAtPath(photo));
    benchmark::DoNotOptimize(manager.keywordsForAssetAtPath(photo));
}

// The counter gives each call a folder of its own (cache0, cache1, ...), so a manager created on
// it finds nothing saved by an earlier one.
std::string freshCacheFolder()
{
    static std::atomic<int> counter { 0 };
    const fs::path folder = root() / ("cache" + std::to_string(counter++));
    fs::create_directories(folder);
    return folder.string();
}

// Cold means a new manager on an empty cache folder in each iteration; nothing here drops the
// system's file cache. Creating and releasing the manager happen with the clock paused, so only
// the questions count.
void BM_AssetManagerCold(benchmark::State& state)
{
    const auto& paths = photos();
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = TPAssetManager::create(fnd::String(freshCacheFolder()));
        state.ResumeTiming();
        for (const auto& photo : paths)
            askFacts(*manager, photo);
        state.PauseTiming();
        manager->release();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(paths.size()));
}
BENCHMARK(BM_AssetManagerCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Exiv2PrintAll(benchmark::State& state)
{
    const auto& paths = photos();
    // The shell expands the pattern, so a single exiv2 process gets all the photos. The time
    // includes starting the shell and that process.
    const std::string command
        = "exiv2 -pa " + (root() / "photos").string() + "/*.jpg > /dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("exiv2 failed or is not installed (make bench installs it)");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(paths.size()));
}
// The work happens in a child process, which this process's CPU time would not show, so real time
// is needed.
BENCHMARK(BM_Exiv2PrintAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AssetManagerWarmQuery(benchmark::State& state)
{
    const auto& paths = photos();
    auto manager = TPAssetManager::create(fnd::String(freshCacheFolder()));
    // This untimed pass asks about each photo once, so the loop below only repeats questions
    // already answered.
    for (const auto& photo : paths)
        askFacts(*manager, photo);
    size_t i = 0;
    for (auto _ : state) {
        const fnd::String& photo = paths[i++ % paths.size()];
        benchmark::DoNotOptimize(manager->resolutionForAssetAtPath(photo));
    }
    state.SetItemsProcessed(state.iterations());
    manager->release();
}
BENCHMARK(BM_AssetManagerWarmQuery)->UseRealTime();

// Fills a manager with made-up facts under paths for which no files are written. Only the path and
// the two dates differ between entries. The caller releases the manager.
std::shared_ptr<TPAssetManager> managerWithEntries(const std::string& folder, int count)
{
    auto manager = TPAssetManager::create(fnd::String(folder));
    for (int i = 0; i < count; ++i) {
        auto facts = fnd::Dictionary::create({ { fnd::Value("Media Type"), fnd::Value(2) },
            { fnd::Value("Resolution"), fnd::Value("{4000, 3000}") },
            { fnd::Value("Latitude"), fnd::Value(45.0) },
            { fnd::Value("Creation Date"), fnd::Value(fnd::Date(7e8 + i)) },
            { fnd::Value("Last Modification Date"), fnd::Value(fnd::Date(7e8 + i)) } });
        manager->cacheAttributes(*facts, fnd::String("/photos/" + std::to_string(i) + ".jpg"));
    }
    return manager;
}

// The entries are added once, before timing, and each iteration writes the same set again to the
// same folder.
void BM_AssetCacheSave10k(benchmark::State& state)
{
    auto manager = managerWithEntries(freshCacheFolder(), 10000);
    for (auto _ : state)
        benchmark::DoNotOptimize(manager->writeCacheNow());
    manager->release();
}
BENCHMARK(BM_AssetCacheSave10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AssetCacheLoad10k(benchmark::State& state)
{
    const std::string folder = freshCacheFolder();
    auto writer = managerWithEntries(folder, 10000);
    // The cache must be written before the loop, as each iteration's new manager reads this
    // folder.
    writer->writeCacheNow();
    writer->release();
    for (auto _ : state) {
        auto manager = TPAssetManager::create(fnd::String(folder));
        // Asking for the count inside the timed part includes the loading even if it is put off
        // until first use.
        benchmark::DoNotOptimize(manager->cachedAssetCount());
        state.PauseTiming();
        manager->release();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AssetCacheLoad10k)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
