// Two rows beside the render road, each on one thread and on every core
// (argument: Core Image worker threads, 0 = all):
// - a typical full stack (crop, straighten, sharpen, noise reduction,
//   shadows and highlights, vignette, channel mixer) rendered at full size
//   through the render factory from the 24-MP JPEG: every cached image
//   purged (purgeCachedImages: a cold engine whose allocator stays warm, the
//   backing pool and stage buffers kept, as a peer's heap keeps its freed
//   memory), then
//   imageForRequest of the cropped frame as one page (as an export asks)
//   and all its pixels read, so each iteration decodes the JPEG and renders
//   the stack;
// - the histogram with auto levels of a 24-MP ARGB8 image over a bitmap
//   (its pixels copied out by the provider, the luminance matrix and the
//   four histograms, then the levels). vImage works on the calling thread,
//   so both of its figures are one thread's.
// Reported: milliseconds per iteration (the time column) and megapixels
// per second ("Mpx/s"), of the output frame for the stack and of the image
// for the histogram.

#include "PipelineBenchSupport.hpp"

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGFileKey.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGImageRenderRequest.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGHistogram.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"
#include "ostrite/pipeline/operations/DGUnavailableOperation.hpp"
#include "ostrite/pipeline/operations/geometry/DGCropOperation.hpp"

#include "ci/RenderSettings.hpp"
#include "corwick/files/XTFile.hpp"
#include "fnd/Data.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using pipelinebench::benchEngine;
using pipelinebench::benchJPEG;
using pipelinebench::kBenchHeight;
using pipelinebench::kBenchWidth;

// The crop keeps 5800 × 3800 of the 6000 × 4000 master.
constexpr DGRect_st kStackCrop = DGMakeRect(100, 100, 5800, 3800);

struct StackStep {
    const char* identifier;
    std::vector<std::pair<const char*, double>> values;
};

const StackStep kStackSteps[] = {
    { "KMStraightenCropOperation", { { "inputRotation", 2.5 } } },
    { "KMSharpenOperation", { { "inputIntensity", 0.5 }, { "inputRadius", 2.0 } } },
    { "KMNoiseReductionOperation", { { "inputRadius", 1.0 }, { "inputEdgeDetail", 0.5 } } },
    { "KMShadowHighlightOperation", { { "inputShadowAmount", 30 }, { "inputHighlightAmount", 20 } } },
    { "KMVignetteOperation", { { "inputIntensity", 0.6 }, { "inputRadius", 0.5 } } },
    { "KMChannelMixerOperation", {} },
};

// The description of the stack; null when an operation is missing (a
// placeholder would render without it).
fnd::Ref<DGMutableDescription> stackDescription()
{
    auto description = DGMutableDescription::create();
    fnd::Ref<DGOperation> crop = description->addOperationWithIdentifier("KMCropOperation");
    auto* cropOperation = dynamic_cast<DGCropOperation*>(crop.get());
    if (!cropOperation)
        return nullptr;
    cropOperation->setCropRect(kStackCrop);
    crop->setEnabled(true);
    for (const StackStep& step : kStackSteps) {
        fnd::Ref<DGOperation> operation = description->addOperationWithIdentifier(step.identifier);
        if (!operation || dynamic_cast<DGUnavailableOperation*>(operation.get()))
            return nullptr;
        for (const auto& [key, value] : step.values)
            operation->setValue(fnd::Value(value), key);
        operation->setEnabled(true);
    }
    return description;
}

// Renders the stack at full size and reads every pixel into `pixels`.
bool renderStack(std::vector<uint8_t>& pixels)
{
    static fnd::Ref<XTFile> file = XTFile::fileWithPath(fnd::String(benchJPEG()));
    static fnd::Ref<DGColorSpace> space = DGImageIORequest::colorSpaceForFile(file.get(), kDGFormatARGB8);
    fnd::Ref<DGMutableDescription> description = stackDescription();
    if (!description)
        return false;
    auto key = DGFileKey::createWithFile(file.get(), DGSize_st {}, kDGFormatARGB8, 0, 0, space.get());
    auto master = DGImageIORequest::createWithKey(key, file.get(), DGSize_st {}, 0, std::nullopt, nullptr, nullptr);
    const DGRect_st frame = DGMakeRect(0, 0, kStackCrop.size.width, kStackCrop.size.height);
    auto render = DGImageRenderRequest::createWithKey(DGImageKey::createWithExtent(frame, 0, kDGFormatARGB8, space.get()));
    render->setMasterImageRequest(master.get());
    render->setRenderDescription(description.get());
    render->setCanTile(false); // one page: an export's render, not a viewer's tiles
    fnd::Ref<DGImage> image = benchEngine().imageForRequest(render);
    const size_t rowBytes = size_t(frame.size.width) * 4;
    pixels.resize(rowBytes * size_t(frame.size.height));
    return image && image->provideImageData(pixels.data(), rowBytes, &frame);
}

void BM_FullStackRender(benchmark::State& state)
{
    ci::setRenderThreadCount(size_t(state.range(0)));
    Ostrite& engine = benchEngine();
    std::vector<uint8_t> pixels;
    for (auto _ : state) {
        engine.purgeCachedImages();
        if (!renderStack(pixels)) {
            state.SkipWithError("the stack rendered nothing");
            break;
        }
    }
    const double megapixels = double(kStackCrop.size.width) * double(kStackCrop.size.height) / 1e6;
    state.counters["Mpx/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
    ci::setRenderThreadCount(0);
}

void BM_HistogramAutoLevels(benchmark::State& state)
{
    ci::setRenderThreadCount(size_t(state.range(0)));
    std::vector<uint8_t> bytes(kBenchWidth * kBenchHeight * 4);
    uint32_t seed = 11;
    for (uint8_t& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = uint8_t(seed >> 24);
    }
    fnd::Ref<DGColorSpace> space = DGColorSpace::newsRGBColorSpace();
    fnd::Ref<DGImage> image = DGImage::imageWithBitmap(fnd::Data::create(std::move(bytes)), kBenchWidth * 4,
        DGMakeSize(kBenchWidth, kBenchHeight), kDGFormatARGB8, space.get());
    std::array<float, DGHistogram::kAutoLevelsCount> levels {};
    for (auto _ : state) {
        fnd::Ref<fnd::Data> histogram = DGHistogram::createHistogramFromDGImage(image.get());
        if (!histogram
            || !DGHistogram::calculateAutoLevelsForHistogram(histogram.get(), 0.005f, 0.5f, 0.995f, levels))
            state.SkipWithError("no histogram");
        benchmark::DoNotOptimize(levels);
    }
    const double megapixels = double(kBenchWidth) * double(kBenchHeight) / 1e6;
    state.counters["Mpx/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
    ci::setRenderThreadCount(0);
}

} // namespace

BENCHMARK(BM_FullStackRender)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_HistogramAutoLevels)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
