// The demo's linear DNG: IFD0 holds the camera's description (make, model,
// colour matrix for D65, as-shot neutral, baseline exposure) and the raw
// image itself, LinearRaw photometric, black 1024 and white 16383.

#include "DemoDNG.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <tiffio.h>
#include <vector>

namespace demo {

namespace {

constexpr uint16_t kBlack = 1024;
constexpr uint16_t kWhite = 16383;
constexpr uint16_t kPhotometricLinearRaw = 34892;
constexpr uint16_t kIlluminantD65 = 21;
// XYZ to camera, row by row.
constexpr float kColorMatrix[9] = { 0.9f, -0.3f, -0.05f, -0.4f, 1.2f, 0.2f, -0.05f, 0.15f, 0.6f };
constexpr double kBaselineExposure = 0.25;

// The scene in the camera's linear response, 0 to 1: the card at a quarter
// of the neutral, around it a red ramp left to right, green top to bottom
// and blue bottom to top.
float linearSample(size_t x, size_t y, size_t c, size_t w, size_t h)
{
    if (onGreyCard(x, y, w, h))
        return 0.25f * kCameraNeutral[c];
    const float u = float(x) / float(w - 1), v = float(y) / float(h - 1);
    return c == 0 ? 0.6f * u : c == 1 ? 0.5f * (1 - v) + 0.2f : 0.4f * v;
}

} // namespace

bool writeCameraDNG(const std::string& path, size_t w, size_t h)
{
    if (w < 2 || h < 2)
        return false;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    const uint8_t version[4] = { 1, 4, 0, 0 };
    const float black[1] = { float(kBlack) };
    const uint32_t white[1] = { kWhite };
    bool ok = TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(0))
        && TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w))
        && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h))
        && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(16))
        && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3))
        && TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE))
        && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, kPhotometricLinearRaw)
        && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG))
        && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(h))
        && TIFFSetField(tif, TIFFTAG_MAKE, "Lumdemo")
        && TIFFSetField(tif, TIFFTAG_MODEL, "Linear One")
        && TIFFSetField(tif, TIFFTAG_DNGVERSION, version)
        && TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, version)
        && TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Lumdemo Linear One")
        && TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, kColorMatrix)
        && TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, kIlluminantD65)
        && TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, kCameraNeutral)
        && TIFFSetField(tif, TIFFTAG_BASELINEEXPOSURE, kBaselineExposure)
        && TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, black)
        && TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, white);
    std::vector<uint16_t> row(w * 3);
    for (size_t y = 0; ok && y < h; ++y) {
        for (size_t x = 0; x < w; ++x)
            for (size_t c = 0; c < 3; ++c) {
                const float v = std::clamp(linearSample(x, y, c, w, h), 0.0f, 1.0f);
                row[x * 3 + c] = uint16_t(float(kBlack) + v * float(kWhite - kBlack) + 0.5f);
            }
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    if (!ok)
        std::remove(path.c_str());
    return ok;
}

} // namespace demo
