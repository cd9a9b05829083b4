// Similarity (the seed pixel, distances, regions away from the seed),
// dodge and burn (identity at exposure 0, kept excess, direction, missing
// mask, greys), the colour cube (kept excess, greys at hue and saturation
// 0, regions far from the cube's rectangle), and their registrations.

#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/tests/EngineFilterTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// The tests make filters by name, set their inputs by key on small pictures built in memory,
// render a region of the output and compare it with values worked out in the test itself.
// colourListHas serves the registration test by searching the colour adjustment category.
// dodgeBurn and cubeImage prepare the inputs the later tests share, and kDodgePixels is one row of
// colours whose order matters, because the dodge and burn tests pick pixels out of it by index.
// Several tests set new values on a filter already used and ask for outputImage again.
bool colourListHas(std::string_view name)
{
    auto names = ci::filterNamesInCategory(ci::kCICategoryColorAdjustment);
    return std::any_of(names.begin(), names.end(), [&](const fnd::String& n) { return n.utf8() == name; });
}

TEST(SimilarityDodgeBurnRegistration, RegisteredAndClassNamesYieldTheClasses)
{
    // The listed flag is what the colour adjustment category is expected to say of the registered
    // name; a filter can be made by name without being listed there, as DGSimilarity is.
    struct Case {
        const char* registered;
        const char* className;
        bool listed;
    };
    const Case cases[] = { { "DGSimilarity", "DGSimilarityFilter", false }, { "DGDodge", "DGDodgeFilter", true },
        { "DGBurn", "DGBurnFilter", true }, { "DGColorCubeFilter", "DGColorCubeFilter", true } };
    for (const auto& c : cases) {
        // Both names have to lead to the same class: "DGDodge" and "DGDodgeFilter" each give an
        // object whose className is "DGDodgeFilter".
        for (const char* name : { c.registered, c.className }) {
            auto f = ci::filterWithName(name);
            ASSERT_TRUE(f) << name;
            EXPECT_EQ(std::string(f->className()), c.className);
        }
        EXPECT_EQ(colourListHas(c.registered), c.listed) << c.registered;
        // A class name must not appear in the list beside the registered name. DGColorCubeFilter
        // is exempt because its two names are equal, and the line above already expects it to be
        // listed.
        EXPECT_FALSE(colourListHas(c.className) && std::string(c.className) != c.registered);
    }
}

TEST(SimilarityFilter, SeedPixelIsOneAndDistanceFallsOffEvenAwayFromTheSeed)
{
    std::vector<dgtest::Pixel> pixels;
    // Red climbs from 0 to 1 along x and green from 0 to 0.5 over the four rows, so the distance
    // from the seed varies in both directions; blue and alpha are constant and add nothing to it.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 32; ++x)
            pixels.push_back({ float(x) / 31, float(y) / 3 * 0.5f, 0.2f, 1 });
    auto f = dgtest::make("DGSimilarity");
    f->setValue(fnd::Value(dgtest::imageOf(32, 4, pixels)), "inputImage");
    // Seed positions are in image coordinates, where pixel centres lie at halves: (1.5, 2.5) is
    // pixel (1, 2), index 2 * 32 + 1 = 65 in the row by row array.
    f->setValue(fnd::Value(1.5), "seedX");
    f->setValue(fnd::Value(2.5), "seedY");
    auto out = f->outputImage();
    const auto& seed = pixels[size_t(2 * 32 + 1)];
    auto at = dgtest::render(*out, 1, 2, 1, 1);
    dgtest::expectPixelNear(at[0], { 1, 1, 1, 1 }, 0);
    // This region starts at column 20 and leaves out the seed in column 1, so the seed's colour
    // has to be fetched from outside the pixels being rendered.
    auto far = dgtest::render(*out, 20, 0, 12, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) {
            const auto& p = pixels[size_t(y * 32 + 20 + x)];
            float d = 0;
            for (size_t c = 0; c < 4; ++c)
                d += (p[c] - seed[c]) * (p[c] - seed[c]);
            // At (20, 2) only red differs, by 19/31 = 0.613, which gives 0.387. At (31, 0) red
            // differs by 0.968 and green by 0.333, a distance of 1.02, so the limit of 1 applies
            // and the result is 0.
            const float want = 1 - std::min(std::sqrt(d), 1.0f);
            dgtest::expectPixelNear(far[size_t(y * 12 + x)], { want, want, want, want }, 1e-6f);
        }
    // Red and alpha both differ by 1 here, a distance of about 1.41 by the formula above, well
    // past the point where the result reaches 0.
    f->setValue(fnd::Value(dgtest::rowOf({ { 0, 0, 0, 1 }, { 1, 0, 0, 0 } })), "inputImage");
    f->setValue(fnd::Value(0.5), "seedX");
    f->setValue(fnd::Value(0.5), "seedY");
    EXPECT_EQ(dgtest::renderRow(*f->outputImage(), 2)[1][0], 0) << "a difference of 1 or more gives 0";
}

