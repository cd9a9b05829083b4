#pragma once
// DGBrushCursor: cursors that outline a brush: a light-and-dark ring at the
// brush radius, optionally a dashed ring where the brush falls to half
// strength (showing the softness, after the stamp falloff), and a small
// centre mark chosen by the style; plus three small fixed cursors (a
// crosshair, a plus and a minus). The six most recently used brush cursors
// are kept; brushes whose half-strength radius exceeds 1001 get the small
// plus or minus cursor instead.
// Ownership: the fixed cursors and the cache live for the process; callers
// receive shared references.
// Threads: a brush-cursor request holds the cache lock for its whole
// duration (lookup, drawing, insertion); the fixed cursors are made once.

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/filters/brush/DGCursor.hpp"

#include <cstdint>

/// Centre marks of a brush cursor (every other value draws the minus).
enum DGBrushCursorStyle : int32_t {
    kDGBrushCursorStyleNone = 0,
    kDGBrushCursorStylePlus = 1,
    kDGBrushCursorStyleMinus = 2,
    kDGBrushCursorStyleDot = 3,
};

/// One cached brush cursor and what it was drawn for.
class DGBrushCursorCacheItem final : public fnd::Object {
    FND_CLASS(DGBrushCursorCacheItem, fnd::Object)

    DGBrushCursorCacheItem() = default;
    static fnd::Ref<DGBrushCursorCacheItem> cacheItemWithCursor(
        fnd::Ref<DGCursor> cursor, float radius, float softness, bool showSoftness, int32_t style);

    const fnd::Ref<DGCursor>& cursor() const noexcept { return cursor_; }
    float radius() const noexcept { return radius_; } ///< the half-strength radius
    float softness() const noexcept { return softness_; }
    bool showSoftness() const noexcept { return showSoftness_; }
    int32_t style() const noexcept { return style_; }

private:
    fnd::Ref<DGCursor> cursor_;
    float radius_ = 0;
    float softness_ = 0;
    bool showSoftness_ = false;
    int32_t style_ = 0;
};

class DGBrushCursor {
public:
    /// 15 × 15, hot spot (7, 7).
    static fnd::Ref<DGCursor> crosshairCursor();
    /// 9 × 9, hot spot (4, 4).
    static fnd::Ref<DGCursor> plusCursor();
    static fnd::Ref<DGCursor> minusCursor();
    /// The cursor of a brush of `radius` pixels and `softness`; from the cache
    /// when one was drawn for the same half-strength radius, softness, flag
    /// and style. Radii that are negative count as 0; radii or softnesses
    /// that are not finite give the plus or minus cursor.
    static fnd::Ref<DGCursor> cursorWithRadius(
        float radius, float softness, bool showSoftness, int32_t style);
};

/// Stepping inward from `radius` in whole pixels, the first radius at which
/// the stamp falloff reaches `threshold`, or the first at or inside the
/// inner radius (1 − softness)·radius.
float calc_radius_for_threshold(float radius, float softness, float threshold);
