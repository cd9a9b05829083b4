// Reading a slide's crop inputs from the document, the catalogues and the
// options, and writing its framing back.
#include "TavoloProducer/authoring/crops/TPCropSlide.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/base/TPAnimationPath.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"

#include <cmath>

namespace {

using U = TPAuthoringUtilities;

// Gathers what a slide's framing depends on and later puts the computed framing onto the slide.
// readInputs resolves the options first, then the style and drop zone figures of the slide's
// effect, then the duration, and last the image's size and regions, replacing unusable numbers on
// the way so that the doubles it hands on are finite. writeFrame takes the opposite direction and
// sets the sizing mode before it decides about a stationary centre. The two share no state beyond
// the slide itself.
double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

bool isUsableRatio(double ratio)
{
    // The not-found constant doubles as an exclusive upper bound, so the marker itself and
    // anything above it fail the test, as do 0 and NaN.
    return std::isfinite(ratio) && ratio > 0 && ratio < kTPAspectRatioNotFound;
}

bool isFinite(const fnd::Rect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
        && std::isfinite(r.size.height);
}

/// The text regions of the path, in list order; others are no regions.
std::vector<fnd::Rect> regionsOf(const fnd::Array* strings)
{
    std::vector<fnd::Rect> regions;
    if (!strings)
        return regions;
    for (const fnd::Value& text : *strings) {
        if (!text.isString())
            continue;
        const fnd::Rect region = fnd::rectFromString(text.stringValue().str());
        // One NaN or infinite component drops the whole region. A region of zero width or height
        // is kept, so code using the list has to skip empty ones itself.
        if (isFinite(region))
            regions.push_back(region);
    }
    return regions;
}

} // namespace

double tpcrops::durationOfSlide(const TPSlide& slide)
{
    const TPEffect* effect = slide.parentEffect();
    if (!effect)
        return -1.0;
    const double duration = effect->fullDuration();
    // A duration of 0 turns into -1, which makes readInputs go on to the duration per effect from
    // the options.
    return duration == 0 || !std::isfinite(duration) ? -1.0 : duration;
}

TPCropInputs tpcrops::readInputs(
    TPSlide& slide, TPDocument& document, const fnd::Dictionary* options)
{
    TPCropInputs in;
    in.likelihood = finiteOr(U::glidezoomLikelihoodFromOptions(options), 0);
    in.level = U::glidezoomLevelFromOptions(options);
    in.useROI = U::useROIFromOptions(options);
    in.croppingMode = U::croppingModeFromOptions(options);
    // A zoom factor, pan factor or maximum zoom that is no usable number
    // counts as absent, so no NaN or negative zoom reaches the model.
    const double zoomFactor = U::glidezoomZoomFactorFromOptions(options);
    in.zoomFactor = std::isfinite(zoomFactor) && zoomFactor > 0 ? zoomFactor : 1;
    const double maxZoom = U::maxGlidezoomZoomFromOptions(options);
    in.maxZoom = std::isfinite(maxZoom) && maxZoom > 0 ? maxZoom : -1;
    // Only finiteness is checked here, unlike the two zooms above: a pan factor of 0 or below
    // passes through unchanged.
    in.panFactor = finiteOr(U::glidezoomPanFactorFromOptions(options), 1);

    // Starting from the marker means a slide without an effect, or with a negative index, falls
    // through to the ratio option below.
    double ratio = kTPAspectRatioNotFound;
    if (const TPEffect* effect = slide.parentEffect()) {
        in.hasEffect = true;
        const fnd::String effectID = effect->effectID().value_or(fnd::String());
        const fnd::String presetID = effect->presetID();
        const fnd::String style = U::styleFromOptions(options);
        const auto styles = TPStyleManager::sharedManager();
        in.styleLikelihood = finiteOr(
            styles->defaultAutoGlidezoomLikelihoodForEffect(effectID, presetID, style), -1);
        in.styleLevel = styles->defaultAutoGlidezoomLevelForEffect(effectID, presetID, style);
        const int64_t index = slide.index();
        if (index >= 0)
            ratio = TPEffectManager::sharedManager()->mediaAspectRatioForEffectID(
                effectID, presetID, static_cast<size_t>(index));
    }
    // A drop zone without a usable ratio takes the option's, and a ratio
    // option that is none either the option's default.
    if (!isUsableRatio(ratio))
        ratio = U::aspectRatioFromOptions(options);
    // The float 1.6f widens to about 1.6000000238, which does not compare equal to the double 1.6
    // that TPCropInputs starts with.
    in.aspectRatio = isUsableRatio(ratio) ? ratio : static_cast<double>(1.6f);

    double duration = durationOfSlide(slide);
    if (duration == -1.0)
        duration = U::durationPerEffectFromOptions(options);
    in.duration = finiteOr(duration, -1.0);

    if (const auto& path = slide.path()) {
        const fnd::Size size = document.resolutionForPath(*path);
        // Regions are read only once the size is known to be usable; otherwise the 1 x 1 square,
        // the empty list and the false flag from TPCropInputs stay in place.
        if (std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0
            && size.height > 0) {
            in.imageSize = size;
            in.imageSizeKnown = true;
            in.regions = regionsOf(document.regionsOfInterestForPath(*path).get());
        }
    }
    return in;
}

void tpcrops::writeFrame(TPSlide& slide, const TPCropFrame& frame)
{
    const fnd::String zoomKey(kTPSlideAnimatedCropZoomKey);
    const fnd::String centerKey(kTPSlideAnimatedCropCenterKey);
    const fnd::String angleKey(kTPSlideAnimatedCropRotationKey);
    const fnd::String crop(kTPSlideSizingModeCrop);

    // Clearing comes before the writes below, so a stationary frame without scale or centre leaves
    // no earlier animation behind, and one that has them is not wiped again.
    if (frame.stationary) {
        slide.removeAnimationPathForKey(zoomKey);
        slide.removeAnimationPathForKey(centerKey);
        slide.removeAnimationPathForKey(angleKey);
    }
    slide.setSizingMode(frame.fit ? fnd::String(kTPSlideSizingModeFit) : crop);

    if (frame.scale) {
        auto path = TPAnimationPath::animationPath();
        path->createKeyframeWithScalarAtTime(frame.scale->first, 0);
        path->createKeyframeWithScalarAtTime(frame.scale->second, 1.0);
        slide.setAnimationPathForKey(path, zoomKey);
    }
    // A stationary centre only where the slide now crops.
    const bool writesCentre = frame.stationary
        ? frame.center.size() == 1 && slide.sizingMode() == crop
        : frame.center.size() == 2;
    // The stationary test reads the mode back from the slide, so it has to follow setSizingMode.
    // An animated frame needs exactly two points; with any other number the slide's existing
    // centre path stays.
    if (writesCentre) {
        auto path = TPAnimationPath::animationPath();
        for (size_t i = 0; i < frame.center.size(); ++i)
            path->createKeyframeWithPointAtTime(frame.center[i], i == 0 ? 0.0 : 1.0);
        slide.setAnimationPathForKey(path, centerKey);
    }
    if (!frame.stationary)
        slide.removeAnimationPathForKey(angleKey);
}
