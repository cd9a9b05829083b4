// Colour-matrix kernels: what one map computes, and a chain of them run as
// one loop giving the bits its kernels give one by one, at any thread count
// and span cut.

#include "platform/coreimage/tests/ReferenceEvaluator.hpp"
#include "platform/coreimage/tests/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

using namespace citest;

namespace {

// Checks colour-matrix kernels first on a single pixel with known results, then in chains. A chain
// is described by stages that pick matrices from a fixed table, and it is rendered three ways: as
// a whole, stage by stage through bitmaps, and by a reference evaluator. The first two must agree
// bit for bit under each thread count and region size tried, while the reference is allowed a
// small tolerance.
constexpr size_t kW = 37, kH = 9; // 37: spans end inside a vector

const std::vector<ci::ColorMatrix>& matrices()
{
    // Built once from a fixed seed, so an index names the same matrix throughout the run.
    static const std::vector<ci::ColorMatrix> table = [] {
        std::mt19937 rng(77u);
        // Near the identity, so that long chains keep their values in range.
        std::uniform_real_distribution<float> u(-0.1f, 0.1f);
        // Each of the 24 maps has four rows of five columns, the fifth being a constant added to
        // the channel.
        std::vector<ci::ColorMatrix> t(24);
        for (auto& m : t)
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 5; ++c)
                    m.m[r][c] = (r == c ? 1.0f : 0.0f) + u(rng);
        return t;
    }();
    return table;
}

// Map number(1) of the table; `keepAlpha` sets the kernel's preservesOpacity.
fnd::Ref<ci::Kernel> tableKernel(bool keepAlpha)
{
    // The matrix is looked up from the number argument when the kernel is used, so two kernels,
    // one for each opacity setting, serve the whole table. Argument 0 is the sampler, which is why
    // the index is argument 1.
    auto make = [](bool keep) {
        return ci::Kernel::createColorMatrixKernel(keep ? "tableOpaque" : "table",
            { ci::KernelArgumentKind::Sampler, ci::KernelArgumentKind::Number },
            [](const ci::KernelArguments& a) { return matrices()[size_t(a.number(1))]; }, { .preservesOpacity = keep });
    };
    static auto plain = make(false), opaque = make(true);
    return keepAlpha ? opaque : plain;
}

// Working values of either sign and above 1, as float sources carry them.
fnd::Ref<ci::Image> floatSource(size_t w, size_t h)
{
    std::mt19937 rng(5u);
    std::uniform_real_distribution<float> u(-0.5f, 1.5f);
    std::vector<float> px(w * h * 4);
    for (float& v : px)
        v = u(rng);
    // Each pixel is four floats, hence the row length of w * 16 bytes below.
    auto data = fnd::Data::create(px.data(), px.size() * sizeof(float));
    return ci::Image::imageWithBitmapData(data, w * 16, { double(w), double(h) }, ci::kCIFormatRGBAf, nullptr);
}

// One link of a chain: which table entry to apply, whether alpha is kept, and an optional
// rectangle limiting the result. No rectangle leaves the kernel's default definition in force.
struct Stage {
    size_t matrix;
    bool keepAlpha;
    std::optional<cg::Rect> definition;
};

fnd::Ref<ci::Image> apply(const fnd::Ref<ci::Image>& in, const Stage& s)
{
    ci::ApplyOptions o;
    o.definition = s.definition;
    return ci::Image::imageByApplyingKernel(tableKernel(s.keepAlpha),
        { ci::KernelArgument::fromImage(in), ci::KernelArgument::number(float(s.matrix)) }, o);
}

// Rendered with rows top first, as RGBAf memory.
std::vector<float> renderMemory(ci::Context& c, const ci::Image& image, const cg::Rect& r)
{
    // The fill of -7 lies well outside the source's range of -0.5 to 1.5, so pixels the render
    // failed to write would stand out.
    std::vector<float> mem(size_t(r.size.width * r.size.height * 4), -7.0f);
    EXPECT_TRUE(c.render(image, mem.data(), size_t(r.size.width) * 16, r, ci::kCIFormatRGBAf, nullptr));
    return mem;
}

} // namespace

TEST(ColorMatrixKernel, MapsEachChannelByItsRowAndKeepsAlphaWhenAsked)
{
    // R' = 2R + 0.5A + 0.25, G' = R + G, B' = -B, A' = 0.5A + 0.1 (or A kept).
    const ci::ColorMatrix m { { { 2, 0, 0, 0.5f, 0.25f }, { 1, 1, 0, 0, 0 }, { 0, 0, -1, 0, 0 }, { 0, 0, 0, 0.5f, 0.1f } } };
    const float pixel[4] = { 0.25f, 0.5f, 0.75f, 0.8f };
    auto data = fnd::Data::create(pixel, sizeof pixel);
    auto src = ci::Image::imageWithBitmapData(data, 16, { 1, 1 }, ci::kCIFormatRGBAf, nullptr);
    auto context = ci::Context::create();
    // The same matrix runs twice; only the alpha result may differ between the two passes.
    for (bool keep : { false, true }) {
        SCOPED_TRACE(keep ? "preserves opacity" : "maps alpha");
        auto k = ci::Kernel::createColorMatrixKernel("m", { ci::KernelArgumentKind::Sampler },
            [m](const ci::KernelArguments&) { return m; }, { .preservesOpacity = keep });
        ASSERT_TRUE(k);
        auto out = renderMemory(*context, *ci::Image::imageByApplyingKernel(k, { ci::KernelArgument::fromImage(src) }),
            fnd::makeRect(0, 0, 1, 1));
        // Worked through: 2 * 0.25 + 0.5 * 0.8 + 0.25 = 1.15. The result is above 1 and blue below
        // is negative, so this also shows that nothing is clamped.
        EXPECT_FLOAT_EQ(out[0], 2 * 0.25f + 0.5f * 0.8f + 0.25f);
        EXPECT_FLOAT_EQ(out[1], 0.75f);
        EXPECT_FLOAT_EQ(out[2], -0.75f);
        // Mapped alpha is 0.5 * 0.8 + 0.1 = 0.5; a kernel that preserves opacity returns the
        // source's 0.8 and ignores the fourth row.
        EXPECT_FLOAT_EQ(out[3], keep ? 0.8f : 0.5f * 0.8f + 0.1f);
    }
}

