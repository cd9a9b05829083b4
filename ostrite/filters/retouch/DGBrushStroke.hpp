#pragma once
// Brush strokes: the path of one retouching brush gesture (points with pen
// pressure) and the brush's radius, softness and opacity, with the integer
// extent that covers every stamp, an identity text, the keyed brush-stroke
// archive the host keeps with a photo, and the rasterisation of the stroke
// into 8-bit coverage masks (DGBrushStamping.hpp holds the stamp rules).
// Coordinates: image pixels, y growing upward.
// Ownership: a stroke owns its point buffer; copies are independent.
// Threads: confined while it changes (a mutable stroke has no lock); an
// unchanging stroke may be read and rasterised by any number of threads.

#include "fnd/Array.hpp"
#include "fnd/Coder.hpp"
#include "fnd/Data.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstdint>
#include <vector>

/// One point of a stroke, in drawing order.
struct DGBrushPoint {
    DGFloat x = 0; ///< pixels
    DGFloat y = 0; ///< pixels, growing upward
    float pressure = 1.0f; ///< pen pressure; 1 is full pressure
};

class DGPerBrushStampProcessor;

class DGBrushStroke : public fnd::Object, public fnd::Coding {
    FND_CLASS(DGBrushStroke, fnd::Object)

    /// The largest coordinate magnitude and radius an archive may hold; a
    /// stroke read with anything beyond them (or not finite) reads as empty.
    static constexpr double kArchiveCoordinateLimit = 1.0e7;
    static constexpr double kArchiveRadiusLimit = 1.0e6;
    /// The most points an archive may hold.
    static constexpr size_t kArchivePointLimit = 4'000'000;
    /// The longest path an archive may hold, in pixels along the larger axis
    /// summed over its steps: stamping time grows with it.
    static constexpr double kArchivePathLimit = 1.0e7;
    /// The largest pen pressure magnitude an archive may hold.
    static constexpr double kArchivePressureLimit = 1000;

    DGBrushStroke();
    static fnd::Ref<DGBrushStroke> initWithRadius(
        DGFloat radius, DGFloat softness, DGFloat opacity);

    DGFloat radius() const noexcept { return radius_; }
    DGFloat softness() const noexcept { return softness_; }
    DGFloat opacity() const noexcept { return opacity_; }
    DGRect_st extent() const noexcept { return extent_; }
    uint64_t pointCount() const noexcept { return points_.size(); }
    /// Raises NSRangeException "Point index out of bounds" at or past the count.
    DGBrushPoint pointAtIndex(uint64_t index) const;
    /// The points in drawing order (borrowed; valid while the stroke is unchanged).
    const std::vector<DGBrushPoint>& points() const noexcept { return points_; }

    /// An immutable copy (copyWithZone:) and a mutable one, each with the
    /// whole-stroke extent.
    fnd::Ref<fnd::Object> copy() const override;
    fnd::Ref<fnd::Object> mutableCopy() const override;

    /// "<DGBrushStroke:
    /// radius=…,softness=…,opacity=…,pointCount=…,firstPoint=x,y,p,lastPoint=x,y,p>".
    fnd::String uniqueKey() const;
    fnd::String description() const override;

    /// The brush-stroke archive: "version" (1), "radius", "softness",
    /// "opacity" and "data" (one dictionary of "xLocation", "yLocation",
    /// "pressure" per point). Non-keyed coders write and read nothing; an
    /// archive of another version or with unusable values reads as an empty
    /// stroke (zero radius, softness and opacity, no points).
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;
    /// The stroke archived as the root object of a keyed archive; an empty
    /// stroke when the bytes are no readable archive or its root no stroke.
    static fnd::Ref<DGBrushStroke> strokeWithArchiveData(const fnd::Data& data);

    /// The "data" array of `points` (a new array).
    static fnd::Ref<fnd::Array> _createPointArrayFromData(const std::vector<DGBrushPoint>& points);
    /// The points of a "data" array; false (and no points) when an element is
    /// no dictionary, a value no finite number, or a count, coordinate or
    /// path length beyond the archive limits.
    static bool _createDataFromPointArray(
        const fnd::Array& array, std::vector<DGBrushPoint>& points);
    /// Recomputes the extent from all points.
    void _updateExtent();

    // Rasterisation into a mask (y up, buffer row 0 the mask's top row); see
    // DGBrushStamping.hpp for the stamp rules.
    void rasterizeToMask(DGRect_st maskRect, uint8_t* maskPtr, int64_t maskPtrRowBytes,
        DGFloat scale, bool close, int64_t startIndex, int64_t* lastStampedIndex,
        int32_t pressureMode, bool legacySpacing) const;
    void rasterizeToMask(DGRect_st maskRect, uint8_t* maskPtr, int64_t maskPtrRowBytes,
        DGFloat scale, bool close, int64_t startIndex, int64_t* lastStampedIndex,
        int32_t pressureMode) const;
    /// Per-stamp processor variant: pressure scales the opacity; `processor`
    /// is borrowed for the call.
    void rasterizeToMaskWithProcessor(DGPerBrushStampProcessor* processor,
        DGRect_st scaledMaskBounds, uint8_t* maskPtr, int64_t maskPtrRowBytes, DGFloat scale,
        bool close, int64_t startIndex, int64_t* lastStampedIndex) const;

protected:
    void setValues(DGFloat radius, DGFloat softness, DGFloat opacity) noexcept;
    /// Copies `other`'s values and points into this stroke and recomputes the extent.
    void takeContentsOf(const DGBrushStroke& other);

    DGFloat radius_ = 0;
    DGFloat softness_ = 0;
    DGFloat opacity_ = 0;
    DGRect_st extent_ {};
    std::vector<DGBrushPoint> points_;
};

class DGMutableBrushStroke final : public DGBrushStroke {
    FND_CLASS(DGMutableBrushStroke, DGBrushStroke)

    DGMutableBrushStroke() = default;
    static fnd::Ref<DGMutableBrushStroke> initWithRadius(
        DGFloat radius, DGFloat softness, DGFloat opacity);

    /// Appends the point and grows the extent by the point's square.
    void appendPoint(DGBrushPoint point);
    /// Moves every point and the extent's origin (truncated toward zero).
    void offsetPoints(fnd::Point delta);
};
