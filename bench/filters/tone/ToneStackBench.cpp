// A typical tone stack of the engine's filters on a 24-megapixel (6000 ×
// 4000) RGBA16 source in sRGB, rendered to ARGB8 through the Core Image
// stand-in: colour matrix with recovery, levels, curves, brightness/contrast,
// vibrance, definition at radius 30, vignette, shadow/highlight at radius
// 200; the whole stack and each filter alone, on one thread and on all
// cores. Each case is timed after one untimed render of it: the steady
// state of a host rendering a photo again as its settings change (render
// buffers pooled, code and tables warm). Figures in megapixels per second
// print at the end.
//
// For scripts/bench-peers (bench/peers/PeerCase.hpp, cases
// "peers/stack_photo/ours/<threads>"): the same stack on the benchmarks'
// photo (bench/peers/BenchPhoto.hpp, 24 MP JPEG) read by the image I/O
// library, rendered to RGBA 8-bit and written as a JPEG at quality 0.9 in
// tmpfs: the road darktable-cli takes, its peer (run by the script).

#include "BenchPhoto.hpp"
#include "PeerCase.hpp"
#include "ci/Context.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "ci/RenderSettings.hpp"
#include "ci/Vector.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Data.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kStackW = 6000, kStackH = 4000;

// Built on the first call and shared by all the cases, which keeps the 192 MB fill out of the
// timed renders: stackRun's untimed render comes first.
fnd::Ref<ci::Image> stackSource()
{
    static const fnd::Ref<ci::Image> image = [] {
        std::vector<uint8_t> bytes(kStackW * kStackH * 8);
        auto* p = reinterpret_cast<uint16_t*>(bytes.data());
        uint32_t seed = 12345;
        for (size_t y = 0; y < kStackH; ++y)
            for (size_t x = 0; x < kStackW; ++x) {
                seed = seed * 1664525u + 1013904223u;
                uint16_t* q = p + (y * kStackW + x) * 4;
                // Red is a ramp across the width and green one down the height, ending at 65524
                // and 65518 because the last index is one short of the size. Blue is noise from
                // the upper half of the seed, whose low bits repeat sooner.
                q[0] = uint16_t(x * 65535 / kStackW);
                q[1] = uint16_t(y * 65535 / kStackH);
                q[2] = uint16_t(seed >> 16);
                q[3] = 65535;
            }
        return ci::Image::imageWithBitmapData(fnd::Data::create(std::move(bytes)), kStackW * 8,
            { double(kStackW), double(kStackH) }, ci::kCIFormatRGBA16, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
    }();
    return image;
}

// A table of 1280 floats, 256 to each unit of x, from 0 to just under 5. Below 1 it lifts the
// middle, 0.5 becoming 0.525, while 0 and 1 stay put, so it meets the straight line above 1
// without a jump.
fnd::Value stackCurve()
{
    std::vector<float> v(1280);
    for (size_t i = 0; i < v.size(); ++i) {
        const float x = float(i) / 256;
        v[i] = x < 1 ? x + 0.1f * x * (1 - x) : x;
    }
    return fnd::Value(fnd::Data::create(v.data(), v.size() * sizeof(float)));
}

using Step = std::function<fnd::Ref<ci::Image>(const fnd::Ref<ci::Image>&)>;

// Builds one filter on the given image and returns its output without rendering it. An unknown
// name gives null, which the callers pass on until stackRender reports failure.
fnd::Ref<ci::Image> stackApply(const char* name, const fnd::Ref<ci::Image>& image,
    std::initializer_list<std::pair<const char*, fnd::Value>> inputs)
{
    auto f = ci::filterWithName(name);
    if (!f)
        return nullptr;
    // The defaults must precede the listed inputs, which then replace only what a step names.
    f->setDefaults();
    f->setValue(fnd::Value(image), "inputImage");
    for (const auto& [key, value] : inputs)
        f->setValue(value, key);
    return f->outputImage();
}

// Fixed at the synthetic source's size. The photo road runs the same steps, so its vignette gets
// this extent too, not one taken from the decoded photo.
const fnd::Value kStackExtent(fnd::BoxedValue::valueWithRect(fnd::makeRect(0, 0, double(kStackW), double(kStackH))));

// The order is the order of the stack: the whole-stack case and the photo road feed each step the
// output of the one before. The names also become benchmark names and table labels, so they have
// to differ from one another.
const std::vector<std::pair<std::string, Step>>& stackSteps()
{
    static const std::vector<std::pair<std::string, Step>> steps = {
        { "colour matrix + recovery",
            [](const fnd::Ref<ci::Image>& i) {
                // Only the red vector is set, with colour weights that sum to 1 (1.1 - 0.05 -
                // 0.05); the other inputs not named here stay at their defaults.
                return stackApply(kDGFilter_ColorMatrix, i,
                    { { "inputRVector", fnd::Value(ci::Vector::vectorWithXYZW(1.1, -0.05, -0.05, 0)) },
                        { "inputRecoveryEV", fnd::Value(0.5) }, { "inputRecoveryBreakpoint", fnd::Value(0.3) } });
            } },
        { "levels", [](const fnd::Ref<ci::Image>& i) { return stackApply(kDGFilter_Levels, i, { { "inputMidDstRGB", fnd::Value(0.55) } }); } },
        { "curves",
            [](const fnd::Ref<ci::Image>& i) {
                // The four tables are computed anew whenever the step is built, and stackRun
                // builds inside the timing, so that small cost is part of the figure.
                return stackApply(kDGFilter_Curves, i,
                    { { "inputRGBData", stackCurve() }, { "inputRedData", stackCurve() }, { "inputGreenData", stackCurve() },
                        { "inputBlueData", stackCurve() }, { "inputGrayChoice", fnd::Value(int64_t(0)) } });
            } },
        { "brightness/contrast",
            [](const fnd::Ref<ci::Image>& i) {
                return stackApply(kDGFilter_BrightnessContrast, i,
                    { { "inputBrightness", fnd::Value(0.2) }, { "inputContrast", fnd::Value(0.2) } });
            } },
        { "vibrance", [](const fnd::Ref<ci::Image>& i) { return stackApply(kDGFilter_Vibrance, i, { { "inputAmount", fnd::Value(0.3) } }); } },
        { "definition r30",
            [](const fnd::Ref<ci::Image>& i) {
                return stackApply(kDGFilter_Definition, i, { { "inputRadius", fnd::Value(30.0) }, { "inputIntensity", fnd::Value(0.5) } });
            } },
        { "vignette",
            [](const fnd::Ref<ci::Image>& i) {
                return stackApply(kDGFilter_Vignette, i,
                    { { "inputExtent", kStackExtent }, { "inputIntensity", fnd::Value(1.0) }, { "inputRadius", fnd::Value(1.0) } });
            } },
        { "shadow/highlight r200",
            [](const fnd::Ref<ci::Image>& i) {
                return stackApply(kDGFilter_ShadowHighlight, i,
                    { { "inputShadowAmount", fnd::Value(30.0) }, { "inputHighlightAmount", fnd::Value(20.0) },
                        { "inputRadius", fnd::Value(200.0) } });
            } },
    };
    return steps;
}

// Mean seconds per label. A label that runs again replaces its earlier figure, and the table comes
// out sorted by label, not in the order of the runs.
std::map<std::string, double> gStackSeconds;

// One buffer for all the renders, zeroed when first asked for. That happens in an untimed render,
// so its allocation and first touch stay out of the figures.
std::vector<uint8_t>& stackTarget()
{
    static std::vector<uint8_t> target(kStackW * kStackH * 4);
    return target;
}

// Renders the full 6000 × 4000 area with a new context each time. A null image, from a step that
// could not be built, returns false here instead of being dereferenced.
bool stackRender(const fnd::Ref<ci::Image>& image)
{
    std::vector<uint8_t>& target = stackTarget();
    static auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto context = ci::Context::create();
    return image
        && context->render(*image, target.data(), kStackW * 4, fnd::makeRect(0, 0, double(kStackW), double(kStackH)),
            ci::kCIFormatARGB8, srgb.get());
}

// Takes a function that builds the graph, not a finished image, so each timed pass constructs the
// filters again as well as rendering them, as a change of settings would require.
void stackRun(benchmark::State& state, const std::string& label, size_t threads, const std::function<fnd::Ref<ci::Image>()>& build)
{
    ci::setRenderThreadCount(threads);
    // The untimed render. It also catches a graph that cannot be built before any timing starts.
    if (!stackRender(build())) {
        state.SkipWithError("render failed");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!stackRender(build())) {
            state.SkipWithError("render failed");
            break;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ci::setRenderThreadCount(0);
    if (state.iterations() > 0) {
        // The mean over the iterations that ran; with a mean of 0.5 s the counter shows 24 / 0.5 =
        // 48 MP/s.
        gStackSeconds[label] = total / double(state.iterations());
        state.counters["MP/s"] = double(kStackW * kStackH) / 1e6 / gStackSeconds[label];
    }
}

void registerStackBenchmarks()
{
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1. With one
    // core both passes of the loop use one thread, and the second run of each label replaces the
    // first in the table.
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    for (size_t threads : { size_t(1), cores }) {
        std::string suffix(1, '/');
        suffix += std::to_string(threads);
        suffix += threads == 1 ? " thread" : " threads";
        // The baseline: reading the source and converting it to ARGB8 with no filter. The other
        // cases contain this cost as well. The lambda copies its captures because it runs after
        // this function has returned.
        benchmark::RegisterBenchmark(("source only" + suffix).c_str(), [=](benchmark::State& s) {
            stackRun(s, "source only" + suffix, threads, [] { return stackSource(); });
        })->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
        // Each filter starts from the plain source, not from the step before it. As each case
        // includes the baseline, the single times need not add up to that of the whole stack.
        for (const auto& [name, step] : stackSteps())
            benchmark::RegisterBenchmark((name + suffix).c_str(), [=](benchmark::State& s) {
                stackRun(s, name + suffix, threads, [step] { return step(stackSource()); });
            })->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("whole stack" + suffix).c_str(), [=](benchmark::State& s) {
            stackRun(s, "whole stack" + suffix, threads, [] {
                fnd::Ref<ci::Image> image = stackSource();
                // Once a step gives null the rest are skipped, and stackRun reports the case as
                // failed.
                for (const auto& [name, step] : stackSteps())
                    image = image ? step(image) : nullptr;
                return image;
            });
        })->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
}

// Decode, the whole stack, encode: one call of the photo road.
bool stackPhotoRoad(const std::string& outputPath)
{
    // A photo that cannot be opened or decoded ends the call with false, as do a failed step and a
    // failed render further down.
    auto source = iio::ImageSource::createWithURL(peers::benchPhoto());
    auto decoded = source ? source->createImageAtIndex(0) : nullptr;
    if (!decoded)
        return false;
    fnd::Ref<ci::Image> image = ci::Image::imageWithCGImage(decoded);
    for (const auto& [name, step] : stackSteps())
        image = image ? step(image) : nullptr;
    if (!image)
        return false;
    auto context = ci::Context::create();
    // createCGImage renders the lazy graph at this point; the steps above only described it. The
    // area is the benchmark photo's size, not the synthetic source's.
    auto rendered = context->createCGImage(*image, fnd::makeRect(0, 0, double(peers::kPhotoWidth), double(peers::kPhotoHeight)));
    if (!rendered)
        return false;
    auto destination = iio::ImageDestination::createWithURL(outputPath, iio::kUTTypeJPEG, 1);
    auto options = fnd::Dictionary::createMutable();
    options->setObject(fnd::Value(0.9), fnd::Value(fnd::String(iio::kCGImageDestinationLossyCompressionQuality)));
    destination->addImage(rendered, fnd::Value(options));
    // finalize completes the JPEG, so its result stands for the whole road.
    return destination->finalize();
}

const peers::Registration gStackPair { "stack_photo", "ours", 1, [] {
    // The process number in the name keeps runs going on at the same time from writing to one
    // file. The file goes beside the photo, and its path is worked out once.
    static const std::string output
        = (std::filesystem::path(peers::benchPhoto()).parent_path() / ("stack-photo-" + std::to_string(::getpid()) + ".jpg")).string();
    // The first function sets the thread count, the second tells whether there is a photo path at
    // all, and the third does one full road.
    return peers::Side { [](int n) { ci::setRenderThreadCount(size_t(n)); }, [] { return !peers::benchPhoto().empty(); },
        [] {
            // The result is kept before the file is removed. The removal takes an error code, so a
            // file that was never written neither throws nor changes the result.
            const bool ok = stackPhotoRoad(output);
            std::error_code ignored;
            std::filesystem::remove(output, ignored);
            return ok;
        } };
} };

// Lists only the cases that ran, since stackRun makes the entries; a run narrowed by a filter
// gives a shorter table.
void printStackTable()
{
    std::printf("\nTone stack, 24 MP RGBA16 sRGB -> ARGB8 sRGB, megapixels per second (seconds):\n");
    for (const auto& [label, seconds] : gStackSeconds)
        std::printf("  %-40s %8.1f MP/s  (%.3f s)\n", label.c_str(), double(kStackW * kStackH) / 1e6 / seconds, seconds);
}

} // namespace

// A main of its own is needed because the cases depend on the number of cores and are registered
// at run time. Initialize reads the benchmark flags first, registration must come before the run,
// and the table can print only once the run has filled it.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    registerStackBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printStackTable();
    return 0;
}
