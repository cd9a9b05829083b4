// The matrix/TRC loop in Highway form (the one transforms use; it measured
// clearly faster than the vector-type form): interleaved loads of R, G, B, A, table
// gathers for the curves, the matrix without fused multiply-adds, and the same
// vector code for a row's last partial vector (through a padded copy).

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target includes this path again for each enabled target, so the part between
// HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled once per instruction set, each time in
// its own HWY_NAMESPACE.
#define HWY_TARGET_INCLUDE "platform/graphics/src/colour/MatrixPathHwy.cpp"
#include <hwy/foreach_target.h>

#include <hwy/highway.h>

#include "platform/graphics/src/colour/MatrixPath.hpp"

#include <algorithm>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace cg::detail {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using cg::detail::CurveTable;

// Uses the float's own bits as the table position: after subtracting the lowest covered value, the
// exponent and the top kMantissaBits of the mantissa pick a segment, and the remaining bits
// interpolate towards the next entry. Each power of two therefore gets the same number of
// segments. A null table means identity.
template<class D, class V>
V hwyCurve(D d, const CurveTable* table, V x)
{
    if (!table)
        return x;
    const hn::RebindToSigned<D> di;
    const auto bits = hn::BitCast(di, x);
    const auto lowest = hn::Set(di, int32_t(CurveTable::kLowestBits));
    const auto offset = hn::Sub(bits, lowest);
    const auto index = hn::ShiftRight<23 - CurveTable::kMantissaBits>(offset);
    const auto segments = hn::Set(di, int32_t(CurveTable::kSegments));
    // Negative bit patterns (negative x) are below `lowest` as signed numbers too.
    const auto below = hn::Lt(bits, lowest);
    // `below` is tested on the raw bits because for negative x the subtraction can wrap round and
    // leave a positive index.
    const auto inTable = hn::And(hn::Not(below), hn::Lt(index, segments));
    // Lanes off the table gather from index 0, which keeps the reads in bounds; their results are
    // replaced further down.
    const auto safeIndex = hn::IfThenElseZero(inTable, index);
    const auto fraction = hn::Mul(hn::ConvertTo(d, hn::And(offset, hn::Set(di, (1 << (23 - CurveTable::kMantissaBits)) - 1))),
        hn::Set(d, 1.0f / float(1u << (23 - CurveTable::kMantissaBits))));
    const auto low = hn::GatherIndex(d, table->entries(), safeIndex);
    const auto high = hn::GatherIndex(d, table->entries() + 1, safeIndex);
    V y = hn::Add(low, hn::Mul(hn::Sub(high, low), fraction));
    // Lanes with a clear sign bit but under the table follow a straight line through zero.
    // Negative zero has its sign bit set, so it takes the exact path instead.
    const auto positiveBelow = hn::And(below, hn::Lt(hn::Set(di, -1), bits));
    y = hn::IfThenElse(hn::RebindMask(d, positiveBelow), hn::Mul(x, hn::Set(d, table->lowSlope())), y);
    // Negative inputs and inputs past the last segment need the scalar curve. The round trip
    // through memory is made only if at least one lane asks for it.
    const auto outside = hn::RebindMask(d, hn::And(hn::Not(inTable), hn::Not(positiveBelow)));
    if (!hn::AllFalse(d, outside)) {
        HWY_ALIGN float lanes[hn::MaxLanes(d)];
        hn::Store(y, d, lanes);
        HWY_ALIGN float inputs[hn::MaxLanes(d)];
        hn::Store(x, d, inputs);
        HWY_ALIGN int32_t flags[hn::MaxLanes(di)];
        hn::Store(hn::VecFromMask(di, hn::RebindMask(di, outside)), di, flags);
        for (size_t i = 0; i < hn::Lanes(d); ++i)
            if (flags[i])
                lanes[i] = table->exact(inputs[i]);
        y = hn::Load(d, lanes);
    }
    return y;
}

