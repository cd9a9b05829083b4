// Box-blur Gaussian: radius lists, normaliser chains, the tile kernel and the
// blur entry points.

#include "ostrite/repair/CGaussian.hpp"

#include "ostrite/repair/detail/CpuFeatures.hpp"

#include <algorithm>
#include <cstring>

const uint8_t CGaussian::magic16[16][16] = {
    { 132, 234, 27, 149, 242, 86, 162, 220, 41, 106, 202, 120, 184, 4, 82, 53 },
    { 177, 85, 218, 122, 5, 195, 56, 23, 179, 138, 73, 34, 224, 146, 250, 101 },
    { 204, 51, 144, 61, 170, 94, 213, 113, 228, 6, 253, 151, 105, 67, 181, 24 },
    { 107, 14, 185, 221, 38, 255, 65, 160, 83, 123, 165, 48, 201, 16, 116, 232 },
    { 156, 214, 134, 74, 111, 12, 129, 198, 22, 238, 57, 182, 89, 244, 164, 37 },
    { 81, 119, 1, 240, 158, 193, 96, 43, 215, 76, 147, 226, 26, 126, 55, 196 },
    { 33, 251, 60, 173, 30, 125, 207, 153, 103, 176, 0, 137, 71, 217, 95, 225 },
    { 167, 98, 199, 88, 222, 75, 19, 59, 248, 39, 230, 108, 157, 187, 7, 141 },
    { 243, 17, 115, 44, 139, 169, 235, 192, 121, 91, 186, 15, 211, 40, 130, 69 },
    { 50, 206, 163, 245, 84, 25, 110, 143, 8, 210, 80, 172, 63, 100, 236, 152 },
    { 79, 128, 99, 9, 188, 227, 45, 216, 68, 154, 42, 249, 136, 200, 29, 180 },
    { 233, 190, 36, 208, 72, 159, 135, 87, 174, 241, 124, 21, 114, 54, 148, 2 },
    { 140, 47, 223, 117, 175, 62, 3, 254, 58, 28, 97, 191, 237, 161, 205, 90 },
    { 31, 168, 93, 18, 131, 231, 189, 102, 150, 178, 219, 70, 10, 109, 64, 246 },
    { 197, 77, 252, 104, 203, 32, 145, 13, 209, 52, 142, 92, 166, 229, 35, 118 },
    { 11, 155, 66, 183, 49, 112, 247, 78, 127, 194, 20, 239, 46, 133, 212, 171 },
};

