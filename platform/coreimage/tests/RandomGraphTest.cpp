// The evaluator against the reference evaluator on random graphs of a fixed
// seed, and its results across thread counts, tile and region sizes.

#include "platform/coreimage/tests/ReferenceEvaluator.hpp"
#include "platform/coreimage/tests/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace citest;

namespace {

// The bias is multiplied by the pixel's alpha, as premultiplied colour needs: a fully transparent
// pixel stays at zero whatever the bias. The static holds one kernel that all graphs share.
fnd::Ref<ci::Kernel> scaleBiasKernel()
{
    static auto k = ci::Kernel::createPixelKernel("scaleBias",
        { ci::KernelArgumentKind::Sampler, ci::KernelArgumentKind::Vector, ci::KernelArgumentKind::Vector },
        [](const ci::px4* s, const ci::KernelArguments& a) { return s[0] * a.vector(1) + a.vector(2) * s[0][3]; });
    return k;
}

// Argument indices count every argument, images included, so the weight after two samplers is
// number(2). At 0.25 the result is three quarters of the first image and one quarter of the
// second.
fnd::Ref<ci::Kernel> mixKernel()
{
    static auto k = ci::Kernel::createPixelKernel("mix",
        { ci::KernelArgumentKind::Sampler, ci::KernelArgumentKind::Sampler, ci::KernelArgumentKind::Number },
        [](const ci::px4* s, const ci::KernelArguments& a) { return s[0] * (1 - a.number(2)) + s[1] * a.number(2); });
    return k;
}

// A 3 × 3 mean read with read(); its ROI grows the destination by one pixel.
fnd::Ref<ci::Kernel> boxKernel()
{
    // Built inside a lambda so that the ROI function is set once, before any caller can get the
    // kernel.
    static auto k = [] {
        auto kernel = ci::Kernel::createTileKernel("box3", { ci::KernelArgumentKind::Sampler },
            [](const ci::TileOutput& o, const ci::TileSamplers& s, const ci::KernelArguments&) {
                for (int64_t y = o.y0; y < o.y1; ++y)
                    for (int64_t x = o.x0; x < o.x1; ++x) {
                        ci::px4 sum {};
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx)
                                sum += s.read(0, x + dx, y + dy);
                        o.at(x, y) = sum / 9.0f;
                    }
            });
        // The size grows by 2 because the origin moves back by 1: columns 0 to 15 need columns -1
        // to 16, which is 18 wide. A smaller rectangle would leave out neighbours that the loops
        // read.
        kernel->setROIFunction([](int, const cg::Rect& r, const fnd::Value&) {
            return fnd::makeRect(r.origin.x - 1, r.origin.y - 1, r.size.width + 2, r.size.height + 2);
        });
        return kernel;
    }();
    return k;
}

// A bilinear sample at an offset; its ROI is the destination moved and grown by a pixel.
fnd::Ref<ci::Kernel> offsetKernel()
{
    static auto k = [] {
        auto kernel = ci::Kernel::createTileKernel("offset",
            { ci::KernelArgumentKind::Sampler, ci::KernelArgumentKind::Vector },
            [](const ci::TileOutput& o, const ci::TileSamplers& s, const ci::KernelArguments& a) {
                ci::px4 d = a.vector(1);
                // Adding 0.5 samples from the centre of the pixel, so a zero offset stays on the
                // pixel itself.
                for (int64_t y = o.y0; y < o.y1; ++y)
                    for (int64_t x = o.x0; x < o.x1; ++x)
                        o.at(x, y) = s.sample(0, { double(x) + 0.5 + d[0], double(y) + 0.5 + d[1] });
            });
        // The margin is a fixed 3 pixels and does not look at the offset. GraphMaker draws offsets
        // within 1.5, and a bilinear read then reaches at most 2 pixels from x, so 3 covers it.
        // Larger offsets would need a larger margin here.
        kernel->setROIFunction([](int, const cg::Rect& r, const fnd::Value&) {
            return fnd::makeRect(r.origin.x - 3, r.origin.y - 3, r.size.width + 6, r.size.height + 6);
        });
        return kernel;
    }();
    return k;
}

// Builds random graphs from a single generator. Every draw advances it, so adding, removing or
// moving one changes the rest of the current graph and all graphs after it.
struct GraphMaker {
    std::mt19937 rng;
    fnd::Ref<cg::ColorSpace> srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
    // Gives 0 to n - 1, and n must be positive. Used as a condition, pick(2) is true half the time
    // and pick(3) two times in three.
    int pick(int n) { return int(rng() % unsigned(n)); }

