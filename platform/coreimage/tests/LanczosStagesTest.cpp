// Large Lanczos reductions (below 1/8) run as a box shrink by a power of two
// and a Lanczos for the rest: the staged result stays within a stated bound
// of the single Lanczos of the reference evaluator on a photo-like picture
// and on the fixture photographs, and is the same on every thread count and
// tile size; down to 1/8 the Lanczos is the exact one. A 2 × 2 shrink of the
// 8-bit picture takes smooth blocks at their mean code: within a stated
// bound of the exact shrink (the same values as floats).

#include "platform/coreimage/tests/PhotoFixtures.hpp"
#include "platform/coreimage/tests/ReferenceEvaluator.hpp"
#include "platform/coreimage/tests/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

using namespace citest;

namespace {

constexpr size_t kPhotoW = 640, kPhotoH = 480;

// A photo-like picture: a sky gradient, soft shading, hard-edged shapes,
// fine texture of falling amplitude and sensor noise.
std::vector<uint8_t> photoPixels()
{
    std::vector<uint8_t> bytes(kPhotoW * kPhotoH * 4);
    std::mt19937 noise(7u);
    std::uniform_real_distribution<double> grain(-3.0, 3.0);
    for (size_t y = 0; y < kPhotoH; ++y)
        for (size_t x = 0; x < kPhotoW; ++x) {
            const double u = double(x) / kPhotoW, v = double(y) / kPhotoH;
            double rgb[3] = { 90 + 110 * v, 120 + 80 * v, 200 - 60 * v };
            const double shade = 20 * std::sin(u * 7.1) * std::cos(v * 5.3);
            const double texture = 12 * std::sin(double(x) * 0.21 + 3 * std::sin(double(y) * 0.05))
                + 6 * std::sin(double(x + 2 * y) * 0.63);
            const double dx = double(x) - 400, dy = double(y) - 200;
            const bool disc = dx * dx + dy * dy < 95.0 * 95.0;
            const bool block = x > 80 && x < 280 && y > 250 && y < 430;
            for (int c = 0; c < 3; ++c) {
                double s = rgb[c] + shade;
                if (disc)
                    s = (c == 0 ? 230 : c == 1 ? 170 : 60) + texture;
                else if (block)
                    s = (c == 2 ? 40 : 70) + texture * 0.5;
                bytes[(y * kPhotoW + x) * 4 + size_t(c)] = uint8_t(std::clamp(std::lround(s + grain(noise)), 0L, 255L));
            }
            bytes[(y * kPhotoW + x) * 4 + 3] = 255;
        }
    return bytes;
}

// sRGB encoding of a linear value, for errors as the eye and the 8-bit output see them.
double encoded(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

struct Difference {
    double psnr = 0;    ///< dB, peak 1, over the encoded colour channels
    double largest = 0; ///< largest difference of linear values, in 8-bit levels
};

Difference compare(const std::vector<float>& a, const std::vector<float>& b)
{
    double squares = 0, largest = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const double d = encoded(a[i]) - encoded(b[i]);
        squares += d * d;
        largest = std::max(largest, std::fabs(double(a[i]) - double(b[i])) * 255);
        ++count;
    }
    const double mse = squares / double(count);
    return { mse > 0 ? 10 * std::log10(1 / mse) : 200, largest };
}

} // namespace

