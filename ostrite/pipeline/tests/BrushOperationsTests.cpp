// The brushed adjustments: what every member shares (maskable quick
// brushes made through the registry, their strings tables, attributes and
// forwarded keys, filters left without images, copies), the blur scaled to
// the image width, the tint in degrees, the self blends mixed by intensity,
// burn and dodge over the whole image without a mask and confined to one
// with it, the noise level that changes nothing, definition scaled to the
// render, and every member rendering in a description through the facade.

#include "cg/ColorSpace.hpp"
#include "cg/Image.hpp"
#include "ci/Context.hpp"
#include "ci/Filter.hpp"
#include "ci/FilterRegistry.hpp"
#include "corwick/files/XTFile.hpp"
#include "fixtures/EngineFilterStandIn.hpp"
#include "fixtures/FacadeRender.hpp"
#include "fnd/Data.hpp"
#include "fnd/Exception.hpp"
#include "fnd/NumberFormatter.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/geometry/DGGeometryCoding.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/providers/DGImageBuffer.hpp"
#include "ostrite/core/tests/fixtures/FacadeTestEngine.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"
#include "ostrite/pipeline/operations/brush/DGBrushFilterOperation.hpp"
#include "ostrite/pipeline/operations/brush/DGVRXBlurOperation.hpp"
#include "ostrite/pipeline/operations/brush/DGVRXBurnOperation.hpp"
#include "ostrite/pipeline/operations/brush/DGVRXDefinitionOperation.hpp"
#include "ostrite/pipeline/operations/brush/DGVRXDodgeOperation.hpp"
#include "ostrite/pipeline/operations/brush/DGVRXMultiplyOperation.hpp"
#include "ostrite/pipeline/operations/brush/DGVRXNoiseOperation.hpp"
#include "ostrite/pipeline/operations/brush/DGVRXOverlayBlendOperation.hpp"
#include "ostrite/pipeline/operations/brush/DGVRXTintOperation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

// Named, not anonymous: the test sources are built in unity batches.
namespace brushtest {

using Pixel = std::array<float, 4>;

// Every member, by identifier, with whether it renders at full resolution only.
struct Member {
    // Also the class name and the strings table name that the first test expects.
    const char* identifier;
    bool fullResolution;
};
// The facade test derives its render widths from the number of entries: 14 members, each whole and
// masked, make 28 cases with widths from 96 down to 69. A new entry adds two narrower renders.
constexpr Member kMembers[] = {
    { kDGOperationIdentifier_Blur, false },
    { kDGOperationIdentifier_Tint, false },
    { kDGOperationIdentifier_Burn, false },
    { kDGOperationIdentifier_Noise, true },
    { kDGOperationIdentifier_Saturation, false },
    { kDGOperationIdentifier_Multiply, false },
    { kDGOperationIdentifier_SkinSmoothing, false },
    { kDGOperationIdentifier_Defringe, false },
    { kDGOperationIdentifier_Contrast, false },
    { kDGOperationIdentifier_OverlayBlend, false },
    { kDGOperationIdentifier_Dodge, false },
    { kDGOperationIdentifier_Definition, true },
    { kDGOperationIdentifier_SharpenBrush, true },
    { kDGOperationIdentifier_Vibrancy, false },
};

// Loads the built-in operations on every call, so a test works when it is run alone. Callers
// assert the result before using it.
fnd::Ref<DGOperation> makeMember(const char* identifier)
{
    DGOperationMgr& registry = DGOperationMgr::sharedInstance();
    registry.loadBuiltInOperations();
    return registry.operationWithIdentifier(identifier);
}

// A colour image has no bounds of its own; the crop gives it the finite extent that the operations
// and pixelsOf need.
fnd::Ref<ci::Image> solid(float r, float g, float b, double w, double h)
{
    return ci::Image::imageWithColor(r, g, b, 1)->imageByCroppingToRect(fnd::makeRect(0, 0, w, h));
}

/// A w × h image whose left half is black and right half white, with a
/// grey ramp along y so local-contrast filters have something to work on.
fnd::Ref<ci::Image> edgeImage(size_t w, size_t h)
{
    std::vector<float> pixels(w * h * 4);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            // Rows lie one after another without padding, four floats to a pixel, which is what
            // rowBytes below says.
            float* p = pixels.data() + (y * w + x) * 4;
            // The left half rises from 0.1 and the right half falls from 0.9, so the step between
            // them is 0.8 in row 0 and narrows with y. With h = 8 the last row has 0.3625 beside
            // 0.6375. No value touches 0 or 1, which leaves room to change in both directions.
            const float v
                = x < w / 2 ? 0.1f + 0.3f * float(y) / float(h) : 0.9f - 0.3f * float(y) / float(h);
            p[0] = v;
            // The channels differ so that the pixels have a colour; on pure grey, changes of hue
            // or saturation would not show.
            p[1] = v * 0.8f;
            p[2] = v * 0.6f;
            p[3] = 1;
        }
    const size_t rowBytes = w * 4 * sizeof(float);
    auto data = fnd::Data::create(
        reinterpret_cast<const uint8_t*>(pixels.data()), pixels.size() * sizeof(float));
    // No colour space is given here nor when pixelsOf reads back, so the tests compare plain
    // numbers without a colour conversion.
    return ci::Image::imageWithBitmapData(
        data, rowBytes, cg::Size { double(w), double(h) }, ci::kCIFormatRGBAf, nullptr);
}

