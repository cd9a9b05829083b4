// The scaled image composite: the size and place of the laid-over image, the
// checks on the file it comes from (outside data), and a render over a real
// image file.

#include "fixtures/EngineFilterStandIn.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "ci/Filter.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "fnd/Data.hpp"
#include "ostrite/core/tests/fixtures/FacadeTestEngine.hpp"
#include "ostrite/pipeline/operations/DGImageCompositeScaledOperation.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

DGRect_st compositeRect(int64_t x, int64_t y, uint64_t w, uint64_t h)
{
    return DGRect_st { { x, y }, { w, h } };
}

class ImageCompositeScaled : public ::testing::Test {
protected:
    void SetUp() override
    {
        opstest::ensureEngineFilterStandIns();
        std::string pattern = (std::filesystem::temp_directory_path() / "compositeXXXXXX").string();
        // mkdtemp fills in the real name inside pattern, so folder_ can be set only after it. On
        // failure the test body doesn't run and folder_ stays empty.
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    // Writes a solid light grey image with 8 bits per component, 3 bytes per pixel and packed
    // rows, and returns its full path. Only the size matters to the tests, as it decides the shape
    // of the laid-over image.
    std::string writePNG(const std::string& name, size_t width, size_t height)
    {
        std::vector<uint8_t> pixels(width * height * 3, 200);
        auto image = cg::Image::create(width, height, 8, 24, width * 3, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
            0, cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels))), nullptr, false,
            cg::kCGRenderingIntentDefault);
        const std::string path = (folder_ / name).string();
        auto destination = iio::ImageDestination::createWithURL(path, iio::kUTTypePNG, 1);
        EXPECT_TRUE(destination);
        destination->addImage(image);
        // finalize completes the file, so the path is of use to a reader only after it.
        EXPECT_TRUE(destination->finalize());
        return path;
    }
    std::filesystem::path folder_;
};

} // namespace

// The photo's size times the scale gives a box, and the 400 × 200 file is fitted into it with its
// 2:1 shape kept. 1000 × 800 at 0.5 gives a box of 500 × 400, so the image becomes 500 × 250.
// Anchor 5 centres it: x = (1000 - 500) ÷ 2 = 250, y = (800 - 250) ÷ 2 = 275. Y grows upwards:
// anchor 1 is the top left (y = 800 - 250 = 550), 7 the bottom left and 9 the bottom right.
TEST_F(ImageCompositeScaled, PlacementFitsTheScaledPhotoAtTheAnchor)
{
    struct Case {
        DGRect_st photo;
        float scale;
        int32_t anchor;
        DGRect_st placed;
    };
    for (const Case& c : { Case { compositeRect(0, 0, 1000, 800), 0.5f, 5, compositeRect(250, 275, 500, 250) },
             Case { compositeRect(0, 0, 800, 1000), 1.0f, 7, compositeRect(0, 0, 800, 400) },
             Case { compositeRect(0, 0, 1000, 800), 0.5f, 1, compositeRect(0, 550, 500, 250) },
             Case { compositeRect(0, 0, 1000, 800), 0.5f, 9, compositeRect(500, 0, 500, 250) } }) {
        SCOPED_TRACE(c.anchor);
        const DGRect_st placed = DGImageCompositeScaledOperation::placement(c.photo, 400, 200, c.scale, c.anchor);
        EXPECT_EQ(placed.origin.x, c.placed.origin.x);
        EXPECT_EQ(placed.origin.y, c.placed.origin.y);
        EXPECT_EQ(placed.size.width, c.placed.size.width);
        EXPECT_EQ(placed.size.height, c.placed.size.height);
    }
}

