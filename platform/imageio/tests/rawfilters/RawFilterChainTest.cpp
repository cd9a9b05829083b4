// The RAW role filters: the chain in slot order with its roles, neutral grey
// kept neutral at the as-shot white, the filters of the old chain by name,
// and the hue-keeping gamut map on ordinary images.

#include "ci/Context.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Vector.hpp"
#include "fnd/Data.hpp"
#include "platform/imageio/src/rawfilters/RawColourMaths.hpp"
#include "platform/imageio/src/rawfilters/RawFilters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using iio::rawfilters::Mat3;

/// A camera: camera from XYZ, and the as-shot white (x, y) the decoder reports for it.
struct RawTestCamera {
    // Nine coefficients, which rawDictionary copies in this same order into the nine-element
    // _cameraMatrix array; rawApply uses the same Mat3 to predict the camera's response to a grey.
    Mat3 cameraFromXYZ { 0.9, 0.2, -0.15, -0.3, 1.2, 0.1, 0.05, -0.2, 0.8 };
    double wx = 0.35, wy = 0.36; // a warm light
};

// Builds the decoder's dictionary for one camera. It is returned mutable because addRAWFilters
// stores the finished chain in it under "filters". The keys wx and wy carry the as-shot white that
// the neutral test also turns into XYZ, so both sides must come from the same camera.
fnd::Ref<fnd::Dictionary> rawDictionary(const RawTestCamera& cam)
{
    auto matrix = fnd::Array::createMutable(9);
    for (double v : cam.cameraFromXYZ)
        matrix->addObject(fnd::Value(v));
    return fnd::Dictionary::createMutable({ { fnd::Value("version"), fnd::Value(2.0) },
        { fnd::Value("wx"), fnd::Value(cam.wx) }, { fnd::Value("wy"), fnd::Value(cam.wy) },
        { fnd::Value("bamt"), fnd::Value(1.0) }, { fnd::Value("bphamt"), fnd::Value(0.0) },
        { fnd::Value("_cameraMatrix"), fnd::Value(matrix) },
        { fnd::Value("_baselineExposure"), fnd::Value(0.5) } });
}

/// One opaque pixel of camera RGB.
fnd::Ref<ci::Image> cameraPixel(std::array<float, 3> rgb)
{
    // Alpha is 1, so the values are the same whether read as premultiplied or not. A row is four
    // floats of 4 bytes, hence the 16 below.
    std::vector<float> px { rgb[0], rgb[1], rgb[2], 1 };
    return ci::Image::imageWithBitmapData(
        fnd::Data::create(px.data(), px.size() * 4), 16, { 1, 1 }, ci::kCIFormatRGBAf, nullptr);
}

// Renders the single pixel at the origin back to floats through a new context. A failed render is
// recorded but does not stop the test, and the caller then most likely sees the zeros that out
// starts with.
std::array<float, 4> renderPixel(const ci::Image& image)
{
    std::array<float, 4> out {};
    auto context = ci::Context::create();
    EXPECT_TRUE(context->render(
        image, out.data(), 16, fnd::makeRect(0, 0, 1, 1), ci::kCIFormatRGBAf, nullptr));
    return out;
}

// Feeds the image through the filters in array order, each output becoming the next input. An
// empty array gives the image back unchanged, and the first filter without an output ends the run
// with null.
fnd::Ref<ci::Image> runChain(const fnd::Array& filters, fnd::Ref<ci::Image> image)
{
    for (const auto& v : filters) {
        auto f = v.as<ci::Filter>();
        f->setValue(fnd::Value(image), "inputImage");
        image = f->outputImage();
        // Clears the input once the output has been taken, so the filter does not hold on to the
        // image and the same chain can be run again. The output must therefore stay renderable
        // after its filter's input is gone.
        f->setValue(fnd::Value(), "inputImage");
        if (!image)
            return nullptr;
    }
    return image;
}

} // namespace