namespace {

constexpr float kAdded[4][4] = {
    { 0.5f, 0, 0, 0 },
    { 0.75f, 0.25f, 0, 0 },
    { 0.8333334f, 0.5f, 0.16666667f, 0 },
    { 0.875f, 0.625f, 0.375f, 0.125f },
};

// The boxes of one axis: used entries (the first always) and their radius sum.
struct Boxes {
    uint16_t r[4] = {};
    int count = 1;
    uint32_t sum = 0;
};

Boxes boxesFor(float radius, uint32_t passes)
{
    Boxes b;
    b.sum = CGaussian::GaussBoxes(radius, passes, b.r);
    b.count = 1;
    while (b.count < 4 && b.r[b.count] != 0)
        ++b.count;
    return b;
}

// One normaliser step: N × w brought back to 16 bits; returns the shift.
uint32_t normalise(uint64_t& N, uint32_t w)
{
    N *= w;
    uint32_t bits = 0;
    for (uint64_t v = N; v; v >>= 1)
        ++bits;
    const uint32_t s = bits > 16 ? bits - 16 : 0;
    N >>= s;
    return s;
}

enum class Path { From16To16, From8To16, From8To8 };

// Horizontal passes of one row: n input values (8.8 or 16-bit) into out.
[[gnu::always_inline]] inline void boxBlurRow(uint32_t n, const Boxes& h, const uint32_t* shifts, uint32_t* __restrict prefix,
                uint32_t* __restrict values, uint16_t* __restrict out)
{
    for (int i = 0; i < h.count; ++i) {
        const uint32_t w = 2u * h.r[i] + 1, s = shifts[i];
        const uint32_t half = s ? 1u << (s - 1) : 0;
        // Prefix sums modulo 2^32 (window sums stay exact), each window
        // written as soon as its end is summed: value j is read before the
        // window that starts at or before j overwrites it.
        prefix[0] = 0;
        uint32_t acc = 0;
        const uint32_t lead = std::min(w - 1, n);
        for (uint32_t j = 0; j < lead; ++j) {
            acc += values[j];
            prefix[j + 1] = acc;
        }
        for (uint32_t j = lead; j < n; ++j) {
            acc += values[j];
            prefix[j + 1] = acc;
            values[j + 1 - w] = (acc - prefix[j + 1 - w] + half) >> s;
        }
        n -= w - 1;
    }
    for (uint32_t j = 0; j < n; ++j)
        out[j] = uint16_t(std::min<uint32_t>(values[j], 65535));
}

// L rows at once (4 on the baseline, 8 on AVX2), interleaved: lane l of
// vals[x] is value x of row l. The same passes as boxBlurRow, with L
// independent running sums per step.
template <int L>
struct RowLanes {
    typedef uint32_t Vec __attribute__((vector_size(4 * L)));
};

template <int L>
[[gnu::always_inline]] inline void boxBlurRows(uint32_t n, const Boxes& h, const uint32_t* shifts,
                                               typename RowLanes<L>::Vec* __restrict prefix,
                                               typename RowLanes<L>::Vec* __restrict vals, uint16_t* const* out)
{
    using V = typename RowLanes<L>::Vec;
    for (int i = 0; i < h.count; ++i) {
        const uint32_t w = 2u * h.r[i] + 1, s = shifts[i];
        const uint32_t half = s ? 1u << (s - 1) : 0;
        if (n < w)
            return;  // no whole window: nothing to write
        prefix[0] = V {};
        V acc = {};
        for (uint32_t j = 0; j + 1 < w; ++j) {
            acc += vals[j];
            prefix[j + 1] = acc;
        }
        for (uint32_t j = w - 1; j < n; ++j) {
            acc += vals[j];
            prefix[j + 1] = acc;
            vals[j + 1 - w] = (acc - prefix[j + 1 - w] + half) >> s;
        }
        n -= w - 1;
    }
    const V top = V {} + 65535u;
    for (uint32_t j = 0; j < n; ++j) {
        const V v = vals[j] > top ? top : vals[j];
        for (int l = 0; l < L; ++l)
            out[l][j] = uint16_t(v[l]);
    }
}

// Value x of row l into lane l, for the L rows.
template <int L, typename Load>
[[gnu::always_inline]] inline void interleaveRows(const uint8_t* const* rows, uint32_t n,
                                                  typename RowLanes<L>::Vec* vals, const Load& load)
{
    for (uint32_t x = 0; x < n; ++x)
        for (int l = 0; l < L; ++l)
            vals[x][l] = load(rows[l], x);
}

// The blur of one tile: sw × sh source values (at the tile's top-left) to
// dw × dh destination values.
template <int L>
[[gnu::always_inline]] inline void blurTileBody(Path path, const CGaussian::CParms& p, const CGrNavigator& src,
                                                const CGrNavigator& dst, const CGrNavigator& scratch, uint32_t* work)
{
    const Boxes h = boxesFor(p.radiusX, p.passes), v = boxesFor(p.radiusY, p.passes);
    const uint32_t dw = dst.width, dh = dst.height;
    const uint32_t sw = dw + 2 * h.sum, sh = dh + 2 * v.sum;
    // Normaliser chains.
    uint32_t hShift[4], vShift[4];
    uint64_t rows = path == Path::From16To16 ? p.scale : 65535;
    for (int i = 0; i < h.count; ++i)
        hShift[i] = normalise(rows, 2u * h.r[i] + 1);
    uint64_t chain = rows;
    if (path == Path::From8To16) {
        chain = p.scale;
        for (int i = 0; i < h.count; ++i)
            normalise(chain, 2u * h.r[i] + 1);
    }
    for (int i = 0; i < v.count; ++i)
        vShift[i] = normalise(chain, 2u * v.r[i] + 1);
    const uint64_t N = std::max<uint64_t>(chain, 1);

    // Rows: horizontal passes into the scratch grid.
    uint32_t* prefix = work;
    uint32_t* values = work + sw + 1;
    uint32_t* in = values;
    uint32_t y0 = 0;
    {
        using V = typename RowLanes<L>::Vec;
        V* prefixL = reinterpret_cast<V*>(work);
        V* valsL = prefixL + sw + 1;
        const uint32_t pixel = src.pixelBytes;
        for (; y0 + L <= sh; y0 += L) {
            const uint8_t* rows[L];
            uint16_t* outs[L];
            for (uint32_t l = 0; l < uint32_t(L); ++l) {
                rows[l] = src.Row(int32_t(y0 + l));
                outs[l] = reinterpret_cast<uint16_t*>(scratch.Row(int32_t(y0 + l)));
            }
            if (path == Path::From16To16 && pixel == 2)
                interleaveRows<L>(rows, sw, valsL, [](const uint8_t* r, uint32_t x) { return uint32_t(LoadPx<uint16_t>(r + size_t(x) * 2)); });
            else if (path == Path::From16To16)
                interleaveRows<L>(rows, sw, valsL, [pixel](const uint8_t* r, uint32_t x) { return uint32_t(LoadPx<uint16_t>(r + size_t(x) * pixel)); });
            else if (pixel == 1)
                interleaveRows<L>(rows, sw, valsL, [](const uint8_t* r, uint32_t x) { return uint32_t(r[x]) << 8; });
            else
                interleaveRows<L>(rows, sw, valsL, [pixel](const uint8_t* r, uint32_t x) { return uint32_t(r[size_t(x) * pixel]) << 8; });
            boxBlurRows<L>(sw, h, hShift, prefixL, valsL, outs);
        }
    }
    // The last rows (fewer than L) one at a time.
    for (uint32_t y = y0; y < sh; ++y) {
        const uint8_t* row = src.Row(int32_t(y));
        if (path == Path::From16To16 && src.pixelBytes == 2) {
            for (uint32_t x = 0; x < sw; ++x)
                in[x] = LoadPx<uint16_t>(row + size_t(x) * 2);
        } else if (path == Path::From16To16) {
            for (uint32_t x = 0; x < sw; ++x)
                in[x] = LoadPx<uint16_t>(row + size_t(x) * src.pixelBytes);
        } else if (src.pixelBytes == 1) {
            for (uint32_t x = 0; x < sw; ++x)  // contiguous samples: a vector loop
                in[x] = uint32_t(row[x]) << 8;
        } else {
            for (uint32_t x = 0; x < sw; ++x)
                in[x] = uint32_t(row[size_t(x) * src.pixelBytes]) << 8;
        }
        boxBlurRow(sw, h, hShift, prefix, values, reinterpret_cast<uint16_t*>(scratch.Row(int32_t(y))));
    }
    // Columns: sliding sums, in place.
    uint32_t* sums = work;
    uint32_t height = sh;
    for (int i = 0; i < v.count; ++i) {
        const uint32_t w = 2u * v.r[i] + 1, s = vShift[i];
        std::fill(sums, sums + dw, 0u);
        for (uint32_t y = 0; y < w; ++y) {
            const uint16_t* r = reinterpret_cast<const uint16_t*>(scratch.Row(int32_t(y)));
            for (uint32_t x = 0; x < dw; ++x)
                sums[x] += r[x];
        }
        height -= w - 1;
        for (uint32_t y = 0; y < height; ++y) {
            uint16_t* r = reinterpret_cast<uint16_t*>(scratch.Row(int32_t(y)));
            const uint16_t* next = y + 1 < height ? reinterpret_cast<const uint16_t*>(scratch.Row(int32_t(y + w))) : nullptr;
            for (uint32_t x = 0; x < dw; ++x) {
                const uint16_t old = r[x];
                r[x] = uint16_t(std::min<uint32_t>(sums[x] >> s, 65535));
                if (next)
                    sums[x] += uint32_t(next[x]) - old;
            }
        }
    }
    // Final scaling.
    const uint32_t lastW = 2u * v.r[v.count - 1] + 1;
    for (uint32_t y = 0; y < dh; ++y) {
        const uint16_t* z = reinterpret_cast<const uint16_t*>(scratch.Row(int32_t(y)));
        uint8_t* out = dst.Row(int32_t(y));
        if (path == Path::From8To8) {
            const uint64_t M8 = std::min<uint64_t>(((65535 - std::min<uint64_t>(N, 65535)) * 65536 + 65535) / N, 65535);
            const uint8_t* dither = CGaussian::magic16[(y + lastW) % 16];
            // z and M8 are below 2^16, so the sums fit 32 bits.
            const uint32_t m8 = uint32_t(M8);
            if (dst.pixelBytes == 1 && !p.dither) {
                for (uint32_t x = 0; x < dw; ++x) {
                    const uint32_t r = (z[x] + ((m8 * z[x]) >> 16)) >> 8;
                    out[x] = uint8_t(std::min<uint32_t>(r, 255));
                }
            } else {
                for (uint32_t x = 0; x < dw; ++x) {
                    const uint32_t d = p.dither ? dither[x % 16] : 0;
                    const uint32_t r = (z[x] + ((m8 * z[x]) >> 16) + d) >> 8;
                    out[size_t(x) * dst.pixelBytes] = uint8_t(std::min<uint32_t>(r, 255));
                }
            }
        } else {
            const uint64_t round = path == Path::From16To16 ? 65535 : 32767;
            const uint64_t M = (uint64_t(p.scale) * 65536 + round) / N;
            for (uint32_t x = 0; x < dw; ++x)
                StorePx<uint16_t>(out + size_t(x) * dst.pixelBytes,
                                  uint16_t(std::min<uint64_t>((z[x] * M) >> 16, 65535)));
        }
    }
}

// The tile blur built for AVX2 and for the baseline; the integer arithmetic
// is the same in both, so the results are.
__attribute__((target("avx2"))) void blurTileAvx2(Path path, const CGaussian::CParms& p, const CGrNavigator& src,
                                                   const CGrNavigator& dst, const CGrNavigator& scratch,
                                                   uint32_t* work)
{
    blurTileBody<8>(path, p, src, dst, scratch, work);
}

void blurTileBase(Path path, const CGaussian::CParms& p, const CGrNavigator& src, const CGrNavigator& dst,
                  const CGrNavigator& scratch, uint32_t* work)
{
    blurTileBody<4>(path, p, src, dst, scratch, work);
}

void blurTile(Path path, const CGaussian::CParms& p, const CGrNavigator& src, const CGrNavigator& dst,
              const CGrNavigator& scratch, uint32_t* work)
{
    static const bool wide = repair_detail::processorHasAvx2();
    (wide ? blurTileAvx2 : blurTileBase)(path, p, src, dst, scratch, work);
}

uint32_t checkGeometry(const CGaussian::CParms& p, const CGrNavigator& src, const CGrNavigator& dst,
                       uint32_t srcBytes, uint32_t dstBytes)
{
    if (!p.memEnv || !ViewHoldsBytes(src, srcBytes) || !ViewHoldsBytes(dst, dstBytes))
        return kStatusBadInput;
    const Boxes h = boxesFor(p.radiusX, p.passes), v = boxesFor(p.radiusY, p.passes);
    if (uint64_t(dst.width) + 2 * h.sum > src.width || uint64_t(dst.height) + 2 * v.sum > src.height)
        return kStatusBadInput;
    return kStatusOK;
}

} // namespace

