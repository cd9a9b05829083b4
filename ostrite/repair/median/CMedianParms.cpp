/*
 * Checks the caller's filter parameters and turns them into the numbers the kernels use: an
 * integer radius, the window's sample count, the rank to pick, the indent of each disc row and a
 * suitable tile size. Construct drives this and its order matters: SetupIndent replaces the
 * provisional square-window counts with the real ones, and SetupCompound then clips its 256 discs,
 * one per level, to those indents. IdealTSize reads the counts left behind, so it is meaningful
 * only after a successful Construct.
 */
#include "ostrite/repair/median/CMedianParms.hpp"

#include "ostrite/repair/CLock.hpp"

#include <cmath>
#include <cstring>

namespace {

// Truncation toward zero of a radius already known to lie below kMaxRadius + 1.
uint32_t truncRadius(float radius) noexcept { return uint32_t(radius); }

bool radiusUsable(float radius) noexcept
{
    return radius >= 0.0f && radius < float(CMedian::CxParms::kMaxRadius + 1);
}

bool percentileUsable(float p) noexcept { return p >= 0.0f && p <= 1.0f; }

// Zero-based rank, rounded to the nearest: 9 samples at 0.5 give 4.5, truncated to 4, the middle
// one. count must be at least 1, since count - 1 would wrap.
uint32_t rankOf(uint32_t count, float percentile) noexcept
{
    float k = float(count - 1) * percentile + 0.5f;
    uint32_t rank = uint32_t(k);
    return rank < count ? rank : count - 1;
}

// Half-width of a disc row: trunc(sqrt(R2 − d²)), never below 0.
uint32_t discHalfWidth(uint32_t r2, uint32_t d) noexcept
{
    int64_t rest = int64_t(r2) - int64_t(d) * d;
    return rest > 0 ? uint32_t(std::sqrt(double(rest))) : 0;
}

} // namespace

bool CMedian::CParms::Valid() const noexcept
{
    if (memEnv == nullptr || !memEnv->Valid())
        return false;
    if (!(radius >= 0.0f) || truncRadius(std::fmin(radius, 1.0e6f)) > CxParms::kMaxRadius)
        return false;
    return percentileUsable(percentile) && range >= 0.0f && range <= 1.0f;
}

uint32_t CMedian::CParms::Support(uint8_t* indent) const noexcept
{
    if (!radiusUsable(radius))
        return 0;
    uint32_t r = truncRadius(radius);
    uint32_t n = 2 * r + 1;
    if (!circular) {
        if (indent)
            std::memset(indent, 0, n);
        return n * n;
    }
    // Squared before truncation, so the fraction still shapes the disc: radius 2.5 gives r2 = 6
    // and 21 samples, radius 2.0 gives 4 and 13.
    uint32_t r2 = uint32_t(radius * radius);
    // With r2 = 1 the disc of radius 1 would be a cross of 5 samples; 2 makes it the full 3 × 3.
    if (r2 < 2)
        r2 = 2;
    uint32_t count = n;
    if (indent)
        indent[r] = 0;
    for (uint32_t d = 1; d <= r; ++d) {
        uint32_t w = discHalfWidth(r2, d);
        if (w > r)
            w = r;
        if (indent) {
            indent[r + d] = uint8_t(r - w);
            indent[r - d] = uint8_t(r - w);
        }
        count += 2 * (2 * w + 1);
    }
    return count;
}

std::pair<uint32_t, uint32_t> CMedian::CParms::IdealTSize(unsigned bits, bool flag) const
{
    CParms plain = *this;
    plain.compound = false;  // the tile size does not depend on the compound table
    CxParms x(plain);
    return x.IdealTSize(bits, flag);
}

uint32_t CMedian::CxParms::Construct(const CParms& parms) noexcept
{
    Destruct();
    memEnv = parms.memEnv;
    if (!radiusUsable(parms.radius) || !percentileUsable(parms.percentile))
        return kStatusBadInput;
    radius = truncRadius(parms.radius);
    supportCount = (2 * radius + 1) * (2 * radius + 1);
    rankIndex = rankOf(supportCount, parms.percentile);

    float r256 = 256.0f * parms.range;
    // NaN and negative ranges become 0 and 1.0 is held at 255; 0.1 gives 25.
    range8 = !(r256 > 0.0f) ? 0 : r256 >= 255.0f ? 255 : uint32_t(r256);

    maxValue = parms.maxValue;
    circular = parms.circular;
    compound = parms.compound && parms.circular;
    circularKernels = parms.circularKernels;
    bilateral = parms.bilateral;
    relativeRange = parms.relativeRange;
    destReference = parms.destReference;

    if (compound) {
        if (memEnv == nullptr)
            return kStatusMemory;
        compoundTable = MakeMemBlock<CMemBlockT<unsigned char>>(memEnv, 256 * kCompoundRowBytes, true, 16);
        if (!compoundTable)
            return kStatusMemory;
    }

    SetupIndent(parms);
    err_ = kStatusOK;
    if (compound) {
        uint32_t status = SetupCompound(parms);
        err_ = status;
        if (status != kStatusOK) {
            compoundTable.reset();
            return status;
        }
    }
    built = true;
    return kStatusOK;
}

void CMedian::CxParms::Destruct() noexcept
{
    compoundTable.reset();
    built = false;
}