TEST(LanczosStages, StagedReductionStaysWithinTheBoundOfTheSingleLanczos)
{
    SettingsGuard guard;
    const std::vector<uint8_t> bytes = photoPixels();
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto photo = ci::Image::imageWithBitmapData(fnd::Data::create(bytes.data(), bytes.size()), kPhotoW * 4,
        { double(kPhotoW), double(kPhotoH) }, ci::kCIFormatRGBA8, srgb);
    std::vector<float> floats(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        floats[i] = float(bytes[i]) / 255.0f;
    auto asFloats = ci::Image::imageWithBitmapData(fnd::Data::create(floats.data(), floats.size() * sizeof(float)), kPhotoW * 16,
        { double(kPhotoW), double(kPhotoH) }, ci::kCIFormatRGBAf, srgb);
    auto context = ci::Context::create();
    struct Case {
        double scale, aspect;
    } cases[] = { { 0.125, 1 }, { 0.0625, 1 }, { 0.1, 0.75 } };
    for (const Case& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale) + " aspect " + std::to_string(c.aspect));
        auto scaled = photo->imageByClampingToExtent()->imageByLanczosScale(c.scale, c.aspect);
        ASSERT_TRUE(scaled);
        const int64_t w = int64_t(std::floor(double(kPhotoW) * c.scale * c.aspect)),
                      h = int64_t(std::floor(double(kPhotoH) * c.scale));
        ReferenceEvaluator reference(context->workingColorSpace());
        const std::vector<float> exact = reference.render(*scaled, 0, 0, w, h);
        bool ok = false;
        ci::setRenderThreadCount(1);
        const std::vector<float> staged = renderFloats(*context, *scaled, 0, 0, w, h, &ok);
        ASSERT_TRUE(ok);
        const Difference d = compare(staged, exact);
        EXPECT_GE(d.psnr, 48.0);
        EXPECT_LE(d.largest, 6.0); // at hard edges, where the two kernels ring differently
        std::printf("staged Lanczos %.3f x %.2f: PSNR %.1f dB, largest linear difference %.2f levels\n", c.scale, c.aspect,
            d.psnr, d.largest);
        // Against the exact shrink: block means in the source's encoding
        // differ from means of linear values by far less than a level over
        // the spread a smooth block may have.
        const std::vector<float> exactShrink
            = renderFloats(*context, *asFloats->imageByClampingToExtent()->imageByLanczosScale(c.scale, c.aspect), 0, 0, w, h, &ok);
        ASSERT_TRUE(ok);
        const Difference m = compare(staged, exactShrink);
        EXPECT_GE(m.psnr, 65.0);
        EXPECT_LE(m.largest, 1.0);
        std::printf("  against the exact shrink: PSNR %.1f dB, largest linear difference %.2f levels\n", m.psnr, m.largest);

        // The stages give the same bytes however the render is cut up.
        for (size_t threads : { 3, 8 })
            for (size_t size : { 48 }) {
                SCOPED_TRACE("threads " + std::to_string(threads) + " size " + std::to_string(size));
                ci::setRenderThreadCount(threads);
                ci::setRenderTileSize(size, size);
                ci::setRenderRegionSize(size);
                const std::vector<float> again = renderFloats(*context, *scaled, 0, 0, w, h, &ok);
                ASSERT_TRUE(ok);
                EXPECT_EQ(0, std::memcmp(again.data(), staged.data(), staged.size() * sizeof(float)));
            }
        ci::setRenderTileSize(0, 0);
        ci::setRenderRegionSize(0);
    }
}


TEST(LanczosStages, FixturePhotographsHoldTheBoundAndReductionsTo1Over8AreExact)
{
    // Textured photographs, where a box shrink folds the most fine detail
    // back into the picture: the staged reductions stay at 48 dB or more
    // from the single Lanczos, the reductions that take no box are it.
    SettingsGuard guard;
    ci::setRenderThreadCount(1);
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto context = ci::Context::create();
    const struct {
        double scale, aspect;
        bool staged;
    } cases[] = { { 0.25, 1, false }, { 0.13, 0.97, false }, { 0.125, 1, true }, { 0.1, 0.8, true } };
    for (const char* name : { "board.jpg", "baboon.jpg", "butterfly.jpg", "astronaut.png" }) {
        const Photo p = fixturePhoto(name);
        SCOPED_TRACE(std::string(name) + (p.generated ? " (generated)" : ""));
        // Its middle, at most 320 x 256 (the reference evaluator is slow).
        const size_t cw = std::min<size_t>(p.width, 320), ch = std::min<size_t>(p.height, 256);
        const size_t x0 = (p.width - cw) / 2, y0 = (p.height - ch) / 2;
        std::vector<uint8_t> middle(cw * ch * 4);
        for (size_t y = 0; y < ch; ++y)
            std::memcpy(&middle[y * cw * 4], &p.rgba[((y0 + y) * p.width + x0) * 4], cw * 4);
        auto photo = ci::Image::imageWithBitmapData(fnd::Data::create(middle.data(), middle.size()), cw * 4,
            { double(cw), double(ch) }, ci::kCIFormatRGBA8, srgb);
        for (const auto& c : cases) {
            SCOPED_TRACE("scale " + std::to_string(c.scale) + " aspect " + std::to_string(c.aspect));
            auto scaled = photo->imageByClampingToExtent()->imageByLanczosScale(c.scale, c.aspect);
            ASSERT_TRUE(scaled);
            const int64_t w = int64_t(std::floor(double(cw) * c.scale * c.aspect)),
                          h = int64_t(std::floor(double(ch) * c.scale));
            ReferenceEvaluator reference(context->workingColorSpace());
            const std::vector<float> exact = reference.render(*scaled, 0, 0, w, h);
            bool ok = false;
            const std::vector<float> ours = renderFloats(*context, *scaled, 0, 0, w, h, &ok);
            ASSERT_TRUE(ok);
            const Difference d = compare(ours, exact);
            if (c.staged)
                EXPECT_GE(d.psnr, 48.0);
            else
                EXPECT_LE(d.largest, 0.01); // the same filter: float rounding only
            std::printf("%s Lanczos %.3f x %.2f: PSNR %.1f dB, largest linear difference %.3f levels\n", name, c.scale,
                c.aspect, d.psnr, d.largest);
        }
    }
}
