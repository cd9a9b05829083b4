#pragma once
// The tone settings of the shadow and highlight filter: an 11 × 11 table of
// tuned records indexed by tonal width (0, 10, …, 100) and amount (0, 10,
// …, 100), read by bilinear interpolation; and the plan of the filter's
// three neighbourhood blur levels for a radius. How the table was completed
// from its tuned records is in MATHS.md ("Shadow and highlight settings").
// Threads: pure functions over constant data.

#include "ostrite/core/geometry/DGGeometry.hpp"

struct DGToneSetting {
    DGFloat strength = 0;  ///< scales the amount into the gain
    DGFloat falloff = 0;   ///< rate of the exponential falloff with brightness
    DGFloat rampStart = 0; ///< brightness where the smooth cut-off begins
    DGFloat rampEnd = 0;   ///< brightness where it ends
    DGFloat rampShape = 0; ///< shape term of the cut-off polynomial
};

/// Record [widthIndex][amountIndex] of the table (indices 0-10; clamped).
DGToneSetting DGShadowHighlightTableRecord(int widthIndex, int amountIndex);

/// The tone setting for a tonal width and an amount. Values outside 0 to 100
/// are clamped and a value that is not a number is taken as 0, each with a
/// logged "width %f is out of table range" or "amount %f is out of table
/// range" line, so the setting is always defined.
DGToneSetting DGShadowHighlightSettings(DGFloat width, DGFloat amount);

/// The neighbourhood blur levels for a radius r: the blur sizes
/// floor(n·(r/3)·0.7 + 2·min(r/20, 1) + 0.49999) for n = 0, 1, 2, and for
/// levels 1 and 2 the added blur σ and the reduction d it runs at
/// (σ/5.9, capped at 2 and 4). A level with σ 0 (or not a number) has d 0
/// and passes its image through.
struct DGShadowHighlightBlurPlan {
    long size[3] = { 0, 0, 0 };
    double sigma1 = 0, d1 = 0;
    double sigma2 = 0, d2 = 0;
};
DGShadowHighlightBlurPlan DGShadowHighlightBlurs(double radius);
