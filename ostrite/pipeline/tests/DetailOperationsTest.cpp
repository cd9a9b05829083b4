// The detail operations: the distance-like parameter scaled by the render's
// resolution for the render only, the edge sharpen's mapped values, and the
// shadows and highlights defaults.

#include "fixtures/EngineFilterStandIn.hpp"
#include "ci/Filter.hpp"
#include "fnd/Exception.hpp"
#include "ostrite/core/geometry/DGGeometryCoding.hpp"
#include "ostrite/pipeline/operations/finedetail/DGNoiseReductionOperation.hpp"
#include "ostrite/pipeline/operations/finedetail/DGProEdgeSharpenOperation.hpp"
#include "ostrite/pipeline/operations/finedetail/DGShadowHighlightOperation.hpp"
#include "ostrite/pipeline/operations/finedetail/DGSharpenOperation.hpp"

#include <gtest/gtest.h>

namespace {

// Options of a render at `proxyWidth` of a 1000-wide master.
fnd::Ref<fnd::Dictionary> renderAt(uint64_t proxyWidth)
{
    // Only the width varies, so the expected factor is proxyWidth / 1000: a width of 250 gives
    // 0.25 and 500 gives 0.5.
    return fnd::Dictionary::create({
        { fnd::Value("MasterSize"), fnd::Value(DGGeometryExtensions::valueWithDGSize(DGSize_st { 1000, 800 })) },
        { fnd::Value("ProxySize"), fnd::Value(DGGeometryExtensions::valueWithDGSize(DGSize_st { proxyWidth, 800 })) },
    });
}

// Cropping the solid colour gives the operations a picture with a definite 8 by 8 extent.
fnd::Ref<ci::Image> patch()
{
    return ci::Image::imageWithColor(0.5f, 0.5f, 0.5f, 1)->imageByCroppingToRect(fnd::makeRect(0, 0, 8, 8));
}

} // namespace

TEST(DetailOperations, SharpenRadiusScalesWithTheRenderAndNeverGoesBelowATenth)
{
    struct Case {
        double radius, factor, rendered;
    };
    // The radius is multiplied by the factor and then held to a minimum of 0.2. Both 0.1 * 1 and 1
    // * 0.1 give 0.1 and are raised to 0.2, while 10 * 0.5 stays 5.
    for (const Case& c : { Case { 0.1, 1, 0.2 }, Case { 1, 0.1, 0.2 }, Case { 10, 0.5, 5 }, Case { 3, 1, 3 } })
        EXPECT_DOUBLE_EQ(DGSharpenOperation::renderRadius(c.radius, c.factor), c.rendered) << c.radius << " " << c.factor;

    auto sharpen = DGSharpenOperation::create();
    ASSERT_TRUE(sharpen);
    EXPECT_FALSE(sharpen->allowDownsample());
    sharpen->setValue(fnd::Value(10.0), "inputRadius");
    for (uint64_t width : { 500u, 2000u }) {
        EXPECT_TRUE(sharpen->processImage(patch(), renderAt(width).get()));
        // The scaled radius must not remain in the operation, or a second render would scale it
        // again.
        EXPECT_EQ(sharpen->valueForKey("inputRadius").doubleValue(), 10.0);
        // The input image is dropped after rendering, so the filter does not keep the picture
        // alive between renders.
        EXPECT_FALSE(sharpen->filter()->valueForKey("inputImage").hasValue());
    }
}

TEST(DetailOperations, FilterBackedRadiiScaleForTheRenderOnly)
{
    // This comes before the create calls, because the operations need their filters to exist when
    // they are built.
    opstest::ensureEngineFilterStandIns();
    auto noise = DGNoiseReductionOperation::create();
    auto shadows = DGShadowHighlightOperation::create();
    auto edge = DGProEdgeSharpenOperation::create();
    ASSERT_TRUE(noise && shadows && edge);
    struct Case {
        DGOperation* op;
        uint64_t width;
        // Zero means that the case does not check this value.
        double radius, sharpness; // rendered with
    };
    // Read before rendering, this serves both as the base of the expected scaled value and as the
    // value that must be back afterwards.
    const double storedSharpness = edge->filter()->valueForKey("inputSharpness").doubleValue();
    // Noise reduction at 250 renders 1.0 * 0.25 = 0.25, and shadows at 500 render 200 * 0.5 = 100.
    // At 3000 the factor stops at 1, so the radius stays 200. The sharpness product is computed in
    // float, to match a value rounded to single precision.
    for (const Case& c : { Case { noise.get(), 250, 0.25, 0 }, Case { shadows.get(), 500, 100, 0 },
             Case { shadows.get(), 3000, 200, 0 }, Case { edge.get(), 500, 0, float(0.5f * float(storedSharpness)) } }) {
        SCOPED_TRACE(c.op->className());
        // The record is shared by the renders, so it is emptied to leave just this case's entry.
        opstest::standInRenders().clear();
        EXPECT_TRUE(c.op->processImage(patch(), renderAt(c.width).get()));
        if (opstest::standInRenders().empty())
            continue; // the engine's own filter: it records nothing
        ASSERT_EQ(opstest::standInRenders().size(), 1u);
        if (c.radius)
            EXPECT_DOUBLE_EQ(opstest::standInRenders()[0].radius, c.radius);
        if (c.sharpness)
            EXPECT_DOUBLE_EQ(opstest::standInRenders()[0].sharpness, c.sharpness);
    }
    EXPECT_EQ(noise->valueForKey("inputRadius").doubleValue(), 1.0);
    EXPECT_EQ(shadows->valueForKey("inputRadius").doubleValue(), 200.0);
    EXPECT_EQ(edge->filter()->valueForKey("inputSharpness").doubleValue(), storedSharpness);
    // The tonal widths' defaults differ from their identity.
    EXPECT_NE(shadows->valueForKey("inputShadowTonalWidth").doubleValue(),
        shadows->identityValueForInputKey("inputShadowTonalWidth").doubleValue());
    // An unknown key throws instead of returning an empty value.
    EXPECT_THROW(shadows->valueForKey("inputNoSuchKey"), fnd::Exception);
}

TEST(DetailOperations, EdgeSharpenMapsItsValues)
{
    opstest::ensureEngineFilterStandIns();
    auto edge = DGProEdgeSharpenOperation::create();
    ASSERT_TRUE(edge);
    // The filter holds the edge scale multiplied by 5.5, so 0.22 is stored as about 1.21. Reading
    // through the operation undoes this, and float rounding on the way is why the next check
    // allows a tolerance.
    EXPECT_EQ(edge->filter()->valueForKey("inputEdgeScale").floatValue(), 0.22f * 5.5f);
    EXPECT_NEAR(edge->valueForKey("inputEdgeScale").doubleValue(), 0.22, 1e-6);
    struct Case {
        float sharpness;
        double inFilter;
    };
    // A sharpness of 1 is held as 2 in the filter and 0 stays 0; reading it back through the
    // operation returns the value that was set.
    for (const Case& c : { Case { 1, 2 }, Case { 0, 0 } }) {
        edge->setValue(fnd::Value(c.sharpness), "inputSharpness");
        EXPECT_NEAR(edge->filter()->valueForKey("inputSharpness").doubleValue(), c.inFilter, 1e-6);
        EXPECT_NEAR(edge->valueForKey("inputSharpness").doubleValue(), c.sharpness, 1e-6);
    }
    // Falloff is passed through unmapped, so exact equality holds.
    edge->setValue(fnd::Value(0.3), "inputFalloff");
    EXPECT_EQ(edge->filter()->valueForKey("inputFalloff").doubleValue(), 0.3);
}
