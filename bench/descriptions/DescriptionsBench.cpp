// The renderer's per-frame description work, each beside the bare cost of
// what it wraps, measured in the same run:
//  - a scalar path of four eased keyframes (nanoseconds per evaluation);
//  - a path with a function keyframe through the shared expression cache,
//    beside setting "time" and evaluating the same expression object
//    directly (the cache lookup, the lock and the keyframe timing are the
//    difference);
//  - a completed preset asked for again (cached), from a library folder
//    written into a temporary folder;
//  - one size script with a header and attributes in the shared context,
//    beside evaluating the same text in a bare JavaScript context
//    (microseconds).

#include "TavoloRenderer/Source/descriptions/TRFilterAndTransitionManager.hpp"
#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/expression/TRMathematicalExpression.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "fnd/PropertyList.hpp"

#include <JavaScriptCore/JavaScript.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Fixture shared by the two path benchmarks. It holds the plug beside the path taken from it, so
// both live as long as the run. The path starts without keyframes from the benchmark's side; each
// benchmark adds its own before the timed loop.
struct BenchShow {
    fnd::Ref<TCPlug> plug = fnd::make<TCPlug>();
    fnd::Ref<TCAnimationPath> path;
    BenchShow()
    {
        plug->setPhaseInDuration(1);
        plug->setMainDuration(8);
        plug->setPhaseOutDuration(1);
        path = plug->animationPathForKey("opacity", true);
    }
};

void BM_ScalarPathEased(benchmark::State& state)
{
    BenchShow show;
    const float values[] = { 0, 1, 0.25f, 1 };
    // Keyframes land at 0, 1/3, 2/3 and 1, so the path spans the whole sweep of t. The divisor
    // must stay a floating-point 3.0: integer division would put the first three all at 0.
    for (int k = 0; k < 4; ++k) {
        auto keyframe = show.path->createKeyframeWithScalar(values[k], k / 3.0);
        keyframe->setPreControl(-1);
        keyframe->setPostControl(-0.5);
    }
    double t = 0;
    float previous = 0, next = 0;
    for (auto _ : state) {
        // The first sweep steps 0.001, 0.002 and so on to about 1. Later ones start at 0.0005 and
        // so fall halfway between those times, ending near 1.0005 before they wrap. Neighbouring
        // iterations never ask for the same time, so a value remembered from the last call cannot
        // answer the next one.
        t = t >= 1 ? 0.0005 : t + 0.001;
        benchmark::DoNotOptimize(TRUtilities::valueForScalarAnimationPath(*show.path, t, 0, &previous, &next));
    }
}

void BM_FunctionKeyframePath(benchmark::State& state)
{
    BenchShow show;
    // Scalar keyframes at 0 and 1 close the path on both sides of the function keyframe, so the
    // sweep of t crosses the segments before and after it.
    show.path->createKeyframeWithScalar(0, 0)->setPostControl(-1);
    auto function = show.path->createKeyframeWithFunction(fnd::String("sin(time * 360) * param1 + 0.5"), 0.25, 0, 0.5);
    function->setPreControl(-1);
    show.path->createKeyframeWithScalar(1, 1)->setPreControl(-1);
    // Supplies param1, the one name in the expression besides time. The time itself is not put in
    // here; BM_ExpressionDirect, by contrast, sets it by hand.
    auto context = fnd::Dictionary::create({ { fnd::Value("param1"), fnd::Value(0.5) } });
    double t = 0;
    for (auto _ : state) {
        t = t >= 1 ? 0.0005 : t + 0.001;
        benchmark::DoNotOptimize(TRUtilities::valueForScalarAnimationPath(*show.path, t, 0, context.get()));
    }
}

void BM_ExpressionDirect(benchmark::State& state)
{
    // Must stay the same text, with the same param1, as in BM_FunctionKeyframePath; otherwise the
    // difference between the two rows no longer shows the cost of the path and cache around the
    // expression.
    fnd::String text("sin(time * 360) * param1 + 0.5");
    // Built once, ahead of the loop, so creating the expression is not part of the figure. The
    // name string below is kept outside for the same reason.
    auto expression = TRMathematicalExpression::createWithString(&text, nullptr);
    auto context = fnd::Dictionary::create({ { fnd::Value("param1"), fnd::Value(0.5) } });
    const fnd::String time("time");
    double t = 0;
    for (auto _ : state) {
        t = t >= 1 ? 0.0005 : t + 0.001;
        // Both the time and the dictionary are set again on each pass, although param1 does not
        // change, because setting variables belongs to the work being compared.
        expression->setValueForVariable(t, time);
        expression->setVariableValues(*context);
        benchmark::DoNotOptimize(expression->evaluate());
    }
}