    fnd::Ref<ci::Image> leaf()
    {
        switch (pick(3)) {
        case 0:
            return ci::Image::imageWithBitmapData(randomRGBA8(rng, 32, 24), 32 * 4, { 32, 24 }, ci::kCIFormatRGBA8,
                pick(2) ? srgb : nullptr);
        case 1: {
            // The seed is drawn once and captured by value, so a pixel depends only on its
            // position. Tiles may then be requested in any order, from any thread or repeatedly,
            // and still agree.
            uint32_t seed = rng();
            auto p = fnd::make<RecordingProvider>([seed](size_t gx, size_t gy, uint16_t* px) {
                uint32_t h = uint32_t(gx * 73856093u ^ gy * 19349663u ^ seed);
                uint16_t a = uint16_t(h % 65536u);
                // The modulus keeps each colour at or below alpha, as premultiplied data requires:
                // alpha 0 gives h % 1, which is 0.
                for (int c = 0; c < 3; ++c)
                    px[c] = uint16_t((h >> (c * 5)) % (uint32_t(a) + 1));
                px[3] = a;
            });
            return ci::Image::imageWithImageProvider(p, 28, 20, ci::kCIFormatRGBA16, pick(2) ? srgb : nullptr,
                pick(2) ? tileOptions(16) : fnd::Value());
        }
        default:
            return ci::Image::imageWithColor(float(uniform(0, 1)), float(uniform(0, 1)), float(uniform(0, 1)),
                float(uniform(0.2, 1)), pick(2) ? srgb : nullptr)
                ->imageByCroppingToRect(fnd::makeRect(uniform(-4, 8), uniform(-4, 8), uniform(10, 30), uniform(10, 30)));
        }
    }

    // Half the samplers clamp, two in three filter linearly and one in four names a colour space;
    // the others leave it unset.
    ci::Sampler sampler(fnd::Ref<ci::Image> image)
    {
        ci::Sampler s;
        s.image = std::move(image);
        s.wrap = pick(2) ? ci::SamplerWrap::Clamp : ci::SamplerWrap::Black;
        s.filter = pick(3) ? ci::SamplerFilter::Linear : ci::SamplerFilter::Nearest;
        if (pick(4) == 0)
            s.colorSpace = srgb;
        return s;
    }

    // Picks one operation and makes its inputs with depth - 1, down to a leaf at 0. The two-input
    // mix of case 1 makes two separate subgraphs, so depth 4 can hold up to 16 leaves.
    fnd::Ref<ci::Image> make(int depth)
    {
        if (depth == 0)
            return leaf();
        using KA = ci::KernelArgument;
        switch (pick(11)) {
        case 0: {
            ci::ApplyOptions o;
            if (pick(2))
                o.colorSpace = srgb;
            // Red and blue are scaled and shifted in opposite directions while alpha keeps its
            // value: a = 0.5 gives factors 0.5, 1, 1.5, 1. Colours can therefore leave the range 0
            // to 1.
            auto a = float(uniform(0.5, 1.2)), b = float(uniform(-0.1, 0.1));
            return ci::Image::imageByApplyingKernel(scaleBiasKernel(),
                { KA::fromSampler(sampler(make(depth - 1))), KA::vector({ a, 1, 2 - a, 1 }), KA::vector({ b, 0, -b, 0 }) },
                o);
        }
        case 1: {
            ci::ApplyOptions o;
            o.definition = fnd::makeRect(-3, -2, 40, 30);
            return ci::Image::imageByApplyingKernel(mixKernel(),
                { KA::fromSampler(sampler(make(depth - 1))), KA::fromSampler(sampler(make(depth - 1))),
                    KA::number(float(uniform(0, 1))) },
                o);
        }
        case 2: {
            ci::ApplyOptions o;
            // Reaches beyond a 32 × 24 leaf on all sides, so the sampler's wrap mode affects the
            // result.
            o.definition = fnd::makeRect(-6, -6, 46, 38);
            return ci::Image::imageByApplyingKernel(boxKernel(), { KA::fromSampler(sampler(make(depth - 1))) }, o);
        }
        case 3: {
            ci::ApplyOptions o;
            o.definition = fnd::makeRect(-4, -4, 44, 36);
            return ci::Image::imageByApplyingKernel(offsetKernel(),
                { KA::fromSampler(sampler(make(depth - 1))), KA::vector({ float(uniform(-1.5, 1.5)), float(uniform(-1.5, 1.5)) }) },
                o);
        }
        // Half of these are whole-pixel moves of -4 to 4; the other half fall through to the
        // general transform.
        case 4:
            if (pick(2))
                return make(depth - 1)->imageByApplyingTransform(fnd::affineMakeTranslation(pick(9) - 4, pick(9) - 4));
            [[fallthrough]];
        case 5: {
            auto t = fnd::affineConcatenate(fnd::affineMakeRotation(uniform(-0.6, 0.6)),
                fnd::affineMakeScale(uniform(0.7, 1.4), uniform(0.7, 1.4)));
            // Assigned after the concatenation, so the shift is exactly the drawn value and is not
            // scaled.
            t.tX = uniform(-3, 3);
            t.tY = uniform(-3, 3);
            auto in = make(depth - 1);
            return (pick(2) ? in->imageByClampingToExtent() : in)->imageByApplyingTransform(t);
        }
        // The crop may miss its input altogether, which is one way a graph ends up with the empty
        // extent that the test handles separately.
        case 6:
            return make(depth - 1)->imageByCroppingToRect(
                fnd::makeRect(uniform(-5, 10), uniform(-5, 10), uniform(8, 30), uniform(8, 30)));
        case 7: {
            const double sigmas[] = { 0.8, 2.0, 3.6, 5.5 };
            return make(depth - 1)->imageByGaussianBlur(sigmas[pick(4)]);
        }
        case 8: {
            // Down to 1/8 the Lanczos is exact (no box shrink goes first).
            const double scales[] = { 0.13, 0.2, 0.3, 0.45, 0.8, 1.3 };
            auto in = make(depth - 1);
            return (pick(2) ? in->imageByClampingToExtent() : in)->imageByLanczosScale(scales[pick(6)], pick(2) ? 1.0 : 0.97);
        }
        case 9:
            return pick(2) ? make(depth - 1)->imageByTaggingWithColorSpace(srgb)
                           : make(depth - 1)->imageByConvertingWorkingSpaceToColorSpace(srgb);
        // The same image object feeds both inputs, once directly and once blurred, so one node is
        // needed over two different areas.
        default: {
            auto a = make(depth - 1);
            return ci::Image::imageByApplyingKernel(mixKernel(),
                { KA::fromImage(a), KA::fromImage(a->imageByGaussianBlur(1.2)), KA::number(0.5f) });
        }
        }
    }
};

