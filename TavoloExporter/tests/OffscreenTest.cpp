// Off-screen frames: the pixel format by antialiasing preference (local over
// user), a repeated set-up refused with its log line, an equal colour space
// that converts nothing and attaches its profile, the read-back buffer
// bottom row first, and the contrast preference read defensively.

#include "ExportFixture.hpp"
#include "PatternRenderer.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Image.hpp"
#include "cg/ColorSpace.hpp"
#include "fnd/Data.hpp"
#include "testing/LogCapture.hpp"

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class Offscreen : public extest::ExportFixture {
protected:
    void SetUp() override
    {
        GL_REQUIRE_CONTEXT();
        ExportFixture::SetUp();
        const char* config = std::getenv("XDG_CONFIG_HOME");
        userFolder_ = config ? fs::path(config) : fs::path(std::getenv("HOME")) / ".config";
        localRoot_ = folder_ / "local";
        fs::create_directories(userFolder_);
        fs::create_directories(localRoot_ / "etc");
        ::setenv("FND_LOCAL_ROOT", localRoot_.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("FND_LOCAL_ROOT");
        fs::remove(userFolder_ / "com.corvane.WendlowSlideshow.plist");
        ExportFixture::TearDown();
    }
    static void writePreferences(const fs::path& file, const std::string& entries)
    {
        std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                            << entries << "</dict>\n</plist>\n";
    }
    fs::path userFile() const { return userFolder_ / "com.corvane.WendlowSlideshow.plist"; }
    fs::path localFile() const { return localRoot_ / "etc" / "com.corvane.WendlowSlideshow.plist"; }

    fs::path userFolder_, localRoot_;
};

} // namespace

TEST_F(Offscreen, AntialiasingPreferenceAddsSampleAttributesLocalOverUser)
{
    EXPECT_EQ(exporter_->pixelFormatAttributes(), (std::vector<int> { 90, 72, 73, 12, 24, 0 }));
    writePreferences(userFile(), "<key>antialiasingLevel</key><integer>1</integer>\n<key>contrastLevel</key><real>1.5</real>\n");
    writePreferences(localFile(), "<key>antialiasingLevel</key><integer>2</integer>\n");
    auto exporter = makeExporter();
    EXPECT_EQ(exporter->antialiasingLevel(), 4);
    EXPECT_FLOAT_EQ(exporter->contrastLevel(), 1.5f);
    EXPECT_EQ(exporter->pixelFormatAttributes(), (std::vector<int> { 90, 72, 73, 12, 24, 55, 1, 56, 4, 0 }));
    // The multisampled set-up still gives frames.
    ASSERT_TRUE(exporter->setupExportForSize({ 32, 32 }, nullptr));
    EXPECT_TRUE(exporter->snapshotAtTime(0, nullptr));
    exporter->cleanupExport();
}

TEST_F(Offscreen, AContrastThatIsNoPositiveNumberReadsOneWithALogLine)
{
    for (const std::string value : { "<real>-2</real>", "<real>0</real>", "<string>bright</string>" }) {
        writePreferences(userFile(), "<key>contrastLevel</key>" + value + "\n");
        lumtest::LogCapture log;
        auto exporter = makeExporter();
        EXPECT_FLOAT_EQ(exporter->contrastLevel(), 1.0f) << value;
        const auto lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("contrast") != std::string::npos; }), 1)
            << value;
    }
}

TEST_F(Offscreen, ASecondSetUpOfAnotherSizeIsRefusedOnce)
{
    ASSERT_TRUE(exporter_->setupExportForSize({ 32, 24 }, nullptr));
    {
        lumtest::LogCapture log;
        EXPECT_FALSE(exporter_->setupExportForSize({ 64, 48 }, nullptr));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0],
            "TRExporter already setup for a different size, call cleanupExport before calling setupExportForSize again\n");
    }
    EXPECT_EQ(exporter_->exportSize(), (fnd::Size { 32, 24 }));
    auto image = exporter_->snapshotAtTime(0, nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->representations().front()->pixelsWide(), 32);
    exporter_->cleanupExport();
    exporter_->cleanupExport();
    ASSERT_TRUE(exporter_->setupExportForSize({ 64, 48 }, nullptr));
    EXPECT_EQ(exporter_->snapshotAtTime(0, nullptr)->representations().front()->pixelsWide(), 64);
    exporter_->cleanupExport();
    EXPECT_EQ(counters_->renderers, 2);
}

