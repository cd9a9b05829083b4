// A Lanczos scale or an exact blur from 8-bit sources into an 8-bit output
// runs in fixed point: its bytes stay within one level of the float road's
// (the same graph rendered as floats, rounded as the 8-bit writer rounds) on
// photo-like, edge and noise pictures over a table of scales and blur radii,
// and are the same on every thread count, tile and region size and on every
// vector target. Where a colour conversion or another
// operation lies between, the bytes are the float road's exactly.

#include "platform/coreimage/tests/TestSupport.hpp"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

using namespace citest;

namespace {

// Premultiplied RGBA8, top row first, of a picture kind.
std::vector<uint8_t> picture(const std::string& kind, size_t w, size_t h)
{
    std::vector<uint8_t> b(w * h * 4);
    std::mt19937 rng(11u);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* p = &b[(y * w + x) * 4];
            if (kind == "photo") {
                // Gradients, soft shading, a hard-edged disc and a little grain; opaque.
                const double u = double(x) / double(w), v = double(y) / double(h);
                const double dx = u - 0.6, dy = v - 0.4;
                const bool disc = dx * dx + dy * dy < 0.04;
                for (int c = 0; c < 3; ++c) {
                    double s = disc ? (c == 0 ? 235 : c == 1 ? 170 : 40) : 60 + 150 * v + 30 * std::sin(u * 9 + c);
                    s += 8 * std::sin(double(x) * 0.7 + double(y) * 0.3) + double(rng() % 7) - 3;
                    p[c] = uint8_t(std::clamp(std::lround(s), 0L, 255L));
                }
                p[3] = 255;
            } else if (kind == "edges") {
                // Checks of 3 pixels, full black and white, with a transparent band: the most ringing.
                const bool on = ((x / 3) + (y / 3)) % 2 == 0;
                const uint8_t a = (y / 7) % 3 == 0 ? 0 : 255;
                for (int c = 0; c < 3; ++c)
                    p[c] = on ? a : 0;
                p[3] = a;
            } else {
                // Noise: random alpha, colour at most alpha.
                const uint8_t a = uint8_t(rng() % 256);
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t(a ? rng() % (a + 1u) : 0);
                p[3] = a;
            }
        }
    return b;
}

// Renders `image` over [0, w) × [0, h) as RGBA8, in memory order.
std::vector<uint8_t> render8(ci::Context& context, const ci::Image& image, int64_t w, int64_t h)
{
    std::vector<uint8_t> out(size_t(w * h * 4), 0x5A);
    EXPECT_TRUE(context.render(image, out.data(), size_t(w) * 4, fnd::makeRect(0, 0, double(w), double(h)),
        ci::kCIFormatRGBA8, nullptr));
    return out;
}

// The float road's values in levels (clamped to [0, 255]), in memory order.
std::vector<float> floatLevels(ci::Context& context, const ci::Image& image, int64_t w, int64_t h)
{
    bool ok = false;
    const std::vector<float> f = renderFloats(context, image, 0, 0, w, h, &ok);
    EXPECT_TRUE(ok);
    std::vector<float> out(f.size());
    for (int64_t y = 0; y < h; ++y)
        for (int64_t i = 0; i < w * 4; ++i)
            out[size_t((h - 1 - y) * w * 4 + i)] = std::clamp(f[size_t(y * w * 4 + i)], 0.0f, 1.0f) * 255.0f;
    return out;
}

// The float road's bytes: its values rounded as the 8-bit writer rounds.
std::vector<uint8_t> floatRoad(ci::Context& context, const ci::Image& image, int64_t w, int64_t h)
{
    const std::vector<float> levels = floatLevels(context, image, w, h);
    std::vector<uint8_t> out(levels.size());
    for (size_t i = 0; i < levels.size(); ++i)
        out[i] = uint8_t(levels[i] + 0.5f);
    return out;
}

int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

struct Scale {
    double scale, aspect;
    bool clamp; ///< edges repeated (else transparent beyond the picture)
};

constexpr Scale kScales[] = {
    { 0.25, 1, true },   // the usual reduction (one Lanczos)
    { 0.25, 1, false },  // the same, transparent borders
    { 0.125, 1, true },  // behind a 2 × 2 box pre-shrink
    { 0.5, 1, false },   // halving, transparent borders
    { 0.37, 1.3, true }, // non-integer, different per axis
    { 0.1, 1, true },    // behind a box pre-shrink
    { 0.013, 1, true },  // a tiny output (a few pixels)
    { 1.6, 1, true },    // enlargement
    { 3.3, 0.5, false }, // enlargement one way, reduction the other
};

