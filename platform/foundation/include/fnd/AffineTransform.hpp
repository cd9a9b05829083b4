#pragma once
// Affine transforms of the plane: free functions on the AffineRecord of
// fnd/Geometry.hpp for code that works on the record alone (graphics), and
// AffineTransform (NSAffineTransform), the mutable object over one record.
//
// Convention (the record's): x' = m11 x + m21 y + tX, y' = m12 x + m22 y + tY,
// so a point is a row vector multiplied on the left of the matrix
// [[m11 m12] [m21 m22] [tX tY]]. "A then B" applies A to the point first.
// Angles are counter-clockwise for positive values in a y-up plane
// (a quarter turn takes (1, 0) to (0, 1)).
//
// The object's translate, scale and rotate calls put the new operation
// before the current transform: it acts on points first, so translate by c,
// rotate, translate by -c in that order rotates about c. appendTransform puts
// a transform after the current one, prependTransform before it.
// Threads: the functions are pure; an AffineTransform is confined to one
// thread at a time.

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <optional>

namespace fnd {

// ---- The record -------------------------------------------------------------

constexpr AffineRecord affineIdentity() noexcept { return AffineRecord {}; }
constexpr AffineRecord affineMakeTranslation(double dx, double dy) noexcept
{
    return AffineRecord { 1, 0, 0, 1, dx, dy };
}
constexpr AffineRecord affineMakeScale(double sx, double sy) noexcept
{
    return AffineRecord { sx, 0, 0, sy, 0, 0 };
}
/// A rotation by `radians`.
AffineRecord affineMakeRotation(double radians) noexcept;
/// A rotation by `degrees`; whole quarter turns are exact (cos 90 degrees is 0,
/// not 6e-17), so rotated whole-number points stay whole numbers.
AffineRecord affineMakeRotationDegrees(double degrees) noexcept;
/// The record that applies `first`, then `second`.
AffineRecord affineConcatenate(const AffineRecord& first, const AffineRecord& second) noexcept;
/// The inverse; nil when the record is singular (determinant 0) or its
/// inverse is not finite.
std::optional<AffineRecord> affineInverted(const AffineRecord& record) noexcept;
constexpr bool affineIsIdentity(const AffineRecord& record) noexcept { return record == AffineRecord {}; }
/// The point transformed.
Point affineTransformPoint(const AffineRecord& record, Point point) noexcept;
/// The size transformed as a vector (no translation, no normalisation).
Size affineTransformSize(const AffineRecord& record, Size size) noexcept;
/// The bounding box of the rectangle's four corners, transformed.
Rect affineTransformRect(const AffineRecord& record, const Rect& rect) noexcept;

// ---- The object -------------------------------------------------------------

class AffineTransform final : public Object {
    FND_CLASS(AffineTransform, Object)
public:
    /// transform: the identity.
    static Ref<AffineTransform> transform();
    /// A transform holding `record`.
    static Ref<AffineTransform> transformWithStruct(const AffineRecord& record);
    /// initWithTransform:: a transform with the other's record.
    static Ref<AffineTransform> transformWithTransform(const AffineTransform& other);

    // Operations put before the current transform (they act first).
    void translateXBy(double dx, double dy);
    void scaleBy(double scale) { scaleXBy(scale, scale); }
    void scaleXBy(double sx, double sy);
    void rotateByDegrees(double degrees);
    void rotateByRadians(double radians);

    /// The other transform acts after this one.
    void appendTransform(const AffineTransform& other);
    /// The other transform acts before this one.
    void prependTransform(const AffineTransform& other);
    /// Replaces the transform by its inverse. A singular transform (one with
    /// no inverse) is left unchanged and the call answers false.
    bool invert();

    Point transformPoint(Point point) const noexcept { return affineTransformPoint(record_, point); }
    /// No translation.
    Size transformSize(Size size) const noexcept { return affineTransformSize(record_, size); }
    /// The bounding box of the transformed corners.
    Rect transformRect(const Rect& rect) const noexcept { return affineTransformRect(record_, rect); }

    const AffineRecord& transformStruct() const noexcept { return record_; }
    void setTransformStruct(const AffineRecord& record) noexcept { record_ = record; }

    /// "{m11, m12, m21, m22, tX, tY}", numbers in their shortest round-trip text.
    String description() const override;
    /// Another AffineTransform with an equal record.
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    /// A new transform with the same record.
    Ref<Object> copy() const override;

private:
    explicit AffineTransform(const AffineRecord& record) : record_(record) { }
    AffineRecord record_;
};

} // namespace fnd