template<class D>
void hwyBlock(D d, const cg::detail::MatrixPath& path, const float* source, float* destination)
{
    using V = hn::Vec<D>;
    V r, g, b, a;
    hn::LoadInterleaved4(d, source, r, g, b, a);
    const auto one = hn::Set(d, 1.0f);
    const auto zero = hn::Zero(d);
    const auto clear = hn::Eq(a, zero);
    const auto partial = hn::Ne(a, one);
    // Dividing by 1 where alpha is 0 avoids infinities and NaNs; the colour of those lanes is
    // zeroed before the store.
    const auto divisor = hn::IfThenElse(clear, one, a);
    // The curves and the matrix need unpremultiplied colour. With alpha 0.5 a stored 0.25 becomes
    // 0.5 here, and the encoded result is multiplied by 0.5 again at the end.
    r = hn::IfThenElse(partial, hn::Div(r, divisor), r);
    g = hn::IfThenElse(partial, hn::Div(g, divisor), g);
    b = hn::IfThenElse(partial, hn::Div(b, divisor), b);
    r = hwyCurve(d, path.decode, r);
    // For a gray source only the red channel counts; whatever the input held in green and blue is
    // overwritten.
    if (path.sourceGray) {
        g = r;
        b = r;
    } else {
        g = hwyCurve(d, path.decode, g);
        b = hwyCurve(d, path.decode, b);
    }
    const float* m = path.matrix;
    V outR = hn::Add(hn::Add(hn::Mul(hn::Set(d, m[0]), r), hn::Mul(hn::Set(d, m[1]), g)), hn::Mul(hn::Set(d, m[2]), b));
    V outG = hn::Add(hn::Add(hn::Mul(hn::Set(d, m[3]), r), hn::Mul(hn::Set(d, m[4]), g)), hn::Mul(hn::Set(d, m[5]), b));
    V outB = hn::Add(hn::Add(hn::Mul(hn::Set(d, m[6]), r), hn::Mul(hn::Set(d, m[7]), g)), hn::Mul(hn::Set(d, m[8]), b));
    outR = hwyCurve(d, path.encode, outR);
    if (path.destinationGray) {
        outG = outR;
        outB = outR;
    } else {
        outG = hwyCurve(d, path.encode, outG);
        outB = hwyCurve(d, path.encode, outB);
    }
    outR = hn::IfThenElse(partial, hn::Mul(outR, a), outR);
    outG = hn::IfThenElse(partial, hn::Mul(outG, a), outG);
    outB = hn::IfThenElse(partial, hn::Mul(outB, a), outB);
    outR = hn::IfThenElseZero(hn::Not(clear), outR);
    outG = hn::IfThenElseZero(hn::Not(clear), outG);
    outB = hn::IfThenElseZero(hn::Not(clear), outB);
    hn::StoreInterleaved4(outR, outG, outB, a, d, destination);
}

void ConvertHwy(const cg::detail::MatrixPath& path, const float* source, float* destination, size_t count)
{
    const hn::ScalableTag<float> d;
    const size_t lanes = hn::Lanes(d);
    size_t i = 0;
    // A block loads all its pixels before it stores any, so source and destination may be the same
    // buffer.
    for (; i + lanes <= count; i += lanes)
        hwyBlock(d, path, source + i * 4, destination + i * 4);
    if (i < count) {
        // The zero fill gives the padding pixels alpha 0, so they pass through the block
        // harmlessly as zeros. With 8 lanes and 19 pixels, two full blocks cover 16 and the last 3
        // go through these buffers, so nothing past either row's end is touched.
        HWY_ALIGN float in[hn::MaxLanes(d) * 4] = {};
        HWY_ALIGN float out[hn::MaxLanes(d) * 4];
        std::memcpy(in, source + i * 4, (count - i) * 4 * sizeof(float));
        hwyBlock(d, path, in, out);
        std::memcpy(destination + i * 4, out, (count - i) * 4 * sizeof(float));
    }
}

} // namespace HWY_NAMESPACE
} // namespace cg::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace cg::detail {
HWY_EXPORT(ConvertHwy);
void matrixPathConvertHwy(const MatrixPath& path, const float* source, float* destination, size_t count) noexcept
{
    HWY_DYNAMIC_DISPATCH(ConvertHwy)(path, source, destination, count);
}
} // namespace cg::detail
#endif
