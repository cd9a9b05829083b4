// Levels: the five-point curve, the lookup table in both modes, keys
// without a suffix, attributes against setDefaults, the kernel's lookup on
// pixels with the table's region of interest, and the main-thread hold.
// Defringe: empty attributes, domain, and which colours it changes.

#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/tests/EngineFilterTestSupport.hpp"
#include "ostrite/filters/tone/DGLevelsCurve.hpp"
#include "ostrite/filters/tone/DGLevelsFilter.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

/// The table an output reads (its second input), as 16-bit components.
std::vector<uint16_t> levelsTableOf(const fnd::Ref<ci::Image>& out)
{
    auto* node = dgtest::application(out);
    // An output that is no kernel application, or whose second input has no bitmap data, gives an
    // empty table. Callers that index the result assert its size first where they can meet that
    // case.
    if (!node || node->inputs.size() < 2 || !node->inputs[1]->node().data)
        return {};
    const auto& data = node->inputs[1]->node().data;
    // The length is in bytes and each component takes two of them.
    std::vector<uint16_t> table(data->length() / 2);
    std::memcpy(table.data(), data->bytes(), data->length());
    return table;
}

fnd::Ref<ci::Filter> levelsOver(const fnd::Ref<ci::Image>& image, int64_t mode)
{
    // The mode is set after setDefaults, which would otherwise put it back to 1.
    auto f = dgtest::make(kDGFilter_Levels);
    f->setDefaults();
    f->setValue(fnd::Value(mode), "inputMode");
    f->setValue(fnd::Value(image), "inputImage");
    return f;
}

TEST(LevelsCurve, PassesThroughItsFivePointsAndStoresNotANumberAsZero)
{
    // The values come in pairs of source and destination, from black through shadow, middle and
    // highlight to white: 0.05 maps to 0.1, 0.2 to 0.35, and so on.
    const DGLevels l { 0.05, 0.1, 0.2, 0.35, 0.45, 0.5, 0.7, 0.8, 0.95, 0.9 };
    const DGLevelsCurve f(l);
    EXPECT_NEAR(f(0.05), 0.1, 1e-12);
    EXPECT_NEAR(f(0.2), 0.35, 1e-12);
    EXPECT_NEAR(f(0.45), 0.5, 1e-12);
    EXPECT_NEAR(f(0.7), 0.8, 1e-12);
    EXPECT_NEAR(f(0.95), 0.9, 1e-12);
    // Black and white source are both 0.5 here, so the source range has no width and the curve has
    // no usable value.
    const DGLevelsCurve broken(DGLevels { 0.5, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 0.5, 1 });
    EXPECT_EQ(DGLevelsTableValue(broken(0.3)), 0) << "black source equal to white source";
    // Values beyond the storable range stop at the ends of 16 bits and do not wrap around.
    EXPECT_EQ(DGLevelsTableValue(-5), 0);
    EXPECT_EQ(DGLevelsTableValue(10), 65535);
}

TEST(LevelsFilter, ModeZeroDefaultsStoreTheIdentity)
{
    auto table = levelsTableOf(levelsOver(dgtest::rowOf({ { 0.5f, 0.5f, 0.5f, 1 } }), 0)->outputImage());
    // 1024 entries of four components each.
    ASSERT_EQ(table.size(), 4096u);
    // Entry 256 stands for level 0 and is stored as (0 + 1) / 4 of 65535, cut off to 16383. Entry
    // 511 stands for level 1 and lands on half the range.
    EXPECT_EQ(table[256 * 4], 16383);
    EXPECT_EQ(table[511 * 4 + 1], 32767);
    EXPECT_EQ(table[1023 * 4 + 2], 65535);
    for (size_t i = 0; i < 1024; ++i) {
        // Entry i stands for the level (i - 256) / 255, limited to -1 to 3. Entry 0 would be
        // slightly below -1 and entry 1023 slightly above 3, so both ends are clamped.
        const double x = std::clamp((double(i) - 256) / 255, -1.0, 3.0);
        for (size_t c = 0; c < 3; ++c)
            EXPECT_EQ(table[i * 4 + c], uint16_t((x + 1) * 0.25 * 65535)) << i;
        EXPECT_EQ(table[i * 4 + 3], 32767);
    }
}

