// The detection pass over the OpenCV kit on the fixture photographs: the
// portrait's face and eyes, and the upside-down rule on a composite.
#include "RecordingDelegate.hpp"

#include "cg/Context.hpp"
#include "iio/ImageSource.hpp"
#include <gtest/gtest.h>
#include <cmath>

namespace {

// Gives null when the image source can't be made, which the tests turn into a skip instead of a
// failure.
fnd::Ref<cg::Image> fixture(const char* name)
{
    auto source = iio::ImageSource::createWithURL(std::string(LUM_FACE_FIXTURES) + "/" + name);
    return source ? source->createImageAtIndex(0) : nullptr;
}

// Whether `p` lies inside the quadrilateral of the face's corners (host coordinates).
bool insideQuadrilateral(const FaceRecognitionInfo& face, cg::Point p)
{
    // The corners must follow the outline in order, since consecutive entries form the edges;
    // swapping two would make the edges cross and spoil the side test.
    const cg::Point ring[4] = { face.faceTopLeft(), face.faceTopRight(), face.faceBottomRight(), face.faceBottomLeft() };
    int sign = 0;
    for (int i = 0; i < 4; ++i) {
        const cg::Point a = ring[i], b = ring[(i + 1) % 4];
        // The sign tells on which side of the edge a→b the point lies: for a = (0,0), b = (10,0),
        // p = (5,5) it is 10·5 − 0·5 = 50, so s is 1. A point inside has the same sign for all
        // four edges, whichever way the corners wind, so a turned face needs no special case.
        const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        const int s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
        // A zero means the point is on the edge's line; it agrees with either side, so points on
        // the border count as inside.
        if (s != 0 && sign != 0 && s != sign)
            return false;
        if (s != 0)
            sign = s;
    }
    return true;
}

// Runs one image through the manager and returns the first list the delegate was given; a null
// list becomes an empty one.
FaceRecognitionInfoList detect(FaceRecognitionManager& manager, fnd::Ref<cg::Image> image, uint64_t options)
{
    frmtest::RecordingDelegate delegate(manager);
    // The delegate uses the handle just as a map key and never dereferences it, so an arbitrary
    // non-null value will do.
    void* photo = reinterpret_cast<void*>(0x1);
    delegate.images[photo] = image;
    delegate.transform = { double(image->width()), 0, 0, double(image->height()), 0, 0 }; // back to pixels
    void* userInfo = nullptr;
    // Keeps the pass's output out of the test log; the capture must be ended before another one
    // starts, as gtest allows one at a time.
    testing::internal::CaptureStdout();
    manager.detectFacesInPhoto(photo, &userInfo, options, &delegate, nullptr);
    testing::internal::GetCapturedStdout();
    // If nothing was written, at(0) throws and the test fails here.
    return delegate.written.at(0).value_or(FaceRecognitionInfoList {});
}

} // namespace

TEST(RealKitDetection, PortraitGivesOneFaceHoldingItsEyes)
{
    auto portrait = fixture("astronaut.png");
    if (!portrait)
        GTEST_SKIP() << "fixture astronaut.png missing";
    auto manager = FaceRecognitionManager::createWithKit(facekit::openCVKit());
    // Both downscaling paths have to meet the same expectations.
    for (bool useCG : { false, true }) {
        SCOPED_TRACE(useCG ? "Core Graphics" : "Core Image");
        manager->setUseCGForDownscalingAndGrayConversion(useCG);
        auto faces = detect(*manager, portrait, 0x1);
        ASSERT_EQ(faces.size(), 1u);
        const auto& face = *faces[0];
        EXPECT_EQ(face.faceFlags(), 0u);
        EXPECT_FALSE(face.isRejected());
        EXPECT_NEAR(face.faceDirectionAngle(), 0, 10);
        for (int eye : { 0, 1 }) {
            SCOPED_TRACE(eye);
            EXPECT_GE(face.faceFeatureConfidences()[eye], 0.5);
            EXPECT_TRUE(insideQuadrilateral(face, face.faceFeatureLocations()[eye]));
        }
        EXPECT_TRUE(face.faceData());
        EXPECT_TRUE(face.faceThumbnailImage());
    }
}

TEST(RealKitDetection, TurnedCopyAfterAnUprightFaceIsUpsideDown)
{
    auto portrait = fixture("astronaut.png");
    if (!portrait)
        GTEST_SKIP() << "fixture astronaut.png missing";
    auto manager = FaceRecognitionManager::createWithKit(facekit::openCVKit());
    auto turned = manager->makeCGImageOfMaxDimension(512, false, 180, false, 1, false, portrait.get(), {}, nullptr,
        nullptr, nullptr);
    ASSERT_TRUE(turned);
    auto canvas = cg::Context::createBitmap(nullptr, 1024, 512, 8, 0, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 2);
    ASSERT_TRUE(canvas);
    canvas->drawImage({ { 0, 0 }, { 512, 512 } }, *portrait);
    // The turned copy fills the right half, so x = 512 separates the two faces in the checks
    // below.
    canvas->drawImage({ { 512, 0 }, { 512, 512 } }, *turned);
    auto faces = detect(*manager, canvas->createImage(), 0x1 | 0x10);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0]->faceFlags(), 0u);
    EXPECT_LT(faces[0]->faceTopLeft().x, 512);
    EXPECT_EQ(faces[1]->faceFlags(), 2u);
    EXPECT_TRUE(faces[1]->isRejected());
    // The absolute value accepts a half turn reported as either 180 or −180, with 45 degrees of
    // slack.
    EXPECT_GT(std::fabs(faces[1]->faceDirectionAngle()), 135);
}
