// Image files as Core Image images: the extent is the pixel size, the pixels
// are the file's, and files that cannot be read give no image.

#include "Fixtures.hpp"

#include "ci/Context.hpp"
#include "iio/CoreImageForm.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Writes images to temporary files, loads them through iio::imageWithContentsOfURL and checks what
// comes back. One test renders the loaded image to RGBA8 memory and compares a grid of pixels with
// the pattern the PNG was made from. The other feeds junk bytes, a missing path and an empty path
// and expects no image. The process id in the name keeps parallel runs apart, so within one
// process the suffix has to differ.
std::string writeTempFile(const std::vector<uint8_t>& bytes, const char* suffix)
{
    std::string path = (std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) + "/ciform-" + std::to_string(::getpid()) + suffix;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

} // namespace

TEST(CoreImageForm, FileBecomesAnImageOfItsPixels)
{
    // Stays within 8 bits at this size: red reaches 39 × 6 = 234 and green 29 × 8 = 232, so
    // nothing wraps.
    auto pattern = [](size_t x, size_t y, size_t c) { return uint32_t(c == 0 ? x * 6 : c == 1 ? y * 8 : 77); };
    std::string path = writeTempFile(iiotest::writePNG(40, 30, 3, 8, pattern), ".png");
    auto image = iio::imageWithContentsOfURL(path);
    // The file goes before the render, so the pixels below must come without its path.
    std::remove(path.c_str());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->extent(), fnd::makeRect(0, 0, 40, 30));
    std::vector<uint8_t> out(40 * 30 * 4);
    auto context = ci::Context::create();
    auto space = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    // 160 is the row stride, 40 pixels of 4 bytes.
    ASSERT_TRUE(context->render(*image, out.data(), 160, image->extent(), ci::kCIFormatRGBA8, space.get()));
    for (size_t y = 0; y < 30; y += 7)
        for (size_t x = 0; x < 40; x += 9) {
            const uint8_t* p = &out[(y * 40 + x) * 4]; // memory row 0 is the file's top row
            EXPECT_NEAR(p[0], int(x * 6), 1) << x << "," << y;
            EXPECT_NEAR(p[1], int(y * 8), 1) << x << "," << y;
            EXPECT_NEAR(p[2], 77, 1);
            EXPECT_EQ(p[3], 255);
        }
}

TEST(CoreImageForm, UnreadableFilesGiveNoImage)
{
    std::string junk = writeTempFile({ 'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e' }, ".bin");
    EXPECT_FALSE(iio::imageWithContentsOfURL(junk));
    std::remove(junk.c_str());
    EXPECT_FALSE(iio::imageWithContentsOfURL("/nonexistent/none.png"));
    EXPECT_FALSE(iio::imageWithContentsOfURL(""));
}