TEST(LevelsFilter, ModeOneAfterSetDefaultsZeroesNegativeLevels)
{
    auto f = dgtest::make(kDGFilter_Levels);
    f->setDefaults();
    // setDefaults chooses mode 1, while the attributes declare 0 as the default; the attribute
    // test below checks the other half.
    EXPECT_EQ(f->valueForKey("inputMode").integerValue(), 1);
    f->setValue(fnd::Value(dgtest::rowOf({ { 0.5f, 0.5f, 0.5f, 1 } })), "inputImage");
    auto table = levelsTableOf(f->outputImage());
    ASSERT_EQ(table.size(), 4096u);
    for (size_t i = 0; i < 1024; ++i)
        for (size_t c = 0; c < 3; ++c) {
            // Entries below 256 stand for negative levels. What is stored is the raw number 0,
            // which the lookup reads back as -1.
            if (i < 256)
                EXPECT_EQ(table[i * 4 + c], 0) << i;
            else
                EXPECT_NEAR(table[i * 4 + c], DGLevelsTableValue((double(i) - 256) / 255), 2) << i;
        }
}

TEST(LevelsFilter, KeysWithoutSuffixAddressTheCombinedChannel)
{
    auto f = dgtest::make(kDGFilter_Levels);
    f->setValue(fnd::Value(0.8), "inputWhiteSrc");
    EXPECT_EQ(f->valueForKey("inputWhiteSrcRGB").doubleValue(), 0.8);
    // No defaults were applied here, so a channel that was not addressed has no value at all.
    EXPECT_FALSE(f->valueForKey("inputWhiteSrcRed").hasValue());
    EXPECT_ANY_THROW(f->setValue(fnd::Value(1.0), "inputNoSuchLevel"));
}

TEST(LevelsFilter, AttributesGiveModeZeroAndEveryLevelItsStemDefault)
{
    auto f = dgtest::make("DGLevelsFilter");
    auto attrs = f->customAttributes();
    // Five points, each with source and destination, for the combined channel and three colours
    // make 40 levels; the mode is the 41st.
    EXPECT_EQ(attrs->count(), 41u);
    // Reads the default entry out of the dictionary that belongs to one input key.
    auto def = [&](const char* key) {
        return attrs->objectForKey(fnd::Value(key)).asDictionary()->objectForKey(fnd::Value(ci::kCIAttributeDefault)).doubleValue();
    };
    EXPECT_EQ(def("inputMode"), 0);
    EXPECT_EQ(def("inputShadowDstGreen"), 0.25);
    EXPECT_EQ(def("inputHilightSrcRGB"), 0.75);
    EXPECT_EQ(def("inputWhiteDstBlue"), 1);
    auto mid = attrs->objectForKey(fnd::Value("inputMidSrcRed")).asDictionary();
    EXPECT_EQ(mid->objectForKey(fnd::Value(ci::kCIAttributeMax)).doubleValue(), 1);
    EXPECT_EQ(mid->objectForKey(fnd::Value(ci::kCIAttributeIdentity)).doubleValue(), 0.5);
    EXPECT_EQ(DGLevelsFilter::defaultValueForKey("inputBlackDstBlue"), 0);
}

/// The kernel's lookup, as a scalar reference over the table.
float levelsReference(const std::vector<uint16_t>& table, float x, size_t c)
{
    // Turns a colour into a position in the table: 0.5 gives 383.5, halfway between entries 383
    // and 384. Clamping keeps far-out colours on the first or last entry.
    const float pos = std::clamp(x * 255.0f + 256.0f, 0.0f, 1023.0f);
    // The upper neighbour is capped, so the last entry blends with itself and the index never runs
    // past the table.
    const size_t i0 = size_t(pos), i1 = std::min<size_t>(i0 + 1, 1023);
    const float f = pos - float(i0);
    // Undoes the storage scale: a fraction of 0 reads as -1, 0.25 as 0 and 1 as 3.
    return (float(table[i0 * 4 + c]) / 65535 * (1 - f) + float(table[i1 * 4 + c]) / 65535 * f) * 4 - 1;
}

