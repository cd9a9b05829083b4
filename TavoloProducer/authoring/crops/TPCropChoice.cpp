// The per-slide choice between a stationary crop and an animation, the
// stationary crop, and its correction for regions lying far apart.
#include "TavoloProducer/authoring/crops/TPCropRegions.hpp"
#include "TavoloProducer/authoring/crops/TPCropSlide.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"
#include "appkit/Geometry.hpp"

#include <optional>

namespace {

using U = TPAuthoringUtilities;

/// The gentle animation's options: a pan factor of 0.5 and a maximum zoom
/// of 1.2, both as single-precision numbers.
constexpr double kGentlePanFactor = static_cast<double>(0.5f);
constexpr double kGentleMaxZoom = static_cast<double>(1.2f);

/// The crop frame of `size` (pixels) centred at `centre` (fractions),
/// moved back inside the image where it would leave it.
fnd::Rect frameAt(fnd::Point centre, fnd::Size image, fnd::Size size)
{
    double x = image.width * centre.x - size.width / 2;
    double y = image.height * centre.y - size.height / 2;
    if (x < 0)
        x = 0;
    else if (x + size.width > image.width)
        x = image.width - size.width;
    if (y < 0)
        y = 0;
    else if (y + size.height > image.height)
        y = image.height - size.height;
    return fnd::makeRect(x, y, size.width, size.height);
}

fnd::Rect inPixels(const fnd::Rect& region, fnd::Size image)
{
    return fnd::makeRect(image.width * region.origin.x, image.height * region.origin.y,
        image.width * region.size.width, image.height * region.size.height);
}

/// The share of `region` (pixels) inside `frame`: NaN for a region of no area.
double shareInside(const fnd::Rect& region, const fnd::Rect& frame)
{
    return tpcrops::areaOf(appkit::NSIntersectionRect(region, frame)) / tpcrops::areaOf(region);
}

/// Grows a union region by region (non-empty ones only) while the whole
/// union still fits the frame centred on it; the last union that fitted.
template <class Iterator>
std::optional<fnd::Rect> largestFittingUnion(
    Iterator begin, Iterator end, fnd::Size image, fnd::Size frameSize)
{
    std::optional<fnd::Rect> best;
    fnd::Rect united {};
    for (Iterator it = begin; it != end; ++it) {
        if (tpcrops::isNonEmptyRegion(*it))
            united = appkit::NSUnionRect(united, *it);
        const fnd::Rect frame = frameAt(U::gzCenterPointFromRect(united), image, frameSize);
        if (shareInside(inPixels(united, image), frame) != 1.0)
            break;
        best = united;
    }
    return best;
}

} // namespace

TPCropFrame tpcrops::applyCropToSlide(const TPCropInputs& slide, TPRunGenerator& generator)
{
    const int64_t first = generator.nextDraw() % 100;
    bool animated = static_cast<double>(first) < slide.likelihood * 100;
    int64_t level = slide.level;
    if (slide.hasEffect) {
        if (slide.styleLikelihood > -1.0) {
            const int64_t second = generator.nextDraw() % 100;
            animated = static_cast<double>(second) < slide.styleLikelihood * 100;
        }
        level = slide.styleLevel;
    }
    // Without a known size the animations' ratios are undefined.
    if (!animated || !slide.imageSizeKnown)
        return applyStationaryCropToSlide(slide);

    if (level == 0) {
        TPCropInputs gentle = slide;
        gentle.panFactor = kGentlePanFactor;
        gentle.maxZoom = kGentleMaxZoom;
        return applyAnimatedCropWithROIsToSlide(gentle, generator);
    }
    switch (slide.useROI ? slide.regions.size() : 0) {
    case 0:
        return applyAnimatedCropToSlide(slide, generator);
    case 1:
        return applyAnimatedCropWithROIsToSlide(slide, generator);
    case 2:
        return applyTwoFaceAnimatedCropToSlide(slide);
    default:
        return applyMultiFaceAnimatedCropToSlide(slide);
    }
}

TPCropFrame tpcrops::applyStationaryCropToSlide(const TPCropInputs& slide)
{
    TPCropFrame frame;
    frame.stationary = true;
    const double W = slide.imageSize.width, H = slide.imageSize.height;
    if (slide.croppingMode == 1 || (slide.croppingMode == 2 && W / H <= 1.0)) {
        frame.fit = true;
        return frame;
    }
    fnd::Point centre { 0.5, 0.5 };
    if (slide.useROI && !slide.regions.empty()) {
        const fnd::Rect grown
            = appkit::NSInsetRect(unionOfNonEmptyRegions(slide.regions), -0.05, -0.05);
        centre = U::gzCenterPointFromRect(grown);
        centre = checkFarApartROIs(slide.regions, slide.imageSize, slide.aspectRatio, centre);
        centre = clampedToUnit(centre);
    }
    frame.fit = false;
    if (centre != fnd::Point { 0.5, 0.5 })
        frame.center = { centre };
    return frame;
}

fnd::Point tpcrops::checkFarApartROIs(const std::vector<fnd::Rect>& regions, fnd::Size imageSize,
    double aspectRatio, fnd::Point centre)
{
    if (regions.empty())
        return centre;
    const fnd::Size frameSize
        = U::rectToFitIn(fnd::makeRect(0, 0, imageSize.width, imageSize.height), aspectRatio).size;

    // One region mostly inside the frame at the centre: not far apart.
    const fnd::Rect frame = frameAt(centre, imageSize, frameSize);
    for (const fnd::Rect& region : regions) {
        const fnd::Rect pixels = inPixels(region, imageSize);
        if (areaOf(pixels) != 0 && shareInside(pixels, frame) > 0.5)
            return centre;
    }

    const std::optional<fnd::Rect> forward
        = largestFittingUnion(regions.begin(), regions.end(), imageSize, frameSize);
    const std::optional<fnd::Rect> backward
        = largestFittingUnion(regions.rbegin(), regions.rend(), imageSize, frameSize);
    // Both found: each fits whole (share 1.0), and the backward one wins the tie.
    if (backward)
        return U::gzCenterPointFromRect(*backward);
    if (forward)
        return U::gzCenterPointFromRect(*forward);

    // Neither: the highest region. The search starts from the first region,
    // so the result is always a real region's centre, never the corner.
    fnd::Rect highest = regions.front();
    for (const fnd::Rect& region : regions)
        if (region.origin.y > highest.origin.y)
            highest = region;
    return U::gzCenterPointFromRect(highest);
}
