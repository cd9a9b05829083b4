// The one-pass Lab convolution's taps as user info bytes, and their bounds.

#include "ostrite/filters/detail/DGBilateralDisc.hpp"

#include "fnd/Data.hpp"

#include <algorithm>
#include <cstring>

// Carries the convolution's taps through a kernel's user info as one block of raw structs, unpacks
// them again on the kernel side, and finds the box of offsets they cover.
fnd::Value DGBilateralDiscTapValue(const std::vector<DGBilateralDiscTap>& taps)
{
    return fnd::Value(fnd::Data::create(taps.data(), taps.size() * sizeof(DGBilateralDiscTap)));
}

std::vector<DGBilateralDiscTap> DGBilateralDiscTaps(const fnd::Value& userInfo)
{
    auto data = userInfo.as<fnd::Data>();
    if (!data)
        return {};
    // Integer division keeps whole taps only, so leftover bytes shorter than one tap are ignored.
    std::vector<DGBilateralDiscTap> taps(data->length() / sizeof(DGBilateralDiscTap));
    if (!taps.empty())
        std::memcpy(taps.data(), data->bytes(), taps.size() * sizeof(DGBilateralDiscTap));
    return taps;
}

DGBilateralDiscBounds DGBilateralDiscTapBounds(const std::vector<DGBilateralDiscTap>& taps)
{
    DGBilateralDiscBounds b;
    for (const auto& t : taps) {
        // The bounds only ever widen from the struct's starting values.
        b.x0 = std::min<int64_t>(b.x0, t.dx);
        b.y0 = std::min<int64_t>(b.y0, t.dy);
        b.x1 = std::max<int64_t>(b.x1, t.dx);
        b.y1 = std::max<int64_t>(b.y1, t.dy);
    }
    return b;
}