/// The pixels of an area of the image, row by row.
std::vector<Pixel> pixelsOf(const fnd::Ref<ci::Image>& image, const cg::Rect& area)
{
    // Sized from the area before anything is rendered. After a null image or a failed render the
    // caller still gets zeroed pixels it can index. The sides of the area must be whole numbers.
    std::vector<Pixel> out(size_t(area.size.width * area.size.height));
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns one.
    EXPECT_TRUE(image);
    if (image)
        EXPECT_TRUE(ci::Context::create()->render(*image, out.data(),
            size_t(area.size.width) * sizeof(Pixel), area, ci::kCIFormatRGBAf, nullptr));
    return out;
}

Pixel pixelAt(const fnd::Ref<ci::Image>& image, double x, double y)
{
    return pixelsOf(image, fnd::makeRect(x, y, 1, 1))[0];
}

::testing::AssertionResult samePixels(
    const std::vector<Pixel>& a, const std::vector<Pixel>& b, float tolerance = 1e-5f)
{
    // Different lengths count as a failure and keep the loop from reading past the shorter list.
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.size() << " vs " << b.size() << " pixels";
    // Stops at the first channel that is too far off and names it. In EXPECT_FALSE checks a larger
    // tolerance asks for a clearer difference, since one channel has to exceed it.
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t k = 0; k < 4; ++k)
            if (std::fabs(a[i][k] - b[i][k]) > tolerance)
                return ::testing::AssertionFailure()
                    << "pixel " << i << " channel " << k << ": " << a[i][k] << " vs " << b[i][k];
    return ::testing::AssertionSuccess();
}

// Options of a render at `proxyWidth` of a 1000-wide master.
fnd::Ref<fnd::Dictionary> renderAt(uint64_t proxyWidth)
{
    // What matters is the ratio of the two widths: renderAt(500) stands for a render at half the
    // master's width. The height stays 800 in both sizes.
    return fnd::Dictionary::create({
        { fnd::Value("MasterSize"),
            fnd::Value(DGGeometryExtensions::valueWithDGSize(DGSize_st { 1000, 800 })) },
        { fnd::Value("ProxySize"),
            fnd::Value(DGGeometryExtensions::valueWithDGSize(DGSize_st { proxyWidth, 800 })) },
    });
}

class BrushOperations : public ::testing::Test {
protected:
    // Runs before each test, so a test picked out by name has its filters too.
    void SetUp() override { opstest::ensureEngineFilterStandIns(); }
};