struct Case {
    std::string name;
    fnd::Ref<ci::Image> image;
    int64_t w, h;
};

} // namespace

TEST(FixedPoint, EightBitRoadStaysWithinOneLevelOfTheFloatRoad)
{
    SettingsGuard guard;
    auto context = ci::Context::create();
    int largest = 0;
    double largestError = 0;
    bool anyDifference = false;
    // RGBA8 sources are read as bytes; the 16-bit one (the same levels) through working values.
    for (const auto& [kind, wide] : { std::pair { "photo", false }, { "edges", false }, { "noise", false }, { "noise", true } }) {
        constexpr size_t kW = 331, kH = 217;
        const std::vector<uint8_t> bytes = picture(kind, kW, kH);
        fnd::Ref<ci::Image> source;
        if (wide) {
            std::vector<uint16_t> words(bytes.begin(), bytes.end());
            for (uint16_t& v : words)
                v = uint16_t(v * 257);
            source = ci::Image::imageWithBitmapData(fnd::Data::create(words.data(), words.size() * 2), kW * 8,
                { double(kW), double(kH) }, ci::kCIFormatRGBA16, nullptr);
        } else {
            source = ci::Image::imageWithBitmapData(fnd::Data::create(bytes.data(), bytes.size()), kW * 4,
                { double(kW), double(kH) }, ci::kCIFormatRGBA8, nullptr);
        }
        // The Lanczos table, then exact blurs (σ ≤ 3) cropped to the picture.
        std::vector<Case> cases;
        for (const Scale& s : kScales) {
            auto input = s.clamp ? source->imageByClampingToExtent() : source;
            const int64_t w = std::max<int64_t>(1, int64_t(std::floor(double(kW) * s.scale * s.aspect)));
            const int64_t h = std::max<int64_t>(1, int64_t(std::floor(double(kH) * s.scale)));
            cases.push_back({ "scale " + std::to_string(s.scale) + " aspect " + std::to_string(s.aspect),
                input->imageByLanczosScale(s.scale, s.aspect)->imageByCroppingToRect(
                    fnd::makeRect(0, 0, double(w), double(h))),
                w, h });
        }
        for (const double sigma : { 0.6, 1.7, 3.0 })
            for (const bool clamp : { false, true })
                cases.push_back({ "blur " + std::to_string(sigma) + (clamp ? " clamped" : ""),
                    (clamp ? source->imageByClampingToExtent() : source)->imageByGaussianBlur(sigma)->imageByCroppingToRect(
                        source->extent()),
                    int64_t(kW), int64_t(kH) });
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(kind) + (wide ? " 16-bit " : " ") + k.name);
            ASSERT_TRUE(k.image);
            const ci::Image& cropped = *k.image;
            const int64_t w = k.w, h = k.h;
            ci::setRenderThreadCount(1);
            const std::vector<uint8_t> fixed = render8(*context, cropped, w, h);
            const std::vector<float> levels = floatLevels(*context, cropped, w, h);
            std::vector<uint8_t> exact(levels.size());
            double error = 0; // from the unrounded float values, in levels
            for (size_t i = 0; i < levels.size(); ++i) {
                exact[i] = uint8_t(levels[i] + 0.5f);
                error = std::max(error, std::fabs(double(fixed[i]) - double(levels[i])));
            }
            const int d = largestDifference(fixed, exact);
            EXPECT_LE(d, 1);
            // Rounding of the exact value, give or take the fixed-point error.
            EXPECT_LE(error, 0.6);
            largest = std::max(largest, d);
            largestError = std::max(largestError, error);
            anyDifference |= d > 0;

            // The same bytes however the render is cut up.
            struct Cut {
                size_t threads, tileW, tileH, region;
            } cuts[] = { { 3, 48, 48, 48 }, { 8, 17, 5, 64 }, { 2, 256, 64, 0 } };
            for (const Cut& c : cuts) {
                SCOPED_TRACE("threads " + std::to_string(c.threads) + " tile " + std::to_string(c.tileW) + "x"
                    + std::to_string(c.tileH));
                ci::setRenderThreadCount(c.threads);
                ci::setRenderTileSize(c.tileW, c.tileH);
                ci::setRenderRegionSize(c.region);
                EXPECT_EQ(fixed, render8(*context, cropped, w, h));
            }
            ci::setRenderTileSize(0, 0);
            ci::setRenderRegionSize(0);
        }
    }
    // Rounding differently somewhere shows the fixed-point road was taken.
    EXPECT_TRUE(anyDifference);
    std::printf("fixed-point road: largest difference from the float road's bytes %d level(s), from its values %.3f\n",
        largest, largestError);
}

