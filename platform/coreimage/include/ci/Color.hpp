#pragma once
// Color: an immutable RGBA colour, unpremultiplied components in a colour
// space (null: working values as they are). Its text form is "r g b a", the
// components in shortest round-trip decimal form separated by one blank.
// Ownership: reference counted; holds its colour space.
// Threads: immutable; share freely.

#include "cg/ColorSpace.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <string_view>

namespace ci {

class Color final : public fnd::Object {
    FND_CLASS(Color, fnd::Object)
    /// Null for a non-finite component.
    static fnd::Ref<Color> colorWithRed(
        double r, double g, double b, double a = 1.0, fnd::Ref<cg::ColorSpace> space = nullptr);
    /// "r g b" (alpha 1) or "r g b a", blanks or commas between numbers,
    /// optionally in square brackets; null for anything else (at most 256 characters).
    static fnd::Ref<Color> colorWithString(std::string_view text);

    double red() const noexcept { return r_; }
    double green() const noexcept { return g_; }
    double blue() const noexcept { return b_; }
    double alpha() const noexcept { return a_; }
    const fnd::Ref<cg::ColorSpace>& colorSpace() const noexcept { return space_; }
    /// "r g b a".
    fnd::String stringRepresentation() const;

    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override;
    fnd::String description() const override { return stringRepresentation(); }
    fnd::Ref<fnd::Object> copy() const override
    {
        return fnd::Ref<fnd::Object>::retain(const_cast<Color*>(this));
    }

private:
    Color() = default;
    double r_ = 0, g_ = 0, b_ = 0, a_ = 1;
    fnd::Ref<cg::ColorSpace> space_;
};

} // namespace ci