// Values out of range and files that are not fit images leave the photo as it is.
TEST_F(ImageCompositeScaled, RefusalsLeaveThePhotoUnchanged)
{
    facadetest::startedEngine();
    const std::string fifo = (folder_ / "pipe.png").string();
    // Opening a FIFO for reading normally blocks until a writer comes, so an operation that opened
    // it would hang here instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string good = writePNG("good.png", 400, 200);
    const std::string thin = writePNG("thin.png", 1, 200);
    // The name ends like an image's, so the ending can't be what gets the folder refused.
    std::filesystem::create_directory(folder_ / "folder.png");
    struct Case {
        const char* what;
        std::string path;
        float scale;
        int32_t anchor;
    };
    // Each case leaves the accepted values (a readable file, a scale above 0 and up to 1, an
    // anchor from 1 to 9) in one point only, so a failure names the check that is missing.
    const Case cases[] = {
        { "a new operation's anchor", good, 1.0f, 0 },
        { "a scale above 1", good, 1.0001f, 5 },
        { "a scale of 0", good, 0.0f, 5 },
        { "an anchor above 9", good, 1.0f, 10 },
        { "no path", "", 1.0f, 5 },
        { "a missing file", (folder_ / "none.png").string(), 1.0f, 5 },
        { "a FIFO (never opened)", fifo, 1.0f, 5 },
        { "a folder", (folder_ / "folder.png").string(), 1.0f, 5 },
        { "an image 1 pixel wide", thin, 1.0f, 5 },
    };
    // A colour image has no bounds of its own; the crop gives it the 1000 × 800 extent.
    fnd::Ref<ci::Image> photo = ci::Image::imageWithColor(0.1f, 0.2f, 0.3f, 1)->imageByCroppingToRect(fnd::makeRect(0, 0, 1000, 800));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto op = DGImageCompositeScaledOperation::create();
        ASSERT_TRUE(op);
        // The empty path stands for a value that was never set, not for an empty string.
        op->setValue(c.path.empty() ? fnd::Value() : fnd::Value(c.path), "inputCompositeImagePath");
        op->setValue(fnd::Value(c.scale), "inputScale");
        op->setValue(fnd::Value(c.anchor), "inputRectPointLocation");
        // Compares pointers: a refusal hands back the very same image, not an equal one.
        EXPECT_EQ(op->processImage(photo, nullptr).get(), photo.get());
    }
}

TEST_F(ImageCompositeScaled, LaysTheFilesImageOverAndKeepsNoImage)
{
    facadetest::startedEngine();
    auto op = DGImageCompositeScaledOperation::create();
    ASSERT_TRUE(op);
    op->setValue(fnd::Value(writePNG("over.png", 400, 200)), "inputCompositeImagePath");
    op->setValue(fnd::Value(0.5), "inputScale");
    op->setValue(fnd::Value(5), "inputRectPointLocation");
    op->setValue(fnd::Value(0.75), "inputOpacity");
    EXPECT_EQ(op->filter()->valueForKey("inputOpacity").doubleValue(), 0.75);
    fnd::Ref<ci::Image> photo = ci::Image::imageWithColor(0.1f, 0.2f, 0.3f, 1)->imageByCroppingToRect(fnd::makeRect(0, 0, 1000, 800));
    fnd::Ref<ci::Image> out = op->processImage(photo, nullptr);
    ASSERT_TRUE(out);
    EXPECT_NE(out.get(), photo.get());
    // The filter outlives the call, so images left in its inputs would stay in memory until the
    // next one. Both must be empty again once the output exists.
    EXPECT_FALSE(op->filter()->valueForKey("inputImage").hasValue());
    EXPECT_FALSE(op->filter()->valueForKey("inputBackgroundImage").hasValue());
    if (op->filter()->className() == std::string_view("OpsTestEngineFilterStandIn")) {
        // The stand-in answers the laid-over image itself: its place and size.
        EXPECT_EQ(out->extent().origin.x, 250);
        EXPECT_EQ(out->extent().origin.y, 275);
        EXPECT_EQ(out->extent().size.width, 500);
        EXPECT_EQ(out->extent().size.height, 250);
    }
    // An empty value brings back a default, here the full scale. For the anchor below that is the
    // centre, 5, and not the 0 that a new operation starts with.
    op->setValue(fnd::Value(), "inputScale");
    EXPECT_EQ(op->inputScale(), 1.0f);
    op->setValue(fnd::Value(), "inputRectPointLocation");
    EXPECT_EQ(op->inputRectPointLocation(), 5);
}
