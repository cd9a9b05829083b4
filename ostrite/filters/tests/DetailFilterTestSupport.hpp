#pragma once
// Fixtures of the detail, blur, retouch, lens and mask filter tests: float
// images from a pixel function, whole and 16 × 16-tiled renders, and a walk
// over the image graph a filter built, to read the arguments, definitions
// and regions of interest of its kernel applications.

#include "ci/Context.hpp"
#include "ci/Filter.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "ci/Vector.hpp"
#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "platform/coreimage/src/evaluator/Node.hpp"
#include "ostrite/filters/tests/EngineFilterTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace dttest {

using Pixel = std::array<float, 4>;
using PixelFn = std::function<Pixel(int x, int y)>;

/// A w × h RGBAf image without colour space over (x0, y0, w, h); premultiplied working values.
inline fnd::Ref<ci::Image> imageOf(int w, int h, const PixelFn& f, int x0 = 0, int y0 = 0)
{
    std::vector<uint8_t> bytes(size_t(w * h) * 16);
    auto* p = reinterpret_cast<float*>(bytes.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Pixel v = f(x + x0, y + y0);
            std::copy(v.begin(), v.end(), p + (size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4);
        }
    auto image = ci::Image::imageWithBitmapData(fnd::Data::create(std::move(bytes)), size_t(w) * 16,
        { double(w), double(h) }, ci::kCIFormatRGBAf, nullptr);
    if (x0 == 0 && y0 == 0)
        return image;
    return image->imageByApplyingTransform(fnd::affineMakeTranslation(x0, y0));
}

inline fnd::Ref<ci::Image> flatImage(int w, int h, Pixel p)
{
    return imageOf(w, h, [p](int, int) { return p; });
}

/// A deterministic textured opaque image (colours in 0-1).
inline fnd::Ref<ci::Image> noiseImage(int w, int h, unsigned seed = 1)
{
    return imageOf(w, h, [seed](int x, int y) {
        auto hash = [&](unsigned c) {
            unsigned v = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ (seed + c) * 83492791u;
            v ^= v >> 13;
            v *= 0x5bd1e995u;
            v ^= v >> 15;
            return float(v % 1000u) / 999.0f;
        };
        return Pixel { hash(0), hash(1), hash(2), 1.0f };
    });
}

/// Renders (x0, y0, w, h) as working floats, rows of increasing y.
using dgtest::render;

/// The same rectangle rendered as separate 16 × 16 renders, put together.
inline std::vector<Pixel> renderTiled(const ci::Image& image, int x0, int y0, int w, int h)
{
    std::vector<Pixel> out(size_t(w * h));
    for (int ty = 0; ty < h; ty += 16)
        for (int tx = 0; tx < w; tx += 16) {
            int tw = std::min(16, w - tx), th = std::min(16, h - ty);
            auto tile = render(image, x0 + tx, y0 + ty, tw, th);
            for (int y = 0; y < th; ++y)
                for (int x = 0; x < tw; ++x)
                    out[size_t((ty + y) * w + tx + x)] = tile[size_t(y * tw + x)];
        }
    return out;
}

inline float maxDifference(const std::vector<Pixel>& a, const std::vector<Pixel>& b)
{
    if (a.size() != b.size())
        return 1e9f;
    float m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t c = 0; c < 4; ++c)
            m = std::max(m, std::fabs(a[i][c] - b[i][c]));
    return m;
}

/// Whole and tiled renders agree exactly.
inline void expectTiledEqualsWhole(const ci::Image& image, int x0, int y0, int w, int h)
{
    auto whole = render(image, x0, y0, w, h);
    auto tiled = renderTiled(image, x0, y0, w, h);
    EXPECT_EQ(maxDifference(whole, tiled), 0.0f);
}

/// Checks that every colour component of `out` lies within the range of the
/// same component of `src` over the (2·reach + 1)² neighbourhood (clipped to
/// the image), to `tolerance`; returns how much of the source's horizontal
/// variation is left (Σ|Δout| / Σ|Δsrc|), so that callers can require smoothing.
inline double expectWithinNeighbourhoodRange(const std::vector<Pixel>& src, const std::vector<Pixel>& out, int w,
    int h, int reach, float tolerance)
{
    double before = 0, after = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (size_t c = 0; c < 3; ++c) {
                float lo = 1e9f, hi = -1e9f;
                for (int qy = std::max(0, y - reach); qy <= std::min(h - 1, y + reach); ++qy)
                    for (int qx = std::max(0, x - reach); qx <= std::min(w - 1, x + reach); ++qx) {
                        lo = std::min(lo, src[size_t(qy * w + qx)][c]);
                        hi = std::max(hi, src[size_t(qy * w + qx)][c]);
                    }
                const float v = out[size_t(y * w + x)][c];
                EXPECT_GE(v, lo - tolerance) << x << "," << y;
                EXPECT_LE(v, hi + tolerance) << x << "," << y;
                if (x > 0) {
                    before += std::fabs(src[size_t(y * w + x)][c] - src[size_t(y * w + x - 1)][c]);
                    after += std::fabs(v - out[size_t(y * w + x - 1)][c]);
                }
            }
    return before > 0 ? after / before : 0;
}

/// The kernel applications reachable from `image` whose kernel is named `name`,
/// outputs first (each node once).
inline std::vector<const ci::detail::Node*> applications(const fnd::Ref<ci::Image>& image, const std::string& name)
{
    std::vector<const ci::detail::Node*> found;
    std::set<const ci::detail::Node*> seen;
    std::function<void(const ci::Image&)> walk = [&](const ci::Image& i) {
        const auto* n = &i.node();
        if (!seen.insert(n).second)
            return;
        if (n->kind == ci::detail::NodeKind::Kernel && n->kernel && n->kernel->name().utf8() == name)
            found.push_back(n);
        for (const auto& in : n->inputs)
            if (in)
                walk(*in);
    };
    if (image)
        walk(*image);
    return found;
}

/// The one application named `name` (null, with a failure, when there is not exactly one).
inline const ci::detail::Node* application(const fnd::Ref<ci::Image>& image, const std::string& name)
{
    auto all = applications(image, name);
    EXPECT_EQ(all.size(), 1u) << name;
    return all.size() == 1 ? all[0] : nullptr;
}

/// The kernel name of the application an image is (empty for other nodes).
inline std::string kernelName(const fnd::Ref<ci::Image>& image)
{
    if (!image || image->node().kind != ci::detail::NodeKind::Kernel || !image->node().kernel)
        return {};
    return std::string(image->node().kernel->name().utf8());
}

/// Argument `index` of an application.
inline std::array<float, 4> argument(const ci::detail::Node& n, size_t index) { return n.args.at(index).values; }

inline fnd::Value vec(std::initializer_list<double> v)
{
    std::vector<double> d(v);
    return fnd::Value(ci::Vector::create(d.data(), d.size()));
}

inline fnd::Value numbers(std::initializer_list<double> v)
{
    std::vector<fnd::Value> values;
    for (double d : v)
        values.emplace_back(d);
    return fnd::Value(fnd::Array::create(std::move(values)));
}

inline bool sameRect(const cg::Rect& a, const cg::Rect& b, double eps = 1e-9)
{
    return std::fabs(a.origin.x - b.origin.x) <= eps && std::fabs(a.origin.y - b.origin.y) <= eps
        && std::fabs(a.size.width - b.size.width) <= eps && std::fabs(a.size.height - b.size.height) <= eps;
}

} // namespace dttest
