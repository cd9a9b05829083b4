// Second-generation repair: classify the pixels of an RGBA-float window,
// segment the candidates into chunks, pick the best chunk, grow or shrink
// it, and pull red toward a mix of the colour inside a soft-edged ellipse.
// fixRedeyeNearPoint2 runs it on a float copy of a 16-bit window.

#include "ostrite/filters/redeye/detail/RedEyeChunks.hpp"
#include "ostrite/filters/redeye/detail/RedEyeWindow.hpp"
#include "ostrite/repair/CGrNavigator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace redeye::detail {

namespace {

using Labels = CGrNavigatorT<int32_t>;
using FloatPixels = CGrNavigatorT<float, 4>;

const float* pixelAt(const Data& d, int x, int y)
{
    return d.image + (size_t(y) * d.width + x) * 4;
}

/// 0.3 / v for a dark window (0.01 < v < 0.3), else 1: v is the brightness
/// of the pixel at 80 % of the sorted central sample.
double brightnessGain(const Data& d)
{
    int n = std::min({ d.width / 4, d.height / 4, 50 });
    int x0 = std::max(d.width / 2 - n, 0), x1 = std::min(d.width - 1, d.width / 2 + n);
    int y0 = std::max(d.height / 2 - n, 0), y1 = std::min(d.height - 1, d.height / 2 + n);
    std::vector<float> keys;
    keys.reserve(size_t(x1 - x0 + 1) * size_t(y1 - y0 + 1));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const float* p = pixelAt(d, x, y);
            keys.push_back(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        }
    auto at = keys.begin() + ptrdiff_t(std::floor(0.8 * double(keys.size())));
    std::nth_element(keys.begin(), at, keys.end());
    double v = std::sqrt(double(*at)) / std::sqrt(3.0);
    return v > 0.01 && v < 0.3 ? 0.3 / v : 1.0;
}

/// True when every test of the skin tone holds (hue, the V axis, closeness to grey).
bool looksLikeSkin(double r, double g, double b)
{
    double mx = std::max({ r, g, b }), mn = std::min({ r, g, b });
    double delta = mx - mn;
    double hue = 0;
    if (delta != 0) {
        double h = mx == r ? (g - b) / delta : mx == g ? 2 + (b - r) / delta : 4 + (r - g) / delta;
        hue = 60 * h;
    }
    double v = (-0.3 * r + 0.41 * g - 0.11 * b) * 255;
    double s = r + g + b;
    double grey = 0;
    if (s > 0) {
        double u = r / s - 1.0 / 3, w = g / s - 1.0 / 3;
        grey = u * u + w * w;
    }
    return hue > -17.45451 && hue < 26.66661 && v < -5.92161 && grey < 0.02711;
}

void classify(const Data& d)
{
    for (int y = 0; y < d.height; ++y) {
        for (int x = 0; x < d.width; ++x) {
            const float* p = pixelAt(d, x, y);
            double r = p[0] * d.gain, g = p[1] * d.gain, b = p[2] * d.gain;
            bool candidate = (r > 0.15 && r > 2 * g && !looksLikeSkin(r, g, b))
                || isBrightOrSaturated(r, g, b);
            d.labels[size_t(y) * d.width + x] = candidate ? kCandidateLabel : kOtherLabel;
        }
    }
}

/// Labels `id` where the clipped square of radius `radius` around a pixel
/// holds `id` somewhere (dilate) or everywhere (erode), -2 elsewhere.
/// Separable: the square is the product of its row and column ranges.
void reshape(const int32_t* in, int32_t* out, int w, int h, int32_t id, int radius, bool dilate)
{
    std::vector<int32_t> prefix(size_t(std::max(w, h)) + 1);
    auto holds = [&](int lo, int hi, int n) {
        int a = std::max(lo, 0), b = std::min(hi, n - 1);
        int32_t count = prefix[size_t(b) + 1] - prefix[size_t(a)];
        return dilate ? count > 0 : count == b - a + 1;
    };
    for (int y = 0; y < h; ++y) {
        const int32_t* row = in + size_t(y) * w;
        for (int x = 0; x < w; ++x)
            prefix[size_t(x) + 1] = prefix[size_t(x)] + (row[x] == id);
        for (int x = 0; x < w; ++x)
            out[size_t(y) * w + x] = holds(x - radius, x + radius, w);
    }
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            prefix[size_t(y) + 1] = prefix[size_t(y)] + (out[size_t(y) * w + x] != 0);
        for (int y = 0; y < h; ++y)
            out[size_t(y) * w + x] = holds(y - radius, y + radius, h) ? id : kOtherLabel;
    }
}

