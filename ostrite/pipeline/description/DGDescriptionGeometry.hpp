#pragma once
// The description's geometry: the crop, straighten, flip, quarter-turn
// rotation and the crop and rotation after it, gathered from the stack and
// worked out once per render into the transforms and rectangles that take
// the proxy image to the output frame. Three plain functions do the work;
// DGDescription's geometry methods (DGDescription.hpp) are built on them.
// Coordinates: y up, origin bottom left, one unit one pixel. Rectangles
// whose text says "at proxy scale" are in proxy pixels; slot fields are in
// master pixels. Transforms are (a, b, c, d, tx, ty) = (m11, m12, m21, m22,
// tX, tY), mapping (x, y) to (a x + c y + tx, b x + d y + ty).
// Ownership: plain values; slot pointers are borrowed for the call, or kept
// alive by the slots' `held` references when a description filled them.
// Threads: pure functions; a description's slots are taken from a copy of its
// stack made under its lock, so another thread may edit the stack meanwhile.

#include "fnd/Geometry.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

#include "fnd/Ref.hpp"

#include <cstdint>
#include <vector>

class DGOperation;

/// The fields the geometry reads from the operation of each geometry type.
/// Geometry operations adopt it beside DGOperation; an operation of a
/// geometry type that does not adopt it contributes nothing.
class DGGeometryOperation {
public:
    /// Crop (type 0): master pixels, relative to the straighten rectangle's
    /// origin. Crop after rotation (type 3): rotated master pixels.
    virtual DGRect_st cropRect() const { return DGZeroRect; }
    /// Straighten (type 1): degrees.
    virtual float rotation() const { return 0; }
    /// Flip (type 2): 0 horizontal, 1 vertical, 2 both.
    virtual int64_t inputFlipType() const { return 0; }
    /// Rotate after crop (type 4): degrees.
    virtual uint64_t inputRotation() const { return 0; }

protected:
    ~DGGeometryOperation() = default;
};

/// The operations that feed one computation, one per geometry type (null for
/// an empty slot). Disabled operations contribute nothing.
struct DGDescriptionGeometrySlots {
    const DGOperation* crop = nullptr;
    const DGOperation* straighten = nullptr;
    const DGOperation* flip = nullptr;
    const DGOperation* postCrop = nullptr;
    const DGOperation* postRotate = nullptr;
    /// The stack the slots were taken from, kept alive with them (empty when
    /// a caller fills the slots with operations it holds itself).
    std::vector<fnd::Ref<DGOperation>> held;
};

/// The result of one computation.
struct DGDescriptionGeometry {
    fnd::AffineRecord straightenTransform; ///< rotation by the angle about the proxy centre
    fnd::AffineRecord inverseStraightenTransform; ///< the same by minus the angle
    fnd::AffineRecord rotateTransform; ///< flip and quarter turns into the rotated frame
    fnd::AffineRecord postRotateTransform; ///< the rotation after the crop after rotation
    DGRect_st straightenRect; ///< the straighten rectangle at proxy scale
    DGRect_st cropRect; ///< the effective crop at proxy scale, straightened frame
    DGRect_st postCropRect; ///< the crop after rotation, rotated frame
    DGRect_st finalRect; ///< the output extent
};

/// The largest rectangle of the master's proportions, centred, inside the
/// master rotated by the straighten angle; `angle` receives the angle in
/// radians (0 for a straighten under 0.0001 radians, or none).
DGRect_st DGDescription_StraightenCrop(uint64_t masterWidth, uint64_t masterHeight,
    const DGOperation* straighten, float* angle) noexcept;
/// The flip (stated in the displayed orientation) then the whole quarter
/// turns of `rotation` (degrees, clockwise on screen) for a frame of that size.
fnd::AffineRecord DGDescription_CGAffineTransform(
    double width, double height, uint64_t rotation, const DGOperation* flip) noexcept;
/// The whole computation for a master and a proxy size.
DGDescriptionGeometry DGDescription_CalculateGeometry(uint64_t masterWidth, uint64_t masterHeight,
    uint64_t proxyWidth, uint64_t proxyHeight, uint64_t rotation,
    const DGDescriptionGeometrySlots& slots) noexcept;

/// What an EXIF orientation (1-8, as the file's tag and the image source's
/// Orientation property give it) asks of a description so that the photo
/// shows upright: the description's quarter-turn rotation (clockwise
/// degrees) and a flip operation's type applied in the displayed orientation
/// (0 horizontal, 1 vertical; -1 for no flip operation; the host adds an
/// enabled DGFlipOperation of that type). Values outside 1-8 ask for nothing.
struct DGEXIFOrientationGeometry {
    uint32_t rotation = 0;
    int64_t flipType = -1;
};
DGEXIFOrientationGeometry DGGeometryForEXIFOrientation(int orientation) noexcept;