// Goes through the table and checks on each member what all of them promise: names, flags,
// attributes, default values, both ways of rendering, and copies that are independent.
TEST_F(BrushOperations, EveryMemberIsAMaskableQuickBrushNamedAfterItsClass)
{
    DGOperationMgr& registry = DGOperationMgr::sharedInstance();
    registry.loadBuiltInOperations();
    const fnd::Ref<ci::Image> image = edgeImage(32, 16);
    // White over the whole image, so the masked render has an effect everywhere as well.
    const fnd::Ref<ci::Image> mask = solid(1, 1, 1, 32, 16);
    for (const Member& member : kMembers) {
        SCOPED_TRACE(member.identifier);
        fnd::Ref<DGOperation> op = makeMember(member.identifier);
        ASSERT_TRUE(op);
        ASSERT_TRUE(op->isAvailable());
        EXPECT_EQ(op->className(), member.identifier);
        EXPECT_EQ(op->identifier(), member.identifier);
        EXPECT_EQ(op->_stringsTableName(), member.identifier);
        EXPECT_TRUE(op->isMaskable());
        EXPECT_TRUE(op->isQuickBrush());
        EXPECT_EQ(op->allowDownsample(), !member.fullResolution);
        EXPECT_EQ(op->outputKeys(), std::vector<fnd::String> { "outputImage" });
        EXPECT_EQ(op->start(), 0u);
        fnd::Ref<fnd::Dictionary> attributes = op->attributes();
        ASSERT_TRUE(attributes);
        // Compares the pointers: a second call must return the same dictionary object.
        EXPECT_EQ(attributes.get(), op->attributes().get()); // built once
        EXPECT_EQ(attributes->objectForKey(fnd::Value("DGOperationClassName")).stringValue(),
            member.identifier);
        for (const fnd::String& key : op->inputKeys()) {
            SCOPED_TRACE(key.utf8());
            fnd::Ref<fnd::Dictionary> input = op->attributesForInputKey(key.utf8());
            ASSERT_TRUE(input);
            EXPECT_EQ(
                input->objectForKey(fnd::Value("CIAttributeClass")).stringValue(), "NSNumber");
            EXPECT_EQ(input->objectForKey(fnd::Value("DGAttributeInterfaceType")).stringValue(),
                "DGInterfaceSlider");
            EXPECT_EQ(input->objectForKey(fnd::Value("CIAttributeType")).stringValue(),
                "CIAttributeTypeScalar");
            // A new member holds its defaults.
            EXPECT_NEAR(op->valueForKey(key.utf8()).doubleValue(),
                input->objectForKey(fnd::Value("CIAttributeDefault")).doubleValue(), 1e-12);
        }
        // A new member is at its defaults only if it has input keys; one without any reports
        // false.
        EXPECT_EQ(op->isDefault(), !op->inputKeys().empty());
        // An unknown key throws; it does not come back as an empty value.
        EXPECT_THROW(op->valueForKey("inputNoSuchKey"), fnd::Exception);

        // Both roads render and leave no image in the member's filters.
        for (bool masked : { false, true }) {
            // The form with three arguments takes a mask, the one with two covers the whole image.
            fnd::Ref<ci::Image> out = masked ? op->processImage(image, mask, renderAt(500).get())
                                             : op->processImage(image, renderAt(500).get());
            ASSERT_TRUE(out) << (masked ? "masked" : "whole");
            // The count follows from the area, 32 × 16 = 512. A render that fails is reported
            // inside pixelsOf.
            EXPECT_EQ(pixelsOf(out, fnd::makeRect(0, 0, 32, 16)).size(), 512u);
            auto brushed = fnd::dynamicRefCast<DGBrushFilterOperation>(op);
            ASSERT_TRUE(brushed);
            // Some members have no lasting filter; the dodge makes one for each render. Where
            // there is one, an image left in it would stay in memory as long as the operation.
            if (brushed->filter())
                EXPECT_FALSE(brushed->filter()->valueForKey("inputImage").hasValue());
        }

        // A copy holds the same values in filters of its own.
        fnd::Ref<DGOperation> copy = op->copyOperation();
        ASSERT_TRUE(copy);
        EXPECT_TRUE(copy->settingsDictionary()->isEqual(*op->settingsDictionary()));
        // front() on an empty list is undefined, so members without keys are passed over.
        if (!op->inputKeys().empty()) {
            const std::string key(op->inputKeys().front().utf8());
            const double before = op->valueForKey(key).doubleValue();
            // The change goes to the copy and the check to the original, which would show a filter
            // that the two share.
            copy->setValue(fnd::Value(op->identityValueForInputKey(key).doubleValue()), key);
            EXPECT_EQ(op->valueForKey(key).doubleValue(), before);
        }
    }
}

