// Crop framing as pure steps over a slide's inputs: the geometry
// functions, the per-slide choice and its draws, the stationary crop and its
// far-apart correction, and the animations.
#include "TavoloProducer/authoring/crops/TPCropGeometry.hpp"
#include "TavoloProducer/authoring/crops/TPCropRegions.hpp"
#include "TavoloProducer/authoring/crops/TPCropSlide.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"
#include "TavoloProducer/model/base/TPRunRandom.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace cropframing {

using U = TPAuthoringUtilities;

/// Draws given in advance (0 once they run out), counted.
class Draws final : public TPRunGenerator {
public:
    // Takes the list by value and moves it in, so the braced lists and the table rows the tests
    // pass are not tied to the generator's lifetime.
    explicit Draws(std::vector<uint32_t> values)
        : values_(std::move(values))
    {
    }
    uint32_t nextDraw() override
    {
        // Draws past the end of the list still count, so count() can exceed its length: a case
        // that gives one value can expect a count of 7 while its later draws read 0.
        const uint32_t value = count_ < values_.size() ? values_[count_] : 0;
        ++count_;
        return value;
    }
    size_t count() const { return count_; }

private:
    std::vector<uint32_t> values_;
    // Serves both as the index of the next value and as the number of draws taken.
    size_t count_ = 0;
};

/// A seeded run generator whose draws are counted.
class Counted final : public TPRunGenerator {
public:
    explicit Counted(uint32_t seed)
        : run_(seed)
    {
    }
    // The comma operator counts first and then returns the inner generator's draw unchanged, so a
    // seed gives the same sequence as a bare TPRunRandom.
    uint32_t nextDraw() override { return ++count_, run_.nextDraw(); }
    size_t count() const { return count_; }

private:
    TPRunRandom run_;
    size_t count_ = 0;
};

/// The draw for which randomFloatInRange gives lo + u x (hi - lo).
constexpr uint32_t at(double u) { return static_cast<uint32_t>(u * 2147483648.0); }

// Baseline inputs; a test then changes just the fields it is about. No regions are set here, and
// without them an animated crop takes six draws.
TPCropInputs image(double width, double height)
{
    TPCropInputs in;
    in.imageSize = { width, height };
    in.imageSizeKnown = true;
    in.aspectRatio = 1.5;
    // Six seconds already gives the full pan: the short-slide test finds half the offset at 3 s
    // and the same offset at 12 s.
    in.duration = 6;
    // With likelihood 1 even a draw of 99 animates, so the outcome is settled, though
    // applyCropToSlide still takes a draw for it.
    in.likelihood = 1;
    return in;
}
TPCropInputs landscape() { return image(4096, 3072); }
TPCropInputs portrait() { return image(3072, 4096); }

// Expected centres go through gzCenterPointFromRect because its result is not the plain midpoint
// of the rect; the stationary test pins one value of it as a number.
fnd::Point centreOf(const fnd::Rect& r) { return U::gzCenterPointFromRect(r); }

