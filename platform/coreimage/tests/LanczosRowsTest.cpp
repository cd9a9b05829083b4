// The horizontal Lanczos row loop gives every pixel the bits of the plain
// per-pixel loop (products added from zero in tap order) on every vector
// target: over Lanczos taps of reductions and enlargements and over arbitrary
// tap counts 1-17, on widths and pixel ranges that end inside a vector, with
// infinities, NaNs, subnormals and signed zeros among the inputs, reading nothing outside
// the taps of the pixels it writes. A Lanczos render gives the same floats on
// every target, at 1 and 3 threads.

#include "platform/coreimage/src/evaluator/LanczosRows.hpp"

#include "platform/coreimage/tests/TestSupport.hpp"
#include "platform/coreimage/tests/VectorTargets.hpp"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>

using namespace citest;
using ci::detail::LanczosTaps;

namespace {

// Equal bits, or both NaN: which NaN an addition of two NaNs gives depends
// on the order the compiler puts the operands in, in any loop.
bool sameBits(float x, float y)
{
    return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y));
}

// The pass as a plain loop, one pixel at a time.
void plainPass(const float* p, int64_t a, const std::vector<LanczosTaps>& taps, size_t i0,
    size_t i1, float* out)
{
    for (size_t i = i0; i < i1; ++i)
        for (size_t c = 0; c < 4; ++c) {
            float s = 0.0f;
            for (size_t k = 0; k < taps[i].weights.size(); ++k) {
                // Two statements: a product never fuses into the sum.
                const float product
                    = p[(size_t(taps[i].first - a) + k) * 4 + c] * taps[i].weights[k];
                s = s + product;
            }
            out[(i - i0) * 4 + c] = s;
        }
}

std::vector<LanczosTaps> lanczosLine(size_t pixels, double scale, int64_t x0)
{
    std::vector<LanczosTaps> taps(pixels);
    for (size_t i = 0; i < pixels; ++i)
        ci::detail::lanczosTaps(x0 + int64_t(i), scale, taps[i]);
    return taps;
}

// Taps of 1 to 17 weights at random places (not in order), weights of either sign, some exactly 0.
std::vector<LanczosTaps> randomLine(std::mt19937& rng, size_t pixels)
{
    std::vector<LanczosTaps> taps(pixels);
    for (LanczosTaps& t : taps) {
        t.first = int64_t(rng() % 40) - 20;
        t.weights.resize(1 + rng() % 17);
        for (float& w : t.weights)
            w = rng() % 9 == 0 ? 0.0f : std::uniform_real_distribution<float>(-0.4f, 1.1f)(rng);
    }
    return taps;
}

// Checks pixels [i0, i1) of `taps` on the current target; the input holds exactly
// the pixels those taps read, so a read past them shows under the address sanitizer.
void expectSameBits(
    const std::vector<LanczosTaps>& taps, size_t i0, size_t i1, std::mt19937& rng, bool special)
{
    int64_t a = std::numeric_limits<int64_t>::max(), e = std::numeric_limits<int64_t>::min();
    for (size_t i = i0; i < i1; ++i) {
        a = std::min(a, taps[i].first);
        e = std::max(e, taps[i].first + int64_t(taps[i].weights.size()));
    }
    std::vector<float> in(size_t(e - a) * 4);
    for (float& v : in) {
        v = std::uniform_real_distribution<float>(-1.0f, 2.0f)(rng);
        if (special) {
            const unsigned pick = rng() % 64;
            if (pick == 0)
                v = std::numeric_limits<float>::infinity();
            else if (pick == 1)
                v = -std::numeric_limits<float>::infinity();
            else if (pick == 2)
                v = std::numeric_limits<float>::quiet_NaN();
            else if (pick < 6)
                v = -0.0f;
            else if (pick < 8)
                v = 1e-40f; // subnormal
        }
    }
    const ci::detail::LanczosRowTaps layout = ci::detail::layoutLanczosRows(taps);
    std::vector<float> want((i1 - i0) * 4), got((i1 - i0) * 4 + 4, -7.0f);
    plainPass(in.data(), a, taps, i0, i1, want.data());
    ci::detail::lanczosRowPass(in.data(), a, layout, i0, i1, got.data());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_TRUE(sameBits(want[i], got[i]))
            << "float " << i << ": " << want[i] << " against " << got[i];
    EXPECT_EQ(-7.0f, got.back()) << "wrote past pixel i1 - 1";
}

} // namespace

