// Repair, source search, dab mask and automatic repair.

#include "ostrite/repair/CAutoFix.hpp"

#include "ostrite/repair/tests/RepairTestImage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using repairtest::Img;

vFloat gray(float v) { return vFloat { v, v, v, v }; }

// A flat ARGB float source of 0.5 with a bright square hole, a noisy texture.
struct RepairScene {
    explicit RepairScene(uint32_t margin, uint32_t texMargin)
        : m(margin), src(16 + 2 * margin, 16 + 2 * margin, gray(0.5f)),
          tex(16 + 2 * texMargin, 16 + 2 * texMargin, gray(0.3f)), dst(16, 16, gray(-1)), mask(16, 16, 0)
    {
        std::mt19937 rng(5);
        for (auto& v : tex.px)
            v = gray(0.3f + float(rng() % 100) / 1000);
        for (uint32_t y = 4; y < 12; ++y)
            for (uint32_t x = 4; x < 12; ++x) {
                mask.at(x, y) = 255;
                src.at(x + m, y + m) = gray(1.0f);
            }
        parms.memEnv = &env;
        parms.left = parms.top = parms.right = parms.bottom = m;
    }
    int run() { return CAutoFix::Repair(parms, tex.view(), src.view(), dst.view(), mask.view()); }
    CMemEnv env;
    CInwardBlur::CParms parms;
    uint32_t m;
    Img<vFloat> src, tex, dst;
    Img<uint8_t> mask;
};

TEST(CAutoFix, RepairKeepsOutsideAndFillsTheHole)
{
    for (uint32_t margin : { 1u, 6u, 130u }) {  // blur path, median shortcut, radius too large for a median
        SCOPED_TRACE(margin);
        RepairScene s(margin, margin);
        ASSERT_EQ(s.run(), 0);
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                const vFloat d = s.dst.at(x, y);
                if (s.mask.at(x, y) == 0) {
                    ASSERT_EQ(d[1], 0.5f) << x << "," << y;
                } else {
                    // The bright hole takes the surroundings' level plus texture detail.
                    ASSERT_NEAR(d[1], 0.5f, 0.12f) << x << "," << y;
                }
            }
        EXPECT_EQ(s.env.Count(), 0u);
    }
}

TEST(CAutoFix, RepairRefusesBadGeometryAndLeavesDestination)
{
    RepairScene s(4, 4);
    s.parms.right = 40;  // the source is not that wide
    EXPECT_EQ(s.run(), int(kStatusBadInput));
    RepairScene t(4, 1);  // texture too small for the margins
    EXPECT_EQ(t.run(), int(kStatusBadInput));
    for (const vFloat& v : s.dst.px)
        ASSERT_EQ(v[0], -1.0f);
    for (const vFloat& v : t.dst.px)
        ASSERT_EQ(v[0], -1.0f);
}

TEST(CAutoFix, FindSmoothCases)
{
    CMemEnv env;
    Img<uint8_t> flat(100, 100, 90);
    bool found = true;
    EXPECT_EQ(CAutoFix::FindSmooth(&env, flat.view(), 5, 100, 0, &found), CPointT());
    EXPECT_FALSE(found);
    // A 40 × 40 window needs more than 60 pixels each way.
    Img<uint8_t> small(60, 80, 90);
    EXPECT_EQ(CAutoFix::FindSmooth(&env, small.view(), 40, 40, 0, &found), CPointT());
    EXPECT_FALSE(found);
    // Flat: the first window wins, centred at (r + hw, r + hh).
    EXPECT_EQ(CAutoFix::FindSmooth(&env, flat.view(), 40, 40, 0, &found), (CPointT { 30, 30 }));
    EXPECT_TRUE(found);
    // Noise everywhere but one smooth area: the search lands on it.
    Img<vFloat> noisy(120, 100);
    std::mt19937 rng(9);
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 120; ++x) {
            const bool smooth = x >= 60 && x < 110 && y >= 40 && y < 95;
            noisy.at(x, y) = gray(smooth ? 0.4f : float(rng() % 256) / 256);
        }
    const CPointT p = CAutoFix::FindSmooth(&env, noisy.view(), 24, 24, 1, &found);
    EXPECT_TRUE(found);
    EXPECT_GE(p.x, 60 + 12);
    EXPECT_LT(p.x, 110 - 12 + 1);
    EXPECT_GE(p.y, 40 + 12);
    EXPECT_EQ(env.Count(), 0u);
}

