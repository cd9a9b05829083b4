// Apply options, sampler options and filter shapes.

#include "ci/Color.hpp"
#include "ci/KernelLanguage.hpp"
#include "platform/coreimage/tests/filters/FilterTestSupport.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace flttest;
using ci::px4;

namespace {

// Checks how a kernel is applied, how samplers read their images and how filter shapes combine.
// Small kernels are registered under one library name and fetched by routine name; the tests run
// them through Filter::apply and render a few pixels as floats, four per pixel. Each kernel is
// simple enough that the expected pixel can be worked out by hand, so a wrong value points at the
// apply or sampler option under test.
CI_POINT_KERNEL("ApplyTestLibrary", "copy", (Sampler),
    [](const px4* s, const ci::KernelArguments&) { return s[0]; })
// Writes 0.5 in every channel: after "no matching" the render shows exactly that.
CI_POINT_KERNEL("ApplyTestLibrary", "half", (Sampler), [](const px4*, const ci::KernelArguments&) {
    return px4 { 0.5f, 0.5f, 0.5f, 1 };
})
CI_POINT_KERNEL("ApplyTestLibrary", "args", (Sampler, Float, Vec2, Vec3, Color),
    [](const px4*, const ci::KernelArguments& a) {
        // Indices count the sampler as argument 0. Each channel takes the last component of one
        // argument, so a swapped argument or a dropped component shows in a channel of its own.
        return px4 { a.number(1), a.vector(2)[1], a.vector(3)[2], a.vector(4)[3] };
    })
// Samples sampler 0 at (x + 0.5 + offset, y + 0.5) with the sampler's own filter and wrap.
CI_TILE_KERNEL("ApplyTestLibrary", "sampleAt", (Sampler, Float),
    [](const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a) {
        // The tile is half open, and adding 0.5 aims at pixel centres: with offset 3, output pixel
        // 0 samples at x = 3.5, the centre of input pixel 3.
        for (int64_t y = out.y0; y < out.y1; ++y)
            for (int64_t x = out.x0; x < out.x1; ++x)
                out.at(x, y) = s.sample(0, { double(x) + 0.5 + a.number(1), double(y) + 0.5 });
    })

fnd::Value definitionOf(const cg::Rect& r)
{
    // The definition option bounds the result's extent; apply gives an unbounded image without it.
    return dict({ { fnd::Value(ci::kCIApplyOptionDefinition),
        fnd::Value(ci::FilterShape::shapeWithRect(r)) } });
}

fnd::Ref<ci::Kernel> testKernel(const char* routine)
{
    return ci::kernelForRoutine("ApplyTestLibrary", routine);
}

fnd::Ref<ci::Image> sampleAt(
    const fnd::Ref<ci::KernelSampler>& s, double offset, const cg::Rect& domain)
{
    auto k = testKernel("sampleAt");
    // Samples land away from the output pixel, so the kernel has to state which input it needs.
    // This fixed square covers -8 to 24 on both axes, enough for the images and offsets used here;
    // a larger image or offset needs a larger square.
    ci::setROISelector(*k, ci::ROISelectorWithoutUserInfo([](int, const cg::Rect&) {
        return fnd::makeRect(-8, -8, 32, 32);
    }));
    return ci::Filter::apply(k, { fnd::Value(s), fnd::Value(offset) }, definitionOf(domain));
}

} // namespace

TEST(Apply, DefinitionShapeGivesTheExtentAndNoneIsUnbounded)
{
    auto image = rampImage(4, 4);
    // The extent comes from the definition, not from the 4 x 4 input.
    auto bounded = ci::Filter::apply(
        testKernel("copy"), { fnd::Value(image) }, definitionOf(fnd::makeRect(1, 1, 2, 3)));
    ASSERT_TRUE(bounded);
    EXPECT_EQ(bounded->extent(), fnd::makeRect(1, 1, 2, 3));
    auto unbounded = ci::Filter::apply(testKernel("copy"), { fnd::Value(image) });
    ASSERT_TRUE(unbounded);
    EXPECT_TRUE(ci::rectIsInfinite(unbounded->extent()));
    // A four-component vector is accepted in place of a shape and read as a rectangle.
    auto viaVector = ci::Filter::apply(testKernel("copy"), { fnd::Value(image) },
        dict({ { fnd::Value(ci::kCIApplyOptionDefinition),
            fnd::Value(ci::Vector::vectorWithXYZW(0, 0, 2, 2)) } }));
    EXPECT_EQ(viaVector->extent(), fnd::makeRect(0, 0, 2, 2));
}