TEST_F(BrushOperations, RegistryNamedMembersTakeTheirDisplayNamesFromTheRegistry)
{
    DGOperationMgr& registry = DGOperationMgr::sharedInstance();
    // The registry is filled by makeMember inside the loop, before the names are asked for.
    for (const char* identifier : { kDGOperationIdentifier_Burn, kDGOperationIdentifier_Dodge,
             kDGOperationIdentifier_Multiply, kDGOperationIdentifier_OverlayBlend }) {
        SCOPED_TRACE(identifier);
        fnd::Ref<DGOperation> op = makeMember(identifier);
        ASSERT_TRUE(op);
        EXPECT_EQ(op->displayName(), registry.displayNameForIdentifier(identifier));
        EXPECT_EQ(op->longDisplayName(), registry.longDisplayNameForIdentifier(identifier));
    }
}

TEST_F(BrushOperations, BlurRadiusFollowsTheImageWidthForTheRenderOnly)
{
    // The set radius holds for a width of 1024 and grows in proportion: 5 × 2048 / 1024 = 10 and 5
    // × 512 / 1024 = 2.5.
    EXPECT_DOUBLE_EQ(DGVRXBlurOperation::renderRadius(5, 2048), 10);
    EXPECT_DOUBLE_EQ(DGVRXBlurOperation::renderRadius(5, 512), 2.5);

    auto blur = DGVRXBlurOperation::create();
    ASSERT_TRUE(blur);
    EXPECT_EQ(blur->valueForKey("inputIntensity").doubleValue(), 5.0);
    // The intensity is the blur filter's radius; "inputRadius" is no key of the blur.
    EXPECT_EQ(blur->filter()->valueForKey("inputRadius").doubleValue(), 5.0);
    EXPECT_THROW(blur->valueForKey("inputRadius"), fnd::Exception);

    struct Case {
        size_t width;
        double radius;
    };
    // No options are passed to these renders, so the width of the image itself decides the radius.
    for (const Case c : { Case { 2048, 10 }, Case { 512, 2.5 } }) {
        SCOPED_TRACE(c.width);
        const fnd::Ref<ci::Image> image = edgeImage(c.width, 8);
        const fnd::Ref<ci::Image> out = blur->processImage(image, nullptr);
        ASSERT_TRUE(out);
        // A blur spreads beyond the borders of its input, so this holds only if the result is
        // cropped back.
        EXPECT_TRUE(out->extent() == image->extent());
        // The same as blurring the edge-extended image with the scaled radius.
        const auto blurredWith = [&](double sigma) {
            // Repeating the border pixels outward keeps transparency from being mixed in at the
            // edges. The crop makes the endless image finite again.
            return image->imageByClampingToExtent()
                ->imageByGaussianBlur(sigma)
                ->imageByCroppingToRect(image->extent());
        };
        // Across the middle edge and at the left border (where the clamp shows).
        for (const cg::Rect area :
            { fnd::makeRect(double(c.width / 2) - 24, 4, 48, 1), fnd::makeRect(0, 0, 8, 8) }) {
            const std::vector<Pixel> got = pixelsOf(out, area);
            EXPECT_TRUE(samePixels(got, pixelsOf(blurredWith(c.radius), area)));
            // The unscaled radius 5 has to give a visibly different result, or the match above
            // would not prove any scaling.
            EXPECT_FALSE(samePixels(got, pixelsOf(blurredWith(5), area), 1e-4f));
        }
        // The scaled radius is for the render alone; the setting must read 5 again before the next
        // width is tried.
        EXPECT_EQ(blur->valueForKey("inputIntensity").doubleValue(), 5.0);
    }
}

