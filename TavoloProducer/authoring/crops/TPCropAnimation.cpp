// The animated crops: the pan-and-zoom core, the region-centred animation
// and the two- and several-face animations.
#include "TavoloProducer/authoring/crops/TPCropGeometry.hpp"
#include "TavoloProducer/authoring/crops/TPCropRegions.hpp"
#include "TavoloProducer/authoring/crops/TPCropSlide.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"

#include <algorithm>
#include <cmath>

namespace {

using U = TPAuthoringUtilities;

/// Scale to fit when the image is portrait or square in mode 2, or in mode 1.
bool scalesToFit(const TPCropInputs& slide)
{
    const bool tall = slide.imageSize.width / slide.imageSize.height <= 1.0;
    return (tall && slide.croppingMode == 2) || slide.croppingMode == 1;
}

/// The part of the image the drop zone shows before any zoom (pixels).
fnd::Rect visibleFrame(const TPCropInputs& slide, bool fit)
{
    const double W = slide.imageSize.width, H = slide.imageSize.height, a = slide.aspectRatio;
    if (fit)
        return fnd::makeRect(0, 0, H * a, H);
    const double height = std::min(H, W / a);
    const double width = height * a;
    return fnd::makeRect((W - width) / 2, (H - height) / 2, width, height);
}

/// Pulls two zooms more than 0.2 apart (their distance taken in single
/// precision) toward each other until they are 0.2 apart; `singleStep`
/// rounds the step to single precision as the face animations do.
void pullTogether(double& start, double& end, bool singleStep)
{
    const float distance = std::fabs(static_cast<float>(start - end));
    if (!(distance > 0.2))
        return;
    double step = (distance - 0.2) / 2;
    if (singleStep)
        step = static_cast<float>(step);
    if (start > end) {
        start -= step;
        end += step;
    } else {
        start += step;
        end -= step;
    }
}

/// How far (fractions of the visible frame) the centre may move with the
/// zoomed image `zoomed` over `visible`, less for slides under 6 seconds.
fnd::Size slack(const fnd::Rect& zoomed, const fnd::Rect& visible, double duration)
{
    double sx = zoomed.size.width > visible.size.width
        ? (visible.origin.x - zoomed.origin.x) / visible.size.width
        : (zoomed.origin.x - visible.origin.x) / visible.size.width;
    double sy = zoomed.size.height > visible.size.height
        ? (visible.origin.y - zoomed.origin.y) / visible.size.height
        : (zoomed.origin.y - visible.origin.y) / visible.size.height;
    if (duration < 6.0) {
        sx *= duration / 6;
        sy *= duration / 6;
    }
    return { sx, sy };
}

/// One draw for x, then one for y, each within the slack, times the pan factor.
fnd::Point pannedFrom(
    fnd::Point centre, fnd::Size within, double panFactor, TPRunGenerator& generator)
{
    const double x
        = centre.x + randomFloatInRange(generator, -within.width, within.width) * panFactor;
    const double y
        = centre.y + randomFloatInRange(generator, -within.height, within.height) * panFactor;
    return { x, y };
}

/// The centre of the union of the non-empty regions, or the middle without one.
fnd::Point unionCentre(const std::vector<fnd::Rect>& regions)
{
    const fnd::Rect united = tpcrops::unionOfNonEmptyRegions(regions);
    return united == fnd::Rect {} ? fnd::Point { 0.5, 0.5 } : U::gzCenterPointFromRect(united);
}

/// The face animations' zooms and sizing mode; the end zoom lowered by 0.2
/// for faces spread far apart, then the two pulled 0.2 apart.
TPCropFrame faceFrame(const TPCropInputs& slide, bool farApart, fnd::Point from, fnd::Point to)
{
    TPCropFrame frame;
    frame.stationary = false;
    frame.fit = scalesToFit(slide);
    double start = frame.fit ? 2.5 : 1.7;
    double end = frame.fit ? 2.0 : 1.2;
    if (farApart)
        end -= 0.2;
    pullTogether(start, end, true);
    frame.scale = { start * slide.zoomFactor, end * slide.zoomFactor };
    frame.center = { tpcrops::clampedToUnit(from), tpcrops::clampedToUnit(to) };
    return frame;
}

} // namespace