// Covers a missing sampler, a second sampler and a null matrix function; in each case creation
// itself must give null.
TEST(ColorMatrixKernel, RefusesAnythingButOneSamplerAndAMatrix)
{
    auto identity = [](const ci::KernelArguments&) { return ci::ColorMatrix {}; };
    EXPECT_FALSE(ci::Kernel::createColorMatrixKernel("none", { ci::KernelArgumentKind::Number }, identity));
    EXPECT_FALSE(ci::Kernel::createColorMatrixKernel(
        "two", { ci::KernelArgumentKind::Sampler, ci::KernelArgumentKind::Sampler }, identity));
    EXPECT_FALSE(ci::Kernel::createColorMatrixKernel("empty", { ci::KernelArgumentKind::Sampler }, nullptr));
}

TEST(ColorMatrixKernel, ChainGivesTheBitsOfItsKernelsOneByOne)
{
    struct Case {
        const char* label;
        std::vector<Stage> stages;
    };
    // Lies strictly inside the 37 by 9 source, so pixels are cut away on all four sides.
    const cg::Rect inner = fnd::makeRect(5, 2, 20, 5);
    const Case cases[] = {
        { "one map", { { 0, false, {} } } },
        { "five maps, some keeping alpha", { { 1, false, {} }, { 2, true, {} }, { 3, false, {} }, { 4, true, {} }, { 5, false, {} } } },
        { "a definition inside the chain ends what the span fuses",
            { { 6, false, {} }, { 7, false, inner }, { 8, false, {} }, { 9, true, {} } } },
        { "more maps than one pass of the loop holds", [] {
              std::vector<Stage> s;
              // Twenty-one stages, with every third one (0, 3, 6 and so on) keeping alpha, so both
              // kinds are mixed along the chain.
              for (size_t i = 0; i < 21; ++i)
                  s.push_back({ i % 24, i % 3 == 0, {} });
              return s;
          }() },
    };
    SettingsGuard guard;
    auto context = ci::Context::create();
    auto src = floatSource(kW, kH);
    const cg::Rect whole = src->extent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto chained = src;
        for (const Stage& s : c.stages)
            chained = apply(chained, s);
        // One by one: each kernel over the rendered pixels of the one before.
        ci::setRenderThreadCount(1);
        auto single = src;
        // Overwritten at each stage, so after the loop it holds the last stage's pixels, the exact
        // result expected of the fused chain.
        std::vector<float> step;
        for (const Stage& s : c.stages) {
            single = apply(single, s);
            step = renderMemory(*context, *single, whole);
            auto bytes = fnd::Data::create(step.data(), step.size() * sizeof(float));
            // The bitmap always covers the full 37 by 9, so it is cropped back to the stage's
            // extent. Without that, a stage limited to the inner rectangle would pass its margin
            // on as real pixels, and the next matrix would map them too.
            single = ci::Image::imageWithBitmapData(bytes, kW * 16, { double(kW), double(kH) }, ci::kCIFormatRGBAf, nullptr)
                         ->imageByCroppingToRect(single->extent());
        }
        ReferenceEvaluator reference(context->workingColorSpace());
        auto expected = reference.render(*chained, 0, 0, int64_t(kW), int64_t(kH)); // rows upward
        for (size_t threads : { 1, 3 })
            for (size_t region : { 0, 16 }) {
                SCOPED_TRACE("threads " + std::to_string(threads) + " region " + std::to_string(region));
                ci::setRenderThreadCount(threads);
                ci::setRenderRegionSize(region);
                auto fused = renderMemory(*context, *chained, whole);
                // Compares bits rather than values, so even a rounding difference or a zero of the
                // other sign fails.
                EXPECT_EQ(0, std::memcmp(fused.data(), step.data(), fused.size() * sizeof(float)));
                size_t bad = 0;
                for (size_t y = 0; y < kH; ++y)
                    for (size_t i = 0; i < kW * 4; ++i) {
                        // The render stores its top row first and the reference its bottom row
                        // first, so the row index is flipped: y = 0 reads row 8 of the render.
                        const float got = fused[(kH - 1 - y) * kW * 4 + i], want = expected[y * kW * 4 + i];
                        // Negating the comparison makes a NaN count as a mismatch. The tolerance
                        // is 1e-4 up to magnitude 1 and relative beyond it, so a value of 3 may be
                        // off by 3e-4. Only the first four mismatches are printed.
                        if (!(std::fabs(got - want) <= 1e-4f * std::max(1.0f, std::fabs(want))) && bad++ < 4)
                            ADD_FAILURE() << "pixel " << i / 4 << ", " << y << " channel " << i % 4 << ": " << got
                                          << " vs reference " << want;
                    }
            }
        // Puts the region size back to 0 so that the next case's stage-by-stage renders do not
        // inherit the 16 left by the loop.
        ci::setRenderRegionSize(0);
    }
}
