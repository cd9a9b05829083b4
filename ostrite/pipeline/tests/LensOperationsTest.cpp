// The lens and vignette operations: their values live in their filters, the
// extent each vignette is given, the keys they hand on, the vignette's
// summary and the chromatic aberration's legacy form.

#include "fixtures/EngineFilterStandIn.hpp"
#include "ci/Filter.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Exception.hpp"
#include "ostrite/core/geometry/DGGeometryCoding.hpp"
#include "ostrite/pipeline/operations/lens/DGChromaticAberrationOperation.hpp"
#include "ostrite/pipeline/operations/lens/DGDevignetteOperation.hpp"
#include "ostrite/pipeline/operations/lens/DGLinearVignetteOperation.hpp"
#include "ostrite/pipeline/operations/lens/DGVignetteOperation.hpp"

#include <gtest/gtest.h>

TEST(LensOperations, NewOperationsPutTheirDefaultsInTheirFilters)
{
    // Has to come before the create calls, because the operations hold their filters from the
    // start.
    opstest::ensureEngineFilterStandIns();
    auto vignette = DGVignetteOperation::create();
    auto devignette = DGDevignetteOperation::create();
    auto linear = DGLinearVignetteOperation::create();
    auto aberration = DGChromaticAberrationOperation::create();
    ASSERT_TRUE(vignette && devignette && linear && aberration);
    struct Case {
        ci::Filter* filter;
        const char* key;
        double value;
    };
    // Reads the filters, not the operations, to prove where the values live. The comparison is
    // exact, so 0.6 has to be stored as a double: as a float it would read back as 0.60000002. The
    // vignette and the devignette share their keys but start with different types, 1 and 2.
    for (const Case& c : { Case { vignette->filter(), "inputType", 1 }, Case { vignette->filter(), "inputIntensity", 0.6 },
             Case { vignette->filter(), "inputRadius", 0.5 }, Case { devignette->filter(), "inputType", 2 },
             Case { devignette->filter(), "inputIntensity", 1 }, Case { devignette->filter(), "inputRadius", 0 },
             Case { linear->filter(), "inputIntensity", 0.25 }, Case { linear->filter(), "inputAngle", 0 },
             Case { aberration->filter(), "inputRedCyan", 0 } }) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.filter->valueForKey(c.key).doubleValue(), c.value);
    }
    // These answers fit the frames the operations are given: the vignette works on the size after
    // the crop, the devignette on the whole proxy.
    EXPECT_TRUE(vignette->isPostGeometryOperation());
    EXPECT_FALSE(vignette->allowDough());
    EXPECT_TRUE(devignette->needsInputImageWithoutGeometry());
    EXPECT_TRUE(aberration->needsInputImageWithoutGeometry());
    EXPECT_TRUE(linear->allowDough());

    // Values go to the filter; a copy has its own.
    vignette->setValue(fnd::Value(0.9), "inputIntensity");
    EXPECT_EQ(vignette->filter()->valueForKey("inputIntensity").doubleValue(), 0.9);
    // copy() answers the base type. The cast gives null if the copy lost its own class.
    auto copy = fnd::dynamicRefCast<DGVignetteOperation>(vignette->copy());
    ASSERT_TRUE(copy);
    // With a shared filter, a change to the copy would alter the original as well.
    EXPECT_NE(copy->filter(), vignette->filter());
    EXPECT_EQ(copy->valueForKey("inputIntensity").doubleValue(), 0.9);
}

TEST(LensOperations, VignettesGetTheirFramesAndKeepNoImage)
{
    opstest::ensureEngineFilterStandIns();
    auto vignette = DGVignetteOperation::create();
    auto devignette = DGDevignetteOperation::create();
    // The two sizes differ in width and height, so an operation that reads the wrong key fails on
    // both. They are boxed because a dictionary holds values, not plain structs.
    auto options = fnd::Dictionary::create({
        { fnd::Value("PostCropSize"), fnd::Value(DGGeometryExtensions::valueWithDGSize(DGSize_st { 300, 200 })) },
        { fnd::Value("ProxySize"), fnd::Value(DGGeometryExtensions::valueWithDGSize(DGSize_st { 400, 250 })) },
    });
    // Left uncropped, the colour image is without bounds, so a finite frame can come only from the
    // options.
    fnd::Ref<ci::Image> input = ci::Image::imageWithColor(0.5f, 0.5f, 0.5f, 1);
    struct Case {
        DGOperation* op;
        ci::Filter* filter;
        double width, height;
    };
    for (const Case& c : { Case { vignette.get(), vignette->filter(), 300, 200 },
             Case { devignette.get(), devignette->filter(), 400, 250 } }) {
        SCOPED_TRACE(c.op->className());
        EXPECT_TRUE(c.op->processImage(input, options.get()));
        // The image input is cleared after the run while the extent stays, which is why the extent
        // can still be read here.
        EXPECT_FALSE(c.filter->valueForKey("inputImage").hasValue());
        fnd::Ref<fnd::BoxedValue> extent = c.filter->valueForKey("inputExtent").as<fnd::BoxedValue>();
        // Stops before rectValue() is called on a null reference if the extent is missing or of
        // another type.
        ASSERT_TRUE(extent);
        EXPECT_EQ(extent->rectValue().size.width, c.width);
        EXPECT_EQ(extent->rectValue().size.height, c.height);
    }
}

TEST(LensOperations, UnknownKeysAreUndefinedAndTheLegacyAberrationStaysDisabled)
{
    opstest::ensureEngineFilterStandIns();
    const fnd::Ref<DGOperation> operations[] = { DGVignetteOperation::create(), DGDevignetteOperation::create(),
        DGLinearVignetteOperation::create(), DGChromaticAberrationOperation::create() };
    for (const fnd::Ref<DGOperation>& op : operations) {
        SCOPED_TRACE(op->className());
        // Both reading and writing must throw, so a misspelt key can't pass unnoticed.
        EXPECT_THROW(op->valueForKey("inputNoSuchKey"), fnd::Exception);
        EXPECT_THROW(op->setValue(fnd::Value(1), "inputNoSuchKey"), fnd::Exception);
    }
    auto aberration = DGChromaticAberrationOperation::create();
    // The settings hold the class name and no input values. Applying them must leave the operation
    // off.
    aberration->applySettingsDictionary(
        fnd::Dictionary::create({ { "KMImageOperationClassName", "DGChromaticAberrationOperation" } }).get());
    EXPECT_FALSE(aberration->isEnabled());
}

TEST(LensOperations, VignetteSummaryListsEveryInput)
{
    opstest::ensureEngineFilterStandIns();
    auto vignette = DGVignetteOperation::create();
    // 1, the type that a new vignette has, reads as gamma, and 0 reads as exposure. A number
    // without a name, such as 5, is shown as it is, so the summary still tells what was set.
    EXPECT_EQ(vignette->summaryForInputKey("inputType"), "gammaMenuItem");
    vignette->setValue(fnd::Value(0), "inputType");
    EXPECT_EQ(vignette->summaryForInputKey("inputType"), "exposureMenuItem");
    vignette->setValue(fnd::Value(5), "inputType");
    EXPECT_EQ(vignette->summaryForInputKey("inputType"), "5");
    const fnd::String summary = vignette->summary();
    // The type appears by its value, still 5 from above; the other two inputs are looked for by
    // their keys.
    for (const char* part : { "5", "inputIntensity", "inputRadius" })
        EXPECT_NE(summary.utf8().find(part), std::string_view::npos) << summary.utf8();
}
