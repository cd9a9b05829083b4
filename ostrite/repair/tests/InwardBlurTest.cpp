// Inward blur: flat fields, single holes, known pixels kept, pyramid edge
// cases, conversions, thresholds, the blend ramp, diffusion and refusals.

#include "ostrite/repair/BlendThroughMask.hpp"
#include "ostrite/repair/CInwardBlur.hpp"

#include "ostrite/repair/tests/RepairTestImage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using repairtest::Img;

// Destination (x, y) corresponds to source (x + m, y + m), so the source needs 2 × m more pixels
// each way. Blending through the mask is off, which lets the tests see the fill itself.
CInwardBlur::CParms parmsWithMargins(CMemEnv* env, uint32_t m)
{
    CInwardBlur::CParms p;
    p.memEnv = env;
    p.left = p.top = p.right = p.bottom = m;
    p.blendThroughMask = false;
    return p;
}

TEST(CInwardBlur, FlatFieldHoleBecomesTheFieldValue)
{
    CMemEnv env;
    const vFloat g = { 0.25f, 0.5f, 0.75f, 1.0f };
    // 40 = 8 + 2 × 16, and the mask covers the whole destination, so the known pixels all lie in
    // the margins. Four different component values would expose a mix-up between channels.
    Img<vFloat> src(40, 40, g), dst(8, 8, vFloat {});
    Img<uint8_t> mask(8, 8, 255);
    // Garbage inside the hole must not leak into the fill.
    for (uint32_t y = 16; y < 24; ++y)
        for (uint32_t x = 16; x < 24; ++x)
            src.at(x, y) = vFloat { 9, 9, 9, 9 };
    CGrNavigator m = mask.view();
    ASSERT_EQ(CInwardBlur::InwardBlur(parmsWithMargins(&env, 16), src.view(), dst.view(), &m), 0u);
    for (const vFloat& v : dst.px)
        for (int c = 0; c < 4; ++c)
            ASSERT_NEAR(v[c], g[c], 1e-5f);
    EXPECT_EQ(env.Count(), 0u);
}

// All eight neighbours count equally, the diagonal ones included.
TEST(CInwardBlur, SinglePixelHoleIsTheMeanOfItsNeighbours)
{
    CMemEnv env;
    Img<float> src(5, 5), dst(5, 5);
    std::mt19937 rng(3);
    for (auto& v : src.px)
        v = float(rng() % 1000) / 1000;
    Img<uint8_t> mask(5, 5, 0);
    mask.at(2, 2) = 255;
    CGrNavigator m = mask.view();
    ASSERT_EQ(CInwardBlur::InwardBlur(parmsWithMargins(&env, 0), src.view(), dst.view(), &m), 0u);
    float sum = 0;
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
            if (i != 2 || j != 2) {
                sum += src.at(i, j);
            }
    EXPECT_NEAR(dst.at(2, 2), sum / 8, 1e-5f);
    // Known pixels stay bit for bit.
    for (uint32_t i = 0; i < 25; ++i) {
        // Index 12 is the hole itself, 2 × 5 + 2.
        if (i != 12) {
            ASSERT_EQ(dst.px[i], src.px[i]) << i;
        }
    }
}

TEST(CInwardBlur, KnownPixelsAreBitIdenticalForEveryType)
{
    CMemEnv env;
    Img<uint8_t> mask(30, 20, 0);
    for (uint32_t y = 5; y < 15; ++y)
        for (uint32_t x = 8; x < 20; ++x)
            mask.at(x, y) = 200;
    CGrNavigator m = mask.view();
    std::mt19937 rng(11);
    // The argument carries nothing but the pixel type. A failed assertion leaves the lambda alone,
    // so the remaining types are still checked.
    auto check = [&](auto zero) {
        using T = decltype(zero);
        Img<T> src(30, 20), dst(30, 20);
        // Each pixel repeats one random byte over its whole size, which fills any of the types
        // without knowing its layout. The temporary vector lives until memcpy has returned.
        for (auto& v : src.px)
            std::memcpy(&v, std::vector<uint8_t>(sizeof(T), uint8_t(rng())).data(), sizeof(T));
        ASSERT_EQ(CInwardBlur::InwardBlur(parmsWithMargins(&env, 0), src.view(), dst.view(), &m), 0u);
        for (uint32_t y = 0; y < 20; ++y)
            for (uint32_t x = 0; x < 30; ++x)
                if (mask.at(x, y) == 0) {
                    ASSERT_EQ(std::memcmp(&dst.at(x, y), &src.at(x, y), sizeof(T)), 0) << x << "," << y;
                }
    };
    check(uint8_t());
    check(uint16_t());
    check(ARGB8());
    check(ARGB16());
    EXPECT_EQ(env.Count(), 0u);
}

