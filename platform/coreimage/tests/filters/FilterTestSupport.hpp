#pragma once
// Fixtures of the filter tests: float images from a pixel function, renders
// to float pixels, and pixel comparisons.

#include "ci/Filter.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/KernelLibrary.hpp"
#include "ci/KernelSampler.hpp"
#include "ci/Vector.hpp"
#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "platform/coreimage/tests/TestSupport.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace flttest {

/// Premultiplied working values of pixel (x, y), y up.
using PixelFn = std::function<std::array<float, 4>(int x, int y)>;

/// A w × h RGBAf image without colour space (values are working values) over (0, 0, w, h).
inline fnd::Ref<ci::Image> floatImage(int w, int h, const PixelFn& f)
{
    std::vector<uint8_t> bytes(size_t(w * h) * 16);
    auto* p = reinterpret_cast<float*>(bytes.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto v = f(x, y);
            std::copy(v.begin(), v.end(), p + (size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4);
        }
    return ci::Image::imageWithBitmapData(fnd::Data::create(std::move(bytes)), size_t(w) * 16,
        { double(w), double(h) }, ci::kCIFormatRGBAf, nullptr);
}

/// Unpremultiplied colours in 0-1 (a deterministic spread), alpha `a`, premultiplied.
inline fnd::Ref<ci::Image> rampImage(int w, int h, float a = 1.0f)
{
    return floatImage(w, h, [w, h, a](int x, int y) {
        float r = float(x) / float(w - 1), g = float(y) / float(h - 1),
              b = float((x * 7 + y * 3) % 11) / 10.0f;
        return std::array<float, 4> { r * a, g * a, b * a, a };
    });
}

/// Renders (x0, y0, w, h) as floats, rows of increasing y.
inline std::vector<float> render(const ci::Image& image, int x0, int y0, int w, int h)
{
    auto context = ci::Context::create();
    bool ok = false;
    auto out = citest::renderFloats(*context, image, x0, y0, w, h, &ok);
    EXPECT_TRUE(ok);
    return out;
}

inline float maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float m = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        m = std::max(m, std::fabs(a[i] - b[i]));
    return a.size() == b.size() ? m : 1e9f;
}

inline fnd::Value dict(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    return fnd::Value(fnd::Dictionary::create(entries));
}

} // namespace flttest