// Defaults come first so that they cannot overwrite the values set after them. The mask is as wide
// as the image but one pixel high, so this helper suits single-row images; its strength is in red
// alone, with green and blue at 0.
fnd::Ref<ci::Filter> dodgeBurn(const char* name, const fnd::Ref<ci::Image>& image, float mask, double exposure)
{
    auto f = dgtest::make(name);
    f->setDefaults();
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(fnd::Value(dgtest::imageOf(int(image->extent().size.width), 1,
                    std::vector<dgtest::Pixel>(size_t(image->extent().size.width), { mask, 0, 0, 1 }))),
        "inputMaskImage");
    f->setValue(fnd::Value(exposure), "inputExposure");
    return f;
}

// Index 2 is a grey, 3 is half transparent, 4 has red above 1 and 5 is nearly black. Tests refer
// to these positions, so new colours belong at the end, and the width of 6 written out below must
// follow.
const std::vector<dgtest::Pixel> kDodgePixels { { 0.2f, 0.4f, 0.6f, 1 }, { 0.8f, 0.3f, 0.1f, 1 }, { 0.5f, 0.5f, 0.5f, 1 },
    { 0.1f, 0.2f, 0.3f, 0.5f }, { 1.2f, 0.5f, 0.3f, 1 }, { 0.02f, 0.01f, 0.03f, 1 } };

TEST(DodgeBurnFilter, NoEffectLeavesColoursAndSetsAlphaToOne)
{
    auto image = dgtest::rowOf(kDodgePixels);
    // There are two ways to have no effect: a full mask with exposure 0, and an empty mask with
    // exposure 1.
    for (const char* name : { "DGDodgeFilter", "DGBurnFilter" })
        for (auto [mask, exposure] : { std::pair { 1.0f, 0.0 }, std::pair { 0.0f, 1.0 } }) {
            auto out = dodgeBurn(name, image, mask, exposure)->outputImage();
            auto px = dgtest::renderRow(*out, int(kDodgePixels.size()));
            for (size_t i = 0; i < px.size(); ++i) {
                // The expected colour is divided by alpha: pixel 3, { 0.1, 0.2, 0.3 } at alpha
                // 0.5, has to come out as { 0.2, 0.4, 0.6 } at alpha 1.
                const float a = kDodgePixels[i][3];
                const dgtest::Pixel want { kDodgePixels[i][0] / a, kDodgePixels[i][1] / a, kDodgePixels[i][2] / a, 1 };
                dgtest::expectPixelNear(px[i], want, 2e-5f, std::string(name) + " pixel " + std::to_string(i));
            }
            EXPECT_NEAR(px[4][0], 1.2f, 2e-5f) << "the excess above 0.9999 is kept";
        }
}

