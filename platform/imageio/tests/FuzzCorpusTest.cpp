// Writes the seed corpus of the image source fuzzer: one file per fixture
// kind, into the folder IIO_FUZZ_CORPUS names (the temporary home when unset,
// so that the writers stay tested).

#include "Fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <tiffio.h>

namespace {

// Builds one small file per codec and layout with the fixture writers and stores them as named
// seeds in a folder. The specifications are set up first, the table then encodes everything in
// memory, and the loop writes each entry and checks its size on disk. Values stay below 256, so in
// the 16-bit seeds the high byte of each sample is zero.
uint32_t corpusPattern(size_t x, size_t y, size_t c) { return uint32_t((x * 11 + y * 7 + c * 60) & 0xFF); }

TEST(FuzzCorpus, WritesSeeds)
{
    const char* folder = std::getenv("IIO_FUZZ_CORPUS");
    const std::filesystem::path dir = folder && *folder ? folder : std::filesystem::path(std::getenv("HOME")) / "corpus";
    std::filesystem::create_directories(dir);
    iiotest::DngSpec cfa;
    cfa.cfa = true;
    cfa.width = 16;
    cfa.height = 12;
    cfa.previewWidth = 8;
    cfa.previewHeight = 6;
    // Copies the small dimensions of the mosaic variant. With the preview off, the raw image sits
    // in the first directory instead of a sub-IFD, so both DNG structures get a seed.
    iiotest::DngSpec linear = cfa;
    linear.cfa = false;
    linear.preview = false;
    // Ranges from 0 to 0.7, so writeDNG's clamp does not alter it.
    const auto flat = [](size_t x, size_t y, size_t c) { return float((x + y + c) % 8) / 10.0f; };
    // The initialisers follow TiffSpec's field order, so reordering that struct would silently
    // change these seeds.
    iiotest::TiffSpec lzw16 { 12, 9, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_LZW };
    iiotest::TiffSpec tiled { 20, 20, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, true, false, EXTRASAMPLE_ASSOCALPHA };
    iiotest::TiffSpec floats { 6, 5, 3, 32, PHOTOMETRIC_RGB, COMPRESSION_NONE, false, true };
    const std::pair<const char*, std::vector<uint8_t>> seeds[] = {
        { "rgb.jpg", iiotest::writeJPEG(24, 16, 3, 80, corpusPattern) },
        { "gray.jpg", iiotest::writeJPEG(9, 9, 1, 80, corpusPattern) },
        { "cmyk.jpg", iiotest::writeJPEG(8, 8, 4, 80, corpusPattern) },
        { "rgba16.png", iiotest::writePNG(10, 7, 4, 16, corpusPattern) },
        { "ga8.png", iiotest::writePNG(6, 6, 2, 8, corpusPattern) },
        { "lzw16.tif", iiotest::writeTIFF(lzw16, corpusPattern) },
        { "tiled.tif", iiotest::writeTIFF(tiled, corpusPattern) },
        { "float.tif", iiotest::writeTIFF(floats, corpusPattern) },
        { "cfa.dng", iiotest::writeDNG(cfa, flat).bytes },
        { "linear.dng", iiotest::writeDNG(linear, flat).bytes },
    };
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(bytes.empty());
        ASSERT_TRUE(iiotest::writeFileBytes((dir / name).string(), bytes));
        EXPECT_EQ(std::filesystem::file_size(dir / name), bytes.size());
    }
}

} // namespace
