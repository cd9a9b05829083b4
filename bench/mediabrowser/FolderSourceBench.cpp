// The folder source's kMDItem values (dates, pixel size, GPS position) for
// 1,000 small JPEGs with GPS tags, read as the media browser reads them
// (a new media object per file, querySpotlightProperties), beside one run of
// `exiv2 -g Exif.GPSInfo` over the same files. The files are made once per
// run: ImageMagick writes one 640 × 480 JPEG, exiftool tags it, and it is
// copied 1,000 times. The figure is BM_Interleaved's: nine rounds, each
// timing both once (the order alternating from round to round, so that a
// machine's drift falls on both), reported as the two medians and the median
// of the rounds' ratios (ours ÷ exiv2).

#include "mediabrowser/MediaKeys.hpp"
#include "mediabrowser/MediaObject.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 1000;

const std::vector<std::string>& benchFiles()
{
    static const std::vector<std::string> files = [] {
        static const fs::path folder = fs::temp_directory_path() / ("folder-source-bench-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        });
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

// Seconds to read the properties of every file; -1 when a file's GPS position was not read.
double folderSourceSeconds(const std::vector<std::string>& files)
{
    const auto start = std::chrono::steady_clock::now();
    size_t located = 0;
    for (const auto& path : files) {
        auto object = wd::MediaObject::create(wd::WDMediaTypeImage, fnd::String(fs::path(path).filename().string()));
        object->setPath(fnd::String(path));
        object->querySpotlightProperties();
        located += object->attributeForKey(wd::kMDItemLatitude).isNumber();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return located == files.size() ? seconds : -1;
}

// Seconds of one exiv2 run over the files; -1 when it failed.
double exiv2Seconds(const std::vector<std::string>& files)
{
    const std::string command = "exiv2 -g Exif.GPSInfo '" + fs::path(files.front()).parent_path().string() + "'/*.jpg > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    const bool ran = std::system(command.c_str()) == 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ran ? seconds : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_FolderSourceProperties(benchmark::State& state)
{
    const auto& files = benchFiles();
    for (auto _ : state) {
        if (folderSourceSeconds(files) < 0)
            state.SkipWithError("a file's GPS position was not read");
    }
}

void BM_Exiv2GPSInfo(benchmark::State& state)
{
    const auto& files = benchFiles();
    for (auto _ : state) {
        if (exiv2Seconds(files) < 0)
            state.SkipWithError("exiv2 failed");
    }
}

void BM_Interleaved(benchmark::State& state)
{
    constexpr int kRounds = 9;
    const auto& files = benchFiles();
    for (auto _ : state) {
        std::vector<double> ours, exiv2, ratios;
        for (int round = 0; round < kRounds; ++round) {
            double a = 0, b = 0;
            if (round % 2 == 0) {
                a = folderSourceSeconds(files);
                b = exiv2Seconds(files);
            } else {
                b = exiv2Seconds(files);
                a = folderSourceSeconds(files);
            }
            if (a < 0 || b <= 0) {
                state.SkipWithError("a run failed");
                return;
            }
            ours.push_back(a);
            exiv2.push_back(b);
            ratios.push_back(a / b);
        }
        state.counters["ours_ms"] = median(ours) * 1e3;
        state.counters["exiv2_ms"] = median(exiv2) * 1e3;
        state.counters["ratio"] = median(ratios);
        std::printf("folder source %.1f ms, exiv2 %.1f ms (medians of %d interleaved rounds); ratio %.2f\n",
            median(ours) * 1e3, median(exiv2) * 1e3, kRounds, median(ratios));
    }
}

BENCHMARK(BM_FolderSourceProperties)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Exiv2GPSInfo)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Interleaved)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
