// The allocated-size walk beside `du -s -B1` on one generated tree of 100,000
// files (100 folders of 1,000 files of 1 to 9,000 bytes), made once per run
// in the temporary folder and removed at exit; both rows read a warm inode
// cache after the first iteration. The du row includes starting the
// process, as a user runs it. Then rectangle-group layouts (arrangeRects,
// expandAround) on 100 and 1,000 squares of random sizes, the group rebuilt
// outside the timed part of each iteration.

#include "helvick/files/NSFileManagerSearch.hpp"
#include "helvick/geometry/RectGroup.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr int kFilesBenchFolders = 100;
constexpr int kFilesBenchFilesPerFolder = 1000;

// The tree's path, kept for the whole process (the exit handler reads it).
const std::string& filesBenchTree()
{
    static const std::string& root = *new std::string([] {
        std::string pattern = (std::filesystem::temp_directory_path() / "helvick-files-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::mt19937 random(105);
        std::uniform_int_distribution<int> size(1, 9000);
        const std::string filler(9000, 'f');
        for (int d = 0; d < kFilesBenchFolders; ++d) {
            const std::string folder = pattern + "/d" + std::to_string(d);
            std::filesystem::create_directory(folder);
            for (int f = 0; f < kFilesBenchFilesPerFolder; ++f)
                std::ofstream(folder + "/f" + std::to_string(f), std::ios::binary).write(filler.data(), size(random));
        }
        return pattern;
    }());
    static const bool removedAtExit = [] { return std::atexit([] { std::filesystem::remove_all(filesBenchTree()); }) == 0; }();
    (void)removedAtExit;
    return root;
}

void BM_TotalContentSize(benchmark::State& state)
{
    const fnd::String tree(filesBenchTree());
    uint64_t bytes = 0;
    for (auto _ : state) {
        bytes = NSFileManagerSearch::totalContentSizeForDirectoryAtPath(tree);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * kFilesBenchFolders * kFilesBenchFilesPerFolder);
}
BENCHMARK(BM_TotalContentSize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DuPeer(benchmark::State& state)
{
    const std::string command = "du -s -B1 '" + filesBenchTree() + "'";
    unsigned long long bytes = 0;
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe || std::fscanf(pipe, "%llu", &bytes) != 1)
            state.SkipWithError("du failed");
        if (pipe)
            ::pclose(pipe);
    }
    state.counters["bytes"] = double(bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * kFilesBenchFolders * kFilesBenchFilesPerFolder);
}
BENCHMARK(BM_DuPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

fnd::Ref<RectGroup> filesBenchGroup(int count)
{
    auto group = RectGroup::create();
    std::mt19937 random(116);
    std::uniform_real_distribution<double> side(5, 60), place(-500, 500);
    for (int i = 0; i < count; ++i) {
        const double s = side(random);
        group->addRect({ { place(random), place(random) }, { s, s } }, nullptr);
    }
    return group;
}

void BM_ArrangeRects(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto group = filesBenchGroup(int(state.range(0)));
        state.ResumeTiming();
        group->arrangeRects(2);
        benchmark::DoNotOptimize(group->finalBounds());
    }
}
BENCHMARK(BM_ArrangeRects)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ExpandAround(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto group = filesBenchGroup(int(state.range(0)));
        state.ResumeTiming();
        group->expandAround(0, 2);
        benchmark::DoNotOptimize(group->finalBounds());
    }
}
BENCHMARK(BM_ExpandAround)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