TEST(DodgeBurnFilter, DodgeBrightensAndBurnDarkensMoreWithExposureAndMissingMaskReturnsInput)
{
    auto image = dgtest::rowOf(kDodgePixels);
    auto lum = [](const dgtest::Pixel& p) { return p[0] + p[1] + p[2]; };
    for (const char* name : { "DGDodgeFilter", "DGBurnFilter" }) {
        const bool dodge = std::string(name) == "DGDodgeFilter";
        // The comparison starts from the render at exposure 0 and moves on after each step, so
        // every exposure must change the sum of the colours further than the one before it, not
        // merely differ from the input.
        std::vector<dgtest::Pixel> last = dgtest::renderRow(*dodgeBurn(name, image, 1, 0)->outputImage(), 6);
        for (double e : { 0.3, 0.6, 1.0 }) {
            auto px = dgtest::renderRow(*dodgeBurn(name, image, 1, e)->outputImage(), 6);
            // The half transparent pixel 3 and the over-range pixel 4 are left out of the
            // comparison.
            for (size_t i : { 0, 1, 2, 5 }) {
                EXPECT_TRUE(dgtest::finite(px[i])) << name << " grey and colour alike";
                if (dodge)
                    EXPECT_GT(lum(px[i]), lum(last[i])) << name << " " << e << " pixel " << i;
                else
                    EXPECT_LT(lum(px[i]), lum(last[i])) << name << " " << e << " pixel " << i;
            }
            last = px;
        }
        // Made without the helper, so that no mask is set; comparing pointers asks for the input
        // object itself, not an equal copy.
        auto f = dgtest::make(name);
        f->setValue(fnd::Value(image), "inputImage");
        EXPECT_EQ(f->outputImage().get(), image.get()) << name << " without a mask";
        // The kernel receives the exposure with a sign: 0.5 arrives as 0.5 for dodge and as -0.5
        // for burn.
        EXPECT_EQ(dgtest::argument(dodgeBurn(name, image, 1, 0.5)->outputImage(), 2)[0], dodge ? 0.5f : -0.5f);
    }
}

// Builds the cube picture row by row, 25 columns by 97 rows, asking the function for the colour at
// each place.
fnd::Ref<ci::Image> cubeImage(const std::function<dgtest::Pixel(int column, int row)>& f)
{
    std::vector<dgtest::Pixel> pixels;
    for (int row = 0; row < 97; ++row)
        for (int column = 0; column < 25; ++column)
            pixels.push_back(f(column, row));
    return dgtest::imageOf(25, 97, pixels);
}

TEST(ColorCubeFilter, ExcessIsKeptGreysUseHueAndSaturationZeroFarFromTheCube)
{
    std::vector<dgtest::Pixel> pixels;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            pixels.push_back(x % 3 == 0 ? dgtest::Pixel { 1.3f, -0.2f, 0.5f, 1 } : dgtest::Pixel { float(x) / 39, float(x) / 39, float(x) / 39, 1 });
    auto image = dgtest::imageOf(40, 40, pixels);
    auto f = dgtest::make(kDGFilter_ColorCube);
    f->setValue(fnd::Value(image), "inputImage");
    // With one colour in every place, the result cannot depend on which entry is looked up, which
    // leaves the excess as the only difference between pixels.
    f->setValue(fnd::Value(cubeImage([](int, int) { return dgtest::Pixel { 0.5f, 0.5f, 0.5f, 1 }; })), "inputCube");
    // Columns 30 to 38 lie beyond the cube picture's 25 columns, so the filter must ask for the
    // cube's own region and not for the one being rendered.
    auto px = dgtest::render(*f->outputImage(), 30, 30, 9, 9);
    // The cube's 0.5 is expected back raised to the power 1.8, about 0.287. A pixel with red 1.3
    // and green -0.2 then gives about 0.587 and 0.087.
    const float c = std::pow(0.5f, 1.8f);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            const auto& in = pixels[size_t((30 + y) * 40 + 30 + x)];
            const auto& got = px[size_t(y * 9 + x)];
            if ((30 + x) % 3 == 0)
                dgtest::expectPixelNear(got, { c + 0.3f, c - 0.2f, c, 1 }, 1e-5f, "excess above 1 and below 0 kept");
            else
                dgtest::expectPixelNear(got, { c, c, c, 1 }, 1e-5f, "in range: the cube's colour " + std::to_string(in[0]));
        }

    // Red holds the saturation slot, green the hue row: a grey reads slot 0 and row 0.
    f->setValue(fnd::Value(cubeImage([](int column, int row) {
        return dgtest::Pixel { float(column % 5) / 4, float(row) / 96, 0, 1 };
    })),
        "inputCube");
    // Columns 31 and 32 are not multiples of 3, so both pixels are greys. Saturation slot 1 would
    // show as 0.25 to the power 1.8, about 0.08 in red, far above the limit.
    px = dgtest::render(*f->outputImage(), 31, 31, 2, 1);
    for (const auto& p : px) {
        EXPECT_LT(p[0], 1e-3f);
        EXPECT_LT(p[1], 1e-3f);
    }
}

} // namespace
