// sRGB -> Adobe RGB (1998) of float RGBA on 24 MP, one thread: the library's
// matrix/TRC path (vector-type form), the same loop in Highway form, the colour
// engine's own transform of the same buffer, and a memcpy of the same bytes.

#include "cg/ColorTransform.hpp"
#include "platform/graphics/src/colour/MatrixPath.hpp"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Times four ways of taking the same 24 million pixels from one shared source buffer to one shared
// destination. Each benchmark prepares its spaces, curve tables or transform before its loop, so
// only the pass over the pixels is timed. The buffers are built once, by whichever benchmark asks
// first, and the source is only read after that, so the rows see equal input. They all report
// through benchReport, which keeps their rates comparable.
constexpr size_t kBenchWidth = 6000, kBenchHeight = 4000, kBenchPixels = kBenchWidth * kBenchHeight;

struct BenchBuffers {
    std::vector<float> source;
    std::vector<float> destination;
    // Each vector holds 96,000,000 floats, or 384 MB. The zero fill also touches the destination's
    // pages here, so the first timed pass does not pay for their page faults.
    BenchBuffers() : source(kBenchPixels * 4), destination(kBenchPixels * 4)
    {
        std::mt19937 random(1);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (size_t i = 0; i < kBenchPixels; ++i) {
            for (int c = 0; c < 3; ++c)
                source[i * 4 + c] = unit(random);
            source[i * 4 + 3] = 1.0f;
        }
    }
};

BenchBuffers& benchBuffers()
{
    static BenchBuffers buffers;
    return buffers;
}

fnd::Ref<cg::ColorSpace> benchSpace(std::string_view name) { return cg::ColorSpace::createWithName(name); }

void benchReport(benchmark::State& state)
{
    // One iteration counts 24,000,000 × 4 × 4 = 384,000,000 bytes: the source once, without the
    // destination.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBenchPixels * 4 * sizeof(float)));
}

// Must stay where it was built: path points at the decode and encode members of this same object,
// so a copy would still point into the object it was copied from.
struct BenchHwyPath {
    cg::detail::CurveTable decode;
    cg::detail::CurveTable encode;
    cg::detail::MatrixPath path;
    BenchHwyPath(const cg::detail::ColorSpaceCurves& from, const cg::detail::ColorSpaceCurves& to)
        : decode(from.curve, true), encode(to.curve, false)
    {
        path.decode = &decode;
        path.encode = &encode;
        cg::detail::matrixPathBuild(from, to, path.matrix);
    }
};

void BM_MatrixPathPx4(benchmark::State& state)
{
    auto& b = benchBuffers();
    auto from = benchSpace(cg::kCGColorSpaceSRGB);
    auto to = benchSpace(cg::kCGColorSpaceAdobeRGB1998);
    BenchHwyPath px4Path(*from->curves(), *to->curves());
    for (auto _ : state) {
        cg::detail::matrixPathConvertPx4(px4Path.path, b.source.data(), b.destination.data(), kBenchPixels);
        benchmark::ClobberMemory();
    }
    benchReport(state);
}

void BM_MatrixPathHighway(benchmark::State& state)
{
    auto& b = benchBuffers();
    auto from = benchSpace(cg::kCGColorSpaceSRGB);
    auto to = benchSpace(cg::kCGColorSpaceAdobeRGB1998);
    BenchHwyPath hwyPath(*from->curves(), *to->curves());
    // The two forms must agree bit for bit.
    std::vector<float> reference(4096 * 4), check(4096 * 4);
    // 4095 is odd, so a loop that takes 2, 4 or 8 pixels at a time has a remainder to handle, and
    // the comparison covers that too.
    cg::detail::matrixPathConvertPx4(hwyPath.path, b.source.data(), reference.data(), 4095);
    cg::detail::matrixPathConvertHwy(hwyPath.path, b.source.data(), check.data(), 4095);
    // memcmp compares bit patterns, so even 0.0 against -0.0 is a difference. An error set before
    // the loop keeps the loop body from running.
    if (std::memcmp(reference.data(), check.data(), 4095 * 4 * sizeof(float)) != 0)
        state.SkipWithError("the Highway form differs from the vector-type form");
    auto transform = cg::ColorTransform::create(*from, *to, cg::kCGRenderingIntentPerceptual, false);
    // The timed call goes through the transform, while hwyPath serves only the check above. This
    // test makes sure the row measures a matrix path and no other kind of transform.
    if (!transform || !transform->isMatrixPath()) {
        state.SkipWithError("no matrix path");
        return;
    }
    for (auto _ : state) {
        transform->convert(b.source.data(), b.destination.data(), kBenchPixels);
        benchmark::ClobberMemory();
    }
    benchReport(state);
}

void BM_LittleCMSFloat(benchmark::State& state)
{
    auto& b = benchBuffers();
    auto fromData = benchSpace(cg::kCGColorSpaceSRGB)->copyICCData();
    auto toData = benchSpace(cg::kCGColorSpaceAdobeRGB1998)->copyICCData();
    cmsHPROFILE from = cmsOpenProfileFromMem(fromData->bytes(), cmsUInt32Number(fromData->length()));
    cmsHPROFILE to = cmsOpenProfileFromMem(toData->bytes(), cmsUInt32Number(toData->length()));
    // Little CMS treats the fourth float as an extra channel and leaves it unwritten unless asked
    // to copy alpha. NOCACHE turns off its reuse of the last pixel's result.
    cmsHTRANSFORM transform = cmsCreateTransform(from, TYPE_RGBA_FLT, to, TYPE_RGBA_FLT, INTENT_PERCEPTUAL,
        cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA);
    for (auto _ : state) {
        cmsDoTransform(transform, b.source.data(), b.destination.data(), cmsUInt32Number(kBenchPixels));
        benchmark::ClobberMemory();
    }
    cmsDeleteTransform(transform);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    benchReport(state);
}

void BM_Memcpy(benchmark::State& state)
{
    auto& b = benchBuffers();
    for (auto _ : state) {
        std::memcpy(b.destination.data(), b.source.data(), kBenchPixels * 4 * sizeof(float));
        benchmark::ClobberMemory();
    }
    benchReport(state);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatrixPathPx4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MatrixPathHighway)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LittleCMSFloat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
