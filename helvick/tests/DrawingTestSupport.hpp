#pragma once
// The drawing tests' canvas (a bitmap rep made the current graphics context)
// and small images of solid or marked pixels.
// Threads: the test's thread.

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Color.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/Image.hpp"

#include <cstdint>
#include <functional>

namespace helvicktest {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

inline constexpr Rgba kRed { 255, 0, 0, 255 };
inline constexpr Rgba kGreen { 0, 255, 0, 255 };
inline constexpr Rgba kBlue { 0, 0, 255, 255 };
inline constexpr Rgba kClear {};

inline fnd::Ref<appkit::BitmapImageRep> makeRep(long w, long h)
{
    return appkit::BitmapImageRep::initWithBitmapDataPlanes(
        nullptr, w, h, 8, 4, true, false, appkit::NSCalibratedRGBColorSpace, 0, 32);
}

/// A rep made the current context for the canvas's life; pixels addressed y up.
struct Canvas {
    Canvas(long w, long h)
        : width(w)
        , height(h)
        , rep(makeRep(w, h))
        , context(appkit::GraphicsContext::graphicsContextWithBitmapImageRep(*rep))
    {
        appkit::GraphicsContext::setCurrentContext(context.get());
    }
    ~Canvas() { appkit::GraphicsContext::setCurrentContext(nullptr); }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    /// The pixel at column x, row y counted from the bottom.
    Rgba at(long x, long y) const
    {
        const uint8_t* p = rep->bitmapData() + (height - 1 - y) * rep->bytesPerRow() + x * 4;
        return { p[0], p[1], p[2], p[3] };
    }
    size_t count(Rgba colour) const
    {
        size_t n = 0;
        for (long y = 0; y < height; ++y)
            for (long x = 0; x < width; ++x)
                n += at(x, y) == colour;
        return n;
    }
    cg::Context& port() const { return context->graphicsPort(); }

    long width, height;
    fnd::Ref<appkit::BitmapImageRep> rep;
    fnd::Ref<appkit::GraphicsContext> context;
};

/// An image of w × h points whose pixel (x, y from the bottom) is colourAt(x, y).
inline fnd::Ref<appkit::Image> makeImage(long w, long h, const std::function<Rgba(long, long)>& colourAt)
{
    auto rep = makeRep(w, h);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            const Rgba c = colourAt(x, y);
            uint8_t* p = rep->bitmapData() + (h - 1 - y) * rep->bytesPerRow() + x * 4;
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
    auto image = appkit::Image::initWithSize(fnd::makeSize(double(w), double(h)));
    image->addRepresentation(rep);
    return image;
}

inline fnd::Ref<appkit::Image> solidImage(long w, long h, Rgba colour)
{
    return makeImage(w, h, [colour](long, long) { return colour; });
}

} // namespace helvicktest
