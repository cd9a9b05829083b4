// Highway loops of ShrinkCodes.hpp, compiled once per target.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/coreimage/src/evaluator/ShrinkCodes.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "platform/coreimage/src/evaluator/ShrinkCodes.hpp"

#include <algorithm>

HWY_BEFORE_NAMESPACE();
namespace ci::detail::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

/// One block as the vector loop computes it.
inline void sumBlock(const uint8_t* a, const uint8_t* b, const uint8_t limit[4], int alpha, uint16_t* sums, uint8_t* smooth)
{
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        const uint8_t v[4] = { a[k], a[4 + k], b[k], b[4 + k] };
        const uint8_t lo = std::min({ v[0], v[1], v[2], v[3] }), hi = std::max({ v[0], v[1], v[2], v[3] });
        sums[k] = uint16_t(v[0] + v[1] + v[2] + v[3]);
        ok = ok && (k == alpha ? lo == 255 : hi - lo <= limit[k]);
    }
    *smooth = ok ? 1 : 0;
}

void SumBlocks2x2(const uint8_t* a, const uint8_t* b, size_t count, const uint8_t* limit, int alpha, uint16_t* sums,
    uint8_t* smooth)
{
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    using D8 = hn::ScalableTag<uint8_t>;
    using D32 = hn::Repartition<uint32_t, D8>;
    using D8H = hn::Half<D8>;
    using D16 = hn::Repartition<uint16_t, D8>;
    using D64 = hn::Repartition<uint64_t, D8>;
    const D8 d8;
    const D32 d32;
    const D8H d8h;
    const D16 d16;
    const D64 d64;
    const size_t bytes = hn::Lanes(d8), blocks = bytes / 8; // blocks per vector of each row
    // Per byte of a pixel: the largest allowed value of the block's spread
    // (alpha: of 255 less its smallest value, so 0).
    HWY_ALIGN uint8_t limits[hn::MaxLanes(d8)], alphas[hn::MaxLanes(d8)];
    for (size_t k = 0; k < bytes; ++k) {
        const int byte = int(k % 4);
        limits[k] = byte == alpha ? 0 : limit[byte];
        alphas[k] = byte == alpha ? 0xFF : 0;
    }
    const auto limitV = hn::Load(d8, limits);
    const auto alphaMask = hn::MaskFromVec(hn::Load(d8, alphas));
    HWY_ALIGN uint32_t bad[hn::MaxLanes(d32)];
    for (; i + blocks <= count; i += blocks) {
        const auto ra = hn::LoadU(d8, a + i * 8), rb = hn::LoadU(d8, b + i * 8);
        // Smallest and largest over the two rows, then over the two pixels
        // of a block (adjacent 32-bit lanes).
        auto lo = hn::Min(ra, rb), hi = hn::Max(ra, rb);
        lo = hn::Min(lo, hn::BitCast(d8, hn::Shuffle2301(hn::BitCast(d32, lo))));
        hi = hn::Max(hi, hn::BitCast(d8, hn::Shuffle2301(hn::BitCast(d32, hi))));
        const auto spread = hn::IfThenElse(alphaMask, hn::Sub(hn::Set(d8, 0xFF), lo), hn::Sub(hi, lo));
        hn::Store(hn::BitCast(d32, hn::VecFromMask(d8, hn::Gt(spread, limitV))), d32, bad);
        // Sums: the two rows widened and added, then the two pixels of a
        // block (adjacent 64-bit lanes).
        const auto sumLo = hn::Add(hn::PromoteTo(d16, hn::LowerHalf(d8h, ra)), hn::PromoteTo(d16, hn::LowerHalf(d8h, rb)));
        const auto sumHi = hn::Add(hn::PromoteTo(d16, hn::UpperHalf(d8h, ra)), hn::PromoteTo(d16, hn::UpperHalf(d8h, rb)));
        const auto pairLo = hn::Add(sumLo, hn::BitCast(d16, hn::Shuffle01(hn::BitCast(d64, sumLo))));
        const auto pairHi = hn::Add(sumHi, hn::BitCast(d16, hn::Shuffle01(hn::BitCast(d64, sumHi))));
        // The even 64-bit lanes hold the blocks' sums, in order.
        hn::StoreU(hn::BitCast(d16, hn::ConcatEven(d64, hn::BitCast(d64, pairHi), hn::BitCast(d64, pairLo))), d16, sums + i * 4);
        for (size_t k = 0; k < blocks; ++k)
            smooth[i + k] = bad[2 * k] == 0 ? 1 : 0;
    }
#endif
    for (; i < count; ++i)
        sumBlock(a + i * 8, b + i * 8, limit, alpha, sums + i * 4, smooth + i);
}

} // namespace ci::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ci::detail {

HWY_EXPORT(SumBlocks2x2);

void sumBlocks2x2(const uint8_t* a, const uint8_t* b, size_t count, const uint8_t limit[4], int alpha, uint16_t* sums,
    uint8_t* smooth) noexcept
{
    HWY_DYNAMIC_DISPATCH(SumBlocks2x2)(a, b, count, limit, alpha, sums, smooth);
}

} // namespace ci::detail
#endif