TEST_F(BrushOperations, TintIsSetInDegreesAndKeptInRadians)
{
    auto tint = DGVRXTintOperation::create();
    ASSERT_TRUE(tint);
    EXPECT_DOUBLE_EQ(tint->inputAngle(), 45);
    // Degrees go in, the filter holds radians and reading gives degrees again: 90 is stored as π /
    // 2 and comes back as 90.
    tint->setValue(fnd::Value(90.0), "inputAngle");
    EXPECT_DOUBLE_EQ(tint->filter()->valueForKey("inputAngle").doubleValue(), M_PI / 2);
    EXPECT_DOUBLE_EQ(tint->valueForKey("inputAngle").doubleValue(), 90);
    EXPECT_TRUE(tint->attributesForInputKey("inputAngle")
                    ->objectForKey(fnd::Value("DGAttributeFormatter"))
                    .as<fnd::NumberFormatter>());
    // A turn of the hue changes a coloured pixel, the identity keeps it.
    const fnd::Ref<ci::Image> red = solid(0.8f, 0.2f, 0.1f, 4, 4);
    // The pixel must move by more than 1e-3 in some channel, so rounding alone cannot pass for a
    // turned hue.
    EXPECT_FALSE(samePixels(
        { pixelAt(tint->processImage(red, nullptr), 1, 1) }, { pixelAt(red, 1, 1) }, 1e-3f));
    tint->setIdentity();
    EXPECT_TRUE(samePixels(
        { pixelAt(tint->processImage(red, nullptr), 1, 1) }, { pixelAt(red, 1, 1) }, 1e-4f));
}

TEST_F(BrushOperations, SelfBlendsMixByTheirIntensity)
{
    const fnd::Ref<ci::Image> grey = solid(0.4f, 0.4f, 0.4f, 8, 8);
    struct Case {
        fnd::Ref<DGOperation> op;
        float full; // the image blended with itself
    };
    // Worked out for the grey of 0.4: multiplying gives 0.4 × 0.4 = 0.16. The overlay doubles the
    // product for values below one half, 2 × 0.4 × 0.4 = 0.32.
    const Case cases[] = { { DGVRXMultiplyOperation::create(), 0.4f * 0.4f },
        { DGVRXOverlayBlendOperation::create(), 2 * 0.4f * 0.4f } };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.op);
        SCOPED_TRACE(c.op->className());
        EXPECT_EQ(c.op->valueForKey("inputIntensity").doubleValue(), 0.75);

        c.op->setValue(fnd::Value(0.0), "inputIntensity");
        // At intensity 0 the input image object itself comes back, hence the comparison of
        // pointers.
        EXPECT_EQ(c.op->processImage(grey, nullptr).get(), grey.get());

        c.op->setValue(fnd::Value(1.0), "inputIntensity");
        const Pixel atOne = pixelAt(c.op->processImage(grey, nullptr), 2, 2);
        EXPECT_NEAR(atOne[0], c.full, 1e-4);
        // Setting an empty value removes the intensity. The blend then acts as at 1, which the
        // pixel comparison below confirms.
        c.op->setValue(fnd::Value(), "inputIntensity");
        EXPECT_FALSE(c.op->valueForKey("inputIntensity").hasValue());
        EXPECT_TRUE(samePixels({ pixelAt(c.op->processImage(grey, nullptr), 2, 2) }, { atOne }));

        // The blend laid over the input through the image composite at opacity 0.5, alpha kept.
        c.op->setValue(fnd::Value(0.5), "inputIntensity");
        const Pixel half = pixelAt(c.op->processImage(grey, nullptr), 2, 2);
        // The expected pixel is made with the composite filter itself, so the test does not rest
        // on a mixing formula of its own. The blended colour lies on top and the grey is the
        // background.
        fnd::Ref<ci::Filter> composite = ci::filterWithName("DGImageCompositeFilter");
        ASSERT_TRUE(composite);
        composite->setValue(fnd::Value(solid(c.full, c.full, c.full, 8, 8)), "inputImage");
        composite->setValue(fnd::Value(grey), "inputBackgroundImage");
        composite->setValue(fnd::Value(0.5), "inputOpacity");
        EXPECT_TRUE(samePixels({ half }, { pixelAt(composite->outputImage(), 2, 2) }, 1e-4f));
        // The result has to lie clearly between the full blend and the untouched grey, so that
        // neither an ignored nor a doubled mix can pass.
        EXPECT_GT(std::fabs(half[0] - c.full), 1e-3f);
        EXPECT_GT(std::fabs(half[0] - 0.4f), 1e-3f);
        EXPECT_NEAR(half[3], 1.0f, 1e-5);

        // A value that is no number leaves no intensity (full blend).
        c.op->setValue(fnd::Value("half"), "inputIntensity");
        EXPECT_FALSE(c.op->valueForKey("inputIntensity").hasValue());
    }
}

