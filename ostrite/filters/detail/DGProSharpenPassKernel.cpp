// Edge sharpening in one pass per tile (maths in MATHS.md beside this file):
// the luma of the tile and its apron once, the three binomial blur passes of
// radius 1, 2 and 4 on luma alone (the combination reads nothing else of
// them), the edge image, the combination, YIQ back and the overlay, each the
// same operations as the separate kernels, so the result is the same to the
// bit. Each stage is held over the part of its domain the next one reads,
// and reads of the stage before clamp to that stage's domain, as the clamped
// samplers between the separate kernels do.

#include "ci/KernelColor.hpp"
#include "ci/KernelLanguage.hpp"
#include "ci/KernelLibrary.hpp"
#include "ostrite/filters/detail/DGProSharpenPass.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using ci::px4;
constexpr const char* kProSharpenPassLibrary = "DGProSharpenFilter";

// Integer boxes [x0, x1) × [y0, y1).
struct PSBox {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    PSBox grown(int64_t dx, int64_t dy) const { return { x0 - dx, y0 - dy, x1 + dx, y1 + dy }; }
    PSBox meet(const PSBox& o) const
    {
        return { std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1) };
    }
    int64_t width() const { return std::max<int64_t>(0, x1 - x0); }
    int64_t height() const { return std::max<int64_t>(0, y1 - y0); }
};

// One channel of a stage over `box` (inside the stage's domain `domain`).
struct PSPlane {
    PSBox box, domain;
    std::vector<float> v;
    void reset(const PSBox& b, const PSBox& d)
    {
        box = b;
        domain = d;
        v.assign(size_t(b.width() * b.height()), 0.0f);
    }
    float* row(int64_t y) { return v.data() + (y - box.y0) * box.width(); }
    const float* row(int64_t y) const { return v.data() + (y - box.y0) * box.width(); }
    // The clamped read of the next stage.
    float at(int64_t x, int64_t y) const
    {
        x = std::clamp(x, domain.x0, domain.x1 - 1);
        y = std::clamp(y, domain.y0, domain.y1 - 1);
        return row(y)[x - box.x0];
    }
};

// 0.5·p + 0.25·(p(−n) + p(+n)) along one axis, as proSharpenBlurTile on channel 0.
void psBlur(const PSPlane& in, PSPlane& out, int64_t n, bool horizontal)
{
    for (int64_t y = out.box.y0; y < out.box.y1; ++y) {
        float* o = out.row(y);
        const int64_t w = out.box.width();
        if (horizontal) {
            // Columns whose taps need no clamping read the row directly.
            const int64_t lo = std::clamp(in.domain.x0 + n, out.box.x0, out.box.x1);
            const int64_t hi = std::clamp(in.domain.x1 - n, lo, out.box.x1);
            const float* r = in.row(std::clamp(y, in.domain.y0, in.domain.y1 - 1)) - in.box.x0;
            for (int64_t x = out.box.x0; x < lo; ++x)
                o[x - out.box.x0] = 0.5f * in.at(x, y) + 0.25f * (in.at(x - n, y) + in.at(x + n, y));
            for (int64_t x = lo; x < hi; ++x)
                o[x - out.box.x0] = 0.5f * r[x] + 0.25f * (r[x - n] + r[x + n]);
            for (int64_t x = hi; x < out.box.x1; ++x)
                o[x - out.box.x0] = 0.5f * in.at(x, y) + 0.25f * (in.at(x - n, y) + in.at(x + n, y));
        } else {
            auto rowOf = [&](int64_t yy) { return in.row(std::clamp(yy, in.domain.y0, in.domain.y1 - 1)) - in.box.x0; };
            const float *c = rowOf(y), *d = rowOf(y - n), *u = rowOf(y + n);
            const int64_t cx0 = std::max(out.box.x0, in.domain.x0), cx1 = std::min(out.box.x1, in.domain.x1);
            for (int64_t x = out.box.x0; x < out.box.x1; ++x) {
                if (x >= cx0 && x < cx1)
                    o[x - out.box.x0] = 0.5f * c[x] + 0.25f * (d[x] + u[x]);
                else
                    o[x - out.box.x0] = 0.5f * in.at(x, y) + 0.25f * (in.at(x, y - n) + in.at(x, y + n));
            }
            (void)w;
        }
    }
}

