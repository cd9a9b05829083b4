#pragma once
// DGRetouchUtilities: the bridge from the engine's pixel buffers to the image
// repair library. Each call wraps the caller's buffers in grids (which never
// own the memory), fills the library's parameter record with fixed values,
// calls one library operation inside its own memory environment and releases
// everything before it returns.
// Buffers: colour buffers hold DGRGBAf_t (16 bytes a pixel), masks one byte
// a pixel; each is described by a rectangle in image coordinates (y up) and
// its row bytes, and its first row holds the rectangle's top row.
// Checks: rectangles and row bytes are checked before any grid is made
// (row bytes at least width × pixel size, sizes within the grids' 32-bit
// range, the destination inside the source with every margin in 0...65535);
// a call that fails them does nothing. A non-zero status of the library is
// logged; the destination then holds what the library left there.
// Ownership: every buffer is borrowed for the call.
// Threads: stateless; concurrent calls with their own buffers are safe.

#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/pixels/DGPixelTypes.hpp"

#include <array>
#include <cstdint>
#include <optional>

class DGRetouchUtilities {
public:
    /// The border of context around a repair: diameter / 16, within 8...127.
    static uint64_t brindleBorderForDiameter(uint64_t diameter) noexcept;
    /// A box five times the mask's size centred on the mask's origin corner,
    /// intersected with the image extent.
    static DGRect_st calcBrindleSourceBoundsForImageExtent(
        DGRect_st imageExtent, DGRect_st maskExtent) noexcept;
    /// Heals the masked destination from the texture with the source as its
    /// surrounding context. The mask has the destination's size; radius,
    /// softness and opacity are accepted and not used (the caller has scaled
    /// the mask by the opacity).
    static void repairWithBrindle(DGRect_st srcBounds, const DGRGBAf_t* srcBufferPtr,
        int64_t srcRowBytes, DGRect_st textureBounds, const DGRGBAf_t* textureBufferPtr,
        int64_t textureRowBytes, DGRect_st maskBounds, const uint8_t* maskBufferPtr,
        int64_t maskRowBytes, DGRect_st destBounds, DGRGBAf_t* destBufferPtr, int64_t destRowBytes,
        bool repairEdges, float brushRadius, float softness, float opacity);
    /// The offset (image coordinates) from the destination to the smoothest
    /// area of its size in the source; (0, 0) when the buffers are refused.
    static DGPoint_st autoFindSourceOffsetWithBrindle(DGRect_st srcBounds,
        const DGRGBAf_t* srcBufferPtr, int64_t srcRowBytes, DGRect_st destBounds);
    /// Automatic repair of the masked destination from the source; the
    /// library's found offset (source-grid columns and rows, rows downward)
    /// goes to `returnedOffset` when it is not null.
    static void autoFixWithBrindle(DGRect_st srcBounds, const DGRGBAf_t* srcBufferPtr,
        int64_t srcRowBytes, DGRect_st maskBounds, const uint8_t* maskBufferPtr,
        int64_t maskRowBytes, DGRect_st destBounds, DGRGBAf_t* destBufferPtr, int64_t destRowBytes,
        bool repairEdges, float brushRadius, float softness, float opacity,
        DGPoint_st* returnedOffset);
};

/// The margins (left, top, right, bottom; rows counted downward) of
/// `dest` inside `source`; nothing when `dest` is not inside `source` or a
/// margin exceeds 65535.
std::optional<std::array<uint32_t, 4>> DGRetouchRepairMargins(
    DGRect_st source, DGRect_st dest) noexcept;
/// A source-grid position (column fx, row fy from the top of `source`) as an
/// offset from `dest`'s centre, in image coordinates.
DGPoint_st DGRetouchOffsetForGridPosition(
    DGRect_st source, DGRect_st dest, int64_t fx, int64_t fy) noexcept;