// Without a mask the effect covers the whole image (a white mask of its
// size); with one it stays where the mask is set; a null mask changes nothing.
TEST_F(BrushOperations, DodgeAndBurnCoverTheWholeImageWithoutAMask)
{
    // Middle grey leaves the dodge room to lighten and the burn room to darken.
    const fnd::Ref<ci::Image> grey = solid(0.5f, 0.5f, 0.5f, 16, 8);
    // The crop leaves the mask without any coverage for x below 8.
    const fnd::Ref<ci::Image> rightHalf
        = solid(1, 1, 1, 16, 8)->imageByCroppingToRect(fnd::makeRect(8, 0, 8, 8));
    struct Case {
        fnd::Ref<DGOperation> op;
        bool lightens;
    };
    for (const Case& c : { Case { DGVRXDodgeOperation::create(), true },
             Case { DGVRXBurnOperation::create(), false } }) {
        ASSERT_TRUE(c.op);
        SCOPED_TRACE(c.op->className());
        EXPECT_EQ(c.op->valueForKey("inputExposure").doubleValue(), 0.4);
        const fnd::Ref<ci::Image> whole = c.op->processImage(grey, nullptr);
        // Two opposite corners and a pixel near the middle, to show that the effect reaches the
        // whole image.
        for (const auto& [x, y] :
            { std::pair { 0.0, 0.0 }, std::pair { 15.0, 7.0 }, std::pair { 7.0, 3.0 } }) {
            const float v = pixelAt(whole, x, y)[0];
            // Moves away from 0.5 by more than 1e-3, upward for the dodge and downward for the
            // burn.
            EXPECT_TRUE(c.lightens ? v > 0.5f + 1e-3f : v < 0.5f - 1e-3f)
                << x << "," << y << ": " << v;
        }
        // Leaving the mask out must equal passing a white mask of the image's size, pixel by
        // pixel.
        EXPECT_TRUE(samePixels(pixelsOf(whole, fnd::makeRect(0, 0, 16, 8)),
            pixelsOf(c.op->processImage(grey, solid(1, 1, 1, 16, 8), nullptr),
                fnd::makeRect(0, 0, 16, 8))));

        const fnd::Ref<ci::Image> masked = c.op->processImage(grey, rightHalf, nullptr);
        // x = 2 is outside the mask and keeps its grey; x = 12 is inside and gets the same value
        // as in the unmasked render.
        EXPECT_NEAR(pixelAt(masked, 2, 4)[0], 0.5f, 1e-5);
        EXPECT_NEAR(pixelAt(masked, 12, 4)[0], pixelAt(whole, 12, 4)[0], 1e-5);
        // The two forms treat null differently. With two arguments the null is the options and the
        // effect covers everything; with three it is the mask, and the input object comes back
        // unchanged.
        EXPECT_EQ(c.op->processImage(grey, nullptr, nullptr).get(), grey.get());
    }
    // The dodge keeps its exposure itself and uses it: a stronger one lightens more.
    auto dodge = DGVRXDodgeOperation::create();
    // Measured at the default exposure of 0.4, before the exposure is raised to 0.9.
    const float atDefault = pixelAt(dodge->processImage(grey, nullptr), 3, 3)[0];
    dodge->setValue(fnd::Value(0.9), "inputExposure");
    EXPECT_GT(pixelAt(dodge->processImage(grey, nullptr), 3, 3)[0], atDefault);
    EXPECT_FALSE(dodge->filter()); // a new dodge filter for each render
}