// Two frames read back at once through the pixel buffer objects, each
// finished into the caller's pixels in the order started: frame 1's pixels
// are frame 1's although frame 2 was drawn since; a third is refused while
// two are pending.
TEST_F(Offscreen, PipelinedReadBacksFinishInTheOrderStartedWithTheirOwnPixels)
{
    constexpr int w = 32, h = 24;
    ASSERT_TRUE(exporter_->setupExportForSize({ w, h }, nullptr));
    EXPECT_TRUE(exporter_->readsBackAsynchronously()) << "Mesa has OpenGL 2.1 and later";
    const double first = 1.0 / 30, second = 20.0 / 30;
    ASSERT_NE(extest::patternLevel(first), extest::patternLevel(second));
    EXPECT_FALSE(exporter_->finishReadBack(nullptr)) << "nothing is pending";
    ASSERT_TRUE(exporter_->startReadBackAtTime(first));
    ASSERT_TRUE(exporter_->startReadBackAtTime(second));
    EXPECT_FALSE(exporter_->startReadBackAtTime(0.5));
    for (const double time : { first, second }) {
        std::vector<uint8_t> pixels(size_t(w) * h * 4);
        ASSERT_TRUE(exporter_->finishReadBack(pixels.data()));
        // Bottom row first, B, G, R, A: the top left pixel is the last row's first.
        const uint8_t* topLeft = pixels.data() + size_t(h - 1) * w * 4;
        const auto expected = extest::patternPixel(time, 0, 0, w, h);
        EXPECT_EQ(topLeft[2], expected[0]) << time;
        EXPECT_EQ(topLeft[1], expected[1]) << time;
        EXPECT_EQ(topLeft[0], expected[2]) << time;
    }
    exporter_->cleanupExport();
}

TEST_F(Offscreen, AnEqualColourSpaceConvertsNothingAndAttachesItsProfile)
{
    const auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    ASSERT_TRUE(exporter_->setupExportForSize({ 32, 24 }, srgb));
    EXPECT_FALSE(exporter_->needsColorConversion());
    auto image = exporter_->snapshotAtTime(1, srgb.get());
    ASSERT_TRUE(image);
    const auto& rep = image->representations().front();
    const auto icc = rep->valueForProperty(appkit::NSImageColorSyncProfileData).asData();
    ASSERT_TRUE(icc);
    EXPECT_TRUE(icc->isEqual(*srgb->copyICCData()));
    // The first row in memory is the bottom of the frame: the blue quadrant.
    const uint8_t* pixels = rep->bitmapData();
    const int level = extest::patternLevel(1);
    EXPECT_NEAR(pixels[2], level, 1);
    EXPECT_EQ(pixels[0], 0);
    const uint8_t* top = pixels + size_t(23) * 32 * 4;
    EXPECT_NEAR(top[0], level, 1);
    EXPECT_EQ(top[2], 0);
    exporter_->cleanupExport();
}

TEST_F(Offscreen, AnotherColourSpaceConvertsTheFrames)
{
    const auto adobe = cg::ColorSpace::createWithName(cg::kCGColorSpaceAdobeRGB1998);
    ASSERT_TRUE(exporter_->setupExportForSize({ 32, 24 }, adobe));
    EXPECT_TRUE(exporter_->needsColorConversion());
    auto image = exporter_->snapshotAtTime(1, adobe.get());
    ASSERT_TRUE(image);
    const uint8_t* pixels = image->representations().front()->bitmapData();
    // sRGB blue in Adobe RGB keeps some red and green no more.
    EXPECT_NE(pixels[2], 0);
    exporter_->cleanupExport();
}