TEST(CAutoFix, DabMaskCentreValues)
{
    struct Case {
        float r;
        uint8_t v8;
    };
    const Case cases[] = { { 2, 255 }, { 4, 255 }, { 8, 255 }, { 16, 255 }, { 5, 254 }, { 10, 254 }, { 100, 254 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        Img<uint8_t> m8(240, 240);
        CAutoFix::DabMask(m8.view(), 120, 120, c.r, 1.0f);
        EXPECT_EQ(m8.at(120, 120), c.v8);
        EXPECT_EQ(m8.at(120 + uint32_t(c.r), 120), 0);  // at distance r: unchanged
    }
    Img<uint16_t> m16(40, 40);
    CAutoFix::DabMask(m16.view(), 20, 20, 11, 1.0f);
    EXPECT_EQ(m16.at(20, 20), 65534);
    CAutoFix::DabMask(m16.view(), 20, 20, 8, 1.0f);
    EXPECT_EQ(m16.at(20, 20), 65535);
    Img<float> mf(20, 20);
    CAutoFix::DabMask(mf.view(), 10, 10, 4, 1.0f);
    EXPECT_EQ(mf.at(10, 10), 1.0f);
    // Radii that cannot make a dab, and dabs outside the mask, change nothing.
    Img<uint8_t> m(10, 10);
    for (float r : { 0.0f, -1.0f, NAN, INFINITY })
        CAutoFix::DabMask(m.view(), 5, 5, r, 1.0f);
    CAutoFix::DabMask(m.view(), -20, 5, 3, 1.0f);
    for (uint8_t v : m.px)
        ASSERT_EQ(v, 0);
    CAutoFix::DabMask(m.view(), 1.0f, 1.0f, 1.2f, 1.0f);  // below √2: the factor must not overflow
    EXPECT_EQ(m.at(1, 1), 255);
    EXPECT_EQ(m.at(3, 1), 0);
}

struct AutoScene {
    AutoScene() : src(200, 160, gray(0.5f))
    {
        std::mt19937 rng(2);
        for (uint32_t y = 0; y < 160; ++y)
            for (uint32_t x = 0; x < 200; ++x)
                if (x < 100)
                    src.at(x, y) = gray(float(rng() % 256) / 256);
        parms.memEnv = &env;
        parms.rect = CRectT<int>(120, 60, 160, 100);
        parms.diameter = 40;
    }
    CMemEnv env;
    CAutoFix::CParms parms;
    Img<vFloat> src;
};

TEST(CAutoFix, AutoFixSearchesWritesOffsetAndRepairs)
{
    EXPECT_EQ(CAutoFix::Border(100), 8u);
    EXPECT_EQ(CAutoFix::Border(160), 10u);
    EXPECT_EQ(CAutoFix::Border(4000), 127u);
    AutoScene s;
    Img<vFloat> dst(40, 40, gray(-1));
    const CNavARGBF d = dst.view();
    ASSERT_EQ(CAutoFix::AutoFix(s.parms, s.src.view(), &d, nullptr), 0);
    EXPECT_TRUE(s.parms.offsetX != 0 || s.parms.offsetY != 0);
    // The texture comes from the smooth right half.
    EXPECT_GE(120 + s.parms.offsetX - 8, 100);
    for (const vFloat& v : dst.px)
        ASSERT_NEAR(v[2], 0.5f, 0.02f);
    // A given offset is kept; one that puts the texture outside the image still repairs.
    const int ox = s.parms.offsetX;
    ASSERT_EQ(CAutoFix::AutoFix(s.parms, s.src.view(), &d, nullptr), 0);
    EXPECT_EQ(s.parms.offsetX, ox);
    s.parms.offsetX = 5000;
    ASSERT_EQ(CAutoFix::AutoFix(s.parms, s.src.view(), &d, nullptr), 0);
    s.parms.offsetX = 70;  // partly outside: completed by diffusion
    ASSERT_EQ(CAutoFix::AutoFix(s.parms, s.src.view(), &d, nullptr), 0);
    EXPECT_EQ(s.env.Count(), 0u);
}

TEST(CAutoFix, AutoFixRefusals)
{
    AutoScene s;
    const std::vector<vFloat> before = s.src.px;
    s.parms.diameter = 3;  // no dab can be made
    EXPECT_EQ(CAutoFix::AutoFix(s.parms, s.src.view(), nullptr, nullptr), int(kStatusBadInput));
    s.parms.diameter = 40;
    s.parms.rect = CRectT<int>(180, 60, 220, 100);  // outside the source
    EXPECT_EQ(CAutoFix::AutoFix(s.parms, s.src.view(), nullptr, nullptr), int(kStatusBadInput));
    s.parms.rect = CRectT<int>(120, 60, 160, 100);
    Img<uint8_t> smallMask(10, 10, 255);
    CGrNavigator m = smallMask.view();
    EXPECT_EQ(CAutoFix::AutoFix(s.parms, s.src.view(), nullptr, &m), int(kStatusBadInput));
    EXPECT_EQ(std::memcmp(before.data(), s.src.px.data(), before.size() * sizeof(vFloat)), 0);
}

TEST(CAutoFix, AutoFixBlurOnlyInPlace)
{
    AutoScene s;
    s.parms.blurOnly = true;
    for (uint32_t y = 70; y < 90; ++y)
        for (uint32_t x = 130; x < 150; ++x)
            s.src.at(x, y) = gray(0.9f);
    ASSERT_EQ(CAutoFix::AutoFix(s.parms, s.src.view(), nullptr, nullptr), 0);
    EXPECT_EQ(s.parms.offsetX, 0);
    EXPECT_NEAR(s.src.at(140, 80)[0], 0.5f, 0.01f);
}

} // namespace
