#pragma once
// The five-point levels curve: black, shadow, mid, highlight and white
// points, each a source and a destination level. The curve is the straight
// line through black and white plus three smooth bumps that move the mid,
// shadow and highlight points onto their destinations; with the sources in
// order it passes through all five points. Coinciding sources make a
// reciprocal infinite and the curve not a number there.
// Also the levels lookup table: 1024 entries of 16-bit RGBA, entry i for the
// input level (i − 256)/255, a value y stored as trunc((clamp(y, −1, 3) + 1)·
// 0.25·65535) (not a number stored as 0), alpha 32767.
// Threads: pure functions.

#include "ostrite/core/geometry/DGGeometry.hpp"

#include <array>
#include <cstdint>
#include <vector>

/// Source and destination of black, shadow, mid, highlight and white, in that order.
struct DGLevels {
    DGFloat blackSrc = 0, blackDst = 0;
    DGFloat shadowSrc = 0.25, shadowDst = 0.25;
    DGFloat midSrc = 0.5, midDst = 0.5;
    DGFloat hilightSrc = 0.75, hilightDst = 0.75;
    DGFloat whiteSrc = 1, whiteDst = 1;
};

class DGLevelsCurve {
public:
    explicit DGLevelsCurve(const DGLevels& levels);
    DGFloat operator()(DGFloat x) const;

private:
    DGLevels p_;
    DGFloat a_, b_, mc_, sc_, hc_;
    DGFloat rMidLow_, rMidHigh_, rShadowLow_, rShadowHigh_, rHilightLow_, rHilightHigh_;
    DGFloat uMid(DGFloat x) const;
};

inline constexpr size_t kDGLevelsTableEntries = 1024;
/// The stored form of a curve value.
uint16_t DGLevelsTableValue(DGFloat y);
/// The table of the combined curve and the three channel curves (mode 0:
/// levels raised to 1.8; mode 1: curves in a 2.2 encoding of linear values).
std::vector<uint16_t> DGLevelsTable(const DGLevels& rgb, const std::array<DGLevels, 3>& channels, int64_t mode);