TEST_F(BrushOperations, NoiseLevelIsKeptButChangesNothing)
{
    auto noise = DGVRXNoiseOperation::create();
    ASSERT_TRUE(noise);
    EXPECT_DOUBLE_EQ(noise->valueForKey("inputNoiseLevel").doubleValue(), 2);
    // The noise level can be read and set by name although it is not listed among the input keys.
    EXPECT_EQ(noise->inputKeys(), (std::vector<fnd::String> { "inputRadius", "inputEdgeDetail" }));
    const fnd::Ref<ci::Image> image = edgeImage(32, 16);
    // Takes the 16 columns around the step at x = 16, where a change in noise reduction would show
    // best.
    const std::vector<Pixel> before
        = pixelsOf(noise->processImage(image, renderAt(250).get()), fnd::makeRect(8, 0, 16, 16));
    // Radius and edge detail reach the filter unscaled, even at a quarter of the master's width.
    EXPECT_EQ(noise->filter()->valueForKey("inputRadius").doubleValue(), 1.0);
    EXPECT_EQ(noise->filter()->valueForKey("inputEdgeDetail").doubleValue(), 1.5);
    noise->setValue(fnd::Value(7.0), "inputNoiseLevel");
    EXPECT_DOUBLE_EQ(noise->valueForKey("inputNoiseLevel").doubleValue(), 7);
    // Everything but the level is as before, so equal pixels show that it does not reach the
    // result.
    EXPECT_TRUE(samePixels(
        pixelsOf(noise->processImage(image, renderAt(250).get()), fnd::makeRect(8, 0, 16, 16)),
        before));
    // The settings dictionary leaves the level out as well, so settings alone do not carry a
    // changed level over.
    EXPECT_FALSE(noise->settingsDictionary()
                     ->objectForKey(fnd::Value("inputKeys"))
                     .asDictionary()
                     ->objectForKey(fnd::Value("inputNoiseLevel"))
                     .hasValue());
}

TEST_F(BrushOperations, DefinitionScalesItsRadiusAndAlwaysHalvesItsIntensity)
{
    struct RadiusCase {
        double width, height, radius;
    };
    // A 3000 × 2000 extent gives 50 × 2000 / 3000, about 33.3. At 12000 × 9000 the radius is the
    // full 50, and an extent without width gives 0.
    for (const RadiusCase c : { RadiusCase { 3000, 2000, 50.0 * 2000 / 3000 },
             RadiusCase { 12000, 9000, 50 }, RadiusCase { 0, 100, 0 } })
        EXPECT_DOUBLE_EQ(DGVRXDefinitionOperation::_computeRadiusForExtent(
                             fnd::makeRect(0, 0, c.width, c.height)),
            c.radius);

    auto definition = DGVRXDefinitionOperation::create();
    ASSERT_TRUE(definition);
    const fnd::Ref<ci::Image> image = edgeImage(96, 32);
    // Runs the definition filter directly with given values, as the reference for what the
    // operation should have passed to it. The area read back, x 32 to 64, contains the step at x =
    // 48.
    const auto direct = [&](double radius, double intensity) {
        fnd::Ref<ci::Filter> filter = ci::filterWithName("DGDefinitionFilter");
        // Gives the keys that are not set here their default values.
        filter->setDefaults();
        filter->setValue(fnd::Value(image), "inputImage");
        filter->setValue(fnd::Value(radius), "inputRadius");
        filter->setValue(fnd::Value(intensity), "inputIntensity");
        filter->setValue(fnd::Value(0), "inputClampv0");
        return pixelsOf(filter->outputImage(), fnd::makeRect(32, 8, 32, 16));
    };
    struct Case {
        uint64_t proxyWidth; // of the 1000-wide master
        double radius;
    };
    // The default radius of 30 follows the render: 30 × 500 / 1000 = 15 at half width and 30 at
    // full width. The intensity is 0.75 / 2 = 0.375 at both widths.
    for (const Case c : { Case { 500, 15 }, Case { 1000, 30 } }) {
        SCOPED_TRACE(c.proxyWidth);
        const std::vector<Pixel> got
            = pixelsOf(definition->processImage(image, renderAt(c.proxyWidth).get()),
                fnd::makeRect(32, 8, 32, 16));
        EXPECT_TRUE(samePixels(got, direct(c.radius, 0.375)));
        // With the intensity left unhalved the pixels must differ, or the match above would say
        // nothing about the halving.
        EXPECT_FALSE(samePixels(got, direct(c.radius, 0.75), 1e-4f));
        // The scaled values must not be written back, or the second case would start from 15 and
        // not from 30.
        EXPECT_EQ(definition->valueForKey("inputRadius").doubleValue(), 30.0);
        EXPECT_EQ(definition->valueForKey("inputIntensity").doubleValue(), 0.75);
    }
    // Checks the test itself: if the filter gave the same pixels for both radii, a missing scale
    // would go unnoticed above.
    EXPECT_FALSE(samePixels(direct(15, 0.375), direct(30, 0.375), 1e-4f));
}

