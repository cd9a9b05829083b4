// The folder source's kMDItem values (dates, pixel size, GPS position) for
// 1,000 small JPEGs with GPS tags, read as the media browser reads them
// (a new media object per file, querySpotlightProperties), beside one run of
// `exiv2 -g Exif.GPSInfo` over the same files. The files are made once per
// run: ImageMagick writes one 640 × 480 JPEG, exiftool tags it, and it is
// copied 1,000 times. At the end the ratio (ours ÷ exiv2) is printed.

#include "mediabrowser/MediaKeys.hpp"
#include "mediabrowser/MediaObject.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 1000;

const std::vector<std::string>& benchFiles()
{
    static const std::vector<std::string> files = [] {
        const char* tmp = std::getenv("TMPDIR");
        const fs::path folder = fs::path(tmp ? tmp : "/tmp") / "folder-source-bench";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path first = folder / "photo-0000.jpg";
        const std::string make = "convert -size 640x480 gradient:navy-orange -quality 85 '" + first.string() + "' && "
            + "exiftool -q -overwrite_original -GPSLatitude=47.3769 -GPSLatitudeRef=N -GPSLongitude=8.5417 "
            + "-GPSLongitudeRef=E -GPSAltitude=408 -GPSAltitudeRef=0 '" + first.string() + "'";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "could not make the JPEG with ImageMagick and exiftool\n");
            std::exit(1);
        }
        std::vector<std::string> out { first.string() };
        for (int i = 1; i < kFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "photo-%04d.jpg", i);
            fs::copy_file(first, folder / name);
            out.push_back((folder / name).string());
        }
        return out;
    }();
    return files;
}

double gOurs = 0, gExiv2 = 0;

void BM_FolderSourceProperties(benchmark::State& state)
{
    const auto& files = benchFiles();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        size_t located = 0;
        for (const auto& path : files) {
            auto object = wd::MediaObject::create(wd::WDMediaTypeImage, fnd::String(fs::path(path).filename().string()));
            object->setPath(fnd::String(path));
            object->querySpotlightProperties();
            located += object->attributeForKey(wd::kMDItemLatitude).hasValue();
        }
        gOurs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (located != files.size())
            state.SkipWithError("a file's GPS position was not read");
        benchmark::DoNotOptimize(located);
    }
}

void BM_Exiv2GPSInfo(benchmark::State& state)
{
    const auto& files = benchFiles();
    const std::string command = "exiv2 -g Exif.GPSInfo '" + fs::path(files.front()).parent_path().string() + "'/*.jpg > /dev/null";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("exiv2 failed");
        gExiv2 = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
}

BENCHMARK(BM_FolderSourceProperties)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Exiv2GPSInfo)->Unit(benchmark::kMillisecond)->Iterations(5);

struct Ratio {
    ~Ratio()
    {
        if (gOurs > 0 && gExiv2 > 0)
            std::printf("folder source ÷ exiv2 (last run of each): %.2f\n", gOurs / gExiv2);
    }
} gRatio;

} // namespace
