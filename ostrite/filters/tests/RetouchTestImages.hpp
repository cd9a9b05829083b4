#pragma once
// Images for the retouching tests: RGBA float bitmaps made from a function of
// the pixel, grey masks, and renders of any image back into floats, all in
// working values (no colour space), so pixels compare exactly.

#include "ci/Context.hpp"
#include "ci/Image.hpp"
#include "fnd/AffineTransform.hpp"
#include "fnd/Data.hpp"

#include <array>
#include <functional>
#include <vector>

namespace retouchtest {

using Pixel = std::array<float, 4>;

/// A w × h RGBA float image at (x, y) whose pixel (px, py) (y up) is f(px, py).
inline fnd::Ref<ci::Image> floatImage(
    int x, int y, int w, int h, const std::function<Pixel(int, int)>& f)
{
    std::vector<uint8_t> bytes(size_t(w) * size_t(h) * 16);
    auto* p = reinterpret_cast<float*>(bytes.data());
    for (int row = 0; row < h; ++row) {
        const int py = y + h - 1 - row; // memory row 0 is the top row
        for (int col = 0; col < w; ++col) {
            Pixel v = f(x + col, py);
            for (int c = 0; c < 4; ++c)
                p[(size_t(row) * size_t(w) + size_t(col)) * 4 + size_t(c)] = v[size_t(c)];
        }
    }
    auto image = ci::Image::imageWithBitmapData(fnd::Data::create(std::move(bytes)), size_t(w) * 16,
        { double(w), double(h) }, ci::kCIFormatRGBAf, nullptr);
    return image->imageByApplyingTransform(fnd::affineMakeTranslation(x, y));
}

/// The rendered pixels of `rect` (x, y, w, h; y up), row 0 the top row.
struct Render {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<float> values;
    Pixel at(int px, int py) const
    {
        const size_t i = (size_t(y + h - 1 - py) * size_t(w) + size_t(px - x)) * 4;
        return { values[i], values[i + 1], values[i + 2], values[i + 3] };
    }
};

inline Render render(const ci::Image& image, int x, int y, int w, int h)
{
    Render r { x, y, w, h, std::vector<float>(size_t(w) * size_t(h) * 4, -1.0f) };
    auto context = ci::Context::create();
    context->render(image, r.values.data(), size_t(w) * 16,
        { { double(x), double(y) }, { double(w), double(h) } }, ci::kCIFormatRGBAf, nullptr);
    return r;
}

/// An opaque grey mask over (x, y, w, h): level f(px, py) in 0...1.
inline fnd::Ref<ci::Image> greyMask(
    int x, int y, int w, int h, const std::function<float(int, int)>& f)
{
    return floatImage(x, y, w, h, [&](int px, int py) {
        float v = f(px, py);
        return Pixel { v, v, v, 1 };
    });
}

} // namespace retouchtest
