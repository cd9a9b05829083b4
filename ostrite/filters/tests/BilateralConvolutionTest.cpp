// The bilateral convolutions: slopes, bounds, the pass plan and its
// arguments, bad point and weight arrays, flat images, neighbourhood
// ranges, edges and tiled renders.

#include "ostrite/filters/detail/DGBilateralConvolution.hpp"
#include "ostrite/filters/detail/DGBilateralPatterns.hpp"
#include "ostrite/filters/tests/DetailFilterTestSupport.hpp"

#include <cmath>
#include <utility>

namespace {

using dttest::Pixel;

// Wraps each (x, y) pair in a two-component vector and moves them into one array value, keeping
// their order. An empty list gives an empty array, which BadArraysGiveNil relies on.
fnd::Value points(std::initializer_list<std::pair<double, double>> p)
{
    std::vector<fnd::Value> v;
    for (auto [x, y] : p)
        v.push_back(dttest::vec({ x, y }));
    return fnd::Value(fnd::Array::create(std::move(v)));
}

// Takes the first n entries of the shared pattern table, so the patterns of 2 and 5 vectors are
// prefixes of the one of 11. Each entry packs two offsets as (x0, y0, x1, y1). The table must hold
// at least n entries; the largest n used here is 11.
fnd::Value patternOf(size_t n)
{
    std::vector<fnd::Value> v;
    for (size_t k = 0; k < n; ++k) {
        const auto& p = DGBilateralPatternVectors()[k];
        v.push_back(dttest::vec({ double(p[0]), double(p[1]), double(p[2]), double(p[3]) }));
    }
    return fnd::Value(fnd::Array::create(std::move(v)));
}

// The weights fall as w / (k + 1), by default 0.5, 0.25, 0.1667 and so on. No two are equal, so a
// weight that reaches the wrong tap changes the result.
fnd::Value weightsOf(size_t n, double w = 0.5)
{
    std::vector<fnd::Value> v;
    for (size_t k = 0; k < n; ++k)
        v.emplace_back(w / double(k + 1));
    return fnd::Value(fnd::Array::create(std::move(v)));
}

// A 3 × 3 box of offsets plus the centre row's outer pair: 11 points.
fnd::Value squarePoints()
{
    return points({ { -1, -1 }, { 0, -1 }, { 1, -1 }, { -1, 0 }, { 0, 0 }, { 1, 0 }, { -1, 1 }, { 0, 1 }, { 1, 1 },
        { -2, 0 }, { 2, 0 } });
}

// The points and weights go in as given, with no check that their counts agree, so that
// BadArraysGiveNil can pass mismatched or malformed arrays through the same helper.
fnd::Ref<ci::Filter> labConvolution(const fnd::Ref<ci::Image>& image, const fnd::Value& p, const fnd::Value& w,
    double edgeDetail = 1.5)
{
    auto f = ci::filterWithName("DGBilateralConvolution");
    EXPECT_TRUE(f);
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(p, "inputPoints");
    f->setValue(w, "inputWeights");
    f->setValue(fnd::Value(edgeDetail), "inputEdgeDetail");
    return f;
}

// Points and weights are both built from n and so always match in count; a test that wants a
// mismatch has to overwrite inputWeights afterwards.
fnd::Ref<ci::Filter> patternConvolution(const fnd::Ref<ci::Image>& image, size_t n, double edgeDetail = 1.5)
{
    auto f = ci::filterWithName("DGBWBilateralConvolution");
    EXPECT_TRUE(f);
    f->setValue(fnd::Value(image), "inputImage");
    f->setValue(patternOf(n), "inputPoints");
    f->setValue(weightsOf(n), "inputWeights");
    f->setValue(fnd::Value(edgeDetail), "inputEdgeDetail");
    return f;
}

TEST(BilateralConvolution, SlopesOfEdgeDetails)
{
    struct Case {
        float detail, slope;
    };
    // The three slopes all equal -0.2 · 10^detail: 10^1.5 = 31.623 gives -6.3246, 10^0 gives -0.2
    // and 10^3 gives -200.
    for (const Case& c : { Case { 1.5f, -6.324555f }, Case { 0.0f, -0.2f }, Case { 3.0f, -200.0f } }) {
        EXPECT_NEAR(DGBilateralSlope(c.detail), c.slope, 1e-4f) << c.detail;
        auto out = patternConvolution(dttest::noiseImage(8, 8), 5, c.detail)->outputImage();
        auto* loop = dttest::application(out, "bilateralLoop5Kernel");
        ASSERT_TRUE(loop);
        // DGBilateralSlope is negative while the loop kernel's argument 1 has the opposite sign,
        // so a change of sign on one side only would turn the falloff into growth.
        EXPECT_NEAR(dttest::argument(*loop, 1)[0], -c.slope, 1e-4f) << "the pattern kernels get a positive slope";
    }
}

TEST(BilateralConvolution, BoundsOfOffsets)
{
    // The bounds run from the smallest to the largest offset, so the size is a difference and not
    // a count of pixels: 3 - (-2) = 5 wide and 2 - (-1) = 3 high.
    auto p = points({ { -2, -1 }, { 3, 2 } }).asArray();
    EXPECT_EQ(DGBilateralConvolution::boundsForPointArray(*p), fnd::makeRect(-2, -1, 5, 3));
    // Enlarging adds origin to origin and size to size: 0 - 2 = -2 and 100 + 5 = 105 across, 0 - 1
    // = -1 and 100 + 3 = 103 down.
    EXPECT_EQ(DGBilateralConvolution::enlargedBoundsWithPoints(fnd::makeRect(0, 0, 100, 100), *p),
        fnd::makeRect(-2, -1, 105, 103));
    EXPECT_EQ(DGBilateralConvolution::bilateralAddROI(0, fnd::makeRect(0, 0, 100, 100), fnd::Value(p)),
        fnd::makeRect(-2, -1, 105, 103));
    // Only the sampler at index 0 is read at the offsets. The one at index 1 is read in place, so
    // its region must come back unchanged.
    EXPECT_EQ(DGBilateralConvolution::bilateralAddROI(1, fnd::makeRect(0, 0, 100, 100), fnd::Value(p)),
        fnd::makeRect(0, 0, 100, 100));
    EXPECT_EQ(DGBWBilateralConvolution::enlargedBoundsWithBorder(fnd::makeRect(0, 0, 100, 100), 3),
        fnd::makeRect(-3, -3, 106, 106));
    EXPECT_EQ(DGBWBilateralConvolution::bilateralAddROI(1, fnd::makeRect(0, 0, 10, 10), fnd::Value(3)),
        fnd::makeRect(0, 0, 10, 10));
    EXPECT_EQ(DGBilateralConvolution::samplesPerPass(), 6u);
    // Offsets on one side of the centre: the kernels still read the centre pixel.
    auto below = points({ { 0, -3 }, { 1, -4 } }).asArray();
    // With the centre counted, y runs from -4 to 0 and the height is 16 + 4 = 20. The offsets
    // alone span -4 to -3, which would give 17 and cut off rows that the centre reads.
    EXPECT_EQ(DGBilateralConvolution::bilateralAddROI(0, fnd::makeRect(0, 0, 16, 16), fnd::Value(below)),
        fnd::makeRect(0, -4, 17, 20));
}

TEST(BilateralConvolution, ThirteenPointsRunAsPassesOfSixSixAndOne)
{
    // Thirteen is two full passes of six and a remainder of one. The offsets run over x = -2..2
    // and y = -1..1, and the weights are 0.1, 0.2 and so on up to 1.3, so a weight's value tells
    // which point it belongs to.
    std::vector<fnd::Value> p, w;
    for (int k = 0; k < 13; ++k) {
        p.push_back(dttest::vec({ double(k % 5 - 2), double(k / 5 - 1) }));
        w.emplace_back(0.1 * (k + 1));
    }
    // passesImage is called on the concrete class, hence the cast from the generic filter that the
    // helper returns.
    auto filter = fnd::dynamicRefCast<DGBilateralConvolution>(labConvolution(
        dttest::noiseImage(10, 10), fnd::Value(fnd::Array::create(p)), fnd::Value(fnd::Array::create(w))));
    ASSERT_TRUE(filter);
    // The passes' road, which the one-pass road is measured against.
    auto out = filter->passesImage();
    ASSERT_TRUE(out);
    auto six = dttest::applications(out, "bilateralAdd6Kernel");
    auto* one = dttest::application(out, "bilateralAdd1Kernel");
    ASSERT_EQ(six.size(), 2u);
    ASSERT_TRUE(one);
    // Outputs come first: six[0] is the second pass, six[1] the first.
    const auto* first = six[1];
    const auto* second = six[0];
    EXPECT_EQ(first->args.back().values[0], 0.0f) << "the first pass's flag";
    // Sampler 0 is the image read at the offsets and sampler 1 the sum so far. Before the first
    // pass there is no sum, so both samplers share one input and the flag of 0 marks the case;
    // later passes carry 1.
    EXPECT_EQ(first->inputs[first->samplers[1].input].get(), first->inputs[first->samplers[0].input].get())
        << "the first pass adds to the Lab image itself";
    EXPECT_EQ(second->args.back().values[0], 1.0f);
    EXPECT_EQ(one->args.back().values[0], 1.0f);
    EXPECT_NEAR(dttest::argument(*one, 2)[0], -6.324555f, 1e-4f);
    // The remainder pass holds point 12, whose weight is 0.1 · 13 = 1.3. Its argument has a count
    // of 1, where a full pass packs its weights into a group of four and a group of two.
    EXPECT_FLOAT_EQ(dttest::argument(*one, 4)[0], 1.3f) << "the lone weight travels as a number";
    EXPECT_EQ(one->args[4].count, 1u);
    // A six-point pass: the weights as (W0..W3) and (W4, W5).
    EXPECT_EQ(first->args[9].count, 4u);
    EXPECT_EQ(first->args[10].count, 2u);
    // The second value of the pair is W5, the weight of point 5: 0.1 · 6 = 0.6.
    EXPECT_FLOAT_EQ(first->args[10].values[1], 0.6f);
    // The pass's definition is the Lab extent grown by its offsets.
    EXPECT_EQ(*first->options.definition, fnd::makeRect(-2, -1, 14, 11));
}

TEST(BilateralConvolution, BadArraysGiveNil)
{
    auto image = dttest::noiseImage(8, 8);
    auto p = squarePoints();
    struct Case {
        const char* what;
        fnd::Value points, weights;
    };
    // Apart from the first case and the last, points and weights agree in count, so the count
    // check cannot be what rejects them. The empty case has zero of each and must still give nil.
    const Case cases[] = {
        { "one weight short", p, weightsOf(10) },
        { "empty", points({}), weightsOf(0) },
        { "weights that are not numbers", points({ { 1, 0 } }), fnd::Value(fnd::Array::create({ fnd::Value("x") })) },
        { "points that are not vectors", fnd::Value(fnd::Array::create({ fnd::Value(1.0) })), weightsOf(1) },
        { "a weight that is not finite", points({ { 1, 0 } }),
            fnd::Value(fnd::Array::create({ fnd::Value(std::nan("")) })) },
        { "points that are no array", fnd::Value(1.0), weightsOf(1) },
    };
    for (const auto& c : cases)
        EXPECT_FALSE(labConvolution(image, c.points, c.weights)->outputImage()) << c.what;

    // The filter starts out valid with five vectors and five weights; replacing the weights with
    // four leaves the count as the only thing wrong.
    auto bw = patternConvolution(image, 5);
    bw->setValue(weightsOf(4), "inputWeights");
    EXPECT_FALSE(bw->outputImage()) << "one weight short";
    // Three vectors come with three weights, so the counts agree and the length itself is refused.
    // The loop below shows the lengths that are accepted.
    EXPECT_FALSE(patternConvolution(image, 3)->outputImage()) << "a pattern of three vectors";
    for (size_t n : { 2u, 5u, 11u })
        EXPECT_TRUE(patternConvolution(image, n)->outputImage()) << n;
}

TEST(BilateralConvolution, FlatImagesStayFlatAndOutputsStayInTheirNeighbourhoodsRange)
{
    const Pixel flat { 0.25f, 0.5f, 0.75f, 1.0f };
    // The render covers the image right up to its border, where some taps fall outside. If those
    // taps counted as zeros without being taken out of the total weight, the border pixels would
    // drift from the flat colour.
    std::vector<fnd::Ref<ci::Filter>> filters { labConvolution(dttest::flatImage(16, 16, flat), squarePoints(),
                                                    weightsOf(11)),
        patternConvolution(dttest::flatImage(16, 16, flat), 11) };
    for (const auto& f : filters) {
        auto out = dttest::render(*f->outputImage(), 0, 0, 16, 16);
        for (const auto& px : out)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(px[size_t(c)], flat[size_t(c)], 2e-5f);
    }

    const int w = 16, h = 16;
    auto noise = dttest::noiseImage(w, h, 7);
    auto source = dttest::render(*noise, 0, 0, w, h);
    struct Case {
        fnd::Ref<ci::Filter> filter;
        int reach;
    };
    // The reach is the largest offset along either axis: 2 for the box because of its outer pair
    // (±2, 0), and 1, 2 and 3 for the patterns of 2, 5 and 11 vectors. The low edge detail keeps
    // the falloff gentle, so that noise is visibly averaged.
    const Case cases[] = { { labConvolution(noise, squarePoints(), weightsOf(11), 0.5), 2 },
        { patternConvolution(noise, 2, 0.5), 1 }, { patternConvolution(noise, 5, 0.5), 2 },
        { patternConvolution(noise, 11, 0.5), 3 } };
    for (const auto& c : cases) {
        auto out = dttest::render(*c.filter->outputImage(), 0, 0, w, h);
        EXPECT_LT(dttest::expectWithinNeighbourhoodRange(source, out, w, h, c.reach, 1e-4f), 0.9)
            << "the noise is smoothed";
    }
}

// The pattern convolution against its formula worked out pixel by pixel:
// the centre with weight 1, each vector's offsets and their negatives with
// the vector's weight times exp(-slope · colour distance), samples outside
// the image left out.
TEST(BilateralConvolution, PatternConvolutionFollowsItsFormulaAtEveryPixel)
{
    const int w = 23, h = 19;
    auto noise = dttest::noiseImage(w, h, 5);
    const auto source = dttest::render(*noise, 0, 0, w, h);
    const auto at = [&](int x, int y) { return source[size_t(y * w + x)]; };
    for (size_t n : { 2u, 5u, 11u }) {
        const double edgeDetail = 0.8;
        // The kernel takes its slope as a positive float, so the reference rounds to float as well
        // before going on in double.
        const float positive = float(-double(DGBilateralSlope(float(edgeDetail))));
        const auto out = dttest::render(*patternConvolution(noise, n, edgeDetail)->outputImage(), 0, 0, w, h);
        const auto weightOfVector = [&](size_t k) {
            // Vectors at a repeated distance share the weight of the one before.
            static constexpr size_t kPassed[8] = { 0, 1, 2, 3, 5, 6, 7, 9 };
            // The slot says which of the kernel's weights vector k uses. With 11 vectors there are
            // only 8 slots, as vectors 4, 8 and 10 reuse a neighbour's weight, and kPassed turns a
            // slot back into an index of weightsOf(11). Slot 4 maps to index 5, giving 0.5 / 6 =
            // 0.0833. For 2 and 5 vectors the slot is the index.
            const size_t slot = DGBilateralPatternWeightSlot(n, k);
            return float(0.5 / double((n == 11 ? kPassed[slot] : slot) + 1));
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Pixel c = at(x, y);
                // Starting from the centre colour and a total of 1 is the centre tap with weight
                // 1. It also keeps the total above zero where every other tap is skipped.
                double acc[4] = { c[0], c[1], c[2], c[3] }, total = 1;
                for (size_t k = 0; k < n; ++k) {
                    const auto& v = DGBilateralPatternVectors()[k];
                    // Each vector yields four taps, its two offsets and their mirror images, so 11
                    // vectors make 44 taps besides the centre.
                    for (auto [dx, dy] : { std::pair { v[0], v[1] }, { v[2], v[3] }, { -v[0], -v[1] }, { -v[2], -v[3] } }) {
                        // A tap outside the image adds to neither the sum nor the total, so the
                        // mean near an edge is taken over fewer pixels and does not darken.
                        if (x + dx < 0 || y + dy < 0 || x + dx >= w || y + dy >= h)
                            continue;
                        const Pixel q = at(x + dx, y + dy);
                        // The distance uses the three colour channels only. Alpha does not affect
                        // the weight, though it is averaged with the same weights as the colours.
                        const double d = std::sqrt(double(q[0] - c[0]) * (q[0] - c[0]) + double(q[1] - c[1]) * (q[1] - c[1])
                            + double(q[2] - c[2]) * (q[2] - c[2]));
                        const double weight = weightOfVector(k) * std::exp(-double(positive) * d);
                        for (int i = 0; i < 4; ++i)
                            acc[i] += q[size_t(i)] * weight;
                        total += weight;
                    }
                }
                // ASSERT ends the test at the first wrong channel; a broken kernel could otherwise
                // report up to 23 · 19 · 4 = 1748 failures for each pattern.
                for (int i = 0; i < 4; ++i)
                    ASSERT_NEAR(out[size_t(y * w + x)][size_t(i)], acc[i] / total, 1e-5)
                        << n << " vectors at " << x << ", " << y << " channel " << i;
            }
    }
}

TEST(BilateralConvolution, HighEdgeDetailKeepsAStepThatLowEdgeDetailSmooths)
{
    // Columns 0 to 7 are dark and 8 to 15 bright, so pixels 7 and 8 face each other across the
    // step and have taps on both sides.
    auto step = dttest::imageOf(16, 4, [](int x, int) {
        return x < 8 ? Pixel { 0.1f, 0.1f, 0.1f, 1 } : Pixel { 0.9f, 0.9f, 0.9f, 1 };
    });
    for (bool pattern : { false, true }) {
        // At edge detail 3 the slope is -200. For the pattern kernel the step's colour distance is
        // 0.8 · √3 = 1.386, so a tap across it weighs about exp(-277), practically nothing. At 0
        // the slope is -0.2 and the same tap keeps exp(-0.277) = 0.76 of its weight.
        auto keep = pattern ? patternConvolution(step, 5, 3.0) : labConvolution(step, squarePoints(), weightsOf(11), 3.0);
        auto smooth
            = pattern ? patternConvolution(step, 5, 0.0) : labConvolution(step, squarePoints(), weightsOf(11), 0.0);
        auto kept = dttest::render(*keep->outputImage(), 0, 1, 16, 1);
        auto smoothed = dttest::render(*smooth->outputImage(), 0, 1, 16, 1);
        EXPECT_NEAR(kept[7][0], 0.1f, 1e-3f) << pattern;
        EXPECT_NEAR(kept[8][0], 0.9f, 1e-3f) << pattern;
        EXPECT_GT(smoothed[7][0], kept[7][0] + 0.05f) << pattern;
        EXPECT_LT(smoothed[8][0], kept[8][0] - 0.05f) << pattern;
    }
}

TEST(BilateralConvolution, TiledRendersEqualWholeRenders)
{
    auto noise = dttest::noiseImage(37, 35, 3);
    // The rectangle is the image grown by the offsets, 37 + 4 wide and 35 + 2 high, so the margin
    // outside the image is compared too.
    dttest::expectTiledEqualsWhole(*labConvolution(noise, squarePoints(), weightsOf(11))->outputImage(), -2, -1, 41, 37);
    for (size_t n : { 2u, 5u, 11u })
        dttest::expectTiledEqualsWhole(*patternConvolution(noise, n)->outputImage(), 0, 0, 37, 35);
    // Passes whose offsets all lie below the centre keep the whole image in their domains.
    std::vector<fnd::Value> p, w;
    // The offsets take x = -1..1 and y = -3 or -4, and each full pass of six contains all of these
    // values, so both passes get the same domain.
    for (int k = 0; k < 13; ++k) {
        p.push_back(dttest::vec({ double(k % 3 - 1), -3.0 - k % 2 }));
        w.emplace_back(0.2);
    }
    auto filter = fnd::dynamicRefCast<DGBilateralConvolution>(
        labConvolution(noise, fnd::Value(fnd::Array::create(p)), fnd::Value(fnd::Array::create(w))));
    ASSERT_TRUE(filter);
    auto passes = filter->passesImage();
    ASSERT_TRUE(passes);
    const auto passList = dttest::applications(passes, "bilateralAdd6Kernel");
    ASSERT_EQ(passList.size(), 2u);
    // Height 39 is 35 + 4, counted from y = -4 up to the centre. Without the centre it would be
    // 36, ending at y = 32 and losing the image's last three rows.
    for (const auto* pass : passList)
        EXPECT_EQ(*pass->options.definition, fnd::makeRect(-1, -4, 39, 39));
    auto below = filter->outputImage();
    ASSERT_TRUE(below);
    EXPECT_EQ(below->extent(), passes->extent()) << "one pass keeps the passes' domain";
    dttest::expectTiledEqualsWhole(*below, 0, 0, 37, 35);
}

} // namespace
