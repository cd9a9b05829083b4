// The spot and patch filters: blur arguments, squares and domains, the
// edge colour pass's region, positions given as vectors, the two patch
// roads, the moved image, flat images and tiled renders.

#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/retouch/DGSpotPatchFilters.hpp"
#include "ostrite/filters/tests/DetailFilterTestSupport.hpp"

#include "fnd/BoxedValue.hpp"

namespace {

using dttest::Pixel;

// Three small makers feed these tests: point boxes a position as a value, while spot and patch
// make the filters and set their inputs. Each test then looks at the result from one side: the
// kernel arguments in its graph, its extent and the regions it asks for, or its rendered pixels.
// spot starts from the defaults but patch does not, so a test that wants visible pixels from patch
// has to set the opacity itself.
fnd::Value point(double x, double y) { return fnd::Value(fnd::BoxedValue::valueWithPoint({ x, y })); }

// Defaults are set before the arguments, which would otherwise be overwritten; detail and whatever
// else is not passed here keep their default values.
fnd::Ref<ci::Filter> spot(const fnd::Ref<ci::Image>& image, fnd::Value center, double radius, double softness)
{
    auto f = ci::filterWithName(kDGFilter_Spot);
    EXPECT_TRUE(f);
    f->setDefaults();
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(center, "inputCenter");
    f->setValue(fnd::Value(radius), "inputRadius");
    f->setValue(fnd::Value(softness), "inputSoftness");
    return f;
}

// No defaults are set, so opacity, softness, angle and detail stay unset. That lets tests see how
// absent values act, and an absent opacity makes the whole layer empty.
fnd::Ref<ci::Filter> patch(const fnd::Ref<ci::Image>& image, fnd::Value center, fnd::Value place, double radius)
{
    auto f = ci::filterWithName(kDGFilter_Patch);
    EXPECT_TRUE(f);
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(center, "inputCenter");
    f->setValue(place, "inputPatch");
    f->setValue(fnd::Value(radius), "inputRadius");
    return f;
}

TEST(SpotPatch, MadeByClassNameAndStartingValues)
{
    for (const char* name : { "DGSpotFilter", "DGPatchFilter" }) {
        auto f = ci::filterWithName(name);
        ASSERT_TRUE(f) << name;
        EXPECT_EQ(std::string(f->className()), name);
    }
    auto f = ci::filterWithName(kDGFilter_Patch);
    f->setDefaults();
    EXPECT_EQ(f->valueForKey("inputOpacity").floatValue(), DGPatchFilterInitialOpacityValue);
    EXPECT_EQ(f->valueForKey("inputSoftness").floatValue(), DGPatchFilterInitialSoftnessValue);
    EXPECT_EQ(f->valueForKey("inputAngle").floatValue(), DGPatchFilterInitialAngleValue);
    EXPECT_EQ(f->valueForKey("inputDetail").floatValue(), DGPatchFilterInitialDetailValue);
    // The default position is a vector, not a boxed point, so the filter has to read both kinds.
    EXPECT_TRUE(f->valueForKey("inputCenter").as<ci::Vector>());
}

TEST(SpotPatch, BlurArguments)
{
    struct Case {
        float s, r, b;
    };
    // The cases agree with the smaller of r / 2 and 1 / s, with r / 2 alone when s is 0: for r =
    // 20, s = 0.5 gives 2, while s = 0.01 would give 100 and is held to 10.
    const Case cases[] = { { 0, 20, 10 }, { 100.0f / 200, 20, 2 }, { 100.0f / 100, 20, 1 }, { 0.01f, 20, 10 },
        { 0.5f, 3, 1.5f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(DGRetouchBlurArgument(c.s, c.r), c.b) << c.s << " " << c.r;

    auto image = dttest::noiseImage(100, 100);
    // The two filters scale softness differently: 100 acts as 100 / 200 = 0.5 in the spot, giving
    // a blur argument of 2, and as 100 / 100 = 1 in the patch, giving 1.
    auto s = spot(image, point(50, 50), 20, 100)->outputImage();
    auto* spotNode = dttest::application(s, "spot");
    ASSERT_TRUE(spotNode);
    EXPECT_FLOAT_EQ(dttest::argument(*spotNode, 6)[0], 2);
    auto p = patch(image, point(50, 50), point(30, 30), 20);
    p->setValue(fnd::Value(100.0), "inputSoftness");
    // Full detail selects the kernel named "patch" that is looked up below; with detail 0 or unset
    // the graph holds "texturePatch" instead.
    p->setValue(fnd::Value(100.0), "inputDetail");
    auto po = p->outputImage();
    auto* patchNode = dttest::application(po, "patch");
    ASSERT_TRUE(patchNode);
    EXPECT_FLOAT_EQ(dttest::argument(*patchNode, 3)[0], 1);
}

TEST(SpotPatch, SquaresDomainsAndTheEdgePassRegion)
{
    auto image = dttest::noiseImage(100, 100);
    auto s = spot(image, point(50.5, 50), 4.2, 0)->outputImage();
    ASSERT_TRUE(s);
    // The spot's square is larger than its radius: 4.2 gives a half side of 6, which agrees with
    // rounding up and adding 1, so x runs from 50.5 - 6 = 44.5 over a width of 12.
    EXPECT_EQ(s->extent(), fnd::makeRect(44.5, 44, 12, 12));
    auto* edge = dttest::application(s, "edgeColor");
    ASSERT_TRUE(edge);
    EXPECT_FALSE(edge->options.definition) << "the edge pass has no domain";
    // Whatever part is asked for, even one 500 pixels to the left, the edge colour pass needs the
    // whole square as its input.
    EXPECT_EQ(edge->roi(0, fnd::makeRect(-500, 7, 3, 3), edge->options.userInfo), fnd::makeRect(44.5, 44, 12, 12));
    auto p = patch(image, point(50, 50), point(20, 20), 4.2)->outputImage();
    ASSERT_TRUE(p);
    // The patch's square is the centre plus and minus the radius with no rounding: 50 - 4.2 =
    // 45.8. The tolerance is there because 4.2 has no exact binary form.
    EXPECT_TRUE(dttest::sameRect(p->extent(), fnd::makeRect(45.8, 45.8, 8.4, 8.4), 1e-5));
    // The squares are cut by the input's domain, and the output is empty outside.
    auto corner = spot(image, point(2, 98), 6, 0)->outputImage();
    // Radius 6 gives a half side of 7, so the full square would run from -5 to 9 in x and from 91
    // to 105 in y; the 100 by 100 image leaves 0 to 9 and 91 to 100.
    EXPECT_EQ(corner->extent(), fnd::makeRect(0, 91, 9, 9));
    auto outside = dttest::render(*s, 20, 20, 4, 4);
    for (const auto& px : outside)
        EXPECT_EQ(px, (Pixel { 0, 0, 0, 0 }));
}

TEST(SpotPatch, PositionsGivenAsVectorsAreReadAsPoints)
{
    auto image = dttest::noiseImage(100, 100);
    auto byPoint = spot(image, point(40, 60), 5, 0)->outputImage();
    auto byVector = spot(image, dttest::vec({ 40, 60 }), 5, 0)->outputImage();
    ASSERT_TRUE(byPoint && byVector);
    EXPECT_EQ(byVector->extent(), byPoint->extent());
    // This region is the whole square of a spot of radius 5: a half side of 6 around (40, 60).
    EXPECT_EQ(dttest::maxDifference(dttest::render(*byPoint, 34, 54, 12, 12), dttest::render(*byVector, 34, 54, 12, 12)),
        0.0f);
    auto f = ci::filterWithName(kDGFilter_Patch);
    f->setDefaults(); // the attribute defaults are vectors (200, 200)
    f->setValue(fnd::Value(dttest::noiseImage(300, 300)), "inputImage");
    auto out = f->outputImage();
    ASSERT_TRUE(out);
    // The default centre (200, 200) with this extent shows a default radius of 5; the image is 300
    // wide and high so that the square is not cut.
    EXPECT_EQ(out->extent(), fnd::makeRect(195, 195, 10, 10));
    // A position that is neither gives the input back.
    auto bad = spot(image, fnd::Value("here"), 5, 0);
    EXPECT_EQ(bad->outputImage().get(), image.get());
    // A point with a NaN coordinate has the right type but no usable place, and must also hand
    // back the input object.
    bad->setValue(point(NAN, 3), "inputCenter");
    EXPECT_EQ(bad->outputImage().get(), image.get());
}

TEST(SpotPatch, PatchRoadsAndTheMovedImage)
{
    auto image = dttest::noiseImage(64, 64);
    // With equal places and no angle nothing moves, so the match must be exact.
    auto same = DGPatchFilter::movedImage(image, { 30, 30 }, { 30, 30 }, 0);
    EXPECT_EQ(dttest::maxDifference(dttest::render(*same, 0, 0, 64, 64), dttest::render(*image, 0, 0, 64, 64)), 0.0f);
    // The moved image shows at the centre what the input shows at the patch place.
    auto moved = DGPatchFilter::movedImage(image, { 20, 20 }, { 40, 30 }, 0);
    EXPECT_EQ(dttest::render(*moved, 20, 20, 1, 1)[0], dttest::render(*image, 40, 30, 1, 1)[0]);
    // Turned by 90 degrees: one pixel right of the centre shows one pixel above the patch place.
    auto turned = DGPatchFilter::movedImage(image, { 20.5, 20.5 }, { 40.5, 30.5 }, 90);
    EXPECT_NEAR(dttest::render(*turned, 21, 20, 1, 1)[0][0], dttest::render(*image, 40, 31, 1, 1)[0][0], 1e-4f);

    auto f = patch(image, point(20.5, 20.5), point(40.5, 30.5), 6);
    f->setValue(fnd::Value(100.0), "inputOpacity");
    // The order of these cases matters: the filter keeps the last one's detail of 100, and the
    // check of the centre pixel after the loop depends on it.
    for (const auto& [detail, kernel] : { std::pair { fnd::Value(0.0), "texturePatch" },
             std::pair { fnd::Value(), "texturePatch" }, std::pair { fnd::Value(100.0), "patch" } }) {
        f->setValue(detail, "inputDetail");
        auto out = f->outputImage();
        EXPECT_EQ(dttest::kernelName(out), kernel);
    }
    // At the centre, full opacity and detail: the patch place's pixel.
    EXPECT_EQ(dttest::render(*f->outputImage(), 20, 20, 1, 1)[0], dttest::render(*image, 40, 30, 1, 1)[0]);
    // An unset opacity computes with 0: an empty layer.
    f->setValue(fnd::Value(), "inputOpacity");
    for (const auto& px : dttest::render(*f->outputImage(), 15, 15, 12, 12))
        EXPECT_EQ(px, (Pixel { 0, 0, 0, 0 }));
}

TEST(SpotPatch, AFlatImageStaysFlatAndTheSpotTakesItsSurroundings)
{
    const Pixel flat { 0.4f, 0.3f, 0.2f, 1 };
    auto out = spot(dttest::flatImage(80, 80, flat), point(40, 40), 8, 50)->outputImage();
    // Radius 8 gives a half side of 9, so 31 to 49 is the entire square; its edges and corners
    // must be as flat and opaque as its middle.
    for (const auto& px : dttest::render(*out, 31, 31, 18, 18))
        for (size_t c = 0; c < 4; ++c)
            EXPECT_NEAR(px[c], flat[c], 1e-5f);
    // A dark blemish on a light ground is replaced by the ground.
    auto blemish = dttest::imageOf(80, 80, [](int x, int y) {
        // The blemish reaches less than 3 pixels from (40, 40), well inside the spot's radius of
        // 8, so the colours at the edge of the square are pure ground.
        const bool inside = (x - 40) * (x - 40) + (y - 40) * (y - 40) < 9;
        return inside ? Pixel { 0.05f, 0.05f, 0.05f, 1 } : Pixel { 0.8f, 0.7f, 0.6f, 1 };
    });
    auto f = spot(blemish, point(40.5, 40.5), 8, 0);
    // Replaces the default detail that spot() has set.
    f->setValue(fnd::Value(0.0), "inputDetail");
    auto centre = dttest::render(*f->outputImage(), 40, 40, 1, 1)[0];
    // Red and blue are checked because the ground differs in them, 0.8 against 0.6: the spot has
    // to take on its colour and not just its brightness.
    EXPECT_NEAR(centre[0], 0.8f, 0.02f);
    EXPECT_NEAR(centre[2], 0.6f, 0.02f);
}

TEST(SpotPatch, TiledRendersEqualWholeRenders)
{
    auto image = dttest::noiseImage(96, 96, 2);
    // The centre lies off the pixel grid, and the region is a little larger than the spot's
    // square, so tiles that cross its border or lie partly outside it are compared too.
    dttest::expectTiledEqualsWhole(*spot(image, point(47.3, 50.6), 20, 30)->outputImage(), 24, 28, 48, 48);
    auto p = patch(image, point(40, 44), point(60, 50), 18);
    // Without an opacity the layer would be empty, and the tiled and whole renders would agree
    // without testing anything.
    p->setValue(fnd::Value(100.0), "inputOpacity");
    p->setValue(fnd::Value(30.0), "inputAngle");
    p->setValue(fnd::Value(40.0), "inputDetail");
    dttest::expectTiledEqualsWhole(*p->outputImage(), 20, 24, 40, 40);
}

} // namespace