TEST(CInwardBlur, NoMaskSmoothsAndNothingAtThresholdFillsNothing)
{
    CMemEnv env;
    Img<uint16_t> src(20, 20), dst(20, 20);
    // The width is even, so this makes vertical stripes of 0 and 60000 with a mean of 30000.
    for (uint32_t i = 0; i < src.px.size(); ++i)
        src.px[i] = uint16_t((i % 2) * 60000);
    auto p = parmsWithMargins(&env, 0);
    // A null mask treats the whole image as something to smooth instead of something to keep.
    ASSERT_EQ(CInwardBlur::InwardBlur(p, src.view(), dst.view(), nullptr), 0u);
    EXPECT_LT(std::abs(int(dst.at(10, 10)) - 30000), 3000);
    Img<uint8_t> low(20, 20, 4);  // below the threshold of 5
    CGrNavigator m = low.view();
    p.blendThroughMask = true;
    ASSERT_EQ(CInwardBlur::InwardBlur(p, src.view(), dst.view(), &m), 0u);
    // With no mask pixel reaching the threshold, the output is the source unchanged, even with
    // blending switched on.
    EXPECT_EQ(dst.px, src.px);
}

TEST(CInwardBlur, BadGeometryIsRefusedBeforeAnyPixel)
{
    CMemEnv env;
    Img<float> src(20, 20, 1.0f), dst(10, 10, 7.0f);
    Img<uint8_t> mask(10, 10, 255), smallMask(4, 4, 255);
    CGrNavigator m = mask.view(), sm = smallMask.view();
    struct Case {
        const char* label;
        uint32_t margin;
        const CGrNavigator* mask;
        CMemEnv* env;
    };
    // A margin of 6 needs 10 + 12 = 22 of the 20 source pixels. 0xFFFFFFF0 read as a signed number
    // is -16, and 10 - 32 = -22 would seem to fit. The last two cases use the fitting margin 5,
    // leaving the named defect as the reason for refusal.
    const Case cases[] = {
        { "margins past the source", 6, &m, &env },
        { "margins wrapping around", 0xFFFFFFF0u, &m, &env },
        { "mask smaller than destination", 5, &sm, &env },
        { "no environment", 5, &m, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto p = parmsWithMargins(c.env, c.margin);
        EXPECT_EQ(CInwardBlur::InwardBlur(p, src.view(), dst.view(), c.mask), kStatusBadInput);
        for (float v : dst.px)
            ASSERT_EQ(v, 7.0f);
    }
}

TEST(CInwardBlur, ProcessBlurMaskMarksTheFirstRing)
{
    Img<uint8_t> m(5, 3, 0);
    m.at(0, 0) = 7;
    m.at(4, 1) = 7;
    CInwardBlur::ProcessBlurMask1_(m.view());
    // Neighbours in the same row as a marked pixel become 3 and those in the rows above or below
    // become 1. The work is done in place, yet fresh marks must not spread: (2, 0) stays 0
    // although (1, 0) beside it is now 3.
    const std::vector<uint8_t> expected = { 7, 3, 0, 1, 1, 1, 1, 0, 3, 7, 0, 0, 0, 1, 1 };
    EXPECT_EQ(m.px, expected);
}

TEST(CInwardBlur, ConversionsRoundTrip)
{
    CMemEnv env;
    CInwardBlur::CParms p;
    Img<ARGB8> a(256, 1), back(256, 1);
    // The exclusive-or makes two of the four bytes run downwards while the others run upwards, so
    // each byte position meets all 256 values, and swapped neighbours would show. Pixel 1 is
    // 0x01FE01FE.
    for (uint32_t i = 0; i < 256; ++i)
        a.px[i] = i * 0x01010101u ^ 0x00FF00FFu;
    Img<vFloat> buf(256, 1);
    CInwardBlur::Copy32ToBuffer_(p, a.view(), buf.view());
    CInwardBlur::CopyBufferTo32_(p, buf.view(), back.view());
    EXPECT_EQ(back.px, a.px);
    // Out-of-range floats clamp instead of wrapping.
    Img<vFloat> odd(1, 1, vFloat { 1.01f, -0.01f, 1.0f, 0.0f });
    Img<ARGB8> packed(1, 1);
    CInwardBlur::CopyBufferTo32_(p, odd.view(), packed.view());
    // Scaled to 8 bits, 1.01 is about 257.6, which would wrap to a nearly black value; it has to
    // end at 255, and -0.01 at 0.
    EXPECT_EQ(packed.px[0], 0xFF00FF00u);
    Img<ARGB16> wide(1, 1);
    CInwardBlur::CopyBufferTo64_(p, odd.view(), wide.view());
    uint16_t c[4];
    std::memcpy(c, &wide.px[0], 8);
    EXPECT_EQ(c[0], 65535);
    EXPECT_EQ(c[1], 0);
    EXPECT_EQ(c[2], 65535);
}

TEST(CInwardBlur, ThresholdsAndRamp)
{
    // The size of the number decides its unit. 0.02 acts as a fraction of full scale, 5.1 cut to
    // 5; 1.0 acts as an 8-bit level, which is 256 in 16 bits; 256 acts as a 16-bit level, which is
    // 1 in 8 bits.
    EXPECT_EQ(MaskThreshold8(0.02f), 5u);
    EXPECT_EQ(MaskThreshold16(0.02f), 1310u);
    EXPECT_EQ(MaskThreshold8(1.0f), 1u);
    EXPECT_EQ(MaskThreshold16(1.0f), 256u);
    EXPECT_EQ(MaskThreshold8(256.0f), 1u);
    EXPECT_FLOAT_EQ(MaskThresholdF(256.0f), 256.0f / 65536);
    CInwardBlur::CParms p;
    CMaskRamp<unsigned char> r8(p);
    // The weight is k × (mask - threshold) out of 65536, and E is the level from which it is full.
    // At 129, the last level below E, 523 × 124 = 64852 stays under 65536.
    EXPECT_EQ(r8.k, 523u);
    EXPECT_EQ(r8.E, 130u);
    CMaskRamp<unsigned short> r16(p);
    EXPECT_EQ(r16.k, 133613u);
    EXPECT_EQ(r16.E, 33454u);
    CMaskRamp<float> rf(p);
    EXPECT_NEAR(rf.g, 2.0387774f, 1e-5f);
    p.softness = 1;
    // Full softness stretches the ramp to the top of the mask range.
    EXPECT_EQ(CMaskRamp<unsigned char>(p).E, 255u);
    // Records without room for a ramp still give finite weights.
    p.threshold = 255;
    p.softness = -4;
    CMaskRamp<unsigned char> flat(p);
    EXPECT_GE(flat.k, 1u);
    // No 8-bit mask value reaches 256, so full weight is never met with these settings.
    EXPECT_EQ(flat.E, 256u);
}

TEST(Composite, WorkedWeightsAndClamps)
{
    CInwardBlur::CParms p;
    struct Case {
        uint8_t mask;
        uint8_t a, b, c, e;
        uint8_t expected;
    };
    // v = a + e − c; result b + (v − b) × W16 / 65536.
    const Case cases[] = {
        { 5, 200, 10, 100, 250, 10 },     // at the threshold: the source
        { 200, 200, 10, 100, 250, 255 },  // full weight, v clamped to 255
        { 129, 150, 0, 100, 50, 99 },     // W16 = 64852 on v = 100
    };
    for (const Case& c : cases) {
        Img<uint8_t> tex(1, 1, c.a), src(1, 1, c.b), st(1, 1, c.c), ss(1, 1, c.e), dst(1, 1), mask(1, 1, c.mask);
        Composite<unsigned char, unsigned char>(p, tex.view(), src.view(), st.view(), ss.view(), dst.view(),
                                                mask.view());
        EXPECT_EQ(dst.px[0], c.expected) << int(c.mask);
    }
    // ARGB8 at full weight, b = 0 and v = 255, writes 254 in that component.
    Img<ARGB8> ta(1, 1, 255), sa(1, 1, 0), sta(1, 1, 0), ssa(1, 1, 0), da(1, 1);
    Img<uint8_t> full(1, 1, 255);
    Composite<ARGB8, unsigned char>(p, ta.view(), sa.view(), sta.view(), ssa.view(), da.view(), full.view());
    EXPECT_EQ(da.px[0], 254u);
}

TEST(BlendThroughMask, FloatMaskRamp)
{
    CInwardBlur::CParms p;
    // With a source of 0 and a destination of 1, the result equals the weight: 2.0387774 × (0.2 -
    // 0.02) = 0.36698. At 0.52 the product is about 1.02 and is limited to 1.
    Img<float> src(3, 1, 0.0f), dst(3, 1, 1.0f), mask(3, 1);
    mask.px = { 0.02f, 0.2f, 0.52f };
    BlendThroughMask<float, float>(p, src.view(), dst.view(), mask.view());
    EXPECT_EQ(dst.px[0], 0.0f);
    EXPECT_NEAR(dst.px[1], 0.36698f, 1e-5f);
    EXPECT_EQ(dst.px[2], 1.0f);
}

TEST(CInwardBlur, DiffuseKeepsTheRectangleAndClearsWhenEmpty)
{
    Img<float> img(24, 16);
    for (uint32_t i = 0; i < img.px.size(); ++i)
        img.px[i] = float(i % 7);
    const std::vector<float> before = img.px;
    // Clipped to the image, this rectangle covers all of it, so nothing is left to diffuse and the
    // next call starts from the same pixels.
    ASSERT_EQ(CInwardBlur::Diffuse(img.view(), CRectT<int>(-5, -5, 100, 100), nullptr), 0u);
    EXPECT_EQ(img.px, before);
    ASSERT_EQ(CInwardBlur::Diffuse(img.view(), CRectT<int>(4, 3, 10, 9), nullptr), 0u);
    for (uint32_t y = 3; y < 9; ++y)
        for (uint32_t x = 4; x < 10; ++x)
            ASSERT_EQ(img.at(x, y), before[y * 24 + x]);
    // This pixel lies outside the rectangle and held 6, the highest value of the pattern, so it
    // has to be replaced.
    EXPECT_NE(img.at(20, 14), before[14 * 24 + 20]);
    // Column 30 is beyond the width of 24. With no pixel left to keep there is nothing to diffuse
    // from, and the image is cleared.
    ASSERT_EQ(CInwardBlur::Diffuse(img.view(), CRectT<int>(30, 0, 40, 5), nullptr), 0u);
    for (float v : img.px)
        ASSERT_EQ(v, 0.0f);
}

TEST(CInwardBlur, AutoCrop)
{
    Img<uint8_t> img(6, 4, 3);
    // A level of 3 does not count as content. The result then has left above right and top above
    // bottom, which a caller must recognise as empty.
    EXPECT_EQ(CInwardBlur::AutoCrop(img.view()), CRectT<int>(6, 4, 1, 1));
    img.at(4, 2) = 9;
    // Right and bottom are exclusive, so a single pixel at (4, 2) gives a rectangle one wide and
    // one high.
    EXPECT_EQ(CInwardBlur::AutoCrop(img.view()), CRectT<int>(4, 2, 5, 3));
}

} // namespace
