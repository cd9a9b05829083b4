#pragma once
// Integer geometry of the engine: points, sizes and rectangles in whole
// pixels, with the set operations, anchors, scaling, fitting, clamping,
// quarter-turn rotation and transforms that every engine interface uses.
// Coordinates are pixels; a rectangle's far edges are origin + size. Scale
// computations run in single precision: origins are floored, sizes ceiled.
// Ownership: plain values; nothing here allocates except the text forms.
// Threads: pure functions (DGPointRandom draws from the process generator).

#include "fnd/Geometry.hpp"
#include "fnd/String.hpp"

#include <cstdint>

/// The engine's floating type: double precision in 64-bit builds.
using DGFloat = double;

/// A point: signed coordinates of the word width.
struct DGPoint_st {
    int64_t x = 0;
    int64_t y = 0;
    constexpr bool operator==(const DGPoint_st&) const noexcept = default;
};

/// A size: unsigned width and height of the word width.
struct DGSize_st {
    uint64_t width = 0;
    uint64_t height = 0;
    constexpr bool operator==(const DGSize_st&) const noexcept = default;
};

/// A rectangle: origin, then size. Empty when its width or height is 0.
struct DGRect_st {
    DGPoint_st origin;
    DGSize_st size;
    constexpr bool operator==(const DGRect_st&) const noexcept = default;
};

inline constexpr DGPoint_st DGZeroPoint {};
inline constexpr DGSize_st DGZeroSize {};
inline constexpr DGRect_st DGZeroRect {};

/// Type labels of the records for boxed values and sequential archives.
inline constexpr const char* kDGRectTypeEncoding = "{DGRect_st={DGPoint_st=qq}{DGSize_st=QQ}}";
inline constexpr const char* kDGSizeTypeEncoding = "{DGSize_st=QQ}";
inline constexpr const char* kDGPointTypeEncoding = "{DGPoint_st=qq}";

constexpr DGPoint_st DGMakePoint(int64_t x, int64_t y) noexcept { return { x, y }; }
constexpr DGSize_st DGMakeSize(uint64_t w, uint64_t h) noexcept { return { w, h }; }
constexpr DGRect_st DGMakeRect(int64_t x, int64_t y, uint64_t w, uint64_t h) noexcept { return { { x, y }, { w, h } }; }
/// Far edges, computed in the signed type.
constexpr int64_t DGRectMaxX(const DGRect_st& r) noexcept { return r.origin.x + static_cast<int64_t>(r.size.width); }
constexpr int64_t DGRectMaxY(const DGRect_st& r) noexcept { return r.origin.y + static_cast<int64_t>(r.size.height); }
constexpr bool DGRectIsEmpty(const DGRect_st& r) noexcept { return r.size.width == 0 || r.size.height == 0; }

// Set operations (signed comparisons of coordinates and far edges).
DGRect_st DGOffsetRect(DGRect_st rect, int64_t dx, int64_t dy) noexcept;
/// Origin moved by (dx, dy); each side shrinks by twice the inset, to 0 at most.
DGRect_st DGInsetRect(DGRect_st rect, int64_t dx, int64_t dy) noexcept;
DGRect_st DGUnionRect(DGRect_st a, DGRect_st b) noexcept;
DGRect_st DGIntersectionRect(DGRect_st a, DGRect_st b) noexcept;
bool DGIntersectsRect(DGRect_st a, DGRect_st b) noexcept;
/// True when `outer` contains `inner` (both non-empty).
bool DGContainsRect(DGRect_st inner, DGRect_st outer) noexcept;
bool DGRectCouldContainRect(DGRect_st a, DGRect_st b) noexcept;
bool DGPointInRect(DGPoint_st point, DGRect_st rect) noexcept;
bool DGMouseInRect(DGPoint_st point, DGRect_st rect, bool flipped) noexcept;
/// Edge 0 min x, 2 max x, 1 min y, any other max y.
void DGDivideRect(DGRect_st rect, DGRect_st* slice, DGRect_st* remainder, uint64_t amount, int edge) noexcept;

// Anchors: 1-3 top row (max y), 4-6 middle, 7-9 bottom (min y); left to right.
DGPoint_st DGRectPoint(DGRect_st rect, int anchor) noexcept;
DGRect_st DGRectAlignToPoint(DGRect_st rect, int anchor, DGPoint_st point) noexcept;
DGRect_st DGRectAlignWithRect(DGRect_st rect, int anchor, DGRect_st other, int otherAnchor) noexcept;
/// Carries a point from one rectangle's frame to another's (points inside `from`).
DGPoint_st DGRectMapPoint(DGPoint_st point, DGRect_st from, DGRect_st to) noexcept;
DGRect_st DGRectMapRect(DGRect_st rect, DGRect_st from, DGRect_st to) noexcept;
/// The whole tiles covering the part of `rect` inside the image, clipped to
/// the image. A tile size of 0 gives the zero rectangle.
DGRect_st DGRectTileAlign(DGRect_st rect, DGSize_st imageSize, uint64_t tileSize) noexcept;