void BM_CachedPresetLookup(benchmark::State& state)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal. Afterwards it holds the real folder name, which the clean-up at the
    // end relies on.
    char folderTemplate[] = "/tmp/descriptions-bench-XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::filesystem::path library = std::filesystem::path(folderTemplate) / "WendlowSlideshow";
    auto attribute = [](const char* type, fnd::Value value) {
        return fnd::Dictionary::create({ { fnd::Value("type"), fnd::Value(type) }, { fnd::Value("default"), value } });
    };
    // A small but complete filter: two attributes with defaults and one preset that overrides
    // nothing. The preset's key and the bundle folder's base name below match the IDs asked for
    // later, so rename them together.
    auto description = fnd::Dictionary::create({
        { fnd::Value("type"), fnd::Value(0) },
        { fnd::Value("filterName"), fnd::Value("CIColorMonochrome") },
        { fnd::Value("attributes"),
            fnd::Dictionary::create({ { fnd::Value("inputColor"), attribute("color", fnd::Value("1 0 0 1")) },
                { fnd::Value("inputIntensity"), attribute("number", fnd::Value(0.5)) } }) },
        { fnd::Value("presets"), fnd::Dictionary::create({ { fnd::Value("Default"), fnd::Dictionary::create() } }) },
    });
    auto resources = library / "Filters" / "Tint.tvlFilter" / "Contents" / "Resources";
    std::filesystem::create_directories(resources);
    fnd::plist::writeFile((resources / "FilterDescription.plist").string(), fnd::Value(description), fnd::plist::Format::XML, false);
    fnd::plist::writeFile((resources / "LocalizedDescription.plist").string(),
        fnd::Value(fnd::Dictionary::create({ { fnd::Value("_LOCALIZABLE_"), fnd::Dictionary::create() } })),
        fnd::plist::Format::XML, false);
    // Created after both property lists are on disk, so the library is complete whenever the
    // manager reads it.
    auto manager = TRFilterAndTransitionManager::createWithLibraryFolders({ fnd::String(library.string()) });
    const fnd::String filterID("Tint"), presetID("Default");
    // This first request does the loading and completing outside the clock, leaving only repeats
    // for the loop. It also shows that the library was usable; without the check, the loop could
    // time a failing lookup.
    if (!manager->attributesForFilterID(filterID, presetID)) {
        state.SkipWithError("the library did not load");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(manager->attributesForFilterID(filterID, presetID));
    std::filesystem::remove_all(folderTemplate);
}

// With scale 0.8 the script gets w = 1920 * 0.8 = 1536 and h = 1536 / 1.5 = 1024. That is under
// the layer height of 1080, so the clamping branch is not taken and the result is [1536, 1024].
const char* const kBenchHeader = "layerWidth=1920.000000; layerHeight=1080.000000; imageAspectRatio=1.500000;";
const char* const kBenchScript
    = "var w = layerWidth * scale; var h = w / imageAspectRatio; if (h > layerHeight) { h = layerHeight; w = h * imageAspectRatio; } [w, h]";

void BM_ScriptEvaluation(benchmark::State& state)
{
    // The script reads only scale. The string with a line break and the boolean are there so that
    // passing attributes of different kinds is part of the measured cost.
    auto attributes = fnd::Dictionary::create({ { fnd::Value("scale"), fnd::Value(0.8) },
        { fnd::Value("title"), fnd::Value("A summer\nday") }, { fnd::Value("framed"), fnd::Value(true) } });
    const fnd::String script(kBenchScript), header(kBenchHeader);
    for (auto _ : state)
        benchmark::DoNotOptimize(TRUtilities::executeScript(script, header, attributes.get()));
}

void BM_ScriptBareEngine(benchmark::State& state)
{
    // The header and attributes written out by hand. Assigning to this at the top level makes
    // global properties, which is how the script finds a bare scale. The title has no line break
    // here, since a raw one inside a quoted JavaScript string is a syntax error.
    std::string text = std::string(kBenchHeader) + " this.scale = 0.8; this.title = \"A summerday\"; this.framed = 1;  "
        + kBenchScript;
    // One context serves the whole run, so its creation is not timed. Evaluating the same text in
    // it again works because var may redeclare a global; let or const would fail on the second
    // pass.
    JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
    char buffer[256];
    for (auto _ : state) {
        JSStringRef source = JSStringCreateWithUTF8CString(text.c_str());
        JSValueRef value = JSEvaluateScript(context, source, nullptr, nullptr, 0, nullptr);
        // The array becomes the string "1536,1024", well within the buffer. Strings from a Create
        // or Copy call belong to the caller and are released on each pass, while the value itself
        // is left to the garbage collector.
        JSStringRef string = JSValueToStringCopy(context, value, nullptr);
        benchmark::DoNotOptimize(JSStringGetUTF8CString(string, buffer, sizeof buffer));
        JSStringRelease(string);
        JSStringRelease(source);
    }
    JSGlobalContextRelease(context);
}

} // namespace

BENCHMARK(BM_ScalarPathEased);
BENCHMARK(BM_FunctionKeyframePath);
BENCHMARK(BM_ExpressionDirect);
BENCHMARK(BM_CachedPresetLookup);
BENCHMARK(BM_ScriptEvaluation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptBareEngine)->Unit(benchmark::kMicrosecond);
