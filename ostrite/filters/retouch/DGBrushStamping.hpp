#pragma once
// Brush stamps: where a stroke's stamps fall (spacing along the path, pen
// pressure, scale), what one stamp looks like (a round stamp image with a
// smooth radial falloff, cached one entry per process), the analytic stamp
// used where no stamp image serves, and the per-stamp processor protocol of
// the processor rasterisation.
// Mask layout: one byte of coverage a pixel (0 none, 255 full) over a mask
// rectangle M in the stroke's pixels at the rasterisation scale, y up;
// buffer row 0 holds M's top row (y = M.y + M.height − 1). Stamps only ever
// raise mask bytes.
// Stamp images larger than kDGMaxStampImageDiameter pixels across are never
// made; such stamps are drawn analytically over the mask pixels they reach.
// Ownership: stamp images are shared, immutable byte squares.
// Threads: placement is pure; the stamp image cache is guarded by one
// process-wide mutex (held only for the lookup and the build of an image).

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/filters/retouch/DGBrushStroke.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

/// What a point's pen pressure changes (any other value acts as None).
enum DGBrushStrokePressureMode : int32_t {
    kDGBrushStrokePressureModeNone = 0,
    kDGBrushStrokePressureModeRadius = 1, ///< the stamp radius is pressure × brush radius
    kDGBrushStrokePressureModeOpacity = 2, ///< the stamp opacity is pressure × stamp opacity
};

/// One placed stamp: centre in mask pixels (scaled), whole-number radius.
struct DGBrushStamp {
    int64_t x = 0;
    int64_t y = 0;
    DGFloat radius = 0;
    DGFloat softness = 0;
    DGFloat opacity = 1;
};

/// The stamps of a stroke: scale, brush and the placement flags.
struct DGBrushStampPlacement {
    DGFloat scale = 1;
    DGFloat radius = 0;
    DGFloat softness = 0;
    DGFloat opacity = 1; ///< the stamp opacity before pressure
    bool close = false; ///< always stamp the last point
    int32_t pressureMode = kDGBrushStrokePressureModeNone;
    bool legacySpacing = false; ///< spacing 0.45·R·f instead of 0.25·R·(0.8·f + 0.2)
};

/// Stamp radii beyond this many pixels are drawn as this radius, so that
/// square sides and edges stay far inside the 64-bit range.
inline constexpr double kDGMaxStampRadius = 1.0e9;
/// The largest stamp image side made, in pixels (about 4 MiB of bytes).
inline constexpr uint64_t kDGMaxStampImageDiameter = 2049;

/// Calls `visit` for every stamp of `points` in order; answers the count.
uint64_t DGForEachBrushStamp(const std::vector<DGBrushPoint>& points,
    const DGBrushStampPlacement& placement, const std::function<void(const DGBrushStamp&)>& visit);
/// The stamps of `points` as a list (capacity reserved at the point count).
std::vector<DGBrushStamp> calc_brush_items_for_stamping(
    const std::vector<DGBrushPoint>& points, const DGBrushStampPlacement& placement);

/// A square stamp image: side × side bytes, 255 at full coverage.
using DGStampImage = std::shared_ptr<const std::vector<uint8_t>>;
/// The one cached stamp image of the process (diameter and softness compared exactly).
struct CachedBrush {
    uint64_t diameter = 0;
    DGFloat softness = 0;
    DGStampImage image;
};
/// The stamp image for `diameter` and `softness`, from the cache or newly
/// built into it; null for a diameter of 0 or above the cap.
DGStampImage getCachedBrush(uint64_t diameter, DGFloat softness);

/// The falloff of a stamp: 1 inside `inner`, 0 beyond `radius`, a smooth
/// step between (1 − (3t² − 2t³)).
double DGBrushFalloff(double distance, double inner, double radius) noexcept;

/// Raises the bytes of `area` (inside the mask rectangle) toward the
/// analytic stamp of centre (cx, cy), radius and softness, at `opacity`.
void DGStampAnalytically(DGRect_st maskRect, uint8_t* maskPtr, int64_t maskRowBytes, DGRect_st area,
    double cx, double cy, double radius, double softness, double opacity);

/// Decides, for the processor rasterisation, the value each stamp moves the
/// mask toward: it writes the stamp square's bytes (rows top first, row
/// bytes `destDataRowBytes`) into the work buffer, cleared before each call.
/// `brushPtr` is the stamp image (read only, `brushPtrRowBytes` a row).
class DGPerBrushStampProcessor {
public:
    virtual void processStamp(fnd::Point centre, DGFloat radius, DGFloat softness,
        DGRect_st brushBounds, const uint8_t* brushPtr, int64_t brushPtrRowBytes,
        std::vector<uint8_t>& destData, int64_t destDataRowBytes)
        = 0;

protected:
    ~DGPerBrushStampProcessor() = default;
};

/// Copies the stamp image into the work buffer, so that the processor
/// rasterisation behaves like plain stamping.
class DGTestBrushStampProcessor final : public fnd::Object, public DGPerBrushStampProcessor {
    FND_CLASS(DGTestBrushStampProcessor, fnd::Object)
    void processStamp(fnd::Point centre, DGFloat radius, DGFloat softness, DGRect_st brushBounds,
        const uint8_t* brushPtr, int64_t brushPtrRowBytes, std::vector<uint8_t>& destData,
        int64_t destDataRowBytes) override;
};
