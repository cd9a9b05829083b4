// Red-eye removal. The filter: two spots of radius 50 on a grey photo of 6 or
// 24 megapixels (RGBA16) with two red pupils; rendered over the spots'
// region (what the filter itself adds), and over the whole photo beside the
// same photo rendered without the filter. The repairs: each generation on a
// 201 × 201 window of skin with a red pupil (the window restored between
// runs, outside the timing), and the second generation on a window that is
// red throughout (its segmentation's worst case).

#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "fnd/Array.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/redeye/redeyeImageRef.hpp"
#include "ostrite/pipeline/contexts/DGContextMgr.hpp"

#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

namespace {

struct Photo {
    int width = 0, height = 0;
    fnd::Ref<DGColorSpace> space = DGColorSpace::newWorkingColorSpace();
    fnd::Ref<ci::Image> image;
    fnd::Ref<fnd::Array> spots;
};

/// A grey photo with red pupils of radius 20 at one third and two thirds of
/// its width, and spots of radius 50 over them.
Photo makePhoto(int width, int height)
{
    Photo p;
    p.width = width;
    p.height = height;
    std::vector<uint16_t> px(size_t(width) * height * 4);
    for (size_t i = 0; i < px.size(); i += 4)
        px[i] = 30000, px[i + 1] = 28000, px[i + 2] = 26000, px[i + 3] = 65535;
    auto spots = fnd::Array::createMutable();
    for (int cx : { width / 3, 2 * width / 3 }) {
        int cy = height / 2;
        for (int y = cy - 20; y <= cy + 20; ++y)
            for (int x = cx - 20; x <= cx + 20; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 400) {
                    uint16_t* q = &px[(size_t(y) * width + x) * 4];
                    q[0] = 60000, q[1] = 20000, q[2] = 20000;
                }
        auto d = fnd::Dictionary::createMutable();
        d->setObject(fnd::Value(fnd::BoxedValue::valueWithPoint({ cx + 0.5, height - cy - 0.5 })),
            fnd::Value("inputCenter"));
        d->setObject(fnd::Value(50.0), fnd::Value("inputRadius"));
        d->setObject(fnd::Value(0.0), fnd::Value("inputSensitivity"));
        spots->addObject(fnd::Value(d));
    }
    p.spots = spots;
    p.image = ci::Image::imageWithBitmapData(fnd::Data::create(px.data(), px.size() * 2),
        size_t(width) * 8, cg::Size { double(width), double(height) }, ci::kCIFormatRGBA16,
        fnd::Ref<cg::ColorSpace>::retain(p.space->CGColorSpaceRef()));
    return p;
}

const Photo& photo(int64_t megapixels)
{
    static const Photo six = makePhoto(3000, 2000);
    static const Photo twentyFour = makePhoto(6000, 4000);
    return megapixels == 6 ? six : twentyFour;
}

fnd::Ref<ci::Image> redEye(const Photo& p)
{
    auto filter = ci::filterWithName(kDGFilter_RedEye);
    filter->setValue(fnd::Value(p.image), "inputImage");
    filter->setValue(fnd::Value(p.spots), "inputSpots");
    filter->setValue(fnd::Value(p.space), "workingColorSpace");
    return filter->outputImage();
}

void renderRect(
    const fnd::Ref<ci::Image>& image, const Photo& p, DGRect_st rect, std::vector<uint16_t>& out)
{
    out.resize(rect.size.width * rect.size.height * 4);
    auto handle = DGImage::imageWithCIImage(image, kDGFormatRGBA16, p.space.get(), 0);
    auto context = DGContextMgr::newBitmapContextWithFormat(kDGFormatRGBA16, p.space.get(), false);
    benchmark::DoNotOptimize(
        context->renderImage(handle.get(), out.data(), rect.size.width * 8, rect));
}

/// The union of the two spots' squares.
DGRect_st spotRegion(const Photo& p)
{
    int64_t y = p.height - p.height / 2 - 1 - 50;
    return DGMakeRect(p.width / 3 - 50, y, uint64_t(p.width / 3 + 101), 101);
}

void RedEyeFilterSpotsRegion(benchmark::State& state)
{
    const Photo& p = photo(state.range(0));
    std::vector<uint16_t> out;
    for (auto _ : state)
        renderRect(redEye(p), p, spotRegion(p), out);
}

void RedEyeFilterWholePhoto(benchmark::State& state)
{
    const Photo& p = photo(state.range(0));
    std::vector<uint16_t> out;
    for (auto _ : state)
        renderRect(redEye(p), p, DGMakeRect(0, 0, uint64_t(p.width), uint64_t(p.height)), out);
}

void PhotoWithoutRedEye(benchmark::State& state)
{
    const Photo& p = photo(state.range(0));
    std::vector<uint16_t> out;
    for (auto _ : state)
        renderRect(p.image, p, DGMakeRect(0, 0, uint64_t(p.width), uint64_t(p.height)), out);
}

constexpr int kWindow = 201;

/// Skin (or red throughout) with a red pupil of radius 30.
std::vector<uint16_t> eyeWindow(bool redThroughout)
{
    std::vector<uint16_t> px(size_t(kWindow) * kWindow * 4);
    for (int y = 0; y < kWindow; ++y)
        for (int x = 0; x < kWindow; ++x) {
            uint16_t* q = &px[(size_t(y) * kWindow + x) * 4];
            bool pupil = redThroughout || (x - 100) * (x - 100) + (y - 100) * (y - 100) <= 900;
            q[0] = pupil ? 52000 : 55700, q[1] = pupil ? 6500 : 39300, q[2] = pupil ? 6500 : 32800;
            q[3] = 65535;
        }
    return px;
}

template <class Repair> void runWindow(benchmark::State& state, bool redThroughout, Repair repair)
{
    const std::vector<uint16_t> original = eyeWindow(redThroughout);
    std::vector<uint16_t> px = original;
    redeyeImageRef ref = { px.data(), kWindow * 4, 4, 0, 0, kWindow, kWindow };
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(px.data(), original.data(), px.size() * 2);
        state.ResumeTiming();
        repair(&ref);
    }
    state.counters["px/s"] = benchmark::Counter(
        double(kWindow) * kWindow * double(state.iterations()), benchmark::Counter::kIsRate);
}

void FirstGeneration(benchmark::State& state)
{
    runWindow(state, false, [](redeyeImageRef* r) { fixRedeyeNearPoint(r, 0, 0, 0, 0); });
}

void SecondGeneration(benchmark::State& state)
{
    runWindow(state, state.range(0) != 0, [](redeyeImageRef* r) { fixRedeyeNearPoint2(r, 0); });
}

void ThirdGeneration(benchmark::State& state)
{
    runWindow(state, false, [](redeyeImageRef* r) { fixRedeyeNearPoint3(r, 0.8); });
}

} // namespace

BENCHMARK(RedEyeFilterSpotsRegion)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(RedEyeFilterWholePhoto)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(PhotoWithoutRedEye)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(FirstGeneration)->Unit(benchmark::kMicrosecond);
BENCHMARK(SecondGeneration)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ThirdGeneration)->Unit(benchmark::kMicrosecond);
