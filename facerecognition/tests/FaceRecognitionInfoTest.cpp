// The face record: defaults, texts, point arrays and the enclosing rectangle.
#include "facerecognition/FaceRecognitionInfo.hpp"

#include <gtest/gtest.h>
#include <string>

TEST(FaceRecognitionInfo, NewRecordDescribesItsDefaults)
{
    auto face = FaceRecognitionInfo::create();
    // This is 2^63 - 1, so a record that was never given an index cannot pass for face 0.
    EXPECT_EQ(face->faceIndex(), 9223372036854775807ull);
    EXPECT_EQ(face->faceKey(), 0u);
    EXPECT_FALSE(face->isRejected());
    EXPECT_FALSE(face->faceData());
    std::string text = face->description().str();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. What stands between the prefix and the fields below is left unchecked.
    EXPECT_EQ(text.rfind("<FaceRecognitionInfo: ", 0), 0u) << text;
    EXPECT_NE(text.find(", #0:9223372036854775807:0 (0) {0.00,0.00 0.00,0.00 0.00,0.00 0.00,0.00} conf=0.00 "
                        "shar=0.00 data=0-b hist=0-b rejc=0>"),
        std::string::npos)
        << text;
}

// Coordinates and confidence are rounded to two places (1.234 to 1.23, 0.876 to 0.88), and data
// and histogram appear only as byte counts. After the # come owner, index and key, with the
// initial key in brackets.
TEST(FaceRecognitionInfo, DescriptionCarriesFieldsAndLengths)
{
    auto face = FaceRecognitionInfo::create();
    face->setOwnerUUID(fnd::String("owner-a"));
    face->setFaceIndex(2);
    face->setFaceKey(7);
    face->setInitialFaceKey(5);
    face->setFaceTopLeft({ 1.234, 2 });
    face->setFaceBottomRight({ 10, 20.5 });
    face->setFaceConfidence(0.876);
    face->setFaceData(fnd::Data::create(std::vector<uint8_t>(12)));
    face->setFaceHistogram64Data(fnd::Data::create(std::vector<uint8_t>(2048)));
    face->setRejected(true);
    std::string text = face->description().str();
    EXPECT_NE(text.find("#owner-a:2:7 (5) {1.23,2.00 0.00,0.00 0.00,0.00 10.00,20.50} conf=0.88 shar=0.00 "
                        "data=12-b hist=2048-b rejc=1>"),
        std::string::npos)
        << text;
}

// The owner number serves only while no UUID is set. Once set, the UUID wins even though the
// number 42 is still stored.
TEST(FaceRecognitionInfo, OwnerUUIDAsStringFallsBackToOwnerNumber)
{
    auto face = FaceRecognitionInfo::create();
    face->setOwner(42);
    EXPECT_EQ(face->ownerUUIDAsString().str(), "42");
    face->setOwnerUUID(fnd::String("ABC"));
    EXPECT_EQ(face->ownerUUIDAsString().str(), "ABC");
}

TEST(FaceRecognitionInfo, FeatureArraysCopyElevenAndClearOnNull)
{
    auto face = FaceRecognitionInfo::create();
    // One entry more than a record holds. The setters take a bare pointer without a length, so a
    // caller must supply at least kFeatureCount entries.
    cg::Point points[12];
    double confidences[12];
    for (int i = 0; i < 12; ++i) {
        points[i] = { double(i + 1), double(-i - 1) };
        confidences[i] = 0.05 * (i + 1);
    }
    face->setFaceFeatureLocations(points);
    face->setFaceFeatureConfidences(confidences);
    points[0] = { 99, 99 }; // the record holds its own copy
    EXPECT_EQ(face->faceFeatureLocations()[0].x, 1);
    EXPECT_EQ(face->faceFeatureLocations()[10].y, -11);
    // Index 10 is the last one kept: 0.05 × 11 = 0.55.
    EXPECT_DOUBLE_EQ(face->faceFeatureConfidences()[10], 0.55);

    // Null resets every entry to zero; it does not leave the old values in place.
    face->setFaceFeatureLocations(nullptr);
    face->setFaceFeatureConfidences(nullptr);
    for (int i = 0; i < FaceRecognitionInfo::kFeatureCount; ++i) {
        EXPECT_EQ(face->faceFeatureLocations()[i], cg::Point {});
        EXPECT_EQ(face->faceFeatureConfidences()[i], 0);
    }
}

TEST(FaceRecognitionInfo, EnclosingRectHoldsATurnedFace)
{
    // A face turned so that its top-left corner is the highest point.
    auto face = FaceRecognitionInfo::create();
    // The four corners form a diamond, so each side of the rectangle comes from a different
    // corner: left 0.2 from bottom-left, top 0.1 from top-left, right 0.8 from top-right, bottom
    // 0.7 from bottom-right. Using top-left and bottom-right alone would give a width of 0, as
    // both have x = 0.5.
    face->setFaceTopLeft({ 0.5, 0.1 });
    face->setFaceTopRight({ 0.8, 0.4 });
    face->setFaceBottomLeft({ 0.2, 0.4 });
    face->setFaceBottomRight({ 0.5, 0.7 });
    cg::Rect r = face->unitRectEnclosingFacePoints();
    EXPECT_DOUBLE_EQ(r.origin.x, 0.2);
    EXPECT_DOUBLE_EQ(r.origin.y, 0.1);
    EXPECT_DOUBLE_EQ(r.size.width, 0.6);
    EXPECT_DOUBLE_EQ(r.size.height, 0.6);
}

TEST(FaceRecognitionInfo, ThumbnailSetterKeepsTheSameImage)
{
    auto face = FaceRecognitionInfo::create();
    // One pixel of four bytes, the smallest buffer that fits the 32 bits per pixel and 4 bytes per
    // row given below.
    uint8_t pixel[4] = { 255, 1, 2, 3 };
    auto image = cg::Image::create(1, 1, 8, 32, 4, cg::ColorSpace::createDeviceRGB(), 2,
        cg::DataProvider::createWithData(fnd::Data::create(pixel, 4)), nullptr, false, cg::kCGRenderingIntentDefault);
    ASSERT_TRUE(image);
    face->setFaceThumbnailImage(image);
    // Hands the record the image it already holds. The setter must not lose it by letting go of
    // the old image before taking the new one.
    face->setFaceThumbnailImage(face->faceThumbnailImage());
    EXPECT_EQ(face->faceThumbnailImage().get(), image.get());
    // Null is the way to drop the thumbnail.
    face->setFaceThumbnailImage(nullptr);
    EXPECT_FALSE(face->faceThumbnailImage());
}