TEST(LevelsFilter, KernelLooksUpTheTableFarFromTheTablesRectangle)
{
    // Red rises along x and green along y, and the diagonal has alpha 0.5. Colours there can
    // exceed 1 once divided by alpha, which reaches the upper part of the table.
    std::vector<dgtest::Pixel> pixels;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            pixels.push_back({ float(x) / 39, float(y) / 39, 0.3f, x == y ? 0.5f : 1.0f });
    for (int64_t mode : { 0, 1 }) {
        auto f = levelsOver(dgtest::imageOf(40, 40, pixels), mode);
        f->setValue(fnd::Value(0.8), "inputWhiteSrcRGB");
        f->setValue(fnd::Value(0.6), "inputMidDstRed");
        auto out = f->outputImage();
        EXPECT_EQ(dgtest::kernelName(out), mode == 0 ? "levelsOldGamma" : "levelsNewGamma");
        const auto table = levelsTableOf(out);
        // Renders just an 8 by 8 piece at (30, 30). Which table entries it needs depends on its
        // colours and not on its position, so the table's region must not follow the piece.
        const auto px = dgtest::render(*out, 30, 30, 8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const auto& in = pixels[size_t((30 + y) * 40 + 30 + x)];
                const auto& got = px[size_t(y * 8 + x)];
                const float a = in[3];
                for (size_t c = 0; c < 3; ++c)
                    EXPECT_NEAR(got[c], levelsReference(table, in[c] / a, c) * a, 2e-5f) << "mode " << mode;
                EXPECT_EQ(got[3], a);
            }
    }
}

TEST(LevelsFilter, ModeZeroDefaultsLeavePixelsUnchangedAndOnlyTheMainThreadHoldsTheTable)
{
    // 1.5 and -0.3 lie outside 0 to 1 but inside the table's range of -1 to 3, so they must
    // survive as well.
    const std::vector<dgtest::Pixel> pixels { { 0, 0.25f, 0.5f, 1 }, { 0.75f, 1, 1.5f, 1 }, { -0.3f, 0.1f, 0.9f, 1 } };
    auto px = dgtest::renderRow(*levelsOver(dgtest::rowOf(pixels), 0)->outputImage(), 3);
    for (size_t i = 0; i < 3; ++i)
        dgtest::expectPixelNear(px[i], pixels[i], 1e-4f);
    // Starts as true, so the test passes only if the other thread really writes false. The join
    // comes before the read.
    bool elsewhere = true;
    std::thread([&] { elsewhere = DGLevelsFilter::holdsTableOnCurrentThread(); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST(DefringeFilter, DesaturatesPurpleFringesOnlyAndKeepsTheDomain)
{
    auto f = dgtest::make(kDGFilter_Defringe);
    EXPECT_EQ(f->customAttributes()->count(), 0u);
    // Grey, green, red, purple, the same purple at half alpha with its colour multiplied in, and
    // an empty pixel.
    const std::vector<dgtest::Pixel> pixels { { 0.5f, 0.5f, 0.5f, 1 }, { 0.2f, 0.7f, 0.3f, 1 }, { 0.9f, 0.3f, 0.2f, 1 },
        { 0.7f, 0.1f, 0.8f, 1 }, { 0.35f, 0.05f, 0.4f, 0.5f }, { 0, 0, 0, 0 } };
    auto image = dgtest::rowOf(pixels);
    f->setValue(fnd::Value(image), "inputImage");
    auto out = f->outputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->extent(), image->extent());
    auto px = dgtest::renderRow(*out, int(pixels.size()));
    // In these four pixels green is at least as large as the smaller of red and blue. In the two
    // purple ones it lies below both.
    for (size_t i : { 0, 1, 2, 5 })
        EXPECT_EQ(px[i], pixels[i]) << "green between red and blue: untouched";
    for (size_t i : { 3, 4 }) {
        const float a = pixels[i][3];
        // Dividing by alpha puts the half-transparent purple on the same footing as the opaque
        // one.
        auto luma = [&](const dgtest::Pixel& p) { return (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) / a; };
        EXPECT_NEAR(luma(px[i]), luma(pixels[i]), 1e-5f) << "luma kept";
        // Desaturation pulls the channels together, so blue must come closer to green while the
        // luma stays.
        EXPECT_LT(px[i][2] - px[i][1], pixels[i][2] - pixels[i][1]) << "purple reduced";
        EXPECT_EQ(px[i][3], a);
    }
}

} // namespace