void proSharpenPass(const ci::TileOutput& out, const ci::TileSamplers& s, const ci::KernelArguments& a)
{
    const float k = a.number(1);
    const float w1 = a.number(2), w2 = a.number(3), w3 = a.number(4);
    const cg::Rect e = s.extent(0);
    const PSBox E { int64_t(e.origin.x), int64_t(e.origin.y), int64_t(e.origin.x + e.size.width),
        int64_t(e.origin.y + e.size.height) };
    const PSBox T = PSBox { out.x0, out.y0, out.x1, out.y1 }.meet(E);
    if (T.width() == 0 || T.height() == 0)
        return;

    // Domains: the luma image is E; each blur kernel's domain is its input's grown along its axis.
    const int64_t radii[3] = { 1, 2, 4 };
    PSBox domains[7];
    domains[0] = E;
    for (int p = 0; p < 3; ++p) {
        domains[2 * p + 1] = domains[2 * p].grown(radii[p], 0);
        domains[2 * p + 2] = domains[2 * p + 1].grown(0, radii[p]);
    }
    // What each stage must hold, from the tile backwards.
    PSBox need[7];
    need[6] = T;
    for (int p = 2; p >= 0; --p) {
        need[2 * p + 1] = need[2 * p + 2].grown(0, radii[p]).meet(domains[2 * p + 1]);
        need[2 * p] = need[2 * p + 1].grown(radii[p], 0).meet(domains[2 * p]);
    }
    const PSBox prepNeed = PSBox { T.x0, T.y0, T.x1 + 1, T.y1 + 1 }.meet(E);
    const PSBox srcNeed { std::min(need[0].x0, prepNeed.x0), std::min(need[0].y0, prepNeed.y0),
        std::max(need[0].x1, prepNeed.x1), std::max(need[0].y1, prepNeed.y1) };

    thread_local PSPlane stages[7];
    thread_local PSPlane prep;
    thread_local std::vector<float> scratch;
    stages[0].reset(need[0], domains[0]);
    prep.reset(prepNeed, E);
    scratch.resize(size_t(srcNeed.width()) * 4);
    for (int64_t y = srcNeed.y0; y < srcNeed.y1; ++y) {
        const float* r = s.row(0, srcNeed.x0, y, size_t(srcNeed.width()), scratch.data());
        const auto pixel = [&](int64_t x) {
            const float* p = r + (x - srcNeed.x0) * 4;
            return px4 { p[0], p[1], p[2], p[3] };
        };
        if (y >= need[0].y0 && y < need[0].y1) {
            float* o = stages[0].row(y) - need[0].x0;
            for (int64_t x = need[0].x0; x < need[0].x1; ++x)
                o[x] = DGProSharpenLuma(pixel(x));
        }
        if (y >= prepNeed.y0 && y < prepNeed.y1) {
            float* o = prep.row(y) - prepNeed.x0;
            for (int64_t x = prepNeed.x0; x < prepNeed.x1; ++x)
                o[x] = DGProSharpenLuma(ci::kl::unpremultiply(pixel(x)));
        }
    }
    for (int i = 1; i < 7; ++i) {
        stages[i].reset(need[i], domains[i]);
        psBlur(stages[i - 1], stages[i], radii[(i - 1) / 2], i % 2 == 1);
    }
    // The blurs after each pass (B1, B2, B3) are stages 2, 4 and 6.
    const PSPlane &b1 = stages[2], &b2 = stages[4], &b3 = stages[6];
    const auto& fromYIQ = DGProSharpenFromYIQ();
    // The tile lies in every stage's domain: no clamping but the edge
    // finder's at the right and top of the image.
    thread_local std::vector<float> sharpened;
    sharpened.resize(size_t(T.width()));
    for (int64_t y = T.y0; y < T.y1; ++y) {
        const float* r = s.row(0, T.x0, y, size_t(T.width()), scratch.data()) - T.x0 * 4;
        const float* pc = prep.row(y) - prep.box.x0;
        const float* pu = prep.row(std::min(y + 1, E.y1 - 1)) - prep.box.x0;
        const float* r1 = b1.row(y) - b1.box.x0;
        const float* r2 = b2.row(y) - b2.box.x0;
        const float* r3 = b3.row(y) - b3.box.x0;
        float* sh = sharpened.data() - T.x0;
        for (int64_t x = T.x0; x < T.x1; ++x) {
            const float l = DGProSharpenLuma(px4 { r[x * 4], r[x * 4 + 1], r[x * 4 + 2], r[x * 4 + 3] });
            sh[x] = l + w1 * (l - r1[x]) + w2 * (l - r2[x]) + w3 * (l - r3[x]);
        }
        const int64_t lastX = E.x1 - 1;
        for (int64_t x = T.x0; x < T.x1; ++x) {
            const px4 src { r[x * 4], r[x * 4 + 1], r[x * 4 + 2], r[x * 4 + 3] };
            const float c = pc[x];
            const float g = std::fabs(pc[std::min(x + 1, lastX)] - c) + std::fabs(pu[x] - c);
            const float edge = ci::kl::clamp(g * k, 0.0f, 1.0f);
            px4 yiq = DGProSharpenToYIQ(src);
            yiq[0] = sh[x];
            px4 rgb = yiq;
            for (int i = 0; i < 3; ++i)
                rgb[i] = fromYIQ[i][0] * yiq[0] + fromYIQ[i][1] * yiq[1] + fromYIQ[i][2] * yiq[2];
            const float mix = ci::kl::clamp(edge, 0.0f, 1.0f);
            out.at(x, y) = src + (rgb - src) * mix;
        }
    }
    // A worker keeps its buffers for the next tile, unless a huge tile made them huge.
    size_t kept = prep.v.capacity() + scratch.capacity() + sharpened.capacity();
    for (const auto& stage : stages)
        kept += stage.v.capacity();
    if (kept > (size_t(4) << 20)) {
        for (auto& stage : stages)
            std::vector<float>().swap(stage.v);
        std::vector<float>().swap(prep.v);
        std::vector<float>().swap(scratch);
        std::vector<float>().swap(sharpened);
    }
}

CI_TILE_KERNEL(kProSharpenPassLibrary, "proSharpenPassKernel", (Sampler, Float, Float, Float, Float), &proSharpenPass)

} // namespace
