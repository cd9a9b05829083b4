// The levels curve and its lookup table.

#include "ostrite/filters/tone/DGLevelsCurve.hpp"

#include <algorithm>
#include <cmath>

namespace {

/// 1 at u = 0 falling smoothly to 0 at u = −1; 0 below −1.
DGFloat levelsBump(DGFloat u) { return 1 + u < 0 ? 0 : 1 - (2 * u + 3) * u * u; }

// Works on its own copy and raises destinations as well as sources, so the whole curve moves into
// the encoded scale: a level of 0.5 becomes about 0.287 at power 1.8.
DGLevels levelsPowered(DGLevels l, DGFloat power)
{
    for (DGFloat* v : { &l.blackSrc, &l.blackDst, &l.shadowSrc, &l.shadowDst, &l.midSrc, &l.midDst, &l.hilightSrc,
             &l.hilightDst, &l.whiteSrc, &l.whiteDst })
        *v = std::pow(*v, power);
    return l;
}

} // namespace

DGLevelsCurve::DGLevelsCurve(const DGLevels& p)
    : p_(p)
{
    // Slope and offset of the line through the black and white points; the corrections below are
    // measured from it, so it comes first.
    a_ = (p.whiteDst - p.blackDst) / (p.whiteSrc - p.blackSrc);
    b_ = p.blackDst - p.blackSrc * a_;
    rMidLow_ = 1 / (p.midSrc - p.blackSrc);
    // The divisor is negative when the sources are in order, so u runs from 0 at the centre to −1
    // at the far end on this side too. With mid 0.5 and white 1, x = 0.75 gives u = −0.5 and a
    // bump of 0.5.
    rMidHigh_ = 1 / (p.midSrc - p.whiteSrc);
    rShadowLow_ = 1 / (p.shadowSrc - p.blackSrc);
    rShadowHigh_ = 1 / (p.shadowSrc - p.midSrc);
    rHilightLow_ = 1 / (p.hilightSrc - p.midSrc);
    rHilightHigh_ = 1 / (p.hilightSrc - p.whiteSrc);
    auto line = [this](DGFloat x) { return a_ * x + b_; };
    mc_ = p.midDst - line(p.midSrc);
    // The mid bump already lifts the shadow point, so only the remainder is corrected, which is
    // why mc_ must be set before. With default levels but midDst 0.6, the curve stands at 0.30 at
    // 0.25, so sc_ is −0.05. The shadow bump is 0 at black and mid and leaves those points alone.
    sc_ = p.shadowDst - (line(p.shadowSrc) + levelsBump(uMid(p.shadowSrc)) * mc_);
    hc_ = p.hilightDst - (line(p.hilightSrc) + levelsBump(uMid(p.hilightSrc)) * mc_);
}

DGFloat DGLevelsCurve::uMid(DGFloat x) const
{
    return (x - p_.midSrc) * (x < p_.midSrc ? rMidLow_ : rMidHigh_);
}

DGFloat DGLevelsCurve::operator()(DGFloat x) const
{
    const DGFloat uS = (x - p_.shadowSrc) * (x < p_.shadowSrc ? rShadowLow_ : rShadowHigh_);
    const DGFloat uH = (x - p_.hilightSrc) * (x < p_.hilightSrc ? rHilightLow_ : rHilightHigh_);
    return a_ * x + b_ + levelsBump(uMid(x)) * mc_ + levelsBump(uS) * sc_ + levelsBump(uH) * hc_;
}

uint16_t DGLevelsTableValue(DGFloat y)
{
    // std::clamp would let a not-a-number through, and converting that to an integer is undefined.
    if (std::isnan(y))
        return 0;
    return uint16_t((std::clamp(y, DGFloat(-1), DGFloat(3)) + 1) * 0.25 * 65535);
}

std::vector<uint16_t> DGLevelsTable(const DGLevels& rgb, const std::array<DGLevels, 3>& channels, int64_t mode)
{
    const bool old = mode == 0;
    const DGLevelsCurve combined(old ? levelsPowered(rgb, 1.8) : rgb);
    // The loops write components 0 to 2 only, so the fill value stays as alpha.
    std::vector<uint16_t> table(kDGLevelsTableEntries * 4, 32767);
    for (size_t c = 0; c < 3; ++c) {
        const DGLevelsCurve channel(old ? levelsPowered(channels[c], 1.8) : channels[c]);
        for (size_t i = 0; i < kDGLevelsTableEntries; ++i) {
            // Entry 256 is level 0 and entry 511 is level 1, leaving room for levels from about −1
            // to 3.
            DGFloat x = (DGFloat(i) - 256) / 255;
            if (mode == 1)
                x = std::pow(x, DGFloat(0.45454544f));
            DGFloat y = channel(combined(x));
            if (mode == 1)
                y = std::pow(y, DGFloat(2.2));
            table[i * 4 + c] = DGLevelsTableValue(y);
        }
    }
    return table;
}
