// Gradients: stops and their interpolation.

#include "cg/Gradient.hpp"

#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>

// Builds a gradient from packed four-component colours and evaluates it at any position. Creation
// validates, clamps and sorts the stops by location, and evaluation relies on that order and on at
// least one stop being there.
FND_DEFINE_CLASS_NAMED(cg::Gradient, "CGGradient", nullptr)

namespace cg {

fnd::Ref<Gradient> Gradient::create(std::span<const double> components, const double* locations)
{
    const size_t n = components.size() / 4;
    if (n == 0 || components.size() % 4 != 0)
        return nullptr;
    auto gradient = fnd::Ref<Gradient>::adopt(new Gradient());
    for (size_t i = 0; i < n; ++i) {
        // Without locations the stops are spread evenly: three stops land at 0, 0.5 and 1. A
        // single stop is placed at 0, which avoids dividing 0 by 0.
        Stop stop { locations ? locations[i] : (n == 1 ? 0.0 : double(i) / double(n - 1)), {} };
        // Tested before clamping, since clamp lets NaN through and NaN would break the ordering
        // the sort needs.
        if (!std::isfinite(stop.location))
            return nullptr;
        stop.location = std::clamp(stop.location, 0.0, 1.0);
        for (size_t k = 0; k < 4; ++k) {
            if (!std::isfinite(components[i * 4 + k]))
                return nullptr;
            stop.rgba[k] = std::clamp(components[i * 4 + k], 0.0, 1.0);
        }
        gradient->stops_.push_back(stop);
    }
    // Stable, so stops sharing a location keep the caller's order, which decides the colour on
    // either side of a hard edge.
    std::stable_sort(gradient->stops_.begin(), gradient->stops_.end(),
        [](const Stop& a, const Stop& b) { return a.location < b.location; });
    return gradient;
}

std::array<double, 4> Gradient::colourAt(double t) const noexcept
{
    if (std::isnan(t))
        t = 0;
    if (t <= stops_.front().location)
        return stops_.front().rgba;
    if (t >= stops_.back().location)
        return stops_.back().rgba;
    size_t i = 1;
    // Ends in bounds because t is below the last location here. With stops at 0, 0.5, 0.5 and 1, t
    // = 0.5 blends fully into the first 0.5 stop, while anything just above starts from the
    // second.
    while (stops_[i].location < t)
        ++i;
    const Stop& a = stops_[i - 1];
    const Stop& b = stops_[i];
    const double span = b.location - a.location;
    const double f = span > 0 ? (t - a.location) / span : 1;
    std::array<double, 4> out {};
    for (size_t k = 0; k < 4; ++k)
        out[k] = a.rgba[k] + (b.rgba[k] - a.rgba[k]) * f;
    return out;
}

} // namespace cg
