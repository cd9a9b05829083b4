#pragma once
// Test fixtures written with the codec libraries directly (independent of
// the library under test): JPEG, PNG and TIFF files of given layouts, with
// pixel values from a pattern function of (x, y, channel).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace iiotest {

using Pattern = std::function<uint32_t(size_t x, size_t y, size_t c)>;

std::vector<uint8_t> writeJPEG(size_t w, size_t h, int components, int quality, const Pattern& p);
std::vector<uint8_t> writePNG(size_t w, size_t h, int channels, int depth, const Pattern& p);
struct TiffSpec {
    size_t width = 16, height = 16;
    int samples = 3, bits = 8;
    int photometric = 2;       // PHOTOMETRIC_RGB
    int compression = 1;
    bool tiled = false;
    bool floatSamples = false;
    int extraSample = -1;      // EXTRASAMPLE_* of the last sample, -1 none
};
std::vector<uint8_t> writeTIFF(const TiffSpec& spec, const Pattern& p);
/// A tiny valid ICC profile is not needed: tests use the graphics library's sRGB bytes.

} // namespace iiotest