bool CGaussian::CParms::Valid() const noexcept
{
    return memEnv && memEnv->Valid() && radiusX >= 0 && radiusX <= 4096 && radiusY >= 0 && radiusY <= 4096
        && passes >= 1 && passes <= 4;
}

std::pair<uint32_t, uint32_t> CGaussian::CParms::IdealTSize() const noexcept
{
    if (passes < 1 || passes > 4)
        return { 512, 512 };
    const uint32_t sx = GaussBoxes(radiusX, passes, nullptr), sy = GaussBoxes(radiusY, passes, nullptr);
    return { ((sx >> 1) + 512) & ~15u, ((sy >> 1) + 512) & ~15u };
}

uint32_t CGaussian::GaussBoxes(float radius, unsigned passes, unsigned short* list)
{
    unsigned short own[4];
    unsigned short* r = list ? list : own;
    std::fill(r, r + 4, 0);
    if (passes < 1 || passes > 4)
        return 0;
    // Radii beyond what a 16-bit list can hold are clamped (NaN counts as 0).
    const float rho = radius > 0 ? std::min(radius, 16000.0f) : 0.0f;
    uint32_t sum = 0;
    for (unsigned i = 0; i < passes; ++i) {
        r[i] = static_cast<unsigned short>(rho + kAdded[passes - 1][i]);
        sum += r[i];
    }
    return sum;
}

