#pragma once
// The framing of one slide, split so that it can be computed away from the
// model: TPCropInputs is everything the framing reads (the image, its
// regions, the slide's effect and the options resolved for the slide's
// layer), read on the calling thread; the tpcrops:: steps turn it into a
// TPCropFrame, the writes that frame the slide, drawing only from the
// generator they are given; writeFrame applies those writes to the slide.
// Units: image sizes and visible frames in pixels of the image; regions,
// centres and "center" values in fractions of the image (each axis 0 to 1,
// (0.5, 0.5) the middle); zooms are scale factors of the framed image.
// Ownership: plain values.
// Threads: the steps are pure and may run on any thread; readInputs and
// writeFrame touch the model, on the calling thread, under the montage lock.

#include "TavoloProducer/catalogues/common/TPCatalogueRandom.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class TPDocument;
class TPSlide;

/// What the framing of one slide reads.
struct TPCropInputs {
    /// Pixels; an image of unknown, non-finite or non-positive size reads as
    /// a 1 x 1 square without regions and `imageSizeKnown` is false.
    fnd::Size imageSize { 1, 1 };
    bool imageSizeKnown = false;
    /// The path's regions of interest in list order; an entry that is not
    /// text or not finite is left out.
    std::vector<fnd::Rect> regions;

    bool hasEffect = false;
    /// The style's automatic pan-and-zoom likelihood for the slide's effect
    /// and preset (0 to 1); -1 when the style names none.
    double styleLikelihood = -1;
    /// The style's automatic pan-and-zoom level for the effect; 1 when none.
    int64_t styleLevel = 1;
    /// The drop zone's width over height, else the aspect ratio option.
    double aspectRatio = 1.6;
    /// Seconds: the effect's full duration, else the duration per effect (-1: none).
    double duration = -1;

    double likelihood = 0; ///< chance (0 to 1) that the slide is animated
    int64_t level = 1; ///< 0 selects the gentle region-centred animation
    bool useROI = true;
    int32_t croppingMode = 0; ///< 0 crop, 1 scale to fit, 2 crop landscape only
    double zoomFactor = 1; ///< on every "scale" value
    double maxZoom = -1; ///< upper zoom bound; -1: none
    double panFactor = 1; ///< on pan offsets
};

/// The writes that frame one slide.
struct TPCropFrame {
    /// Stationary: "scale", "center" and "angle" are removed first. Animated:
    /// "scale" and "center" get two keyframes and "angle" is removed after.
    bool stationary = true;
    bool fit = false; ///< "Scale to Fit", else "Crop to Fit"
    std::optional<std::pair<double, double>> scale; ///< values at times 0 and 1.0
    /// Animated: the points at times 0 and 1.0. Stationary: none, or the one
    /// centre at time 0, written only when the slide then reads "Crop to Fit".
    std::vector<fnd::Point> center;

    bool operator==(const TPCropFrame&) const = default;
};

namespace tpcrops {

/// The per-slide choice: one draw (and a second for a style likelihood
/// above -1), then the stationary crop or one of the animations. An image
/// of unknown size always gets the stationary crop.
TPCropFrame applyCropToSlide(const TPCropInputs& slide, TPRunGenerator& generator);
/// No draw.
TPCropFrame applyStationaryCropToSlide(const TPCropInputs& slide);
/// The animated crop about (0.5, 0.5) without forced zoom-in.
TPCropFrame applyAnimatedCropToSlide(const TPCropInputs& slide, TPRunGenerator& generator);
/// About the union of the non-empty regions (read whatever the ROI option
/// says), with forced zoom-in.
TPCropFrame applyAnimatedCropWithROIsToSlide(const TPCropInputs& slide, TPRunGenerator& generator);
/// The animated core: six draws, in the order zooms then start centre then
/// end centre (with zoom-in: four for the zooms, two for the start centre).
TPCropFrame applyAnimatedCropToSlide(
    const TPCropInputs& slide, fnd::Point centre, bool alwaysZoomIn, TPRunGenerator& generator);
/// The first two regions; no draw.
TPCropFrame applyTwoFaceAnimatedCropToSlide(const TPCropInputs& slide);
/// From the largest region to the union of all; no draw.
TPCropFrame applyMultiFaceAnimatedCropToSlide(const TPCropInputs& slide);
/// The stationary centre corrected for regions lying too far apart to share
/// one frame of `aspectRatio`: always `centre` or the centre of a real
/// region (or union of regions) of the list.
fnd::Point checkFarApartROIs(const std::vector<fnd::Rect>& regions, fnd::Size imageSize,
    double aspectRatio, fnd::Point centre);

/// The full duration of the slide's effect in seconds; -1 without an effect
/// or when that duration is 0.
double durationOfSlide(const TPSlide& slide);
/// The slide's inputs under `options` (the per-layer values answer for the
/// layer the options or the option cache name). The caller holds the
/// montage lock.
TPCropInputs readInputs(TPSlide& slide, TPDocument& document, const fnd::Dictionary* options);
/// Applies `frame` to the slide (undo registered by the slide). The caller
/// holds the montage lock.
void writeFrame(TPSlide& slide, const TPCropFrame& frame);

} // namespace tpcrops
