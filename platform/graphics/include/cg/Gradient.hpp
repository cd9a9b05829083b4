#pragma once
// Gradient: colour stops (RGBA values in the drawing context's own RGB
// values, straight alpha) at locations 0-1, for the contexts' linear and
// radial gradient drawing. Colours between stops are interpolated linearly,
// then premultiplied; before the first stop and after the last the end
// colours hold.
// Threads: immutable once made; any thread.

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <array>
#include <span>
#include <vector>

namespace cg {

class Gradient final : public fnd::Object {
    FND_CLASS(Gradient, fnd::Object)
    /// Stops of `components` (four values per stop) at `locations` (null:
    /// evenly spaced from 0 to 1); locations are clamped to 0-1 and sorted.
    /// Null without a stop or with a non-finite value.
    static fnd::Ref<Gradient> create(std::span<const double> components, const double* locations);

    size_t count() const noexcept { return stops_.size(); }
    /// The straight-alpha colour at `t` (clamped to 0-1).
    std::array<double, 4> colourAt(double t) const noexcept;

private:
    Gradient() = default;
    struct Stop {
        double location;
        std::array<double, 4> rgba;
    };
    std::vector<Stop> stops_;
};

} // namespace cg