/// Coverage of a pixel by the chosen chunk: 1 inside it (off the first row
/// and column), else 0.04 for each chunk pixel among the 24 around it that
/// lies off the first row and column.
float coverage(const int32_t* labels, int w, int h, int x, int y, int32_t id)
{
    if (x > 0 && y > 0 && labels[size_t(y) * w + x] == id)
        return 1.0f;
    int count = 0;
    for (int dy = -2; dy <= 2; ++dy) {
        int ny = y + dy;
        if (ny < 1 || ny > h - 1)
            continue;
        for (int dx = -2; dx <= 2; ++dx) {
            int nx = x + dx;
            if ((dx == 0 && dy == 0) || nx < 1 || nx > w - 1)
                continue;
            count += labels[size_t(ny) * w + nx] == id;
        }
    }
    return 0.04f * float(count);
}

void repair(float* image, const int32_t* labels, int w, int h, int32_t id)
{
    double halfW = w / 2.0, halfH = h / 2.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float a = coverage(labels, w, h, x, y, id);
            double ex = (x - halfW) / halfW, ey = (y - halfH) / halfH;
            if (!(a > 0) || ex * ex + ey * ey > 1)
                continue;
            float* p = image + (size_t(y) * w + x) * 4;
            p[0] = (1 - a) * p[0] + a * (0.05f * p[0] + 0.6f * p[1] + 0.3f * p[2]);
            p[3] = 1.0f;
        }
    }
}

/// The grow amount truncated toward zero, held within the window's reach
/// (NaN counts as 0).
int growSteps(DGFloat grow, int w, int h)
{
    if (!(grow == grow))
        return 0;
    double limit = double(w) + double(h);
    return int(std::trunc(std::clamp<double>(grow, -limit, limit)));
}

} // namespace

bool kmFixRedEye2In(
    CMemEnv& env, float* image, intptr_t width, intptr_t height, DGFloat grow) noexcept
{
    if (!image || width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX)
        return true;
    const int w = int(width), h = int(height);
    if (-grow > w / 2 || -grow > h / 2)
        return true;
    Labels labels(&env, uint32_t(w), uint32_t(h), 4, 1, false, 4);
    if (!labels.Valid())
        return false;
    try {
        Data data { w, h, labels.RowT(0), image, 1.0 };
        data.gain = brightnessGain(data);
        classify(data);
        std::vector<Cnk> chunks = segment(data);
        if (chunks.empty()) {
            // Nothing red: the repair still centres on the window's middle.
            Cnk& centre = chunks.emplace_back();
            centre.id = 0;
            centre.score = 0;
            centre.points.push_back({ w / 2, h / 2 });
            data.labels[size_t(h / 2) * w + w / 2] = 0;
        }
        int32_t chosen = chooseChunk(chunks, data);
        chunks = {};
        int steps = growSteps(grow, w, h);
        if (steps == 0) {
            repair(image, data.labels, w, h, chosen);
            return true;
        }
        Labels reshaped(&env, uint32_t(w), uint32_t(h), 4, 1, false, 4);
        if (!reshaped.Valid())
            return false;
        reshape(data.labels, reshaped.RowT(0), w, h, chosen, std::abs(steps), steps > 0);
        repair(image, reshaped.RowT(0), w, h, chosen);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void fixRedeyeNearPoint2In(CMemEnv& env, const redeyeImageRef* image, DGFloat grow) noexcept
{
    if (!isUsableWindow(image))
        return;
    Window16 window(*image);
    uint32_t w = uint32_t(image->width), h = uint32_t(image->height);
    FloatPixels copy(&env, w, h, FloatPixels::kPixelBytes, 1, false, FloatPixels::kPixelBytes);
    if (!copy.Valid())
        return;
    float* pixels = copy.RowT(0);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint16_t* p = window.at(x, y);
            float* f = pixels + (size_t(y) * w + x) * 4;
            f[0] = float(p[0]) * kUnit;
            f[1] = float(p[1]) * kUnit;
            f[2] = float(p[2]) * kUnit;
            f[3] = 0.0f;
        }
    }
    if (!kmFixRedEye2In(env, pixels, w, h, grow))
        return;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t* p = window.at(x, y);
            const float* f = pixels + (size_t(y) * w + x) * 4;
            if (f[3] == 1.0f) {
                for (int c = 0; c < 3; ++c)
                    p[c] = uint16_t(std::floor(double(f[c]) * 65535.0));
            } else {
                p[0] = p[1] = p[2] = p[3] = 0;
            }
        }
    }
}

} // namespace redeye::detail

extern "C" {

void KMFixRedEye2(float* image, intptr_t width, intptr_t height, DGFloat grow)
{
    CMemEnv env;
    redeye::detail::kmFixRedEye2In(env, image, width, height, grow);
}

void fixRedeyeNearPoint2(const redeyeImageRef* image, DGFloat grow)
{
    CMemEnv env;
    redeye::detail::fixRedeyeNearPoint2In(env, image, grow);
}

} // extern "C"