// The window covers x from -6 to 38 and y from -5 to 31, wider than a leaf, so pixels outside the
// images are compared too.
constexpr int64_t kGraphX = -6, kGraphY = -5, kGraphW = 44, kGraphH = 36;

} // namespace

// Each graph is checked in two steps: a one-thread render must come close to the reference, then
// renders at other settings must equal that first render bit for bit.
TEST(Evaluator, RandomGraphsMatchTheReferenceAtEveryThreadCountAndSize)
{
    SettingsGuard guard;
    // Lives outside the loop, so a graph depends on all those made before it and cannot be rebuilt
    // alone from the seed.
    GraphMaker maker { std::mt19937(20240611u) };
    auto context = ci::Context::create();
    for (int g = 0; g < 40; ++g) {
        SCOPED_TRACE("graph " + std::to_string(g));
        auto image = maker.make(1 + g % 4);
        ASSERT_TRUE(image);
        // The last argument receives whether the render succeeded, so false means the empty image
        // was turned down. It starts as true so that a flag left untouched fails the test.
        if (cg::rectIsEmpty(image->extent())) {
            bool refused = true;
            renderFloats(*context, *image, kGraphX, kGraphY, kGraphW, kGraphH, &refused);
            EXPECT_FALSE(refused);
            continue;
        }
        // Takes the context's own working space, so that both evaluators compute in the same one.
        ReferenceEvaluator reference(context->workingColorSpace());
        auto expected = reference.render(*image, kGraphX, kGraphY, kGraphW, kGraphH);

        ci::setRenderThreadCount(1);
        bool ok = false;
        auto first = renderFloats(*context, *image, kGraphX, kGraphY, kGraphW, kGraphH, &ok);
        ASSERT_TRUE(ok);
        size_t bad = 0;
        // Written as a negated <= so that a NaN counts as a mismatch. The tolerance is 1e-5 up to
        // magnitude 1 and relative above it: 4e-5 for an expected 4. Only the first four
        // mismatches of a graph are printed.
        for (size_t i = 0; i < expected.size(); ++i)
            if (!(std::fabs(first[i] - expected[i]) <= 1e-5f * std::max(1.0f, std::fabs(expected[i]))) && bad++ < 4)
                ADD_FAILURE() << "pixel " << i / 4 << " channel " << i % 4 << ": " << first[i] << " vs reference "
                              << expected[i];

        // Size 16 splits the 44 × 36 window, while 256 exceeds it.
        for (size_t threads : { 1, 2, 8 })
            for (size_t size : { 16, 64, 256 }) {
                SCOPED_TRACE("threads " + std::to_string(threads) + " size " + std::to_string(size));
                ci::setRenderThreadCount(threads);
                ci::setRenderTileSize(size, size);
                ci::setRenderRegionSize(size);
                auto again = renderFloats(*context, *image, kGraphX, kGraphY, kGraphW, kGraphH, &ok);
                ASSERT_TRUE(ok);
                // Compares bits with no tolerance, so even 0 against -0 fails.
                EXPECT_EQ(0, std::memcmp(again.data(), first.data(), first.size() * sizeof(float)));
            }
        // Puts the sizes back to 0 so that the next graph's first render does not inherit 256 from
        // the last round.
        ci::setRenderTileSize(0, 0);
        ci::setRenderRegionSize(0);
    }
}