// ---- Kernel

CGaussian::CKernelGaussian::CKernelGaussian(const CParms* p) noexcept
    : CKernel(p ? p->memEnv : nullptr), parms(p)
{
    // The tiles read and write samples byte-wise through LoadPx and StorePx,
    // so rows at any alignment go straight to the tasks: no padded copy of
    // the whole image on the caller's thread.
    needsAlignment = false;
}

std::pair<uint32_t, uint32_t> CGaussian::CKernelGaussian::IdealTSize() const { return parms->IdealTSize(); }

uint32_t CGaussian::CKernelGaussian::AllocData(uint32_t count)
{
    const auto [tw, th] = IdealTSize();
    const uint32_t sx = GaussBoxes(parms->radiusX, parms->passes, nullptr);
    const uint32_t sy = GaussBoxes(parms->radiusY, parms->passes, nullptr);
    const uint32_t sw = tw + 2 * sx, sh = th + 2 * sy;
    // Not cleared: a tile writes every scratch and work sample before it
    // reads it, and clearing eight slots on the calling thread before every
    // run costs as much as a share of the blur itself.
    for (uint32_t i = 0; i < count && i < kSlots; ++i) {
        scratch[i].reset();
        work[i].reset();
        scratch[i].reset(new CGrNavigator(memEnv, sw, sh, 2, 1, false, 32));
        // Prefix sums and values of eight interleaved rows.
        work[i].reset(new CGrNavigator(memEnv, 16 * sw + 96, 1, 4, 1, false, 32));
        if (!scratch[i] || !work[i] || !scratch[i]->valid || !work[i]->valid)
            return kStatusMemory;
    }
    return kStatusOK;
}