TEST(Apply, ArgumentsInDeclarationOrderAndWrongKindsRefused)
{
    auto image = rampImage(2, 2);
    auto k = testKernel("args");
    // The components the kernel does not read are zero, so picking the wrong one gives 0 instead
    // of the expected value.
    auto out = ci::Filter::apply(k,
        { fnd::Value(image), fnd::Value(0.25), fnd::Value(ci::Vector::vectorWithXY(0, 0.5)),
            fnd::Value(ci::Vector::vectorWithXYZ(0, 0, 0.75)),
            fnd::Value(ci::Color::colorWithRed(0, 0, 0, 0.125)) },
        definitionOf(fnd::makeRect(0, 0, 1, 1)));
    ASSERT_TRUE(out);
    auto px = render(*out, 0, 0, 1, 1);
    EXPECT_FLOAT_EQ(px[0], 0.25f);
    EXPECT_FLOAT_EQ(px[1], 0.5f);
    EXPECT_FLOAT_EQ(px[2], 0.75f);
    EXPECT_FLOAT_EQ(px[3], 0.125f);
    // The first list has one argument where the kernel declares five. The others have the right
    // count but kinds that do not fit, such as a number in the sampler's place or a string for the
    // Float.
    const std::vector<fnd::Value> bad[] = {
        { fnd::Value(image) },
        { fnd::Value(0.25), fnd::Value(0.25), fnd::Value(ci::Vector::vectorWithXY(0, 0)),
            fnd::Value(ci::Vector::vectorWithXY(0, 0)),
            fnd::Value(ci::Color::colorWithRed(0, 0, 0)) },
        { fnd::Value(image), fnd::Value("x"), fnd::Value(ci::Vector::vectorWithXY(0, 0)),
            fnd::Value(ci::Vector::vectorWithXY(0, 0)),
            fnd::Value(ci::Color::colorWithRed(0, 0, 0)) },
        { fnd::Value(image), fnd::Value(1), fnd::Value(2),
            fnd::Value(ci::Vector::vectorWithXY(0, 0)),
            fnd::Value(ci::Color::colorWithRed(0, 0, 0)) },
    };
    // A refused call returns null, so no image exists to fail later at render.
    for (const auto& args : bad)
        EXPECT_FALSE(ci::Filter::apply(k, args));
    // Options that are not a dictionary are refused, and so is a null kernel.
    EXPECT_FALSE(ci::Filter::apply(testKernel("copy"), { fnd::Value(image) }, fnd::Value(3)));
    EXPECT_FALSE(ci::Filter::apply(nullptr, { fnd::Value(image) }));
}

TEST(Apply, NoMatchingTakesTheResultAsWorkingValues)
{
    auto image = rampImage(2, 2);
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    // With a colour space given, the kernel's 0.5 is taken as an sRGB value and converted to the
    // linear working space: ((0.5 + 0.055) / 1.055) ^ 2.4 is about 0.214.
    auto matched = ci::Filter::apply(testKernel("half"), { fnd::Value(image) },
        dict({ { fnd::Value(ci::kCIApplyOptionDefinition),
                   fnd::Value(ci::FilterShape::shapeWithRect(image->extent())) },
            { fnd::Value(ci::kCIApplyOptionColorSpace), fnd::Value(srgb) } }));
    // An explicit null turns the conversion off, so 0.5 arrives unchanged.
    auto unmatched = ci::Filter::apply(testKernel("half"), { fnd::Value(image) },
        dict({ { fnd::Value(ci::kCIApplyOptionDefinition),
                   fnd::Value(ci::FilterShape::shapeWithRect(image->extent())) },
            { fnd::Value(ci::kCIApplyOptionColorSpace), fnd::Value::null() } }));
    auto m = render(*matched, 0, 0, 1, 1), u = render(*unmatched, 0, 0, 1, 1);
    EXPECT_FLOAT_EQ(u[0], 0.5f);
    EXPECT_NEAR(m[0], 0.214f, 0.01f) << "sRGB 0.5 is linear 0.214";
}

