// The geometry operations: what the description makes of their values, the
// crop's rescale with the master, their stored and legacy forms, and that
// none of them touches the image.

#include "fixtures/KeyNoticeRecorder.hpp"
#include "fixtures/LegacyArchives.hpp"
#include "ci/Image.hpp"
#include "ci/Vector.hpp"
#include "ostrite/pipeline/description/DGDescriptionGeometry.hpp"
#include "ostrite/pipeline/operations/geometry/DGCropOperation.hpp"
#include "ostrite/pipeline/operations/geometry/DGFlipOperation.hpp"
#include "ostrite/pipeline/operations/geometry/DGPostCropOperation.hpp"
#include "ostrite/pipeline/operations/geometry/DGPostRotateOperation.hpp"
#include "ostrite/pipeline/operations/geometry/DGStraightenOperation.hpp"

#include <gtest/gtest.h>

namespace {

DGRect_st rect(int64_t x, int64_t y, uint64_t w, uint64_t h)
{
    return DGRect_st { { x, y }, { w, h } };
}

// Puts a rectangle into one string, so that a failed comparison prints its four numbers.
std::string text(const DGRect_st& r)
{
    return std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) + "," + std::to_string(r.size.width)
        + "," + std::to_string(r.size.height);
}

} // namespace

// The turn starts between 0.005 and 0.006 degrees. Just above that limit the scale is about
// 0.99984, so 2999.5 by 1999.7 is cut to 2999 by 1999 and the frame loses a pixel on each axis.
// The origin stays 0 because half of one pixel is cut as well. At 20 degrees the origin is (3000 -
// 2065) / 2, cut to 467, and (2000 - 1376) / 2 = 312.
TEST(GeometryOperations, StraightenFramesOnA3000By2000Master)
{
    auto straighten = DGStraightenOperation::create();
    straighten->setEnabled(true);
    struct Case {
        float degrees;
        DGRect_st frame;
        bool rotates;
    };
    for (const Case& c : { Case { 0.005f, rect(0, 0, 3000, 2000), false }, Case { 0.006f, rect(0, 0, 2999, 1999), true },
             Case { 20.0f, rect(467, 312, 2065, 1376), true }, Case { -20.0f, rect(467, 312, 2065, 1376), true } }) {
        SCOPED_TRACE(c.degrees);
        // The value is set by its key, as a stored setting would be, and the description's
        // calculation then has to read it from the operation.
        straighten->setValue(fnd::Value(c.degrees), "inputRotation");
        // Starts nonzero, so the case without rotation passes only if the function itself writes
        // 0.
        float angle = -1;
        EXPECT_EQ(text(DGDescription_StraightenCrop(3000, 2000, straighten.get(), &angle)), text(c.frame));
        EXPECT_EQ(angle != 0, c.rotates);
    }
}