TEST(RawFilterChain, EightRolesInSlotOrderEachAnsweringItsRole)
{
    iio::rawfilters::registerRAWFilters();
    auto dict = rawDictionary({});
    iio::rawfilters::addRAWFilters(*dict);
    auto filters = dict->objectForKey(fnd::Value("filters")).asArray();
    ASSERT_TRUE(filters);
    // Fatal on purpose: the loop and the slot 7 lookup below index the array without checking its
    // length.
    ASSERT_EQ(filters->count(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        auto f = (*filters)[i].as<ci::Filter>();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->attributes()->objectForKey(fnd::Value(ci::kCIAttributeFilterName)).asString(),
            iio::rawfilters::kRAWRoleNames[i]);
    }
    // Fresh instances every time; hidden from the lists.
    auto again = iio::rawfilters::makeRAWFilters(*dict);
    // The first chain is still held by filters, so its address cannot have been reused and
    // different pointers do mean different objects.
    EXPECT_NE((*again)[0].as<ci::Filter>().get(), (*filters)[0].as<ci::Filter>().get());
    auto all = ci::filterNamesInCategory({});
    for (auto role : iio::rawfilters::kRAWRoleNames)
        EXPECT_EQ(std::find(all.begin(), all.end(), fnd::String(role)), all.end()) << role;
    // The gamut mapping holds the dictionary without the chain.
    auto gm = (*filters)[7].as<ci::Filter>()->valueForKey("inputRAWDictionary").asDictionary();
    ASSERT_TRUE(gm);
    EXPECT_FALSE(gm->containsKey(fnd::Value("filters")));
    EXPECT_EQ(gm->objectForKey(fnd::Value("bamt")).doubleValue(), 1.0);
}

TEST(RawFilterChain, NeutralGreyStaysNeutralAtTheAsShotWhite)
{
    RawTestCamera cam;
    auto dict = rawDictionary(cam);
    auto filters = iio::rawfilters::makeRAWFilters(*dict);
    // The camera's response to a grey under the as-shot light is proportional to camera ·
    // XYZ(white).
    iio::rawfilters::Vec3d white;
    ASSERT_TRUE(iio::rawfilters::rawXYZOfWhite(cam.wx, cam.wy, white));
    // Because n is the camera's answer to the white itself, any multiple of it is a grey under
    // that light, although its three channels differ. The chain has to bring them back to equal
    // values.
    auto n = iio::rawfilters::rawApply(cam.cameraFromXYZ, white);
    for (double level : { 0.05, 0.18, 0.4 }) {
        auto out = runChain(*filters,
            cameraPixel({ float(n[0] * level), float(n[1] * level), float(n[2] * level) }));
        ASSERT_TRUE(out);
        auto px = renderPixel(*out);
        // Without this check an all-black result would pass as neutral, since the two comparisons
        // below only look at channel differences. Their tolerance grows with the level: at a green
        // of 0.5 it is 0.00015.
        EXPECT_GT(px[1], 0.0f) << level;
        EXPECT_NEAR(px[0], px[1], 1e-4 * (1 + px[1])) << level;
        EXPECT_NEAR(px[2], px[1], 1e-4 * (1 + px[1])) << level;
        EXPECT_FLOAT_EQ(px[3], 1.0f);
    }
    // Another white makes the same grey coloured.
    auto convert = (*filters)[0].as<ci::Filter>();
    // Overrides the white on the first filter alone, and only that filter is rendered below, so
    // the colour cast comes from the conversion and not from a later role.
    convert->setValue(
        fnd::Value(fnd::Array::create({ fnd::Value(0.3127), fnd::Value(0.329) })), "inputNeutral");
    convert->setValue(
        fnd::Value(cameraPixel({ float(n[0] * 0.18), float(n[1] * 0.18), float(n[2] * 0.18) })),
        "inputImage");
    auto px = renderPixel(*convert->outputImage());
    // The threshold is far above the neutral tolerance used earlier, so rounding cannot satisfy
    // it.
    EXPECT_GT(std::fabs(px[0] - px[2]), 0.01f);
}

TEST(RawFilterChain, ExposureGainAndBias)
{
    auto f = ci::filterWithName("RAWAdjustExposureAndBias");
    ASSERT_TRUE(f);
    f->setValue(fnd::Value(1.0), "inputExposure");
    f->setValue(fnd::Value(0.5), "inputBaselineExposure");
    f->setValue(fnd::Value(10.0), "inputBias");
    f->setValue(fnd::Value(cameraPixel({ 0.1f, 0.2f, 0.3f })), "inputImage");
    auto px = renderPixel(*f->outputImage());
    // The two exposures add up before the power: 2^(1 + 0.5) is about 2.828. The bias counts in
    // thousandths and is scaled by the gain too, giving an offset of about 0.0283. Red 0.1 thus
    // becomes 0.2828 − 0.0283 = 0.2546, the same as (0.1 − 0.01) · 2.828.
    const double gain = std::exp2(1.5), offset = 0.001 * 10 * gain;
    EXPECT_NEAR(px[0], 0.1 * gain - offset, 1e-5);
    EXPECT_NEAR(px[2], 0.3 * gain - offset, 1e-5);
}

