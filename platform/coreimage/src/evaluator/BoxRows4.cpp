// Highway loop of the four-row box pass (BoxRows4.hpp), compiled once per
// target and dispatched at run time; no fused multiply-add, as in RowPasses.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/coreimage/src/evaluator/BoxRows4.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "platform/coreimage/src/evaluator/BoxRows4.hpp"

#include <algorithm>

HWY_BEFORE_NAMESPACE();
namespace ci::detail::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void BoxRowsInterleaved(const float* p, int64_t start, int64_t x0, int64_t x1, int64_t r, int64_t restart, float inner,
    float edge, float* out)
{
    using D = hn::CappedTag<float, kFourRowsPixel>;
    const D d;
    const size_t lanes = hn::Lanes(d);
    const auto vInner = hn::Set(d, inner), vEdge = hn::Set(d, edge);
    constexpr int64_t kTogether = 4; // segments side by side, so that their sums' additions overlap
    constexpr int64_t px = int64_t(kFourRowsPixel);
    const int64_t a = start - r - 1;
    const int64_t segments = (x1 - start + restart - 1) / restart;
    for (int64_t j0 = 0; j0 < segments; j0 += kTogether) {
        const int64_t together = std::min(kTogether, segments - j0);
        int64_t begin[kTogether], length[kTogether];
        for (int64_t k = 0; k < together; ++k) {
            begin[k] = start + (j0 + k) * restart;
            length[k] = std::min(restart, x1 - begin[k]);
        }
        // Each slice of a pixel's floats a vector wide (all of them on wide targets).
        for (size_t lane = 0; lane < kFourRowsPixel; lane += lanes) {
            hn::Vec<D> sum[kTogether];
            for (int64_t i = 0; i < length[0]; ++i)
                for (int64_t k = 0; k < together; ++k) {
                    if (i >= length[k])
                        continue;
                    const int64_t x = begin[k] + i;
                    const float* c = p + (x - a) * px + int64_t(lane);
                    const auto lo = hn::LoadU(d, c - (r + 1) * px); // the pixel leaving the sum is the low edge tap
                    if (i == 0) {
                        sum[k] = hn::Zero(d);
                        for (int64_t t = -r; t <= r; ++t)
                            sum[k] = hn::Add(sum[k], hn::LoadU(d, c + t * px));
                    } else {
                        sum[k] = hn::Sub(hn::Add(sum[k], hn::LoadU(d, c + r * px)), lo);
                    }
                    if (x >= x0) {
                        const auto side = hn::Add(lo, hn::LoadU(d, c + (r + 1) * px));
                        hn::StoreU(hn::Add(hn::Mul(sum[k], vInner), hn::Mul(side, vEdge)), d,
                            out + (x - x0) * px + int64_t(lane));
                    }
                }
        }
    }
}

} // namespace ci::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ci::detail {

HWY_EXPORT(BoxRowsInterleaved);

void boxRowsInterleaved(const float* p, int64_t start, int64_t x0, int64_t x1, int64_t r, int64_t restart, float inner,
    float edge, float* out) noexcept
{
    HWY_DYNAMIC_DISPATCH(BoxRowsInterleaved)(p, start, x0, x1, r, restart, inner, edge, out);
}

} // namespace ci::detail
#endif
