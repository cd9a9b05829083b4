#pragma once
// Color: a colour of the graphics library, its components in a colour space
// followed by alpha (gray: 2 values, RGB: 4, CMYK: 5). Contexts take it as
// their fill or stroke colour and match it from its space to theirs.
// Ownership: reference counted; holds its colour space.
// Threads: immutable; any thread.

#include "cg/ColorSpace.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace cg {

class Color final : public fnd::Object {
    FND_CLASS(Color, fnd::Object)
    /// A colour of `space` (gray, RGB or CMYK) with `components`: the space's
    /// components, then alpha. Null for a null space, another model, or a count
    /// other than the space's components plus one. Values are kept as given;
    /// drawing clamps alpha to 0-1.
    static fnd::Ref<Color> create(fnd::Ref<ColorSpace> space, std::span<const double> components);

    /// Components including alpha.
    size_t numberOfComponents() const noexcept { return components_.size(); }
    /// The components, alpha last.
    std::span<const double> components() const noexcept { return components_; }
    double alpha() const noexcept { return components_.back(); }
    const fnd::Ref<ColorSpace>& colorSpace() const noexcept { return space_; }

private:
    Color() = default;
    fnd::Ref<ColorSpace> space_;
    std::vector<double> components_;
};

} // namespace cg
