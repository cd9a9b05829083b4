// The diagnostic markers: classified pixels painted in signal colours.

#include "ostrite/filters/redeye/detail/RedEyeWindow.hpp"

#include <algorithm>
#include <cmath>

using namespace redeye::detail;

namespace {

constexpr uint16_t kFull = 65535;

/// Calls visit(pixel) for columns x0..x1-1 of rows y0..y1-1 (relative to the
/// reference pixel), row by row.
template <class Visit>
void forEachPixel(const Window16& w, intptr_t x0, intptr_t x1, intptr_t y0, intptr_t y1, Visit visit)
{
    for (intptr_t y = y0; y < y1; ++y)
        for (intptr_t x = x0; x < x1; ++x)
            visit(w.at(x, y));
}

/// Flat, neutral and eye-green, with the marker's own flatness threshold.
bool isEyeCandidate(const Rgb& c, double minFlatness)
{
    return flatness(c) >= minFlatness && isNeutral(c) && isEyeGreen(c);
}

} // namespace

extern "C" {

void markSkinPixels(const redeyeImageRef* image)
{
    if (!isUsableWindow(image))
        return;
    Window16 w(*image);
    forEachPixel(w, 0, w.width, 0, w.height, [](uint16_t* p) {
        Rgb c = readRgb(p);
        if (isSkin(c) && isReddish(c))
            paint(p, 0, 0, kFull);
    });
}

void markEyePixels(const redeyeImageRef* image)
{
    if (!isUsableWindow(image))
        return;
    Window16 w(*image);
    forEachPixel(w, 0, w.width, 0, w.height, [](uint16_t* p) {
        Rgb c = readRgb(p);
        if (!isEyeReddish(c) && isEyeCandidate(c, 1.6820508))
            paint(p, 0, kFull, p[2] == kFull ? kFull : 0);
    });
}

void findSkinPixelsNearPoint(const redeyeImageRef* image)
{
    if (!isUsableWindow(image))
        return;
    Window16 w(*image);
    intptr_t hw = w.width / 2, hh = w.height / 2;
    forEachPixel(w, -hw, hw, -hh, hh, [](uint16_t* p) {
        Rgb c = readRgb(p);
        if (!isSkin(c))
            return;
        if (isReddish(c))
            paint(p, kFull, kFull, 0);
        else
            paint(p, kFull, 0, kFull);
    });
}

void findEyePixelsNearPoint(const redeyeImageRef* image)
{
    if (!isUsableWindow(image))
        return;
    Window16 w(*image);
    intptr_t hw = w.width / 2, hh = w.height / 2;
    forEachPixel(w, -hw, hw, -hh, hh, [](uint16_t* p) {
        Rgb c = readRgb(p);
        if (!isEyeCandidate(c, 1.6920508))
            return;
        if (isEyeReddish(c))
            paint(p, kFull, kFull, 0);
        else
            paint(p, 0, kFull, 0);
    });
}

void findEdgePixelsNearPoint(const redeyeImageRef* image)
{
    if (!isUsableWindow(image))
        return;
    Window16 w(*image);
    intptr_t rows = 2 * (w.height / 2), columns = 2 * (w.width / 2);
    for (intptr_t y = 0; y < rows; ++y) {
        // The neighbours below and to the right are read inside the window:
        // on its last row and column a pixel compares with itself.
        intptr_t below = std::min(y + 1, w.height - 1);
        for (intptr_t x = 0; x < columns; ++x) {
            intptr_t right = std::min(x + 1, w.width - 1);
            uint16_t* p = w.at(x, y);
            Rgb c = readRgb(p);
            double red = c.r;
            double dx = double(float(w.at(right, y)[0]) * kUnit) - red;
            double dy = double(float(w.at(x, below)[0]) * kUnit) - red;
            double dd = double(float(w.at(right, below)[0]) * kUnit) - red;
            double e = 10.0 * std::sqrt(dx * dx + dy * dy + std::fabs(dd))
                / (double(c.r) + c.g + c.b + 0.117647);
            if (e > 5)
                paint(p, 0, 0, kFull);
            else if (e > 3)
                paint(p, 0, kFull, kFull);
        }
    }
}

} // extern "C"
