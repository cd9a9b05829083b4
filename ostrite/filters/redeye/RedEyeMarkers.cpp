// The diagnostic markers: classified pixels painted in signal colours.

#include "ostrite/filters/redeye/detail/RedEyeWindow.hpp"

#include <algorithm>
#include <cmath>

using namespace redeye::detail;

namespace {

constexpr uint16_t kSignalFull = 65535;

/// Calls visit(pixel) row by row over the window's pixels from the
/// reference pixel, or, around the centre, over rows -height/2 .. height/2 - 1
/// and columns likewise.
template <class Visit>
void visitRedEyeWindow(const redeyeImageRef* image, bool aroundCentre, Visit visit)
{
    if (!isUsableWindow(image))
        return;
    Window16 w(*image);
    intptr_t x0 = 0, x1 = w.width, y0 = 0, y1 = w.height;
    if (aroundCentre) {
        x0 = -(w.width / 2), x1 = w.width / 2;
        y0 = -(w.height / 2), y1 = w.height / 2;
    }
    for (intptr_t y = y0; y < y1; ++y)
        for (intptr_t x = x0; x < x1; ++x)
            visit(w.at(x, y));
}

/// Flat, neutral and eye-green, with the marker's own flatness threshold.
bool isFlatNeutralEyeGreen(const Rgb& c, double minFlatness)
{
    return flatness(c) >= minFlatness && isNeutral(c) && isEyeGreen(c);
}

} // namespace

extern "C" {

void markSkinPixels(const redeyeImageRef* image)
{
    visitRedEyeWindow(image, false, [](uint16_t* p) {
        Rgb c = readRgb(p);
        if (isSkin(c) && isReddish(c))
            paint(p, 0, 0, kSignalFull);
    });
}

void markEyePixels(const redeyeImageRef* image)
{
    visitRedEyeWindow(image, false, [](uint16_t* p) {
        Rgb c = readRgb(p);
        if (!isEyeReddish(c) && isFlatNeutralEyeGreen(c, 1.6820508))
            paint(p, 0, kSignalFull, p[2] == kSignalFull ? kSignalFull : 0);
    });
}

void findSkinPixelsNearPoint(const redeyeImageRef* image)
{
    visitRedEyeWindow(image, true, [](uint16_t* p) {
        Rgb c = readRgb(p);
        if (!isSkin(c))
            return;
        if (isReddish(c))
            paint(p, kSignalFull, kSignalFull, 0);
        else
            paint(p, kSignalFull, 0, kSignalFull);
    });
}

void findEyePixelsNearPoint(const redeyeImageRef* image)
{
    visitRedEyeWindow(image, true, [](uint16_t* p) {
        Rgb c = readRgb(p);
        if (!isFlatNeutralEyeGreen(c, 1.6920508))
            return;
        if (isEyeReddish(c))
            paint(p, kSignalFull, kSignalFull, 0);
        else
            paint(p, 0, kSignalFull, 0);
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
                paint(p, 0, 0, kSignalFull);
            else if (e > 3)
                paint(p, 0, kSignalFull, kSignalFull);
        }
    }
}

} // extern "C"
