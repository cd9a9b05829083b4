// A 50 % "high" draw of a 6000 × 4000 RGBA16 image into an RGBA16 context,
// one thread, beside memcpy of the image's bytes in the same run. Rates are
// source bytes per second.

#include "cg/Context.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Measures how fast a large 16-bit image is drawn at half its width and height, with a plain copy
// of the same bytes as the yardstick. Both benchmarks read one static source buffer, filled on
// first use before any timing. Both divide the same 192,000,000 source bytes by their time, so the
// two rates can be compared directly.
constexpr size_t kDrawW = 6000, kDrawH = 4000, kDrawRow = kDrawW * 8;

const std::vector<uint8_t>& drawSourceBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> v(kDrawRow * kDrawH);
        auto* p = reinterpret_cast<uint16_t*>(v.data());
        for (size_t i = 0; i < kDrawW * kDrawH; ++i) {
            // The products are cut to 16 bits and wrap, giving ramps of different lengths: at i =
            // 9363 red is 65541 - 65536 = 5. Alpha stays at full scale.
            p[i * 4 + 0] = uint16_t(i * 7);
            p[i * 4 + 1] = uint16_t(i * 13);
            p[i * 4 + 2] = uint16_t(i * 29);
            p[i * 4 + 3] = 65535;
        }
        return v;
    }();
    return bytes;
}

void BM_MemcpySourceBytes(benchmark::State& state)
{
    const auto& source = drawSourceBytes();
    std::vector<uint8_t> destination(source.size());
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        // Lets the local buffer's address escape; without that the compiler could treat the copy
        // as unobserved and drop it in spite of ClobberMemory.
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(BM_MemcpySourceBytes)->Unit(benchmark::kMillisecond);

void BM_DrawHighHalfRGBA16(benchmark::State& state)
{
    const auto& source = drawSourceBytes();
    auto space = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    // The provider gets a pointer into the static buffer and no release callback, as those bytes
    // live until the process exits.
    auto image = cg::Image::create(kDrawW, kDrawH, 16, 64, kDrawRow, space, 0x1001,
        cg::DataProvider::createWithData(nullptr, source.data(), source.size(), nullptr), nullptr, false,
        cg::kCGRenderingIntentDefault);
    auto context = cg::Context::createBitmap(nullptr, kDrawW / 2, kDrawH / 2, 16, 0, space, 0x1001);
    if (!image || !context) {
        state.SkipWithError("image or context not made");
        return;
    }
    context->setInterpolationQuality(cg::kCGInterpolationHigh);
    for (auto _ : state) {
        context->drawImage(fnd::makeRect(0, 0, kDrawW / 2, kDrawH / 2), *image);
        benchmark::DoNotOptimize(context->data());
    }
    // Counts the 192,000,000 bytes read, not the 48,000,000 of the 3000 × 2000 result.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(BM_DrawHighHalfRGBA16)->Unit(benchmark::kMillisecond);

} // namespace