uint32_t CMedian::CxParms::SetupIndent(const CParms& parms) noexcept
{
    supportCount = parms.Support(indent);
    outsideCount = (2 * radius + 1) * (2 * radius + 1) - supportCount;
    rankIndex = rankOf(supportCount, parms.percentile);
    return kStatusOK;
}

uint32_t CMedian::CxParms::SetupCompound(const CParms& parms) noexcept
{
    CLock lock(compoundTable);
    if (!lock.Locked() || compoundTable == nullptr)
        return kStatusMemory;
    uint8_t* table = compoundTable->Base();
    // Zero marks the rows a level's disc does not reach; used rows store w + 1, so a half-width of
    // 0 stays distinct from an absent row.
    std::memset(table, 0, 256 * kCompoundRowBytes);
    const float kRoot2 = 1.4142f;
    for (uint32_t level = 0; level < 256; ++level) {
        levelBlend[level] = 0;
        // The level factor runs from 0 to 1, since 255² = 65025. With radius 20, level 128 gives x
        // = 5.04, hence rL = 5 and r2 = 25.
        float x = (float(level * level) * parms.radius) * (1.0f / 65025.0f);
        if (x < kRoot2) {
            float blend = (kRoot2 - x) * 180.31396f;
            // Small levels are raised to a disc of radius 1.4142 and the shortfall goes to
            // levelBlend: x = 1 stores 74, while a level at or above the floor keeps 0.
            levelBlend[level] = blend >= 255.0f ? 255 : blend <= 0.0f ? 0 : uint8_t(blend);
            x = kRoot2;
        }
        uint32_t rL = uint32_t(x);
        uint32_t r2 = uint32_t(x * x);
        // A level's disc never reaches beyond the record's own window: the
        // source border is r and the circular kernels read no further.
        if (rL > radius)
            rL = radius;
        uint8_t* row = table + level * kCompoundRowBytes;
        uint32_t count = 0;
        for (uint32_t d = 0; d <= rL; ++d) {
            uint32_t w = discHalfWidth(r2, d);
            uint32_t limit = radius - indent[radius + d];
            if (w > limit)
                w = limit;
            row[d] = uint8_t(w + 1);
            count += d == 0 ? 2 * w + 1 : 2 * (2 * w + 1);
        }
        levelRadius[level] = uint8_t(rL);
        levelCount[level] = uint16_t(count);
        levelRank[level] = uint16_t(rankOf(count, parms.percentile));
    }
    return kStatusOK;
}

const uint8_t* CMedian::CxParms::Indent() const noexcept
{
    // The returned rows belong to the compound table, not to the indent array, and the result is
    // null when compound is off.
    return compoundTable ? compoundTable->Base() : nullptr;
}

std::pair<uint32_t, uint32_t> CMedian::CxParms::IdealTSize(unsigned bits, bool) const
{
    const uint32_t r = radius;
    const bool f = circular || circularKernels;
    const uint32_t s = supportCount;
    auto rule8 = [&]() -> std::pair<uint32_t, uint32_t> {
        if (!f && r >= 3 && r <= kMaxRadius)
            return { 96, 1024 };
        return { 256, 384 };
    };
    if (bilateral) {
        if ((bits == 8 && r <= 15) || (bits == 16 && r <= 10))
            return { 160, 160 };
        return rule8();
    }
    if (bits == 8)
        return rule8();

    if (r >= 48 && r <= kMaxRadius && !f && (r & 2) != 0 && bits == 16) {
        uint32_t w = r < 80 ? 192 : 96;
        // The tile with its border stays within s + 64769 samples: r = 50 gives w = 192, 74970 /
        // 292 = 256 and h = 156.
        uint32_t h = (s + 64769) / (w + 2 * r) - 2 * r;
        return { w, h };
    }
    if (r >= 8 && r <= kMaxRadius && !f) {
        uint32_t w = r >= 64 ? 128 : (2 * r) & ~15u;
        if (w < 64)
            w = 64;
        uint32_t h = (s + 65535) / (w + 2 * r) - 2 * r;
        if (h > 4 * w)
            h = 4 * w;
        return { w, h };
    }
    if (r >= 1 && r <= 24) {
        uint32_t w = 9 * ((93 - 2 * r) / 9);
        // The bordered tile holds at most the 8,192 ranks of Bufs13x9: r = 5 gives w = 81 and h =
        // 90 - 10 = 80, or 8,190 samples.
        uint32_t h = 8192 / (2 * r + w) - 2 * r;
        return { w, h };
    }
    if (r >= 16 && r <= kMaxRadius && f) {
        uint32_t side = uint32_t(std::sqrt(double(outsideCount + 65536)));
        // side includes the border. For a square window under circularKernels outsideCount is 0
        // and side is 256: r = 30 starts at w = 196, but 256² is 65,536, so the loop lowers w to
        // 195.
        uint32_t w = side - 2 * r;
        // The ranks of the circular 16-bit kernel are 16-bit and start at 1:
        // a full tile must flatten to at most 65,535 samples.
        while (w > 1 && uint64_t(w + 2 * r) * (w + 2 * r) - outsideCount > 65535)
            --w;
        return { w, w };
    }
    // Reached with radius 0.
    return { 256, 384 };
}
