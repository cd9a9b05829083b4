// From an ICC file to a quarter-turned ARGB8 bitmap: a space from the file, a
// 16-bit buffer matched in place, wrapped in an image, read back in short
// pieces and drawn a quarter turn.

#include "cg/AccessSession.hpp"
#include "cg/Context.hpp"
#include "cs/ColorWorld.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#if __has_include("vimage/Geometry.hpp")
#include "vimage/Geometry.hpp"
#define SCENARIO_HAS_VIMAGE 1
#endif

TEST(GraphicsScenario, IccFileToQuarterTurnedBitmap)
{
    // A colour space from an ICC file.
    const auto path = std::filesystem::temp_directory_path() / ("scenario-" + std::to_string(::getpid()) + ".icc");
    auto adobe = cg::ColorSpace::createWithName(cg::kCGColorSpaceAdobeRGB1998);
    ASSERT_TRUE(adobe->copyICCData()->writeToFile(fnd::String(path.string()), true));
    auto icc = fnd::Data::dataWithContentsOfFile(fnd::String(path.string()));
    std::filesystem::remove(path);
    ASSERT_TRUE(icc);
    auto fileSpace = cg::ColorSpace::createWithICCData(*icc);
    ASSERT_TRUE(fileSpace);

    // A 16-bit RGBA buffer (alpha last, little-endian) matched in place from sRGB into it.
    constexpr size_t kW = 8, kH = 6;
    std::vector<uint16_t> pixels(kW * kH * 4);
    for (size_t i = 0; i < kW * kH; ++i) {
        pixels[i * 4 + 0] = uint16_t(i * 1361 % 65536);
        pixels[i * 4 + 1] = uint16_t(i * 977 % 65536);
        pixels[i * 4 + 2] = uint16_t(i * 331 % 65536);
        pixels[i * 4 + 3] = 65535;
    }
    pixels[0] = pixels[1] = pixels[2] = 65535; // white
    auto world = cs::ColorWorld::createForSpaces(*cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), *fileSpace,
        0, false);
    ASSERT_TRUE(world);
    const cs::Bitmap bitmap { pixels.data(), kW, kH, kW * 8, 64, cs::kCMRGBA16LSpace };
    ASSERT_TRUE(world->matchBitmap(bitmap));
    EXPECT_GE(pixels[0], 65535 - 2); // white stays white
    EXPECT_EQ(pixels[3], 65535);

    // Wrapped in an image and read back in short pieces.
    const auto* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
    const size_t length = pixels.size() * 2;
    auto image = cg::Image::create(kW, kH, 16, 64, kW * 8, fileSpace, 0x1001,
        cg::DataProvider::createWithData(fnd::Data::create(bytes, length)), nullptr, false,
        cg::kCGRenderingIntentDefault);
    ASSERT_TRUE(image);
    auto session = cg::AccessSession::create(image->dataProvider());
    std::vector<uint8_t> readBack;
    uint8_t piece[7];
    for (size_t got; (got = session->getBytes(piece, sizeof piece)) > 0;)
        readBack.insert(readBack.end(), piece, piece + got);
    EXPECT_EQ(readBack, std::vector<uint8_t>(bytes, bytes + length));

    // Drawn a quarter turn into an ARGB8 context of the same space.
    std::vector<uint8_t> turned(kW * kH * 4, 0);
    auto context = cg::Context::createBitmap(turned.data(), kH, kW, 8, kH * 4, fileSpace, 2);
    ASSERT_TRUE(context);
    context->translateCTM(kH, 0);
    context->rotateCTM(M_PI / 2);
    ASSERT_TRUE(context->drawImage(fnd::makeRect(0, 0, kW, kH), *image));

    // The same pixels as ARGB8, turned by index arithmetic (and by vImage when it is there).
    const auto layout = pixfmt::Layout::describe(pixfmt::Model::RGB, 16, 64, 0x1001);
    ASSERT_TRUE(layout);
    std::vector<float> working(kW * kH * 4);
    pixfmt::RowConverter::forLayout(*layout)->read(pixels.data(), working.data(), kW * kH);
    std::vector<uint8_t> argb(kW * kH * 4);
    pixfmt::RowConverter::forLayout(context->layout())->write(working.data(), argb.data(), kW * kH);
    std::vector<uint8_t> expected(argb.size());
    for (size_t y = 0; y < kH; ++y)
        for (size_t x = 0; x < kW; ++x)
            std::memcpy(&expected[((kW - 1 - x) * kH + y) * 4], &argb[(y * kW + x) * 4], 4);
    EXPECT_EQ(turned, expected);
#ifdef SCENARIO_HAS_VIMAGE
    std::vector<uint8_t> rotated(argb.size());
    vimage::vImage_Buffer from { argb.data(), kH, kW, kW * 4 };
    vimage::vImage_Buffer to { rotated.data(), kW, kH, kH * 4 };
    const uint8_t background[4] = { 1, 0, 0, 0 };
    ASSERT_EQ(vimage::vImageRotate90_ARGB8888(&from, &to, 1, background, 16), 0);
    EXPECT_EQ(turned, rotated);
#endif
}