TPCropFrame tpcrops::applyAnimatedCropToSlide(const TPCropInputs& slide, TPRunGenerator& generator)
{
    return applyAnimatedCropToSlide(slide, { 0.5, 0.5 }, false, generator);
}

TPCropFrame tpcrops::applyAnimatedCropWithROIsToSlide(
    const TPCropInputs& slide, TPRunGenerator& generator)
{
    return applyAnimatedCropToSlide(slide, unionCentre(slide.regions), true, generator);
}

TPCropFrame tpcrops::applyAnimatedCropToSlide(
    const TPCropInputs& slide, fnd::Point centre, bool alwaysZoomIn, TPRunGenerator& generator)
{
    const double W = slide.imageSize.width, H = slide.imageSize.height;
    const bool tall = W / H <= 1.0;
    TPCropFrame frame;
    frame.stationary = false;
    frame.fit = scalesToFit(slide);
    const fnd::Rect visible = visibleFrame(slide, frame.fit);
    const double Vw = visible.size.width, Vh = visible.size.height;

    double lo = 1.01, hi = 1.4;
    if (!tall) {
        const double base = (Vw > W && H > Vh) ? Vw / W : (Vh > H ? Vh / H : 1.0);
        lo = base;
        hi = base + 0.3;
    }
    if (slide.maxZoom != -1 && hi > slide.maxZoom)
        hi = slide.maxZoom;
    if (alwaysZoomIn) {
        lo += 0.1;
        hi += 0.1;
    }
    // The first draw of each zoom is spent even when zoom-in replaces it.
    double start = randomFloatInRange(generator, lo, hi);
    if (alwaysZoomIn)
        start = randomFloatInRange(generator, lo, hi - 0.9 * (hi - lo));
    double end = randomFloatInRange(generator, lo, hi);
    if (alwaysZoomIn)
        end = randomFloatInRange(generator, lo + 0.9 * (hi - lo), hi);
    pullTogether(start, end, false);

    const double zf = slide.zoomFactor;
    if (alwaysZoomIn)
        frame.scale = { std::min(start, end) * zf, std::max(start, end) * zf };
    else
        frame.scale = { start * zf, end * zf };

    const double N = slide.panFactor;
    const fnd::Rect startRect
        = FloorRect(CenterRectOverRect(fnd::makeRect(0, 0, W * start, H * start), visible));
    const fnd::Point from
        = pannedFrom(centre, slack(startRect, visible, slide.duration), N, generator);
    // The end rectangle has the pan factor in its size and is not floored.
    const fnd::Rect endRect
        = CenterRectOverRect(fnd::makeRect(0, 0, end * N * W, end * N * H), visible);
    const fnd::Point to = alwaysZoomIn
        ? centre
        : pannedFrom(centre, slack(endRect, visible, slide.duration), N, generator);
    frame.center = { clampedToUnit(from), clampedToUnit(to) };
    return frame;
}

TPCropFrame tpcrops::applyTwoFaceAnimatedCropToSlide(const TPCropInputs& slide)
{
    const fnd::Point first = U::gzCenterPointFromRect(slide.regions.at(0));
    const fnd::Point second = U::gzCenterPointFromRect(slide.regions.at(1));
    const double W = slide.imageSize.width, H = slide.imageSize.height;
    // The pixel distance is cut to a whole number before its size is taken.
    const bool farApart = std::fabs(std::trunc(first.x * W - second.x * W)) / W > 0.8
        || std::fabs(std::trunc(first.y * H - second.y * H)) / H > 0.8;
    return faceFrame(slide, farApart, first, second);
}

TPCropFrame tpcrops::applyMultiFaceAnimatedCropToSlide(const TPCropInputs& slide)
{
    const fnd::Rect united = unionOfNonEmptyRegions(slide.regions);
    const fnd::Point whole = unionCentre(slide.regions);
    // The largest region; of equal areas the first.
    double largestArea = 0;
    fnd::Point largest { 0.5, 0.5 };
    for (const fnd::Rect& region : slide.regions) {
        if (areaOf(region) > largestArea) {
            largestArea = areaOf(region);
            largest = U::gzCenterPointFromRect(region);
        }
    }
    const bool spread = united.size.width > 0.8 || united.size.height > 0.8;
    return faceFrame(slide, spread, largest, whole);
}
