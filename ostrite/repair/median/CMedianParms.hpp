#pragma once
// The parameter records of the median family. CMedian::CParms is what a caller
// fills: radius, percentile, bilateral range and the window flags. From it a
// CMedian::CxParms is built for one call: the integer radius, the window's pixel
// count and output rank, the per-row indents of a circular window, the 256
// per-level windows of the compound mode (radius, count, rank, centre weight
// and a table of half-widths) and the tile size each kernel asks for.
// Ownership: CParms owns nothing (its environment is borrowed); CxParms owns
// its compound table, a block of the call's memory environment released by
// Destruct or the destructor.
// Threads: both are plain values; a built CxParms is read, never written, by
// the kernels' tasks.

#include "ostrite/repair/median/CMedian.hpp"

#include <cstdint>
#include <memory>
#include <utility>

class CMedian::CParms {
public:
    CParms() noexcept = default;

    /// True when the environment is usable, 0 ≤ radius with the truncated
    /// radius at most CxParms::kMaxRadius, and percentile and range lie in
    /// 0..1 (NaN fails).
    bool Valid() const noexcept;
    /// The window's pixel count; fills 2r + 1 entries of indent when given.
    uint32_t Support(uint8_t* indent) const noexcept;
    /// How far the source reaches beyond the destination on every side.
    int FiltBorder() const noexcept { return int(radius); }
    /// A mask has the destination's geometry.
    int MaskBorder() const noexcept { return 0; }
    /// The tile size of the kernel these parameters select.
    std::pair<uint32_t, uint32_t> IdealTSize(unsigned bits, bool flag) const;

    CMemEnv* memEnv = nullptr;      ///< environment of every buffer of the call; not owned
    float radius = 32.5f;           ///< pixels; the square window is (2r + 1)², r = trunc(radius)
    float percentile = 0.5f;        ///< 0 the smallest value, 1 the largest
    float range = 1.0f;             ///< bilateral range, 0..1
    uint16_t maxValue = 65535;      ///< largest sample of 16-bit data
    uint8_t circular = false;       ///< disc window instead of a square
    uint8_t compound = false;       ///< the mask chooses each pixel's window (needs circular)
    uint8_t circularKernels = false;///< use the circular kernels for a square window
    uint8_t bilateral = false;      ///< bilateral mean instead of the rank filter
    uint8_t relativeRange = false;  ///< the range is relative to the centre value
    uint8_t destReference = false;  ///< 8-bit strip kernels: the destination is the reference
};

class CMedian::CxParms {
public:
    static constexpr uint32_t kMaxRadius = 127;      ///< the tables have room for r ≤ 127
    static constexpr uint32_t kCompoundRowBytes = 128;

    CxParms() noexcept = default;
    explicit CxParms(const CParms& parms) noexcept { Construct(parms); }
    CxParms(const CxParms&) = delete;
    CxParms& operator=(const CxParms&) = delete;
    ~CxParms() { Destruct(); }

    /// Builds the record: kStatusOK; kStatusMemory when the compound table
    /// cannot be had; kStatusBadInput for a radius that is negative, NaN or
    /// truncates above kMaxRadius, or a percentile outside 0..1 (the tables
    /// have no room for them).
    uint32_t Construct(const CParms& parms) noexcept;
    /// Releases the compound table; clears built.
    void Destruct() noexcept;
    /// Window count, outside count, rank and indents from the parameters.
    uint32_t SetupIndent(const CParms& parms) noexcept;
    /// The level arrays and the compound table; kStatusOK, or kStatusMemory
    /// when it cannot be locked.
    uint32_t SetupCompound(const CParms& parms) noexcept;
    /// Start of the compound table (row L at byte L × 128); valid while locked.
    const uint8_t* Indent() const noexcept;
    /// Tile size for a depth of 8 or 16 bits; the flag does not change it.
    std::pair<uint32_t, uint32_t> IdealTSize(unsigned bits, bool flag) const;

    bool built = false;
    CMemEnv* memEnv = nullptr;
    std::unique_ptr<CMemBlockT<unsigned char>> compoundTable;  ///< 256 rows of 128 bytes
    uint32_t radius = 0;
    uint32_t supportCount = 1;
    uint32_t outsideCount = 0;
    uint32_t rankIndex = 0;
    uint32_t range8 = 255;
    uint16_t maxValue = 65535;
    uint8_t circular = false;
    uint8_t compound = false;
    uint8_t circularKernels = false;
    uint8_t bilateral = false;
    uint8_t relativeRange = false;
    uint8_t destReference = false;
    uint8_t levelRadius[256] = {};
    uint16_t levelCount[256] = {};
    uint16_t levelRank[256] = {};
    uint8_t levelBlend[256] = {};
    uint8_t indent[256] = {};
};
