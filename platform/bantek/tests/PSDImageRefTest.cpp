// Layered images: slices cut from the right layer at the right place; a
// folder that breaks the format is refused with one log line.

#include "bantek/PSDImageRef.hpp"

#include "appkit/Color.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A 12 x 9 layer: red where x < 3, blue where x >= 9, green between.
void writeLayer(const fs::path& file, long width = 12, long height = 9)
{
    // Null planes make the representation allocate its own storage. The rest asks for 8 bits in
    // each of 4 samples, with alpha, interleaved, so 4 bytes per pixel.
    auto rep = appkit::BitmapImageRep::initWithBitmapDataPlanes(
        nullptr, width, height, 8, 4, true, false, "NSCalibratedRGBColorSpace", width * 4, 32);
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            // Steps by the representation's own bytesPerRow, so the pixels land correctly even if
            // rows are padded.
            uint8_t* p = rep->bitmapData() + y * rep->bytesPerRow() + x * 4;
            p[0] = x < 3 ? 255 : 0;
            p[1] = x >= 3 && x < 9 ? 255 : 0;
            p[2] = x >= 9 ? 255 : 0;
            p[3] = 255;
        }
    auto png = rep->representationUsingType(appkit::NSPNGFileType);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->bytes()), std::streamsize(png->length()));
}

// Gives each test a real folder on disk, created before it and removed with its contents
// afterwards.
class PSDImageRefTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }
    // Takes raw XML fragments so that a test can put in wrong types or leave keys out. Opening the
    // stream truncates the file, so each call replaces the previous list.
    void writeInfo(const std::string& layers, const std::string& insets)
    {
        std::ofstream(folder / "Layers.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>layers</key><array>"
                                                << layers << "</array><key>sliceInsets</key><dict>" << insets << "</dict></dict></plist>";
    }
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    fs::path folder = fs::temp_directory_path() / ("bantek-psd-" + std::to_string(getpid()) + ".layers");
    // On a 12 by 9 layer these cut columns of 3, 6 and 3 and rows of 2, 3 and 4, so the column
    // cuts fall exactly on the colour borders of writeLayer.
    const std::string insets = "<key>top</key><integer>2</integer><key>left</key><integer>3</integer>"
                               "<key>bottom</key><integer>4</integer><key>right</key><integer>3</integer>";
};

TEST_F(PSDImageRefTest, SlicesComeFromTheirPlaceAndLayer)
{
    writeLayer(folder / "base.png");
    writeLayer(folder / "glow.png");
    writeInfo("<string>base.png</string><string>glow.png</string>", insets);
    auto image = bantek::ProPSDImageRef::createWithContentsOfFolder(fnd::String(folder.string()));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->layerCount(), 2u);
    struct Case {
        int slice;
        double w, h;
        double red, green, blue;
    };
    // Slices are numbered row by row from the top left. Slice 7 is row 2, column 1: the bottom
    // middle, 12 - 3 - 3 = 6 wide and 4 high, and green.
    const Case cases[] = { { 0, 3, 2, 1, 0, 0 }, { 4, 6, 3, 0, 1, 0 }, { 8, 3, 4, 0, 0, 1 }, { 7, 6, 4, 0, 1, 0 } };
    for (const Case& c : cases) {
        auto slice = image->createImageFromSliceAtLayer(c.slice, 1);
        ASSERT_TRUE(slice) << c.slice;
        EXPECT_EQ(slice->size().width, c.w) << c.slice;
        EXPECT_EQ(slice->size().height, c.h) << c.slice;
        double r = 0, g = 0, b = 0, a = 0;
        // One pixel is enough, as each slice lies within a single colour band. The colour proves
        // the column and the height proves the row.
        slice->representations()[0]->colorAtX(0, 0)->getRed(&r, &g, &b, &a);
        EXPECT_NEAR(r, c.red, 0.01) << c.slice;
        EXPECT_NEAR(g, c.green, 0.01) << c.slice;
        EXPECT_NEAR(b, c.blue, 0.01) << c.slice;
    }
    // The first indexes outside the ranges: slices run from 0 to 8, and two layers give 0 and 1.
    EXPECT_FALSE(image->createImageFromSliceAtLayer(9, 0));
    EXPECT_FALSE(image->createImageFromSliceAtLayer(-1, 0));
    EXPECT_FALSE(image->createImageFromSliceAtLayer(4, 2));
}

TEST_F(PSDImageRefTest, BrokenFoldersAreRefused)
{
    writeLayer(folder / "base.png");
    // Half the width of base.png, for the case where the layers of one image disagree in size.
    writeLayer(folder / "small.png", 6, 9);
    std::ofstream(folder / "junk.png") << "not a png";
    // In order: a missing file, a file that is no image, layers of unequal size, a name leading
    // out of the folder, an entry that is not a string, no layers, a top inset of 20 on a height
    // of 9, and an inset of the wrong type with the others absent.
    const std::pair<std::string, std::string> cases[] = {
        { "<string>missing.png</string>", insets },
        { "<string>junk.png</string>", insets },
        { "<string>base.png</string><string>small.png</string>", insets },
        { "<string>../base.png</string>", insets },
        { "<integer>3</integer>", insets },
        { "", insets },
        { "<string>base.png</string>", "<key>top</key><integer>20</integer><key>left</key><integer>0</integer>"
                                       "<key>bottom</key><integer>0</integer><key>right</key><integer>0</integer>" },
        { "<string>base.png</string>", "<key>top</key><string>2</string>" },
    };
    for (const auto& [layers, sliceInsets] : cases) {
        writeInfo(layers, sliceInsets);
        // Opened for each case, so exactly one refusal line must come from each folder.
        lumtest::LogCapture log;
        EXPECT_FALSE(bantek::ProPSDImageRef::createWithContentsOfFolder(fnd::String(folder.string()))) << layers;
        EXPECT_EQ(log.count("ProPSDImageRef: refused"), 1u) << layers;
    }
    // With the list itself gone, the refusal must name the unreadable file.
    fs::remove(folder / "Layers.plist");
    lumtest::LogCapture log;
    EXPECT_FALSE(bantek::ProPSDImageRef::createWithContentsOfFolder(fnd::String(folder.string())));
    EXPECT_EQ(log.count("no readable Layers.plist"), 1u);
}

} // namespace
