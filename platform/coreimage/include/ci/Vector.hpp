#pragma once
// Vector: an immutable vector of two to four doubles (positions, offsets,
// rectangles as x, y, width, height, colour-matrix rows). Its text form is
// "[1 2 3]": the components in shortest round-trip decimal form between
// square brackets, separated by one blank.
// Ownership: reference counted, plain values inside.
// Threads: immutable; share freely.

#include "cg/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <array>
#include <cstddef>
#include <string_view>

namespace ci {

class Vector final : public fnd::Object {
    FND_CLASS(Vector, fnd::Object)
    /// A vector of `count` (2-4) components; null for another count or a non-finite component.
    static fnd::Ref<Vector> create(const double* values, size_t count);
    static fnd::Ref<Vector> vectorWithXY(double x, double y);
    static fnd::Ref<Vector> vectorWithXYZ(double x, double y, double z);
    static fnd::Ref<Vector> vectorWithXYZW(double x, double y, double z, double w);
    /// (x, y, width, height).
    static fnd::Ref<Vector> vectorWithRect(const cg::Rect& rect);
    static fnd::Ref<Vector> vectorWithPoint(cg::Point point);
    /// The text form read back: "[x y]" to "[x y z w]", blanks or commas between
    /// numbers; null for anything else (at most 256 characters).
    static fnd::Ref<Vector> vectorWithString(std::string_view text);

    size_t count() const noexcept { return count_; }
    /// Component `index`; 0 past the count.
    double valueAtIndex(size_t index) const noexcept { return index < count_ ? v_[index] : 0.0; }
    double X() const noexcept { return v_[0]; }
    double Y() const noexcept { return v_[1]; }
    double Z() const noexcept { return v_[2]; }
    double W() const noexcept { return v_[3]; }
    /// (X, Y, Z, W) as a rectangle (origin X, Y; size Z, W).
    cg::Rect CGRectValue() const noexcept { return fnd::makeRect(v_[0], v_[1], v_[2], v_[3]); }
    cg::Point CGPointValue() const noexcept { return { v_[0], v_[1] }; }
    /// "[1 2 3]".
    fnd::String stringRepresentation() const;

    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override;
    fnd::String description() const override { return stringRepresentation(); }
    /// Immutable: the same object.
    fnd::Ref<fnd::Object> copy() const override
    {
        return fnd::Ref<fnd::Object>::retain(const_cast<Vector*>(this));
    }

private:
    Vector() = default;
    std::array<double, 4> v_ {};
    size_t count_ = 0;
};

namespace detail {
/// Appends the shortest round-trip decimal form of `v` to `out` ("1", "0.5", "-2e-07").
void appendShortest(std::string& out, double v);
/// Reads blank- or comma-separated finite numbers of `text` into `out` (at most
/// `max`); false on anything else or on more numbers.
bool parseNumbers(std::string_view text, double* out, size_t max, size_t& count);
} // namespace detail

} // namespace ci