void expectNear(fnd::Point actual, fnd::Point expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

// ---------------------------------------------------------------------------
// Geometry and the per-slide choice.

TEST(CropGeometry, FunctionsFollowTheirDefinitions)
{
    // The second value is half of 2^31 and gives 2 + 0.5 x 2 = 3; the third, 2^31 - 1, gives about
    // 3.999999999.
    Draws draws({ 0, 1u << 30, 2147483647u });
    EXPECT_EQ(randomFloatInRange(draws, 2, 4), 2.0);
    EXPECT_EQ(randomFloatInRange(draws, 2, 4), 3.0);
    const double top = randomFloatInRange(draws, 2, 4);
    // The upper bound is excluded. Rounding this result to single precision would give exactly 4
    // and fail here.
    EXPECT_LT(top, 4.0);
    EXPECT_GT(top, 3.999999);
    EXPECT_EQ(draws.count(), 3u);

    // Half of the 4 x 6 size comes off the point: 10 - 2 = 8 and 20 - 3 = 17.
    EXPECT_EQ(
        CenterRectOverPoint({ 10, 20 }, fnd::makeRect(0, 0, 4, 6)), fnd::makeRect(8, 17, 4, 6));
    // The outer rect's centre is (20, 25), and half the size off it gives (18, 22); the inner
    // rect's own origin plays no part.
    EXPECT_EQ(CenterRectOverRect(fnd::makeRect(5, 5, 4, 6), fnd::makeRect(10, 10, 20, 30)),
        fnd::makeRect(18, 22, 4, 6));
    // Rounded to single precision before flooring: 2.9999999999 is 3.0f.
    EXPECT_EQ(
        FloorRect(fnd::makeRect(-0.5, 2.9999999999, 3.99999999, 7.2)), fnd::makeRect(-1, 3, 4, 7));
}

TEST(CropChoice, LikelihoodsDecideAndCountTheirDraws)
{
    // A draw counts modulo 100 and animates when it is below likelihood x 100: with 0.5, 149
    // counts as 49 and animates, 250 counts as 50 and does not. For a slide with an effect, a
    // style likelihood takes a second draw and decides in place of the option. Exactly -1 means
    // the style has none; -0.99 already takes the second draw.
    const struct {
        const char* label;
        double likelihood;
        bool hasEffect;
        double styleLikelihood;
        std::vector<uint32_t> draws;
        bool animated;
        size_t drawn; // the choice's own draws plus the animated core's six
    } cases[] = {
        { "likelihood 0", 0, false, -1, { 0 }, false, 1 },
        { "likelihood 1", 1, false, -1, { 99 }, true, 7 },
        { "half, 49 of 100", 0.5, false, -1, { 149 }, true, 7 },
        { "half, 50 of 100", 0.5, false, -1, { 250 }, false, 1 },
        { "style -1 draws no second number", 1, true, -1, { 0, 99 }, true, 7 },
        { "style 0 overrides the option", 1, true, 0, { 0, 0 }, false, 2 },
        { "style 1 overrides the option", 0, true, 1, { 99, 99 }, true, 8 },
        { "style just above -1", 1, true, -0.99, { 0, 5 }, false, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TPCropInputs in = landscape();
        in.likelihood = c.likelihood;
        in.hasEffect = c.hasEffect;
        in.styleLikelihood = c.styleLikelihood;
        Draws draws(c.draws);
        const TPCropFrame frame = tpcrops::applyCropToSlide(in, draws);
        EXPECT_EQ(!frame.stationary, c.animated);
        // The number of draws is part of the behaviour: one draw more or less would shift whatever
        // the same run draws afterwards.
        EXPECT_EQ(draws.count(), c.drawn);
    }

    // Over many draws: likelihood 0 only ever gives stationary crops, 1 only animated ones.
    Counted run(7);
    for (int i = 0; i < 300; ++i) {
        TPCropInputs in = landscape();
        // Even rounds use likelihood 0 and odd rounds 1, on one shared generator, so both meet
        // draws from many places in the sequence.
        in.likelihood = i % 2;
        ASSERT_EQ(tpcrops::applyCropToSlide(in, run).stationary, i % 2 == 0) << i;
    }
}

TEST(CropChoice, LevelZeroCentresGentlyOnTheRegionsWhateverTheROIOption)
{
    TPCropInputs in = landscape();
    in.level = 0;
    in.useROI = false;
    // The midpoint is (0.2, 0.3). The expected centre lies 1.2 times as far from the middle: 0.5 -
    // 0.3 x 1.2 = 0.14 and 0.5 - 0.2 x 1.2 = 0.26.
    in.regions = { fnd::makeRect(0.1, 0.2, 0.2, 0.2) };
    // The choice, four zoom draws at their lows, a start centre without offset.
    Draws draws({ 0, at(0), at(0), at(0), at(0), at(0.5), at(0.5) });
    const TPCropFrame frame = tpcrops::applyCropToSlide(in, draws);
    EXPECT_EQ(draws.count(), 7u);
    ASSERT_FALSE(frame.stationary);
    // Zoom-in over [1.0 + 0.1, min(1.3, 1.2f) + 0.1]: the maximum zoom of the gentle form.
    const double lo = 1.1, hi = static_cast<double>(1.2f) + 0.1;
    ASSERT_TRUE(frame.scale);
    EXPECT_DOUBLE_EQ(frame.scale->first, lo);
    // With its draws at their lows the end zoom still sits at nine tenths of the range, about 1.1
    // + 0.9 x 0.2 = 1.28, well above the start.
    EXPECT_DOUBLE_EQ(frame.scale->second, lo + 0.9 * (hi - lo));
    ASSERT_EQ(frame.center.size(), 2u);
    // A draw at 0.5 is the middle of the offset range and moves nothing, so the start coincides
    // with the end.
    expectNear(frame.center[0], { 0.14, 0.26 });
    expectNear(frame.center[1], { 0.14, 0.26 });
}

// ---------------------------------------------------------------------------
// The stationary crop.

TEST(CropStationary, ModesRegionsAndCentres)
{
    // 4096 x 1024 with portrait frames of 768 x 1024: two faces that each fit
    // alone at opposite ends, and two faces too wide for a frame lying on y = 0.
    const fnd::Rect left = fnd::makeRect(0.0625, 0.375, 0.0625, 0.25);
    // A small face is 256 pixels wide and fits the 768-pixel frame, but the pair spans 0.0625 to
    // 0.9375 of the width, 3584 pixels, so no frame holds both.
    const fnd::Rect right = fnd::makeRect(0.875, 0.375, 0.0625, 0.25);
    // A quarter of 4096 is 1024 pixels, wider than the 768-pixel frame, so these do not fit even
    // alone.
    const fnd::Rect wideLeft = fnd::makeRect(0, 0, 0.25, 0.25);
    const fnd::Rect wideRight = fnd::makeRect(0.75, 0, 0.25, 0.25);
    const struct {
        const char* label;
        TPCropInputs in;
        // Mode 1 scales to fit even when there is a region; mode 2 does so for images no wider
        // than they are tall and crops the rest; mode 0 crops and looks at the regions.
        int32_t mode;
        bool useROI;
        std::vector<fnd::Rect> regions;
        double aspect;
        bool fit;
        // Empty where the frame must carry no centre: a fitted image, no region in use, or a
        // region already in the middle.
        std::optional<fnd::Point> centre;
    } cases[] = {
        { "mode 1 scales to fit", landscape(), 1, true, { fnd::makeRect(0.1, 0.1, 0.1, 0.1) }, 1.5,
            true, {} },
        { "mode 2, portrait", portrait(), 2, true, {}, 1.5, true, {} },
        { "mode 2, square", image(1000, 1000), 2, true, {}, 1.5, true, {} },
        { "mode 2, landscape", landscape(), 2, true, {}, 1.5, false, {} },
        { "no regions", landscape(), 0, true, {}, 1.5, false, {} },
        { "regions off", landscape(), 0, false, { fnd::makeRect(0.1, 0.1, 0.1, 0.1) }, 1.5, false,
            {} },
        { "centred region", landscape(), 0, true, { fnd::makeRect(0.45, 0.45, 0.1, 0.1) }, 1.5,
            false, {} },
        { "one face", landscape(), 0, true, { fnd::makeRect(0.1, 0.1, 0.1, 0.1) }, 1.5, false,
            fnd::Point { 0.08, 0.08 } },
        { "faces far apart: the last", image(4096, 1024), 0, true, { left, right }, 0.75, false,
            centreOf(right) },
        // Neither pass fits and no region lies above y = 0: the first
        // region's centre, not the image's corner.
        { "no region above y = 0", image(4096, 1024), 0, true, { wideLeft, wideRight }, 0.75, false,
            centreOf(wideLeft) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TPCropInputs in = c.in;
        in.croppingMode = c.mode;
        in.useROI = c.useROI;
        in.regions = c.regions;
        in.aspectRatio = c.aspect;
        // Takes no generator, unlike the animated crop, so there are no draws to supply or count.
        const TPCropFrame frame = tpcrops::applyStationaryCropToSlide(in);
        EXPECT_TRUE(frame.stationary);
        EXPECT_EQ(frame.fit, c.fit);
        EXPECT_FALSE(frame.scale);
        ASSERT_EQ(frame.center.size(), c.centre ? 1u : 0u);
        if (c.centre)
            expectNear(frame.center[0], *c.centre);
    }
    // Guards the last row: if this centre were (0, 0), the row could not tell the first region's
    // centre from the image's corner.
    EXPECT_NE(centreOf(wideLeft), (fnd::Point { 0, 0 }));
    // The plain midpoint is 0.90625, which is 0.40625 from the middle; grown by 1.0625 that is
    // 0.431640625, hence 0.931640625.
    EXPECT_NEAR(centreOf(right).x, 0.931640625, 1e-12);
}

// ---------------------------------------------------------------------------
// The animations.

TEST(CropAnimation, ZoomsLieWithinTheirBoundsAndTakeSixDraws)
{
    TPCropInputs capped = landscape();
    // 1.2f widens to slightly more than 1.2, so the bound in the table uses the same conversion; a
    // plain 1.2 there could reject a zoom drawn at the very top.
    capped.maxZoom = static_cast<double>(1.2f);
    TPCropInputs fitted = landscape();
    fitted.croppingMode = 1;
    const struct {
        const char* label;
        TPCropInputs in;
        double lo, hi;
    } cases[] = {
        { "portrait", portrait(), 1.01, 1.4 },
        { "landscape, crop mode", landscape(), 1.0, 1.3 },
        { "landscape, maximum zoom 1.2", capped, 1.0, static_cast<double>(1.2f) },
        { "landscape, scaled to fit", fitted, 1.0, 1.3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (uint32_t seed = 1; seed <= 200; ++seed) {
            Counted run(seed);
            const TPCropFrame frame = tpcrops::applyAnimatedCropToSlide(c.in, run);
            ASSERT_EQ(run.count(), 6u);
            ASSERT_TRUE(frame.scale);
            for (double zoom : { frame.scale->first, frame.scale->second }) {
                ASSERT_GE(zoom, c.lo) << seed;
                ASSERT_LE(zoom, c.hi) << seed;
            }
            // Zooms drawn farther apart than 0.2 are pulled together, as the test with the
            // half-apart zooms shows; the slack covers rounding.
            ASSERT_LE(std::fabs(frame.scale->first - frame.scale->second), 0.2 + 1e-6);
        }
    }
}

TEST(CropAnimation, ForcedZoomInNeverZoomsOutAndEndsOnTheCentre)
{
    const struct {
        // The second pair asks for a centre outside the image, and the end is expected at the
        // nearest point inside: 1.4 becomes 1 and -0.2 becomes 0.
        fnd::Point centre, end;
    } centres[] = { { { 0.3, 0.7 }, { 0.3, 0.7 } }, { { 1.4, -0.2 }, { 1, 0 } } };
    for (const auto& c : centres) {
        for (uint32_t seed = 1; seed <= 100; ++seed) {
            Counted run(seed);
            const TPCropFrame frame
                = tpcrops::applyAnimatedCropToSlide(portrait(), c.centre, true, run);
            ASSERT_EQ(run.count(), 6u);
            ASSERT_TRUE(frame.scale);
            ASSERT_LE(frame.scale->first, frame.scale->second) << seed;
            // The low bound for a portrait image, 1.01, plus the 0.1 that a forced zoom-in adds,
            // as at level 0.
            ASSERT_GE(frame.scale->first, 1.11 - 1e-12);
            ASSERT_EQ(frame.center.at(1), c.end);
        }
    }
}

TEST(CropAnimation, ZoomsDrawnHalfApartEndTwoTenthsApartAboutTheirMidpoint)
{
    // A maximum zoom below the low bound opens the range [1.0, 0.36]:
    // the draws give 1.0 and 1.0 - 0.64 x 0.78125 = 0.5.
    TPCropInputs in = landscape();
    in.maxZoom = 0.36;
    // The first two draws set the zooms; the four at 0.5 leave both centres unmoved.
    Draws draws({ at(0), at(0.78125), at(0.5), at(0.5), at(0.5), at(0.5) });
    const TPCropFrame frame = tpcrops::applyAnimatedCropToSlide(in, draws);
    ASSERT_TRUE(frame.scale);
    // The midpoint 0.75 plus and minus 0.1. The larger zoom stays first, so a zoom-out remains a
    // zoom-out.
    EXPECT_NEAR(frame.scale->first, 0.85, 1e-6);
    EXPECT_NEAR(frame.scale->second, 0.65, 1e-6);
    EXPECT_NEAR(frame.scale->first - frame.scale->second, 0.2, 1e-6);
    EXPECT_NEAR((frame.scale->first + frame.scale->second) / 2, 0.75, 1e-12);
}

TEST(CropAnimation, AShortSlidePansInProportionToItsLength)
{
    auto offsets = [](double duration) {
        TPCropInputs in = landscape();
        in.duration = duration;
        // The four centre draws keep away from 0.5, which would give an offset of 0 and make the
        // proportions below hold trivially.
        Draws draws({ at(0.25), at(0.75), at(0.9), at(0.1), at(0.8), at(0.3) });
        const TPCropFrame frame = tpcrops::applyAnimatedCropToSlide(in, draws);
        std::vector<double> out;
        // Without regions the centres spread around 0.5, so taking it off leaves the pan itself.
        for (fnd::Point p : frame.center)
            out.insert(out.end(), { p.x - 0.5, p.y - 0.5 });
        return out;
    };
    const auto six = offsets(6), three = offsets(3), twelve = offsets(12);
    ASSERT_EQ(six.size(), 4u);
    for (size_t i = 0; i < six.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(six[i], 0.0);
        EXPECT_NEAR(three[i], six[i] / 2, 1e-12);
        // Past the full pan the length no longer matters, so the values must be identical and not
        // merely close.
        EXPECT_EQ(twelve[i], six[i]);
    }
}

TEST(CropAnimation, CentresPushedPastAnEdgeAreClamped)
{
    TPCropInputs in = landscape();
    in.panFactor = 40;
    // The last four draws are x and y of the start, then of the end: with so large a factor 0.95
    // lands on 1 and 0.05 on 0.
    Draws draws({ at(0.5), at(0.5), at(0.95), at(0.05), at(0.05), at(0.95) });
    const TPCropFrame frame = tpcrops::applyAnimatedCropToSlide(in, draws);
    EXPECT_EQ(frame.center, (std::vector<fnd::Point> { { 1, 0 }, { 0, 1 } }));
}

TEST(CropAnimation, FaceAnimationsZoomBetweenFixedValuesWithoutDrawing)
{
    const std::vector<fnd::Rect> near
        = { fnd::makeRect(0.3, 0.4, 0.1, 0.1), fnd::makeRect(0.5, 0.4, 0.1, 0.1) };
    // More than 80 % of the width apart.
    const std::vector<fnd::Rect> far
        = { fnd::makeRect(0, 0.4, 0.05, 0.1), fnd::makeRect(0.95, 0.4, 0.05, 0.1) };
    // The second and third regions both cover 0.02; the animation is expected to start on the
    // second, the earlier of the two.
    const std::vector<fnd::Rect> group = { fnd::makeRect(0.3, 0.3, 0.1, 0.1),
        fnd::makeRect(0.4, 0.4, 0.2, 0.1), fnd::makeRect(0.5, 0.3, 0.1, 0.2) };
    // Spread over more than 80 % of the height.
    const std::vector<fnd::Rect> tall = { fnd::makeRect(0.4, 0.05, 0.1, 0.1),
        fnd::makeRect(0.45, 0.5, 0.1, 0.1), fnd::makeRect(0.5, 0.88, 0.1, 0.1) };
    // The zooms follow one pattern: 1.55 to 1.35 when near, 0.1 less when far apart or widely
    // spread, 0.8 more when fitted, then times the zoom factor. Far, fitted and factor 2 gives
    // (1.45 + 0.8) x 2 = 4.5 and (1.25 + 0.8) x 2 = 4.1.
    const struct {
        const char* label;
        std::vector<fnd::Rect> regions;
        int32_t mode;
        double zoomFactor;
        double start, end;
        bool fit;
        fnd::Point from, to;
    } cases[] = {
        { "two near", near, 0, 1, 1.55, 1.35, false, centreOf(near[0]), centreOf(near[1]) },
        { "two far apart", far, 0, 1, 1.45, 1.25, false, centreOf(far[0]), centreOf(far[1]) },
        { "two near, fitted", near, 1, 1, 2.35, 2.15, true, centreOf(near[0]), centreOf(near[1]) },
        { "two far, fitted, zoom factor 2", far, 1, 2, 4.5, 4.1, true, centreOf(far[0]),
            centreOf(far[1]) },
        { "group: from the largest to all", group, 0, 1, 1.55, 1.35, false, centreOf(group[1]),
            centreOf(tpcrops::unionOfNonEmptyRegions(group)) },
        { "group spread over the height", tall, 0, 1, 1.45, 1.25, false, centreOf(tall[0]),
            centreOf(tpcrops::unionOfNonEmptyRegions(tall)) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TPCropInputs in = landscape();
        in.regions = c.regions;
        in.croppingMode = c.mode;
        in.zoomFactor = c.zoomFactor;
        Draws draws({ 0 });
        const TPCropFrame frame = tpcrops::applyCropToSlide(in, draws);
        EXPECT_EQ(draws.count(), 1u) << "the choice's draw only";
        EXPECT_FALSE(frame.stationary);
        EXPECT_EQ(frame.fit, c.fit);
        ASSERT_TRUE(frame.scale);
        EXPECT_NEAR(frame.scale->first, c.start, 1e-6);
        EXPECT_NEAR(frame.scale->second, c.end, 1e-6);
        ASSERT_EQ(frame.center.size(), 2u);
        expectNear(frame.center[0], c.from);
        expectNear(frame.center[1], c.to);
    }
}

} // namespace cropframing
