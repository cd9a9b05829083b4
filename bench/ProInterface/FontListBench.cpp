// Opening the font panel fills its family list and every family's faces. Our
// lists (the "All Fonts" collection's families and each family's faces, as
// the panel's lists hold them) beside `fc-list : family style` run as a
// program with the same font configuration, in one run. The program's
// figure includes its start; ours is the panel's fill inside a running host.
// Run with --benchmark_repetitions=N --benchmark_report_aggregates_only=true
// and compare the medians.

#include "appkit/FontCollections.hpp"
#include "platform/appkit/testing/TestFontConfig.hpp"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace {

[[maybe_unused]] const std::string& kBenchFontConfig = appkit::testing::testFontConfig();

void PanelFamilyAndFaceLists(benchmark::State& state)
{
    auto collections = appkit::FontCollections::createWithFile(fnd::String("/nonexistent/FontCollections.plist"));
    const fnd::String all(appkit::kAllFontsCollection);
    size_t faces = 0, families = 0;
    for (auto _ : state) {
        const std::vector<fnd::String> names = collections->familyNamesForCollection(all);
        faces = 0;
        for (const fnd::String& family : names)
            faces += collections->fontDescriptorsForFamily(family, all).size();
        families = names.size();
        benchmark::DoNotOptimize(faces);
    }
    state.counters["families"] = double(families);
    state.counters["faces"] = double(faces);
}
BENCHMARK(PanelFamilyAndFaceLists)->Unit(benchmark::kMillisecond);

void FcListFamilyStyle(benchmark::State& state)
{
    char program[] = "fc-list", pattern[] = ":", elements[] = "family", style[] = "style";
    char* arguments[] = { program, pattern, elements, style, nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t child = 0;
        if (posix_spawnp(&child, program, &actions, nullptr, arguments, environ) != 0) {
            state.SkipWithError("fc-list cannot be started (package fontconfig)");
            break;
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("fc-list failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(FcListFamilyStyle)->Unit(benchmark::kMillisecond);

} // namespace
