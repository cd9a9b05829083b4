// The crop controller's free geometry functions and its random draw.
#include "TavoloProducer/authoring/crops/TPCropGeometry.hpp"

#include <cmath>

// Supplies the crop code's random draw and its rectangle centring and flooring, working only on
// the arguments given.
double randomFloatInRange(TPRunGenerator& generator, double lo, double hi)
{
    return lo + (hi - lo) * (static_cast<double>(generator.nextDraw()) / 2147483648.0);
}

fnd::Rect CenterRectOverPoint(fnd::Point point, const fnd::Rect& rect)
{
    return fnd::makeRect(point.x - rect.size.width / 2, point.y - rect.size.height / 2,
        rect.size.width, rect.size.height);
}

fnd::Rect CenterRectOverRect(const fnd::Rect& inner, const fnd::Rect& outer)
{
    // An inner 40 x 20 over an outer 100 x 50 at (0, 0): the middle is (50, 25), so the result
    // starts at (30, 15).
    const fnd::Point middle { outer.origin.x + outer.size.width * 0.5,
        outer.origin.y + outer.size.height * 0.5 };
    return CenterRectOverPoint(middle, inner);
}

fnd::Rect FloorRect(const fnd::Rect& rect)
{
    // Narrowing comes first and may round up: 2.9999999999 becomes 3.0f and stays 3.
    auto down
        = [](double value) { return static_cast<double>(std::floor(static_cast<float>(value))); };
    return fnd::makeRect(
        down(rect.origin.x), down(rect.origin.y), down(rect.size.width), down(rect.size.height));
}