TEST(FixedPoint, ConversionsAndOtherOperationsKeepTheFloatRoad)
{
    SettingsGuard guard;
    ci::setRenderThreadCount(2);
    auto context = ci::Context::create();
    constexpr size_t kW = 120, kH = 90;
    const std::vector<uint8_t> bytes = picture("noise", kW, kH);
    auto data = fnd::Data::create(bytes.data(), bytes.size());
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto plain = ci::Image::imageWithBitmapData(data, kW * 4, { double(kW), double(kH) }, ci::kCIFormatRGBA8, nullptr);
    auto tagged = ci::Image::imageWithBitmapData(data, kW * 4, { double(kW), double(kH) }, ci::kCIFormatRGBA8, srgb);
    const int64_t w = 41, h = 31;
    const cg::Rect out = fnd::makeRect(0, 0, double(w), double(h));
    // A colour conversion before the scale; an operation after it; the scaled image read twice.
    auto converted = tagged->imageByLanczosScale(0.35, 1)->imageByCroppingToRect(out);
    auto after = plain->imageByLanczosScale(0.35, 1)->imageByGaussianBlur(0.8)->imageByCroppingToRect(out);
    auto once = plain->imageByLanczosScale(0.35, 1);
    auto mean = ci::Kernel::createPixelKernel("mean2", { ci::KernelArgumentKind::Sampler, ci::KernelArgumentKind::Sampler },
        [](const ci::px4* s, const ci::KernelArguments&) { return (s[0] + s[1]) * 0.5f; });
    auto twice = ci::Image::imageByApplyingKernel(mean,
        { ci::KernelArgument::fromImage(once),
            ci::KernelArgument::fromImage(once->imageByApplyingTransform(fnd::affineMakeTranslation(1, 0))) })
                     ->imageByCroppingToRect(out);
    for (const auto* image : { converted.get(), after.get(), twice.get() })
        EXPECT_EQ(floatRoad(*context, *image, w, h), render8(*context, *image, w, h));
}

TEST(FixedPoint, EveryVectorTargetGivesTheSameBytes)
{
    // Vector widths differ by target (pixels a vector, row tails): the sums are exact
    // integers, so the bytes may not. Odd tile sizes put tails everywhere.
    SettingsGuard guard;
    ci::setRenderThreadCount(2);
    ci::setRenderTileSize(29, 7);
    auto context = ci::Context::create();
    constexpr size_t kW = 203, kH = 151;
    const std::vector<uint8_t> bytes = picture("noise", kW, kH);
    auto source = ci::Image::imageWithBitmapData(fnd::Data::create(bytes.data(), bytes.size()), kW * 4,
        { double(kW), double(kH) }, ci::kCIFormatRGBA8, nullptr);
    const cg::Rect scaledRect = fnd::makeRect(0, 0, 75, 68);
    auto scaled = source->imageByClampingToExtent()->imageByLanczosScale(0.37, 1)->imageByCroppingToRect(scaledRect);
    auto blurred = source->imageByGaussianBlur(1.7)->imageByCroppingToRect(source->extent());
    const std::vector<uint8_t> scaledBytes = render8(*context, *scaled, 75, 68);
    const std::vector<uint8_t> blurredBytes = render8(*context, *blurred, int64_t(kW), int64_t(kH));
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    for (int64_t target : targets) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        EXPECT_EQ(scaledBytes, render8(*context, *scaled, 75, 68));
        EXPECT_EQ(blurredBytes, render8(*context, *blurred, int64_t(kW), int64_t(kH)));
    }
    hwy::SetSupportedTargetsForTest(0);
    std::printf("fixed-point road: the same bytes on %zu vector targets\n", targets.size());
}
