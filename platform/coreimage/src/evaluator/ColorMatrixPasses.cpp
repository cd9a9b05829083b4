// Highway loop of colour-matrix chains (ColorMatrixPasses.hpp), compiled
// once per target and dispatched at run time. A vector holds whole pixels,
// one per 128-bit block, and each output channel is
// (((m0 R + m1 G) + m2 B) + m3 A) + m4, as in ci::ColorMatrix.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/coreimage/src/evaluator/ColorMatrixPasses.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "platform/coreimage/src/evaluator/ColorMatrixPasses.hpp"

#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace ci::detail::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A stage laid out for the loop: column c of the matrix (the weights of
// input channel c for output R, G, B, A), the constants, and the alpha lane.
struct StageColumns {
    alignas(16) float column[5][4];
    alignas(16) float alphaLane[4];
    bool keepAlpha;
};

inline void columnsOf(const ColorMatrixStage& s, StageColumns& c)
{
    for (int k = 0; k < 5; ++k)
        for (int r = 0; r < 4; ++r)
            c.column[k][r] = s.matrix.m[r][k];
    for (int r = 0; r < 4; ++r)
        c.alphaLane[r] = r == 3 ? 1.0f : 0.0f;
    c.keepAlpha = s.keepAlpha;
}

#if HWY_TARGET == HWY_SCALAR
void ApplyColorMatrices(const float* in, float* out, size_t pixels, const ColorMatrixStage* stages, size_t count)
{
    for (size_t i = 0; i < pixels; ++i) {
        float p[4];
        std::memcpy(p, in + i * 4, sizeof p);
        for (size_t s = 0; s < count; ++s) {
            const auto& m = stages[s].matrix.m;
            float o[4];
            for (int r = 0; r < 4; ++r) {
                float v = m[r][0] * p[0];
                v = v + m[r][1] * p[1];
                v = v + m[r][2] * p[2];
                v = v + m[r][3] * p[3];
                o[r] = v + m[r][4];
            }
            if (stages[s].keepAlpha)
                o[3] = p[3];
            std::memcpy(p, o, sizeof p);
        }
        std::memcpy(out + i * 4, p, sizeof p);
    }
}
#else
using DF = hn::ScalableTag<float>;

template <class V>
HWY_INLINE V applyStage(DF d, V p, const StageColumns& c)
{
    V v = hn::Mul(hn::LoadDup128(d, c.column[0]), hn::Broadcast<0>(p));
    v = hn::Add(v, hn::Mul(hn::LoadDup128(d, c.column[1]), hn::Broadcast<1>(p)));
    v = hn::Add(v, hn::Mul(hn::LoadDup128(d, c.column[2]), hn::Broadcast<2>(p)));
    v = hn::Add(v, hn::Mul(hn::LoadDup128(d, c.column[3]), hn::Broadcast<3>(p)));
    v = hn::Add(v, hn::LoadDup128(d, c.column[4]));
    if (c.keepAlpha)
        v = hn::IfThenElse(hn::Gt(hn::LoadDup128(d, c.alphaLane), hn::Zero(d)), p, v);
    return v;
}

void ApplyColorMatrices(const float* in, float* out, size_t pixels, const ColorMatrixStage* stages, size_t count)
{
    const DF d;
    const size_t lanes = hn::Lanes(d);
    constexpr size_t kMaxStages = 16;
    StageColumns columns[kMaxStages];
    // Longer chains run as several passes over the span, each in registers.
    for (size_t first = 0; first < count; first += kMaxStages) {
        const size_t n = count - first < kMaxStages ? count - first : kMaxStages;
        for (size_t s = 0; s < n; ++s)
            columnsOf(stages[first + s], columns[s]);
        const float* from = first == 0 ? in : out;
        const size_t floats = pixels * 4;
        size_t i = 0;
        for (; i + lanes <= floats; i += lanes) {
            auto p = hn::LoadU(d, from + i);
            for (size_t s = 0; s < n; ++s)
                p = applyStage(d, p, columns[s]);
            hn::StoreU(p, d, out + i);
        }
        if (i < floats) {
            // The tail through a full vector of its own: the same lanes' operations.
            HWY_ALIGN float tail[hn::MaxLanes(DF())];
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, from + i, (floats - i) * sizeof(float));
            auto p = hn::Load(d, tail);
            for (size_t s = 0; s < n; ++s)
                p = applyStage(d, p, columns[s]);
            hn::Store(p, d, tail);
            std::memcpy(out + i, tail, (floats - i) * sizeof(float));
        }
    }
}
#endif

} // namespace ci::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ci::detail {

HWY_EXPORT(ApplyColorMatrices);

void applyColorMatrices(const float* in, float* out, size_t pixels, const ColorMatrixStage* stages, size_t count) noexcept
{
    HWY_DYNAMIC_DISPATCH(ApplyColorMatrices)(in, out, pixels, stages, count);
}

} // namespace ci::detail
#endif
