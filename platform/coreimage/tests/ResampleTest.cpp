// A bilinear resampling gives, pixel for pixel, the bits of the per-pixel
// formula over the inverse transform (source position in double, fractions in
// float, two horizontal blends then a vertical one): scales along the axes
// (reductions, enlargements, flips, fractional offsets, edges clamped or
// transparent), where the evaluator works columns and rows out once a tile,
// and a rotation, which takes the general road; on every vector target, at 1
// and 3 threads.

#include "fnd/AffineTransform.hpp"
#include "platform/coreimage/tests/TestSupport.hpp"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <string>

using namespace citest;

namespace {

using Px = float __attribute__((vector_size(16)));

struct Picture {
    size_t w, h;
    std::vector<float> rgba; ///< top row first
    bool clamped;
    // Pixel (i, j) of the image (y up): transparent outside, or the nearest edge pixel when
    // clamped.
    Px at(int64_t i, int64_t j) const
    {
        if (clamped) {
            i = std::clamp<int64_t>(i, 0, int64_t(w) - 1);
            j = std::clamp<int64_t>(j, 0, int64_t(h) - 1);
        } else if (i < 0 || j < 0 || i >= int64_t(w) || j >= int64_t(h)) {
            return Px { 0, 0, 0, 0 };
        }
        Px p;
        std::memcpy(&p, &rgba[((h - 1 - size_t(j)) * w + size_t(i)) * 4], sizeof p);
        return p;
    }
};

// The bilinear formula at output pixel (x, y), its products and sums one by one.
Px bilinear(const Picture& pic, const fnd::AffineRecord& m, int64_t x, int64_t y)
{
    const double cx = double(x) + 0.5, cy = double(y) + 0.5;
    const double u = m.m11 * cx + m.m21 * cy + m.tX - 0.5, v = m.m12 * cx + m.m22 * cy + m.tY - 0.5;
    const double fu = std::floor(u), fv = std::floor(v);
    const int64_t i0 = int64_t(fu), j0 = int64_t(fv);
    const float fx = float(u - fu), fy = float(v - fv);
    const Px a = pic.at(i0, j0) * (1 - fx), b = pic.at(i0 + 1, j0) * fx;
    const Px c = pic.at(i0, j0 + 1) * (1 - fx), d = pic.at(i0 + 1, j0 + 1) * fx;
    const Px top = a + b, bottom = c + d;
    const Px e = top * (1 - fy), f = bottom * fy;
    return e + f;
}

} // namespace

TEST(Resample, BilinearGivesThePerPixelFormulasBits)
{
    SettingsGuard guard;
    auto context = ci::Context::create();
    Picture pic { 67, 41, {}, false };
    std::mt19937 rng(9u);
    pic.rgba.resize(pic.w * pic.h * 4);
    for (float& v : pic.rgba)
        v = std::uniform_real_distribution<float>(-0.2f, 1.3f)(rng);
    auto source = ci::Image::imageWithBitmapData(
        fnd::Data::create(pic.rgba.data(), pic.rgba.size() * sizeof(float)), pic.w * 16,
        { double(pic.w), double(pic.h) }, ci::kCIFormatRGBAf, nullptr);
    struct Case {
        const char* name;
        fnd::AffineRecord t;
        bool clamp;
    };
    const Case cases[] = {
        { "half", fnd::affineMakeScale(0.5, 0.5), true },
        { "0.37 x 1.3, offset", { 0.37, 0, 0, 1.3, 0.3, -2.7 }, false },
        { "double, offset a quarter", { 2, 0, 0, 2, 0.25, 0.75 }, true },
        { "flipped across, a third down", { -1, 0, 0, 1.0 / 3, 80.5, 1 }, false },
        { "rotated", { 0.8, 0.6, -0.6, 0.8, 30, -5 }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pic.clamped = c.clamp;
        auto image
            = (c.clamp ? source->imageByClampingToExtent() : source)->imageByApplyingTransform(c.t);
        const fnd::AffineRecord m = *fnd::affineInverted(c.t);
        // The transformed picture's bounds and three pixels around them.
        const cg::Rect r = source->imageByApplyingTransform(c.t)->extent();
        const int64_t x0 = int64_t(std::floor(r.origin.x)) - 3,
                      y0 = int64_t(std::floor(r.origin.y)) - 3;
        const int64_t w = int64_t(std::ceil(r.origin.x + r.size.width)) + 3 - x0;
        const int64_t h = int64_t(std::ceil(r.origin.y + r.size.height)) + 3 - y0;
        for (int64_t target : hwy::SupportedAndGeneratedTargets())
            for (size_t threads : { size_t(1), size_t(3) }) {
                SCOPED_TRACE(hwy::TargetName(target));
                hwy::SetSupportedTargetsForTest(target);
                ci::setRenderThreadCount(threads);
                ci::setRenderTileSize(threads == 1 ? 0 : 23, threads == 1 ? 0 : 9);
                const std::vector<float> got = renderFloats(*context, *image, x0, y0, w, h);
                size_t wrong = 0;
                for (int64_t y = 0; y < h; ++y)
                    for (int64_t x = 0; x < w; ++x) {
                        const Px want = bilinear(pic, m, x0 + x, y0 + y);
                        wrong += std::memcmp(&want, &got[size_t(y * w + x) * 4], sizeof want) != 0;
                    }
                EXPECT_EQ(0u, wrong) << threads << " threads, " << w << " x " << h << " pixels";
            }
    }
    hwy::SetSupportedTargetsForTest(0);
}
