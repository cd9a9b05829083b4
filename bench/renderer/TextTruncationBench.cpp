// Truncation of titles that do not fit their box, pass by pass (one composed
// sequence more cut per pass until the box shows the whole text), beside one
// layout of the same text in the same box, in one run: the figure is the
// ratio of the two medians (how many layouts a truncation costs). Titles of
// 80, 300 and 2,000 characters at 20 points in a box of one, two and three
// lines, cut from the end and from the centre; and 100,000 characters in a
// three-line box. Fonts are the tests' (hermetic). Run with
// --benchmark_repetitions and compare the medians.

#include "TavoloRenderer/Source/effects/text/TRTextLayout.hpp"
#include "appkit/Font.hpp"
#include "appkit/TextAttributes.hpp"
#include "fnd/AttributedString.hpp"
#include "platform/appkit/testing/TestFontConfig.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

[[maybe_unused]] const std::string& kBenchFontConfig = appkit::testing::testFontConfig();

fnd::Ref<fnd::AttributedString> benchTitle(size_t length)
{
    const char* words[] = { "Summer", "holidays", "by", "the", "sea,", "with", "friends", "and", "family", "in",
        "Brittany" };
    std::string text;
    for (size_t i = 0; text.size() < length; ++i)
        text += std::string(words[i % 11]) + " ";
    text.resize(length);
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(fnd::Value(appkit::Font::fontWithName("Liberation Sans", 20)),
        fnd::Value(appkit::NSFontAttributeName));
    return fnd::AttributedString::create(fnd::String(text), attributes);
}

// Arguments: characters, lines in the box, from the centre (0 or 1).
void BM_Truncation(benchmark::State& state)
{
    const auto title = benchTitle(size_t(state.range(0)));
    const double height = 23.5 * double(state.range(1));
    TRTextLayout layout;
    layout.setContainerSize({ 300, height });
    for (auto _ : state) {
        layout.storage().setAttributedString(*title);
        benchmark::DoNotOptimize(layout.truncateTextToFitContainer(state.range(2) != 0, false));
    }
}

// The peer: one layout of the same title in the same box.
void BM_OneLayout(benchmark::State& state)
{
    const auto title = benchTitle(size_t(state.range(0)));
    TRTextLayout layout;
    layout.setContainerSize({ 300, 23.5 * double(state.range(1)) });
    for (auto _ : state) {
        layout.storage().setAttributedString(*title);
        benchmark::DoNotOptimize(layout.layoutManager().usedRectForTextContainer(layout.container()));
    }
}

void benchCases(benchmark::internal::Benchmark* b)
{
    for (const long length : { 80L, 300L, 2000L })
        for (const long lines : { 1L, 2L, 3L })
            for (const long centre : { 0L, 1L })
                b->Args({ length, lines, centre });
    b->Args({ 100000, 3, 0 })->Args({ 100000, 3, 1 });
}

} // namespace

BENCHMARK(BM_Truncation)->Apply(benchCases)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneLayout)->Apply(benchCases)->Unit(benchmark::kMicrosecond);
