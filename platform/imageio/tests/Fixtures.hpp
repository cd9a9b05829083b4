#pragma once
// Test fixtures written with the codec libraries directly (independent of
// the library under test): JPEG, PNG and TIFF files of given layouts, with
// pixel values from a pattern function of (x, y, channel).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace iiotest {

using Pattern = std::function<uint32_t(size_t x, size_t y, size_t c)>;

std::vector<uint8_t> writeJPEG(size_t w, size_t h, int components, int quality, const Pattern& p);
/// How a three-component JPEG is laid out: the luma sampling factors (the
/// chroma components 1 x 1; 2 x 2 is 4:2:0, 2 x 1 4:2:2, 1 x 1 4:4:4) and a
/// restart marker every `restartRows` MCU rows (0: none), progressive or not.
struct JpegLayout {
    int hSample = 2, vSample = 2;
    int restartRows = 0;
    bool progressive = false;
};
std::vector<uint8_t> writeJPEG(
    size_t w, size_t h, int components, int quality, const Pattern& p, const JpegLayout& layout);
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
/// A small DNG: 16-bit linear (three samples) or CFA (RGGB) raw data in a
/// sub-IFD, and optionally a JPEG preview in IFD0. Sample values are
/// black + linear(x, y, channel) × (white − black), the camera's response
/// being linear × neutral for a grey scene.
struct DngSpec {
    size_t width = 64, height = 48;
    bool cfa = false;
    bool preview = true;
    size_t previewWidth = 32, previewHeight = 24;
    float neutral[3] = { 0.5f, 1.0f, 0.7f };  ///< AsShotNeutral
    float colorMatrix[9] = { 0.9f, -0.3f, -0.05f, -0.4f, 1.2f, 0.2f, -0.05f, 0.15f, 0.6f };  ///< XYZ → camera
    float baselineExposure = 0.25f;
    uint16_t black = 1024, white = 16383;
};
using LinearPattern = std::function<float(size_t x, size_t y, size_t channel)>;
struct DngFile {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> preview;  ///< the JPEG preview as written
};
DngFile writeDNG(const DngSpec& spec, const LinearPattern& linear);
/// Writes bytes to `path`; false on failure.
bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
/// A tiny valid ICC profile is not needed: tests use the graphics library's sRGB bytes.

} // namespace iiotest