TEST(Samplers, WrapBlackIsTransparentOutsideAndClampRepeatsTheEdge)
{
    // Red is 0.25, 0.5, 0.75 and 1 from left to right, with opaque alpha, so a sample's value
    // tells which pixel it came from and alpha 0 can only mean outside.
    auto image = floatImage(4, 1, [](int x, int) {
        return std::array<float, 4> { float(x + 1) / 4, 0, 0, 1 };
    });
    // No wrap mode is given here; the check below shows that the default is black.
    auto black = ci::KernelSampler::samplerWithImage(image,
        dict(
            { { fnd::Value(ci::kCISamplerFilterMode), fnd::Value(ci::kCISamplerFilterNearest) } }));
    auto clamp = ci::KernelSampler::samplerWithImage(image,
        dict({ { fnd::Value(ci::kCISamplerFilterMode), fnd::Value(ci::kCISamplerFilterNearest) },
            { fnd::Value(ci::kCISamplerWrapMode), fnd::Value(ci::kCISamplerWrapClamp) } }));
    EXPECT_EQ(black->wrapMode(), ci::SamplerWrap::Black);
    EXPECT_EQ(clamp->filterMode(), ci::SamplerFilter::Nearest);
    // With offset 3, output pixel 0 reads input pixel 3, the last one. Output pixels 1 to 3 read
    // at 4.5 to 6.5, past the edge: transparent for the black wrap, a repeat of pixel 3 for the
    // clamp.
    auto b = render(*sampleAt(black, 3, fnd::makeRect(0, 0, 4, 1)), 0, 0, 4, 1);
    auto c = render(*sampleAt(clamp, 3, fnd::makeRect(0, 0, 4, 1)), 0, 0, 4, 1);
    EXPECT_FLOAT_EQ(b[0], 1.0f);
    EXPECT_FLOAT_EQ(b[4 * 1 + 3], 0.0f);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_FLOAT_EQ(c[4 * 3 + 0], 1.0f);
    EXPECT_FLOAT_EQ(c[4 * 3 + 3], 1.0f);
    // Linear filtering halfway between two pixels gives their mean.
    auto linear = ci::KernelSampler::samplerWithImage(image);
    // Output pixel 0 samples at x = 1.0, the border between pixels 0 and 1: (0.25 + 0.5) / 2 =
    // 0.375. No filter mode was set, so this also fixes linear as the default.
    auto l = render(*sampleAt(linear, 0.5, fnd::makeRect(0, 0, 2, 1)), 0, 0, 2, 1);
    EXPECT_NEAR(l[0], 0.375f, 1e-6);
}

TEST(Samplers, BlurIsAGaussianPreBlurOfThatSigma)
{
    auto image = rampImage(24, 20);
    for (double sigma : { 2.0, 8.0 }) {
        auto s = ci::KernelSampler::samplerWithImage(
            image, dict({ { fnd::Value(ci::kCISamplerBlur), fnd::Value(sigma) } }));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->blur(), sigma);
        // With offset 0 the samples fall on pixel centres, where linear filtering returns the
        // pixel itself, so any difference comes from the blur.
        auto viaSampler = sampleAt(s, 0, fnd::makeRect(0, 0, 24, 20));
        auto direct = image->imageByGaussianBlur(sigma);
        EXPECT_LT(
            maxDifference(render(*viaSampler, 0, 0, 24, 20), render(*direct, 0, 0, 24, 20)), 1e-6)
            << sigma;
    }
    // A negative sigma gives no sampler.
    EXPECT_FALSE(ci::KernelSampler::samplerWithImage(
        image, dict({ { fnd::Value(ci::kCISamplerBlur), fnd::Value(-1.0) } })));
}

TEST(Samplers, ColourSpaceDeliversSamplesInThatSpace)
{
    auto grey = floatImage(1, 1, [](int, int) {
        return std::array<float, 4> { 0.214f, 0.214f, 0.214f, 1 };
    });
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    // The reverse of the matching case above: the sampler encodes linear 0.214 to about 0.5 before
    // the kernel sees it.
    auto s = ci::KernelSampler::samplerWithImage(
        grey, dict({ { fnd::Value(ci::kCISamplerColorSpace), fnd::Value(srgb) } }));
    EXPECT_TRUE(s->colorSpace());
    // The copy's result is taken as working values: it shows the sRGB-encoded sample.
    auto out = ci::Filter::apply(testKernel("copy"), { fnd::Value(s) },
        dict({ { fnd::Value(ci::kCIApplyOptionDefinition), fnd::Value(s->definition()) },
            { fnd::Value(ci::kCIApplyOptionColorSpace), fnd::Value::null() } }));
    EXPECT_NEAR(render(*out, 0, 0, 1, 1)[0], 0.5f, 0.01f);
}

