#pragma once
// Fixtures of the engine filter tests: float images from pixel lists,
// renders to float pixels, one-pixel evaluation of a filter, and a look at
// the kernel application a filter's output is (kernel name, arguments,
// options), for checking the parameters a filter computes before its kernel.

#include "ci/Context.hpp"
#include "ci/Filter.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "fnd/Data.hpp"
#include "platform/coreimage/src/evaluator/Node.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace dgtest {

using Pixel = std::array<float, 4>;

/// A w × h RGBAf image without colour space over (0, 0, w, h); `pixels`
/// in rows of increasing y, premultiplied working values.
inline fnd::Ref<ci::Image> imageOf(int w, int h, const std::vector<Pixel>& pixels)
{
    std::vector<uint8_t> bytes(size_t(w * h) * 16);
    auto* p = reinterpret_cast<float*>(bytes.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Pixel& v = pixels[size_t(y * w + x)];
            std::copy(v.begin(), v.end(), p + (size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4);
        }
    return ci::Image::imageWithBitmapData(fnd::Data::create(std::move(bytes)), size_t(w) * 16,
        { double(w), double(h) }, ci::kCIFormatRGBAf, nullptr);
}

/// A row image of the given pixels.
inline fnd::Ref<ci::Image> rowOf(const std::vector<Pixel>& pixels)
{
    return imageOf(int(pixels.size()), 1, pixels);
}

/// Renders (x0, y0, w, h) as working floats, rows of increasing y.
inline std::vector<Pixel> render(const ci::Image& image, int x0, int y0, int w, int h)
{
    auto context = ci::Context::create();
    std::vector<float> mem(size_t(w * h * 4), -7.0f);
    bool ok = context->render(image, mem.data(), size_t(w) * 16,
        fnd::makeRect(double(x0), double(y0), double(w), double(h)), ci::kCIFormatRGBAf, nullptr);
    EXPECT_TRUE(ok);
    std::vector<Pixel> out(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                out[size_t(y * w + x)][size_t(c)] = mem[(size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4 + size_t(c)];
    return out;
}

/// Renders the first row of an image of `count` pixels.
inline std::vector<Pixel> renderRow(const ci::Image& image, int count) { return render(image, 0, 0, count, 1); }

/// The kernel application an image is (null when it is something else).
inline const ci::detail::Node* application(const fnd::Ref<ci::Image>& image)
{
    if (!image || image->node().kind != ci::detail::NodeKind::Kernel)
        return nullptr;
    return &image->node();
}

inline std::string kernelName(const fnd::Ref<ci::Image>& image)
{
    auto* n = application(image);
    return n ? std::string(n->kernel->name().utf8()) : std::string();
}

/// Argument `index` of an application (numbers: component 0 only matters).
inline std::array<float, 4> argument(const fnd::Ref<ci::Image>& image, size_t index)
{
    auto* n = application(image);
    if (!n || index >= n->args.size())
        return { NAN, NAN, NAN, NAN };
    return n->args[index].values;
}

inline void expectPixelNear(const Pixel& actual, const Pixel& expected, float tolerance, const std::string& what = "")
{
    for (size_t c = 0; c < 4; ++c)
        EXPECT_NEAR(actual[c], expected[c], tolerance) << what << " component " << c;
}

inline bool finite(const Pixel& p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && std::isfinite(p[3]);
}

/// A made filter by name (fails the test when none).
inline fnd::Ref<ci::Filter> make(std::string_view name)
{
    auto f = ci::filterWithName(name);
    EXPECT_TRUE(f) << name;
    return f;
}

} // namespace dgtest