TEST(RawFilterChain, OldChainFiltersExistByName)
{
    for (const char* name : { "CIRAWTemperatureAdjust", "CIRAWGamutMapping" }) {
        auto f = ci::filterWithName(name, 1);
        ASSERT_TRUE(f) << name;
        f->setDefaults();
        f->setValue(fnd::Value(cameraPixel({ 0.2f, -0.1f, 0.5f })), "inputImage");
        // Here an output only has to exist; the pixel values are checked separately below.
        ASSERT_TRUE(f->outputImage()) << name;
    }
    // The gamut mapping softly clips negatives to above −0.05 and keeps the rest.
    auto gm = ci::filterWithName("CIRAWGamutMapping");
    gm->setValue(fnd::Value(cameraPixel({ 0.2f, -0.1f, 0.5f })), "inputImage");
    auto px = renderPixel(*gm->outputImage());
    EXPECT_FLOAT_EQ(px[0], 0.2f);
    // Together the two bounds rule out both simple answers: a hard clamp would give 0, and passing
    // the value through would give −0.1.
    EXPECT_LT(px[1], 0.0f);
    EXPECT_GT(px[1], -0.05f);
    // Temperature at D65 with no EV is the identity; a warm white cools the image.
    auto t = ci::filterWithName("CIRAWTemperatureAdjust");
    t->setValue(fnd::Value(ci::Vector::vectorWithXY(0.3127, 0.3290)), "inputWhitePoint");
    t->setValue(fnd::Value(cameraPixel({ 0.5f, 0.5f, 0.5f })), "inputImage");
    EXPECT_NEAR(renderPixel(*t->outputImage())[2], 0.5f, 1e-4);
    t->setValue(fnd::Value(ci::Vector::vectorWithXY(0.40, 0.38)), "inputWhitePoint");
    auto warm = renderPixel(*t->outputImage());
    // The input is an equal grey, so blue above red can only come from the adjustment.
    EXPECT_GT(warm[2], warm[0]);
}

TEST(RawFilterChain, PreserveHueGamutMapWorksOnOrdinaryImages)
{
    auto f = ci::filterWithName("RAWPreserveHueGamutMap");
    ASSERT_TRUE(f);
    // This pixel breaks both limits at once. By the per-pixel form in RawGamutSpansTest.cpp, lum
    // is 0.7 and scale is 0.7 / 0.9, which gives about 1.244, 0.7 and 0. Dividing by the largest
    // then gives 1, 0.5625 and 0.
    f->setValue(fnd::Value(cameraPixel({ 1.4f, 0.7f, -0.2f })), "inputImage");
    auto px = renderPixel(*f->outputImage());
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(px[size_t(i)], -1e-6f);
        EXPECT_LE(px[size_t(i)], 1.0f + 1e-6f);
    }
    // The strict order of the channels has to survive, so a result collapsed to grey or to flat
    // white fails.
    EXPECT_GT(px[0], px[1]);
    EXPECT_GT(px[1], px[2]);
    // In-gamut colours are kept; disabled passes through.
    f->setValue(fnd::Value(cameraPixel({ 0.3f, 0.6f, 0.9f })), "inputImage");
    auto kept = renderPixel(*f->outputImage());
    EXPECT_NEAR(kept[0], 0.3f, 1e-6);
    EXPECT_NEAR(kept[2], 0.9f, 1e-6);
    f->setValue(fnd::Value(false), "inputEnabled");
    EXPECT_TRUE(f->outputImage());
}

TEST(RawFilterChain, ToneCurveKeepsBlackWhiteAndNeutrals)
{
    auto f = ci::filterWithName("RAWAdjustColorTRC");
    // On a grey the hue setting must make no difference, so all three amounts are held to the same
    // curve.
    for (double hue : { 0.0, 0.5, 1.0 }) {
        f->setValue(fnd::Value(1.0), "inputBoostAmount");
        f->setValue(fnd::Value(hue), "inputBoostPreserveHueAmount");
        for (float v : { 0.0f, 0.25f, 1.0f }) {
            f->setValue(fnd::Value(cameraPixel({ v, v, v })), "inputImage");
            auto px = renderPixel(*f->outputImage());
            // At full boost the expected curve is 2v / (1 + v): 0 stays 0, 0.25 becomes 0.5 / 1.25
            // = 0.4, and 1 stays 1.
            EXPECT_NEAR(px[0], 2 * v / (1 + v), 1e-6);
            EXPECT_NEAR(px[1], px[0], 1e-6);
        }
    }
    f->setValue(fnd::Value(0.0), "inputBoostAmount");
    auto in = cameraPixel({ 0.2f, 0.4f, 0.6f });
    f->setValue(fnd::Value(in), "inputImage");
    // With no boost the filter must return the very same image object, not merely equal pixels, so
    // pointers are compared. The hue amount is still 1 from the last pass of the loop.
    EXPECT_EQ(f->outputImage().get(), in.get());
}