// Scaling.
DGRect_st DGRectScale(DGRect_st rect, DGFloat sx, DGFloat sy) noexcept;
DGRect_st DGRectCenteredScale(DGRect_st rect, DGFloat sx, DGFloat sy) noexcept;
DGRect_st DGRectUniformScale(DGRect_st rect, DGFloat s) noexcept;
DGRect_st DGRectMultiplyFloatXY(DGRect_st rect, DGFloat fx, DGFloat fy) noexcept;
DGRect_st DGRectDivideFloatXY(DGRect_st rect, DGFloat fx, DGFloat fy) noexcept;
DGSize_st DGSizeUniformScale(DGSize_st size, DGFloat s) noexcept;
DGRect_st DGIntegralRect(DGFloat x, DGFloat y, DGFloat width, DGFloat height) noexcept;

// Fitting into bounds.
DGRect_st DGRectScaleToFillOutScale(DGRect_st rect, DGRect_st bounds, float* scale) noexcept;
DGRect_st DGRectScaleToFill(DGRect_st rect, DGRect_st bounds) noexcept;
DGRect_st DGRectCenteredScaleToFill(DGRect_st rect, DGRect_st bounds) noexcept;
DGRect_st DGRectCenteredScaleToContain(DGRect_st rect, DGRect_st bounds) noexcept;
DGRect_st DGRectScaleToFit(DGRect_st rect, DGRect_st bounds) noexcept;
DGRect_st DGRectCenteredScaleToFit(DGRect_st rect, DGRect_st bounds) noexcept;

// Sizes.
DGSize_st DGSizeFitAspectInSize(DGFloat aspect, DGSize_st size) noexcept;
DGSize_st DGSizeFitSizeInSize(DGSize_st size, DGSize_st bounds) noexcept;
DGSize_st DGSizeFitSizeInSquare(DGSize_st size, uint64_t side) noexcept;
float DGSizeGetScaleToFit(DGSize_st size, DGSize_st bounds) noexcept;
float DGRectAspectRatio(DGRect_st rect) noexcept;
DGSize_st DGSizeDifference(DGSize_st a, DGSize_st b) noexcept;
bool DGAlmostEqualSizes(DGSize_st a, DGSize_st b, uint64_t tolerance) noexcept;
/// 0 equal; 1 when a's longer side is longer than b's; else -1.
int DGCompareSizes(DGSize_st a, DGSize_st b) noexcept;
/// Compares distances from the origin: 0 equal, -1 when b is farther, else 1.
int DGComparePoints(DGPoint_st a, DGPoint_st b) noexcept;
DGSize_st DGSizeRotate(DGSize_st size, int64_t degrees) noexcept;

// Clamping.
DGPoint_st DGSizeClampPoint(DGPoint_st point, DGSize_st size) noexcept;
DGPoint_st DGRectContainPoint(DGPoint_st point, DGRect_st rect) noexcept;
DGPoint_st DGRectClampPoint(DGPoint_st point, DGRect_st rect) noexcept;
DGRect_st DGRectClampRect(DGRect_st rect, DGRect_st bounds) noexcept;
DGRect_st DGRectContainRect(DGRect_st rect, DGRect_st bounds) noexcept;

// Quarter turns; `size` is the container, swapped for odd turns.
DGPoint_st DGPointRotateByQuartersWithSize(DGPoint_st point, DGSize_st* size, int64_t quarters) noexcept;
DGRect_st DGRectRotateByQuartersWithSize(DGRect_st rect, DGSize_st* size, int64_t quarters) noexcept;
fnd::AffineRecord DGTranformSizeRotateByDegrees(uint64_t width, uint64_t height, int64_t degrees) noexcept;

// Transforms (a, b, c, d, tx, ty are m11, m12, m21, m22, tX, tY).
/// (0, 0) without a transform.
DGPoint_st DGPointTranslateWithTransform(DGPoint_st point, const fnd::AffineRecord* transform) noexcept;
/// Corners 7, 9, 3, 1; with a transform mapped and reordered from the lowest point.
void DGRectGetCornerPoints(DGRect_st rect, const fnd::AffineRecord* transform, DGPoint_st points[4]) noexcept;
DGRect_st DGRectMakeBoundingRect(const DGPoint_st points[4]) noexcept;
DGRect_st DGRectTransform(DGRect_st rect, const fnd::AffineRecord& transform) noexcept;

/// (min + r1 mod n, min + r2 mod n), n = max - min + 1; max >= min.
DGPoint_st DGPointRandom(int64_t min, int64_t max) noexcept;

// Text forms and parsers. A parser reads the first numbers of the text (each
// rounded half away from zero); missing or unreadable numbers are 0.
fnd::String NSStringFromDGRect(DGRect_st rect);
fnd::String NSStringFromDGSize(DGSize_st size);
fnd::String NSStringFromDGPoint(DGPoint_st point);
DGRect_st DGRectFromString(const fnd::String& string);
DGSize_st DGSizeFromString(const fnd::String& string);
DGPoint_st DGPointFromString(const fnd::String& string);