// The crop scales with the master: from 1000 by 500 to 2000 by 1000 the factor is 2, and (10, 10,
// 100, 50) becomes (20, 20, 200, 100). At a tenth of the size it becomes (1, 1, 10, 5). An empty
// old master gives no factor to scale by, so the crop is kept, while an empty new master reduces
// it to zero.
TEST(GeometryOperations, CropRescalesWithTheMasterInOneInteractiveChange)
{
    struct Case {
        const char* what;
        DGRect_st from, to, expected;
    };
    const Case cases[] = {
        { "twice the size", rect(0, 0, 1000, 500), rect(0, 0, 2000, 1000), rect(20, 20, 200, 100) },
        { "to nothing", rect(0, 0, 1000, 500), rect(0, 0, 0, 0), rect(0, 0, 0, 0) },
        { "from nothing", rect(0, 0, 0, 0), rect(0, 0, 2000, 1000), rect(10, 10, 100, 50) },
        { "the same rectangle", rect(5, 5, 1000, 500), rect(5, 5, 1000, 500), rect(10, 10, 100, 50) },
        { "clamped into a smaller master", rect(0, 0, 1000, 500), rect(0, 0, 100, 50), rect(1, 1, 10, 5) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto crop = DGCropOperation::create();
        crop->setCropRect(rect(10, 10, 100, 50));
        // Created after the first setCropRect, so that the notices of that call are not recorded.
        // It watches two of the four keys, which is enough to show the order.
        opstest::KeyNoticeRecorder notices(*crop, { "inputXOrigin", "inputHeight" });
        crop->masterRectChangedFromRect(c.from, c.to);
        EXPECT_EQ(text(crop->cropRect()), text(c.expected));
        // No notices are expected when the rectangle stays the same or the old master was empty.
        // Shrinking to nothing still counts as a change and is announced.
        const bool changed = !(c.from == c.to) && c.from.size.width && c.from.size.height;
        // All four announced before any is stored, reported after.
        EXPECT_EQ(notices.notices, changed ? (std::vector<std::string> { "will inputXOrigin", "will inputHeight",
                                                 "inputXOrigin", "inputHeight" })
                                           : std::vector<std::string> {});
    }
}

// On a 300 by 200 frame the final width shows whether the sides were swapped: 200 for 90 and 270,
// and 300 for the other values. 450 is not reduced to 90, and 89 is not rounded up to a quarter.
TEST(GeometryOperations, PostRotationTurnsOnlyByWholeQuartersBelow360)
{
    auto postRotate = DGPostRotateOperation::create();
    postRotate->setEnabled(true);
    DGDescriptionGeometrySlots slots;
    // The slot is filled once before the loop. Each calculation reads the value the operation
    // holds at that moment, so the slots need no rebuilding after setValue.
    slots.postRotate = postRotate.get();
    struct Case {
        uint32_t degrees;
        uint64_t width;
    };
    for (const Case& c : { Case { 0, 300 }, Case { 89, 300 }, Case { 90, 200 }, Case { 180, 300 }, Case { 270, 200 },
             Case { 360, 300 }, Case { 450, 300 } }) {
        SCOPED_TRACE(c.degrees);
        postRotate->setValue(fnd::Value(c.degrees), "inputRotation");
        EXPECT_EQ(DGDescription_CalculateGeometry(300, 200, 300, 200, 0, slots).finalRect.size.width, c.width);
    }
}

// These operations carry values for the description, which applies the geometry itself. If one of
// them also changed the image, its effect would be applied twice.
TEST(GeometryOperations, EveryGeometryOperationReturnsTheImageItWasGiven)
{
    fnd::Ref<ci::Image> input = ci::Image::imageWithColor(0.2f, 0.4f, 0.6f, 1);
    const fnd::Ref<DGOperation> operations[] = { DGStraightenOperation::create(), DGCropOperation::create(),
        DGFlipOperation::create(), DGPostCropOperation::create(), DGPostRotateOperation::create() };
    int32_t type = 0;
    // The expected types follow the order of the array above, not the numeric order: straighten is
    // 1, crop 0, flip 2, post crop 3 and post rotate 4. Both lists must be changed together.
    for (const int32_t expected : { 1, 0, 2, 3, 4 }) {
        const fnd::Ref<DGOperation>& op = operations[type++];
        SCOPED_TRACE(op->className());
        EXPECT_EQ(op->geometryOperationType(), expected);
        // Compares pointers, so an equal copy would fail as well. The null second argument shows
        // that these operations need nothing from it.
        EXPECT_EQ(op->processImage(input, nullptr).get(), input.get());
        EXPECT_EQ(op->outputKeys(), std::vector<fnd::String> { "outputImage" });
    }
}

// Shows how old dictionaries are read: under their own key names, with values of the wrong kind
// skipped or replaced by zero, depending on the operation.
TEST(GeometryOperations, LegacyFormsOfStraightenFlipAndCrop)
{
    auto straighten = DGStraightenOperation::create();
    straighten->applySettingsDictionary(fnd::Dictionary::create({ { "KMImageOperationClassName", "KMStraightenCropOperation" },
        { "KMStraightenCropRotationKey", 3.5 }, { "KMImageOperationIsEnabled", true } }).get());
    EXPECT_EQ(straighten->rotation(), 3.5f);
    EXPECT_TRUE(straighten->isEnabled());

    auto flip = DGFlipOperation::create();
    flip->applySettingsDictionary(fnd::Dictionary::create({ { "inputType", 2 }, { "KMImageOperationIsEnabled", true } }).get());
    EXPECT_EQ(flip->inputFlipType(), 2);
    EXPECT_TRUE(flip->isEnabled());
    flip->applySettingsDictionary(fnd::Dictionary::create({ { "inputType", "1" } }).get());
    EXPECT_EQ(flip->inputFlipType(), 2); // not a number: kept
    // A dictionary without the enabled key switches the operation off, even though it was on
    // before and its flip type is kept.
    EXPECT_FALSE(flip->isEnabled());

    // A crop archive without a rectangle, or none at all, gives an all-zero crop.
    for (const fnd::Ref<fnd::Dictionary>& legacy :
        { opstest::legacyOperationDictionary("KMCropOperation", true,
              { { "CICrop-Settings", fnd::Dictionary::create({ { "inputAngle", 1.0 } }) } }),
            fnd::Dictionary::create({ { "KMImageOperationIsEnabled", true } }),
            fnd::Dictionary::create({ { "CICrop-Settings", fnd::Value(fnd::Data::create("x", 1)) } }) }) {
        auto crop = DGCropOperation::create();
        // Starts from a nonzero rectangle, so the zeros below prove that the legacy dictionary
        // reset it. The three inputs are settings without a rectangle, no settings at all, and
        // settings that are bytes instead of a dictionary.
        crop->setCropRect(rect(1, 2, 3, 4));
        crop->applySettingsDictionary(legacy.get());
        EXPECT_EQ(text(crop->cropRect()), text(rect(0, 0, 0, 0)));
    }

    // An archived rectangle vector (x, y, width, height): origin rounded down, size up.
    struct RectangleCase {
        const char* what;
        fnd::Value rectangle;
        DGRect_st expected;
    };
    // In the fractional case (10.4, 20.6, 100.2, 50.7) becomes (10, 20, 101, 51). The size is
    // rounded up on its own: rounding the far edge 20.6 + 50.7 = 71.3 up to 72 would give a height
    // of 52. The text in the last case looks like a vector but is not parsed.
    const RectangleCase rectangles[] = {
        { "fractional", fnd::Value(ci::Vector::vectorWithXYZW(10.4, 20.6, 100.2, 50.7)), rect(10, 20, 101, 51) },
        { "whole", fnd::Value(ci::Vector::vectorWithXYZW(0, 0, 3000, 2000)), rect(0, 0, 3000, 2000) },
        { "not a vector", fnd::Value("[1 2 3 4]"), rect(0, 0, 0, 0) },
    };
    for (const RectangleCase& c : rectangles) {
        SCOPED_TRACE(c.what);
        auto crop = DGCropOperation::create();
        crop->applySettingsDictionary(opstest::legacyOperationDictionary("KMCropOperation", true,
            { { "CICrop-Settings", fnd::Dictionary::create({ { fnd::Value("inputRectangle"), c.rectangle } }) } })
                .get());
        EXPECT_EQ(text(crop->cropRect()), text(c.expected));
        // The enabled flag is read apart from the rectangle, so it holds even where the rectangle
        // is unusable.
        EXPECT_TRUE(crop->isEnabled());
    }

    // The crops after rotation ignore legacy dictionaries.
    auto postCrop = DGPostCropOperation::create();
    // Sets a width first, to show that the legacy dictionary neither clears it nor, despite its
    // enabled key, switches the operation on.
    postCrop->setValue(fnd::Value(7), "inputWidth");
    postCrop->applySettingsDictionary(fnd::Dictionary::create({ { "KMImageOperationIsEnabled", true } }).get());
    EXPECT_EQ(postCrop->inputWidth(), 7);
    EXPECT_FALSE(postCrop->isEnabled());
    // Setting an empty value resets the number to 0 instead of keeping the old 7.
    postCrop->setValue(fnd::Value(), "inputWidth");
    EXPECT_EQ(postCrop->inputWidth(), 0);
}
