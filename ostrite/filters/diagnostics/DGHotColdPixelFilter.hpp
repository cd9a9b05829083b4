#pragma once
// DGHotColdPixelFilter: marks clipped highlights (hot, red) and blocked
// shadows (cold, blue) against thresholds, or shows hot or cold channels as
// an overlay. `inputOverlayType` below 0 tags pixels with
// `inputHotThreshold`, `inputColdThreshold` and `inputShowHotAndCold`
// (0 hot only, 1 both with cold first, 2 cold only); types 0 to 3 are the
// overlays colour hot, colour cold, black-and-white hot, black-and-white
// cold; a type above 3 returns the input image. The input keys are exported
// (kDGHotColdPixels_…). Registered as "DGHotColdPixelFilter".
// Ownership: retains its inputs. Threads: one thread at a time per
// instance; the kernels are compiled once per process.

#include "ostrite/filters/base/DGFilter.hpp"

class DGHotColdPixelFilter final : public DGFilter {
    FND_CLASS(DGHotColdPixelFilter, DGFilter)
    DGHotColdPixelFilter();
    fnd::Ref<ci::Image> outputImage() const override;

    fnd::Value inputImage;
    fnd::Value inputHotThreshold;
    fnd::Value inputColdThreshold;
    fnd::Value inputShowHotAndCold;
    fnd::Value inputOverlayType;
};
