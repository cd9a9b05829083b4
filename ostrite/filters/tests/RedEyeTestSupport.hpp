#pragma once
// Windows for the red-eye tests: 16-bit RGBA pixels in a buffer of exactly
// the window's size (so that AddressSanitizer sees any read beyond it),
// painted with discs, bars and single pixels; and a memory environment that
// cannot allocate.

#include "ostrite/filters/redeye/redeyeImageRef.hpp"
#include "ostrite/repair/CMemEnv.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace redeyetest {

using Rgb16 = std::array<uint16_t, 3>;

/// width × height pixels of four 16-bit components (red, green, blue, alpha).
class Window {
public:
    Window(int width, int height, Rgb16 fill, uint16_t alpha = 65535)
        : width_(width)
        , height_(height)
        , pixels_(size_t(width) * height * 4)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                set(x, y, fill);
                at(x, y)[3] = alpha;
            }
    }

    uint16_t* at(int x, int y) { return &pixels_[(size_t(y) * width_ + x) * 4]; }
    const uint16_t* at(int x, int y) const { return &pixels_[(size_t(y) * width_ + x) * 4]; }
    Rgb16 rgb(int x, int y) const { return { at(x, y)[0], at(x, y)[1], at(x, y)[2] }; }
    void set(int x, int y, Rgb16 c)
    {
        at(x, y)[0] = c[0];
        at(x, y)[1] = c[1];
        at(x, y)[2] = c[2];
    }
    /// Pixels whose centre lies within `radius` of (cx, cy).
    static bool inDisc(int x, int y, double cx, double cy, double radius)
    {
        double dx = x - cx, dy = y - cy;
        return dx * dx + dy * dy <= radius * radius;
    }
    void disc(double cx, double cy, double radius, Rgb16 c)
    {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                if (inDisc(x, y, cx, cy, radius))
                    set(x, y, c);
    }
    /// Columns x0..x1 and rows y0..y1, inclusive.
    void box(int x0, int y0, int x1, int y1, Rgb16 c)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                set(x, y, c);
    }
    /// The record over the whole window, reference pixel top left.
    redeyeImageRef record()
    {
        return { pixels_.data(), intptr_t(width_) * 4, 4, 0, 0, width_, height_ };
    }
    /// The record with the reference pixel at the centre (width/2, height/2).
    redeyeImageRef centredRecord()
    {
        redeyeImageRef r = record();
        r.base = at(width_ / 2, height_ / 2);
        return r;
    }

    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<uint16_t>& components() const { return pixels_; }

private:
    int width_;
    int height_;
    std::vector<uint16_t> pixels_;
};

/// A memory environment whose every allocation fails.
class NoMemoryEnv final : public CMemEnv {
public:
    MemRef Allocate(size_t, bool) noexcept override { return 0; }
};

} // namespace redeyetest
