// The large square windows of 16-bit and float images (the 16x128, 16x96 and
// 32x128 kernels) on photograph-like images, against the plain reference:
// smooth gradients with noise keep the strip's positions close together, a
// hard edge spreads them, and both vector builds give the same result.

#include "ostrite/repair/median/CMedianParms.hpp"
#include "ostrite/repair/median/detail/Hist16x128.hpp"
#include "ostrite/repair/median/tests/MedianReference.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace median_test;

namespace {

// A gradient with noise of `noise` levels; with `edge` the right part of the
// image jumps by half the range.
template <typename T>
Image<T> photoImage(int w, int h, uint32_t seed, int noise, bool edge)
{
    Image<T> img(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = x / 3 + y / 2 + int(rng() % uint32_t(noise)) + (edge && x > w / 2 ? 20000 : 0);
            if constexpr (std::is_same_v<T, float>)
                img.at(x, y) = float(v) / 40000.0f;
            else
                img.at(x, y) = T(v);
        }
    return img;
}

template <typename T>
void expectReference(float radius, float percentile, int w, int h, const Image<T>& src)
{
    CMemEnv env;
    CMedian::CParms parms = parmsWith(&env, radius);
    parms.percentile = percentile;
    CMedian::CxParms x(parms);
    const Image<T> expected = referenceRank(x, src, w, h);
    Image<T> copy = src;
    for (bool wide : { true, false }) {
        SCOPED_TRACE(wide ? "wide vectors" : "baseline vectors");
        median_detail::setStripVectorsWide(wide);
        Image<T> dst(w, h);
        auto s = copy.nav();
        auto d = dst.nav();
        ASSERT_EQ(CMedian::Median(parms, s, d, nullptr), 0u);
        int bad = 0;
        for (int y = 0; y < h && bad == 0; ++y)
            for (int xx = 0; xx < w; ++xx)
                if (std::memcmp(&dst.at(xx, y), &expected.at(xx, y), sizeof(T)) != 0) {
                    ADD_FAILURE() << "differs at (" << xx << ", " << y << "): " << double(dst.at(xx, y)) << " vs "
                                  << double(expected.at(xx, y));
                    ++bad;
                    break;
                }
    }
    median_detail::setStripVectorsWide(true);
}

struct LargeCase {
    float radius;
    int width, height;
};

// Radii of the 16x128 kernel (strip widths 16, 32 and 80), of the 16x96
// kernel (bit 1 set) and of the 32x128 kernel; widths leave a part strip.
const LargeCase kLargeCases[] = { { 8.0f, 70, 40 }, { 20.0f, 150, 30 }, { 40.0f, 170, 12 }, { 50.0f, 100, 6 } };

} // namespace

TEST(CMedianLargeWindows, PhotographLikeImagesEqualTheReference)
{
    for (const LargeCase& c : kLargeCases)
        for (int variant = 0; variant < 3; ++variant) {
            const bool edge = variant == 2;
            const int noise = variant == 0 ? 8 : 400;
            SCOPED_TRACE(::testing::Message() << "radius " << c.radius << " noise " << noise << (edge ? " edge" : ""));
            const int r = int(c.radius);
            const int sw = c.width + 2 * r, sh = c.height + 2 * r;
            expectReference<uint16_t>(c.radius, 0.5f, c.width, c.height,
                                      photoImage<uint16_t>(sw, sh, 3 + uint32_t(variant), noise, edge));
            expectReference<float>(c.radius, 0.5f, c.width, c.height,
                                   photoImage<float>(sw, sh, 5 + uint32_t(variant), noise, edge));
        }
}

TEST(CMedianLargeWindows, LowAndHighPercentilesOnSmoothImages)
{
    for (float pct : { 0.0f, 0.1f, 0.9f, 1.0f }) {
        SCOPED_TRACE(pct);
        const int r = 12, w = 60, h = 20;
        expectReference<uint16_t>(12.0f, pct, w, h, photoImage<uint16_t>(w + 2 * r, h + 2 * r, 9, 30, false));
        expectReference<float>(12.0f, pct, w, h, photoImage<float>(w + 2 * r, h + 2 * r, 10, 30, true));
    }
}