TEST(LanczosRows, SameBitsAsThePlainLoopOnEveryTarget)
{
    struct Line {
        double scale;
        size_t pixels;
        int64_t x0;
    };
    // Halves, thirds, 0.37, quarters (25 taps), slight reductions, enlargements
    // (6-7 taps); widths of 1 to 13 and some past a few groups; lines from below 0.
    // Quarters, halves and thirds over several groups take the loop over the
    // input split by phase (a regular layout), the others the general one.
    const Line lines[] = { { 0.5, 13, 0 }, { 1.0 / 3, 11, -5 }, { 0.37, 37, 3 }, { 0.25, 9, 0 },
        { 0.9, 6, 1 }, { 1.6, 101, -40 }, { 2.5, 7, 0 }, { 1.0, 5, 2 }, { 0.5, 1, 0 },
        { 0.37, 2, 0 }, { 0.37, 3, 9 }, { 0.25, 43, -7 }, { 0.5, 38, 5 }, { 1.0 / 3, 29, 0 } };
    onEveryTarget([&] {
        std::mt19937 rng(5u);
        for (const Line& l : lines) {
            SCOPED_TRACE(
                "scale " + std::to_string(l.scale) + ", " + std::to_string(l.pixels) + " pixels");
            const std::vector<LanczosTaps> taps = lanczosLine(l.pixels, l.scale, l.x0);
            if ((l.scale == 0.25 || l.scale == 0.5) && l.pixels > 1)
                EXPECT_EQ(size_t(1 / l.scale), ci::detail::layoutLanczosRows(taps).step);
            for (bool special : { false, true }) {
                expectSameBits(taps, 0, l.pixels, rng, special);
                // Ranges that begin and end inside a group of four.
                for (size_t i0 : { size_t(1), size_t(3), size_t(5) })
                    for (size_t cut : { size_t(0), size_t(1), size_t(2) })
                        if (i0 + cut < l.pixels)
                            expectSameBits(taps, i0, l.pixels - cut, rng, special);
            }
        }
        for (size_t pixels = 1; pixels <= 14; ++pixels) {
            SCOPED_TRACE("random taps, " + std::to_string(pixels) + " pixels");
            const std::vector<LanczosTaps> taps = randomLine(rng, pixels);
            for (size_t i0 = 0; i0 < pixels; ++i0)
                expectSameBits(taps, i0, pixels, rng, true);
            expectSameBits(taps, 0, (pixels + 1) / 2, rng, true);
        }
    });
}

TEST(LanczosRows, RenderGivesTheSameFloatsOnEveryTargetAndThreadCount)
{
    SettingsGuard guard;
    auto context = ci::Context::create();
    constexpr size_t kW = 157, kH = 61;
    std::mt19937 rng(3u);
    std::vector<float> pixels(kW * kH * 4);
    for (float& v : pixels)
        v = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    auto source = ci::Image::imageWithBitmapData(
        fnd::Data::create(pixels.data(), pixels.size() * sizeof(float)), kW * 16,
        { double(kW), double(kH) }, ci::kCIFormatRGBAf, nullptr);
    struct Scale {
        double scale, aspect;
        bool clamp;
    };
    // 1/2, 1/3, 0.37 (across and down), an enlargement, a reduction across and an enlargement down;
    // with edges clamped or transparent, so the planes' edges are in the picture.
    const Scale scales[] = { { 0.5, 1, true }, { 1.0 / 3, 1, false }, { 0.37, 1, true },
        { 1.7, 1, false }, { 1.3, 0.4, true } };
    for (const Scale& s : scales) {
        SCOPED_TRACE("scale " + std::to_string(s.scale) + " x " + std::to_string(s.aspect));
        auto in = s.clamp ? source->imageByClampingToExtent() : source;
        auto scaled = in->imageByLanczosScale(s.scale, s.aspect);
        // The scaled picture and two pixels around it.
        const int64_t w = int64_t(std::ceil(double(kW) * s.scale * s.aspect)) + 4;
        const int64_t h = int64_t(std::ceil(double(kH) * s.scale)) + 4, x0 = -2, y0 = -2;
        ci::setRenderThreadCount(1);
        ci::setRenderTileSize(0, 0);
        const std::vector<float> first = renderFloats(*context, *scaled, x0, y0, w, h);
        onEveryTarget([&] {
            for (size_t threads : { size_t(1), size_t(3) }) {
                ci::setRenderThreadCount(threads);
                ci::setRenderTileSize(29, 7);
                const std::vector<float> again = renderFloats(*context, *scaled, x0, y0, w, h);
                ASSERT_EQ(first.size(), again.size());
                EXPECT_EQ(0, std::memcmp(first.data(), again.data(), first.size() * sizeof(float)))
                    << threads << " threads";
            }
        });
    }
}