// Each member in a description, rendered through the engine from a JPEG
// master: without a mask, and with a white mask of the master's size.
TEST_F(BrushOperations, EveryMemberRendersInADescriptionThroughTheFacade)
{
    Ostrite& facade = facadetest::engine();
    std::string folder = (std::filesystem::temp_directory_path() / "brushXXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so the string has to be
    // writable and holds the real folder afterwards.
    ASSERT_TRUE(::mkdtemp(folder.data()));
    const std::string path = folder + "/photo.jpg";
    constexpr size_t w = 96, h = 64;
    ASSERT_TRUE(facaderender::writeGrainyJPEG(path, w, h));
    fnd::Ref<XTFile> file = XTFile::fileWithPath(fnd::String(path));
    // Every render here has a width of its own, and the plain renders come first.
    const auto render = [&](DGDescription* description, uint64_t width) {
        // Only the width varies between cases; the height is always that of the master.
        return facaderender::render(facade, file.get(), description, width, h);
    };
    struct Case {
        const Member* member;
        bool masked;
        uint64_t width;
        std::vector<uint8_t> plain;
    };
    // The width is the master's less the number of cases so far, giving 96, 95, 94 and so on, so
    // that no two cases share one.
    std::vector<Case> cases;
    for (const Member& member : kMembers)
        for (bool masked : { false, true })
            cases.push_back({ &member, masked, w - cases.size(), {} });
    for (Case& c : cases) {
        // An empty description gives the picture without any adjustment, at the same width as the
        // adjusted render it is compared with later.
        c.plain = render(DGMutableDescription::create().get(), c.width);
        ASSERT_EQ(c.plain.size(), c.width * h * 4);
    }

    // A single byte that fills the whole mask: 255 sets it everywhere. It is a variable because
    // the buffer takes its address.
    const uint8_t set = 255;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member->identifier) + (c.masked ? " masked" : " whole"));
        // A new operation for each case, so the mask of one does not carry over to the next.
        fnd::Ref<DGOperation> op = makeMember(c.member->identifier);
        ASSERT_TRUE(op);
        op->setEnabled(true);
        if (c.masked)
            op->setMask(DGImageBuffer::create(w, h, kDGFormatI8, &set)); // the master's frame
        auto description = DGMutableDescription::create();
        description->addOperation(op);
        const std::vector<uint8_t> got = render(description.get(), c.width);
        ASSERT_EQ(got.size(), c.plain.size());
        // Compared as text, not as pointers. Defringe is held only to rendering at the right size;
        // the others have to change at least one byte.
        if (c.member->identifier != std::string_view(kDGOperationIdentifier_Defringe))
            EXPECT_NE(got, c.plain) << "the adjustment shows";
    }
    std::filesystem::remove_all(folder);
}

} // namespace brushtest
