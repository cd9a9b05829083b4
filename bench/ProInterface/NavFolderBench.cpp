// A folder of 10,000 files (names with numbers, one modification time each):
// the navigation data source lists it, sorts it newest first and makes each
// outline row's name, size and date text, beside `ls -l --sort=time` of the
// same folder (its own listing, stat, sort and formatting, read through a
// pipe), in one run. The figure is the ratio of the two medians
// (--benchmark_repetitions=9 --benchmark_report_aggregates_only=true).

#include "appkit/NavDataSource.hpp"
#include "appkit/NavNode.hpp"
#include "appkit/NavViews.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFiles = 10000;

const std::filesystem::path& benchFolder()
{
    static const std::filesystem::path folder = [] {
        const std::filesystem::path path = std::filesystem::temp_directory_path() / ("navpanel-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        for (int i = 0; i < kFiles; ++i) {
            const std::filesystem::path file = path / ("IMG_" + std::to_string(i * 7919 % kFiles) + ".jpg");
            std::ofstream(file) << std::string(size_t(i % 97), 'x');
            const struct timespec times[2] = { { std::time_t(1700000000 + i * 37 % 86400), 0 },
                { std::time_t(1700000000 + i * 37 % 86400), 0 } };
            ::utimensat(AT_FDCWD, file.c_str(), times, 0);
        }
        std::atexit([] { std::filesystem::remove_all(benchFolder()); });
        return path;
    }();
    return folder;
}

void BM_NavListSortAndRows(benchmark::State& state)
{
    const std::filesystem::path& folder = benchFolder();
    auto source = appkit::NavDataSource::create(nullptr);
    source->setSortProperty(fnd::String(appkit::kNavModificationDateProperty), false);
    auto dateCell = fnd::make<appkit::NavOutlineDateCell>();
    dateCell->initTextCell(fnd::String());
    size_t bytes = 0;
    for (auto _ : state) {
        source->setRootNode(appkit::NavNode::nodeWithPath(fnd::String(folder.string())));
        const appkit::NavNodeList& rows = source->childrenOfNode(nullptr);
        for (const auto& node : rows) {
            dateCell->setObjectValue(fnd::Value(node->modificationDate()));
            bytes += node->displayName().utf8().size() + std::to_string(node->size()).size() + dateCell->stringValue().utf8().size();
        }
        if (rows.size() != size_t(kFiles))
            state.SkipWithError("the folder did not list whole");
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

void BM_LsLongSortTime(benchmark::State& state)
{
    const std::string command = "LC_ALL=C ls -l --sort=time '" + benchFolder().string() + "'";
    size_t lines = 0;
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("ls did not start");
            break;
        }
        char buffer[1 << 16];
        size_t read = 0;
        lines = 0;
        while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            for (size_t i = 0; i < read; ++i)
                lines += buffer[i] == '\n';
        ::pclose(pipe);
    }
    if (lines != size_t(kFiles) + 1)
        state.SkipWithError("ls did not list the folder whole");
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

} // namespace

BENCHMARK(BM_NavListSortAndRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LsLongSortTime)->Unit(benchmark::kMillisecond);
