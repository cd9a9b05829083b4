// Retouching on a 24-megapixel photo (6000 × 4000): a 1000-point stroke of
// radius 100 stamped tile by tile into its mask, the clone processor over
// the same area in ARGB8 and RGBA float (megapixels per second), and the
// retouch filter healing a spot of radius 50 and of 200 (milliseconds per heal).

#include "ci/Context.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Vector.hpp"
#include "fnd/AffineTransform.hpp"
#include "fnd/Data.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pixels/DGBufferProcessors.hpp"
#include "ostrite/filters/retouch/DGBrushStroke.hpp"
#include "ostrite/filters/retouch/DGCloneProcessor.hpp"
#include "ostrite/filters/retouch/DGRetouchFilter.hpp"

#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <vector>

namespace {

// These are signed 64-bit so that the products below, up to 384,000,000 bytes for a float photo,
// and the tile coordinates need no casts between terms.
constexpr int64_t kW = 6000, kH = 4000, kTile = 256;

// A sweeping path of 1000 points across the photo.
fnd::Ref<DGMutableBrushStroke> longStroke(double radius)
{
    // The path stays inside the photo: x goes from 200 to 5800 and y swings between 300 and 3700,
    // so a radius of 100 never touches a border.
    auto stroke = DGMutableBrushStroke::initWithRadius(radius, 0.5, 1);
    for (int i = 0; i < 1000; ++i) {
        // Dividing by 999 makes the last of the 1000 points land exactly on t = 1. Neighbouring
        // points are about 5.6 pixels apart in x.
        const double t = i / 999.0;
        stroke->appendPoint(
            { 200 + t * (kW - 400), kH / 2 + (kH / 2 - 300) * std::sin(t * 12.0), 1.0f });
    }
    return stroke;
}

void reportMegapixels(benchmark::State& state)
{
    // Each iteration counts as the full 24 megapixels, however little of the photo the stroke
    // covers, so callers must sweep the whole photo once per iteration.
    state.counters["MP/s"] = benchmark::Counter(
        double(kW) * kH / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void StrokeMaskTileByTile(benchmark::State& state)
{
    auto stroke = longStroke(100);
    std::vector<uint8_t> tile(kTile * kTile);
    for (auto _ : state) {
        // 16 rows of 24 tiles cover the photo. The last row and column reach past its edges but
        // are still whole tiles, matching the buffer.
        for (int64_t y = 0; y < kH; y += kTile)
            for (int64_t x = 0; x < kW; x += kTile) {
                // One buffer serves all the tiles, so it is cleared to keep the previous tile's
                // coverage out. The clearing is part of the time.
                std::fill(tile.begin(), tile.end(), 0);
                stroke->rasterizeToMask(
                    DGMakeRect(x, y, kTile, kTile), tile.data(), kTile, 1, true, -1, nullptr, 0);
                benchmark::DoNotOptimize(tile.data());
            }
    }
    reportMegapixels(state);
}
BENCHMARK(StrokeMaskTileByTile)->Unit(benchmark::kMillisecond);

void CloneProcessor(benchmark::State& state)
{
    const int format = int(state.range(0));
    // Bytes per pixel: four floats or four 8-bit channels.
    const int64_t P = format == kDGFormatRGBAf ? 16 : 4;
    std::vector<uint8_t> source(size_t(kW * kH * P)), dest(size_t(kW * kH * P));
    std::mt19937 rng(1);
    for (auto& b : source)
        b = uint8_t(rng());
    // Random bytes read as floats could be NaN, infinite or denormal, which can change the speed
    // of the arithmetic. The float source is therefore overwritten with values from 0 to 250/251.
    if (format == kDGFormatRGBAf) {
        auto* f = reinterpret_cast<float*>(source.data());
        for (size_t i = 0; i < size_t(kW * kH * 4); ++i)
            f[i] = float(i % 251) / 251.0f;
    }
    const DGRect_st extent = DGMakeRect(0, 0, kW, kH);
    auto src = DGBufferProcessingAdapter::initWithExtent(extent, source.data(), kW * P, format);
    auto dst = DGBufferProcessingAdapter::initWithExtent(extent, dest.data(), kW * P, format);
    auto stroke = longStroke(100);
    for (auto _ : state) {
        // The processor is created anew in each iteration, so its set-up is timed. The destination
        // is not reset and keeps the pixels of the iteration before.
        auto processor = DGCloneProcessor::initWithOffset({ 150, 80 }, dst, stroke, true);
        // The source adapter drives the work: it is handed 8 rows of 12 areas, and passes their
        // pixels to the processor, which was given the destination and the stroke.
        for (int64_t y = 0; y < kH; y += 512)
            for (int64_t x = 0; x < kW; x += 512)
                src->processConstPixelsInArea(DGMakeRect(x, y, 512, 512), processor.get());
        benchmark::DoNotOptimize(dest.data());
    }
    reportMegapixels(state);
}
BENCHMARK(CloneProcessor)->Arg(kDGFormatARGB8)->Arg(kDGFormatRGBAf)->Unit(benchmark::kMillisecond);

// Heals a round spot of the given radius in the photo; the rendered area is
// the spot's box.
void RetouchHeal(benchmark::State& state)
{
    const int radius = int(state.range(0));
    std::vector<uint8_t> bytes(size_t(kW * kH * 4));
    std::mt19937 rng(2);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        // Grey between 96 and 127, equal in the three channels: a flat tone with fine texture.
        const uint8_t v = uint8_t(96 + (rng() & 31));
        bytes[i] = bytes[i + 1] = bytes[i + 2] = v;
        bytes[i + 3] = 255;
    }
    auto photo = ci::Image::imageWithBitmapData(fnd::Data::create(std::move(bytes)), size_t(kW * 4),
        { double(kW), double(kH) }, ci::kCIFormatRGBA8, nullptr);
    auto dab = DGMutableBrushStroke::initWithRadius(radius, 0.5, 1);
    dab->appendPoint({ 3000, 2000, 1.0f });
    const DGRect_st box = dab->extent();
    std::vector<uint8_t> maskBytes(box.size.width * box.size.height, 0);
    dab->rasterizeToMask(DGMakeRect(0, 0, box.size.width, box.size.height), maskBytes.data(),
        int64_t(box.size.width), 1, true, -1, nullptr, 0);
    auto mask
        = ci::Image::imageWithBitmapData(fnd::Data::create(std::move(maskBytes)), box.size.width,
            { double(box.size.width), double(box.size.height) }, ci::kCIFormatI8, nullptr)
              ->imageByApplyingTransform(
                  fnd::affineMakeTranslation(double(box.origin.x), double(box.origin.y)));
    auto filter = ci::filterWithName("DGRetouch");
    filter->setDefaults();
    filter->setValue(fnd::Value(photo), "inputImage");
    filter->setValue(fnd::Value(mask), "inputMaskImage");
    // The offset grows with the spot, 150 pixels at radius 50 and 600 at 200. Two discs that far
    // apart leave a gap of one radius, and both stay inside the photo.
    filter->setValue(fnd::Value(ci::Vector::vectorWithXY(3.0 * radius, 0)), "inputOffset");
    filter->setValue(fnd::Value(double(radius)), "inputRadius");
    auto context = ci::Context::create();
    std::vector<float> out(box.size.width * box.size.height * 4);
    // The same box, in photo coordinates, sets the rendered area and the size of the output, so
    // the work grows with the spot and not with the photo.
    const cg::Rect area { { double(box.origin.x), double(box.origin.y) },
        { double(box.size.width), double(box.size.height) } };
    for (auto _ : state) {
        // Asking for the output image inside the loop makes building the graph part of each heal's
        // time; the inputs and the context are set up once, before it.
        auto image = filter->outputImage();
        context->render(*image, out.data(), box.size.width * 16, area, ci::kCIFormatRGBAf, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(RetouchHeal)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace

// This supplies main; the cases above registered themselves during static initialisation, before
// it runs.
BENCHMARK_MAIN();