TEST(Samplers, DefinitionOverrideChangesOnlyTheDomainAndGeometryIsAbsolute)
{
    // Moved off the origin, so coordinates relative to the image would differ from absolute ones.
    auto image = rampImage(6, 4)->imageByApplyingTransform(fnd::affineMakeTranslation(10, 20));
    auto plain = ci::KernelSampler::samplerWithImage(image);
    EXPECT_EQ(plain->extent(), fnd::makeRect(10, 20, 6, 4));
    EXPECT_EQ(plain->size(), (cg::Size { 6, 4 }));
    EXPECT_EQ(plain->definition()->extent(), fnd::makeRect(10, 20, 6, 4));
    // The override replaces the definition alone; extent still reports the image's own rectangle.
    auto over = ci::KernelSampler::samplerWithImage(image,
        dict({ { fnd::Value(ci::kCISamplerDefinition),
            fnd::Value(ci::FilterShape::shapeWithRect(fnd::makeRect(0, 0, 100, 100))) } }));
    EXPECT_EQ(over->definition()->extent(), fnd::makeRect(0, 0, 100, 100));
    EXPECT_EQ(over->extent(), fnd::makeRect(10, 20, 6, 4));
    auto a = ci::Filter::apply(
        testKernel("copy"), { fnd::Value(plain) }, definitionOf(fnd::makeRect(10, 20, 6, 4)));
    auto b = ci::Filter::apply(
        testKernel("copy"), { fnd::Value(over) }, definitionOf(fnd::makeRect(10, 20, 6, 4)));
    // Both samplers read the same pixels at the same coordinates: a definition starting at (0, 0)
    // does not shift the image.
    EXPECT_EQ(maxDifference(render(*a, 10, 20, 6, 4), render(*b, 10, 20, 6, 4)), 0.0f);
    EXPECT_FALSE(ci::KernelSampler::samplerWithImage(nullptr));
}

TEST(FilterShapes, SetOperationsInsetAndTransform)
{
    auto s = ci::FilterShape::shapeWithRect(fnd::makeRect(0, 0, 10, 20));
    // The union's extent is the bounding box, gap included: x runs from 0 to 20 although nothing
    // covers 10 to 15, and y from -5 to 20.
    EXPECT_EQ(
        s->unionWithRect(fnd::makeRect(15, -5, 5, 5))->extent(), fnd::makeRect(0, -5, 20, 25));
    EXPECT_EQ(
        s->intersectWithRect(fnd::makeRect(5, 5, 100, 100))->extent(), fnd::makeRect(5, 5, 5, 15));
    // Disjoint shapes give the null rectangle, which is not the same as an empty one at some
    // position.
    EXPECT_TRUE(cg::rectIsNull(s->intersectWithRect(fnd::makeRect(50, 50, 1, 1))->extent()));
    // The inset applies to both sides of an axis: 10 - 2 * 2 = 6 wide and 20 - 2 * 3 = 14 high.
    // Negative insets grow the shape, and 6 from each side of a width of 10 leaves nothing, hence
    // null.
    EXPECT_EQ(s->insetByX(2, 3)->extent(), fnd::makeRect(2, 3, 6, 14));
    EXPECT_EQ(s->insetByX(-2, -2)->extent(), fnd::makeRect(-2, -2, 14, 24));
    EXPECT_TRUE(cg::rectIsNull(s->insetByX(6, 0)->extent()));
    EXPECT_EQ(
        s->transformBy(fnd::affineMakeScale(0.5, 1), false)->extent(), fnd::makeRect(0, 0, 5, 20));
    // A quarter turn maps (x, y) to (-y, x), so the 10 x 20 shape spans x from -20 to 0 and y from
    // 0 to 10. The tolerance absorbs rounding in the sine and cosine.
    auto rotated = s->transformBy(fnd::affineMakeRotationDegrees(90), false)->extent();
    EXPECT_NEAR(rotated.origin.x, -20, 1e-9);
    EXPECT_NEAR(rotated.size.width, 20, 1e-9);
    EXPECT_NEAR(rotated.size.height, 10, 1e-9);
    auto tilted = fnd::affineMakeRotationDegrees(30);
    // A tilted rectangle has no exact upright extent. Passing true asks for the smaller, inner
    // one; false gives the box around the corners, here from x = -10 to about 8.66.
    auto inner = s->transformBy(tilted, true)->extent(),
         outer = s->transformBy(tilted, false)->extent();
    EXPECT_GT(inner.origin.x, outer.origin.x);
    EXPECT_LT(inner.size.width, outer.size.width);
    // Null adds nothing to a union, infinite swallows it, and infinite leaves the other operand of
    // an intersection unchanged.
    EXPECT_EQ(s->unionWith(*ci::FilterShape::shapeWithRect(cg::kRectNull))->extent(), s->extent());
    EXPECT_TRUE(ci::rectIsInfinite(s->unionWithRect(ci::kRectInfinite)->extent()));
    EXPECT_EQ(ci::FilterShape::shapeWithRect(ci::kRectInfinite)->intersectWith(*s)->extent(),
        s->extent());
    // A NaN coordinate gives no shape, while negative sizes are normalised: from 10 back by 4 is 6
    // to 10 on each axis.
    EXPECT_FALSE(ci::FilterShape::shapeWithRect(fnd::makeRect(NAN, 0, 1, 1)));
    EXPECT_EQ(ci::FilterShape::shapeWithRect(fnd::makeRect(10, 10, -4, -4))->extent(),
        fnd::makeRect(6, 6, 4, 4));
}
