// Detection, correlation and similar faces over the OpenCV kit on composites
// of the fixture photographs: the portrait at several sizes and places, once
// beside the second photograph's face.
#include "CorrelationHost.hpp"
#include "RecordingDelegate.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "iio/ImageSource.hpp"
#include <gtest/gtest.h>
#include <cstdio>
#include <set>

namespace {

fnd::Ref<cg::Image> fixtureImage(const char* name)
{
    auto source = iio::ImageSource::createWithURL(std::string(LUM_FACE_FIXTURES) + "/" + name);
    return source ? source->createImageAtIndex(0) : nullptr;
}

struct Placement {
    double x, y, side; // the portrait's square, pixels of the 1800 × 800 composite, origin bottom left
    bool withOther;
};

fnd::Ref<cg::Image> composite(const cg::Image& portrait, const cg::Image& other, const Placement& p)
{
    auto canvas = cg::Context::createBitmap(nullptr, 1800, 800, 8, 0,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 2);
    if (!canvas)
        return nullptr;
    canvas->setRGBFillColor(0.5, 0.5, 0.5, 1);
    canvas->fillRect({ { 0, 0 }, { 1800, 800 } });
    canvas->drawImage({ { p.x, p.y }, { p.side, p.side } }, portrait);
    if (p.withOther)
        canvas->drawImage({ { 690, 58 }, { 1096, 684 } }, other); // twice its size
    return canvas->createImage();
}

} // namespace

TEST(RealKitCorrelation, PortraitFacesBecomeOnePersonAndAreFoundBestFirst)
{
    auto portrait = fixtureImage("astronaut.png"), other = fixtureImage("messi5.jpg");
    if (!portrait || !other)
        GTEST_SKIP() << "face fixtures missing (scripts/fetch-face-fixtures fetches them)";
    auto manager = FaceRecognitionManager::createWithKit(facekit::openCVKit());

    // Detection with full analysis, one composite per photo.
    const Placement placements[] = { { 40, 140, 512, true }, { 300, 80, 600, false }, { 900, 150, 420, false },
        { 100, 40, 700, false } };
    frmtest::RecordingDelegate detecting(*manager);
    detecting.transform = { 1800, 0, 0, 800, 0, 0 };
    std::vector<void*> photos;
    for (size_t i = 0; i < std::size(placements); ++i) {
        void* photo = reinterpret_cast<void*>(uintptr_t(0x100 + i));
        auto image = composite(*portrait, *other, placements[i]);
        ASSERT_TRUE(image);
        detecting.images[photo] = image;
        detecting.photos.push_back(photo);
    }
    testing::internal::CaptureStdout();
    manager->detectFacesInPhotos(nullptr, 0x1, &detecting, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(detecting.written.size(), std::size(placements));

    // The host keeps the accepted faces with their photo as owner.
    frmtest::CorrelationHost host(*manager);
    fnd::Ref<FaceRecognitionInfo> otherFace;
    FaceRecognitionInfoList portraitFaces;
    for (size_t i = 0; i < detecting.written.size(); ++i) {
        ASSERT_TRUE(detecting.written[i]);
        FaceRecognitionInfoList kept;
        for (const auto& face : *detecting.written[i])
            if (!face->isRejected() && face->faceData()) {
                face->setOwner(i + 1);
                kept.push_back(face);
                // In the composite with the other photograph, the portrait lies left of it.
                const double x = face->faceTopLeft().x;
                const bool isOther = placements[i].withOther && x > 690;
                if (isOther)
                    otherFace = face;
                else
                    portraitFaces.push_back(face);
            }
        ASSERT_EQ(kept.size(), placements[i].withOther ? 2u : 1u) << "composite " << i;
        host.photos.push_back(kept);
    }
    ASSERT_TRUE(otherFace);
    ASSERT_EQ(portraitFaces.size(), std::size(placements));

    // One correlation run with a host that joins what it is asked to join.
    testing::internal::CaptureStdout();
    manager->beginCorrelationWithDelegate(&host, nullptr);
    EXPECT_TRUE(manager->performCorrelationOfFacesInPhotos(nullptr, &host, nullptr));
    manager->endCorrelationWithDelegate(&host, nullptr);
    testing::internal::GetCapturedStdout();
    for (const auto& e : host.named("logCorrelate"))
        std::printf("correlation: %.3f%s\n", e.score, e.debug.c_str());
    const uint64_t portraitKey = portraitFaces[0]->faceKey();
    for (const auto& face : portraitFaces)
        EXPECT_EQ(face->faceKey(), portraitKey);
    EXPECT_NE(otherFace->faceKey(), portraitKey);
    for (const auto& photo : host.photos) {
        std::set<uint64_t> keys;
        for (const auto& face : photo)
            EXPECT_TRUE(keys.insert(face->faceKey()).second) << "two faces of one photo share a key";
    }

    // Similar faces seeded with the portrait's person (the host reads count 0 as its newest face).
    host.recent[portraitKey] = portraitFaces;
    host.recent[otherFace->faceKey()] = { otherFace };
    host.seedCount = 1;
    manager->beginSimilarFacesWithDelegate(&host, nullptr);
    manager->similarFacesAddSeedFaceKey(portraitKey, nullptr, &host, nullptr);
    auto found = manager->similarFacesWithKeys({ otherFace->faceKey(), portraitKey }, nullptr, &host, nullptr);
    manager->endSimilarFacesWithDelegate(&host, nullptr);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), portraitFaces.size() - 1);
    std::set<const FaceRecognitionInfo*> expected;
    for (size_t i = 1; i < portraitFaces.size(); ++i)
        expected.insert(portraitFaces[i].get());
    for (size_t i = 0; i < found->size(); ++i) {
        std::printf("similar: %.3f\n", (*found)[i]->score());
        EXPECT_EQ(expected.count((*found)[i]->face().get()), 1u);
        if (i > 0) {
            EXPECT_GE((*found)[i - 1]->score(), (*found)[i]->score());
        }
    }
}
