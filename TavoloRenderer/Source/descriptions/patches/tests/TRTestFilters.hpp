#pragma once
// Two renderer filters the tests register under "TRCIFilter…" names, as the
// renderer's visual effects register theirs:
// - "TRCIFilterTestShift": an image filter with a position "inputCenter"
//   (default [150 150]), a rectangle "inputExtent", a distance
//   "inputRadius" and a scalar "inputAmount"; its output is its input.
// - "TRCIFilterTransitionTestCut": a transition with "inputImage",
//   "inputTargetImage", "inputTime", a rectangle "inputExtent", a position
//   "inputCenter" (default [150 150]) and a distance "inputRadius" (default
//   30); its output is the image below time 0.5, the target from 0.5.

namespace trpatchtest {

/// Registers both filters (once per process).
void registerTestFilters();

} // namespace trpatchtest