uint32_t CGaussian::CKernelGaussian::Process_(const CGrNavigator& src, const CGrNavigator& dst,
                                               uint32_t task, const CGrNavigator*)
{
    if (task >= kSlots || !scratch[task] || !work[task])
        return kStatusMemory;
    uint32_t* w = reinterpret_cast<uint32_t*>(work[task]->base);
    if (dst.pixelBytes == 1)
        blurTile(Path::From8To8, *parms, src, dst, *scratch[task], w);
    else if (dst.pixelBytes == 2 && src.pixelBytes == 1)
        blurTile(Path::From8To16, *parms, src, dst, *scratch[task], w);
    else if (dst.pixelBytes == 2 && src.pixelBytes == 2)
        blurTile(Path::From16To16, *parms, src, dst, *scratch[task], w);
    else
        return kStatusBadInput;
    return kStatusOK;
}

// ---- Entry points

namespace {

template <typename S, typename D>
uint32_t blur(const CGaussian::CParms& p, const CGrNavigatorT<S>& src, const CGrNavigatorT<D>& dst)
{
    if (uint32_t status = checkGeometry(p, src, dst, sizeof(S), sizeof(D)))
        return status;
    if (p.radiusX == 0.0f && p.radiusY == 0.0f) {
        const uint32_t f = (256 * p.scale + 128) / 255;
        for (int y = 0; y < int(dst.height); ++y)
            for (int x = 0; x < int(dst.width); ++x) {
                const S v = GetPx<S>(src, x, y);
                if constexpr (sizeof(S) == 1 && sizeof(D) == 2)
                    SetPx<D>(dst, x, y, D(std::min<uint32_t>((v * f) >> 8, 65535)));
                else
                    SetPx<D>(dst, x, y, D(v));
            }
        return kStatusOK;
    }
    // The tiles step by whole samples: a view whose pixels are wider than its
    // sample type (one channel of interleaved pixels) is refused, not skipped.
    if (src.pixelBytes != sizeof(S) || dst.pixelBytes != sizeof(D))
        return kStatusBadInput;
    CGaussian::CKernelGaussian kernel(&p);
    return kernel.Process(src, dst, nullptr);
}

} // namespace

uint32_t CGaussian::GaussianBlur(const CParms& p, const CNav16& src, const CNav16& dst) { return blur(p, src, dst); }
uint32_t CGaussian::GaussianBlur(const CParms& p, const CNav8& src, const CNav16& dst) { return blur(p, src, dst); }
uint32_t CGaussian::GaussianBlur(const CParms& p, const CNav8& src, const CNav8& dst) { return blur(p, src, dst); }
