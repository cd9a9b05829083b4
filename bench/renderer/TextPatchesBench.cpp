// Images per second of the text patches beside pango-view rendering the same
// text, font and width to PNG, in one run: the glyph-range renderer on a
// 200-word paragraph at 48 points wrapped at 1280 pixels, and the text
// renderer's capture of the same words broken into lines (it lays out
// without wrapping). pango-view's figure is its time per PNG less its
// start-up, timed with an empty text. Fonts are the tests' (hermetic), for
// both sides. Run with --benchmark_repetitions and compare the medians.

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/effects/text/TRQCAttributedGlyphRangeRenderer.hpp"
#include "TavoloRenderer/Source/effects/text/TRQCTextRenderer.hpp"
#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/TextAttributes.hpp"
#include "fnd/Log.hpp"
#include "platform/appkit/testing/TestFontConfig.hpp"
#include "qc/Context.hpp"
#include "qc/Image.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

[[maybe_unused]] const std::string& kBenchFontConfig = appkit::testing::testFontConfig();

constexpr int kWords = 200, kWordsPerLine = 12;
constexpr double kPoints = 48, kWidth = 1280;

// The paragraph; with `lines`, a line break after every twelfth word.
std::string words(bool lines)
{
    const char* pool[] = { "layout", "of", "glyphs", "across", "the", "slides", "and", "titles", "waves", "kerning",
        "photo", "album" };
    std::string text;
    for (int w = 0; w < kWords; ++w) {
        text += pool[(w * 7) % 12];
        if (w + 1 < kWords)
            text += lines && (w + 1) % kWordsPerLine == 0 ? "\n" : " ";
    }
    return text;
}

fnd::Ref<qc::Structure> structure(const std::string& text)
{
    auto attributes = fnd::Dictionary::create(
        { { fnd::Value(fnd::String(appkit::NSFontAttributeName)), fnd::Value(appkit::Font::fontWithName("Liberation Sans", kPoints)) },
            { fnd::Value(fnd::String(appkit::NSForegroundColorAttributeName)), fnd::Value(appkit::Color::blackColor()) } });
    return TRUtilities::attributedTextWithAttributedString(*fnd::AttributedString::create(fnd::String(text), attributes));
}

void glyphRangeRenderer(benchmark::State& state)
{
    auto context = qc::Context::create();
    auto patch = TRQCAttributedGlyphRangeRenderer::createWithIdentifier();
    patch->setup(*context);
    patch->portForKey("inputAttributedText")->setStructureValue(structure(words(false)));
    patch->portForKey("inputContainerWidth")->setDoubleValue(kWidth);
    patch->portForKey("inputLength")->setIndexValue(100000);
    for (auto _ : state) {
        patch->execute(*context, 0, {});
        if (!patch->portForKey("outputImage")->imageValue())
            state.SkipWithError("no image");
    }
    state.SetItemsProcessed(state.iterations());
    patch->cleanup(*context);
}

void textRendererCapture(benchmark::State& state)
{
    auto context = qc::Context::create();
    auto patch = TRQCTextRenderer::createWithIdentifier();
    patch->setup(*context);
    const std::string text = words(true);
    // The box of the text's own size: the fonts stay at 48 points.
    patch->portForKey("inputAttributedText")->setStructureValue(structure(text));
    patch->portForKey("pixelWidth")->setIndexValue(4000);
    patch->portForKey("pixelHeight")->setIndexValue(4000);
    patch->execute(*context, 0, {});
    auto special = patch->portForKey("outputSpecial")->structureValue();
    patch->portForKey("pixelWidth")->setIndexValue(uint32_t(special->memberForKey("width").integerValue()));
    patch->portForKey("pixelHeight")->setIndexValue(uint32_t(special->memberForKey("height").integerValue()));
    for (auto _ : state) {
        // A new object of the same text: taken again and captured.
        patch->portForKey("inputAttributedText")->setStructureValue(structure(text));
        patch->execute(*context, 0, {});
        if (!patch->portForKey("outputImage")->imageValue())
            state.SkipWithError("no image");
    }
    state.SetItemsProcessed(state.iterations());
    patch->cleanup(*context);
}

// Seconds of one pango-view run rendering `file` to PNG.
double pangoView(const std::string& file, bool wrap)
{
    const std::string output = file + ".png";
    std::vector<std::string> args = { "pango-view", "-q", "--pixels", "--font=Liberation Sans 48", "-o", output };
    if (wrap)
        args.insert(args.end(), { "--width=1280", "--wrap=word" });
    args.push_back(file);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "pango-view", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

std::string writeText(const char* name, const std::string& text)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-" + std::to_string(::getpid());
    std::ofstream(path) << text;
    return path;
}

// pango-view's time per image less its start-up (the same command on an empty text).
void pangoViewPeer(benchmark::State& state, bool wrap)
{
    const std::string file = writeText(wrap ? "bench-paragraph" : "bench-lines", words(!wrap));
    const std::string empty = writeText("bench-empty", "");
    for (auto _ : state) {
        const double full = pangoView(file, wrap), startup = pangoView(empty, wrap);
        if (full < 0 || startup < 0) {
            state.SkipWithError("pango-view did not run (scripts/packages-bench.txt: pango1.0-tools)");
            break;
        }
        state.SetIterationTime(std::max(full - startup, 1e-6));
    }
    state.SetItemsProcessed(state.iterations());
    for (const auto& path : { file, empty, file + ".png", empty + ".png" })
        std::remove(path.c_str());
}

const bool kQuiet = [] {
    fnd::setLogSinkForTesting([](std::string_view) { });
    return true;
}();

} // namespace

BENCHMARK(glyphRangeRenderer)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pangoViewPeer, wrapped, true)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(textRendererCapture)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pangoViewPeer, lines, false)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
