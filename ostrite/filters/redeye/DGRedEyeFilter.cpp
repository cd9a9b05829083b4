// The red-eye filter's output: region of the spots, provider image over it,
// composited over the input and cropped to the input's extent.

#include "ostrite/filters/redeye/DGRedEyeFilter.hpp"

#include "ci/FilterRegistry.hpp"
#include "fnd/AffineTransform.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/filters/base/DGFilterRegistration.hpp"
#include "ostrite/filters/redeye/DGRedEyeCIImageProvider.hpp"
#include "ostrite/filters/redeye/detail/RedEyeSpots.hpp"

#include <cmath>

namespace {

// Builds the output as a chain of images and returns the unchanged input wherever a link cannot be
// made: an unusable extent, an empty region, no provider, no provider image, no compositing filter
// or no composite. The result is null only when there is no input image. The extent is first
// widened to whole pixels, because the spot squares and the region are worked out in those.
void setupRedEyeFilter(fnd::ClassBuilder<DGRedEyeFilter>& b)
{
    b.member("inputImage", &DGRedEyeFilter::inputImage);
    b.member("workingColorSpace", &DGRedEyeFilter::workingColorSpace);
    b.member("inputSpots", &DGRedEyeFilter::inputSpots);
}

/// The whole pixels of a finite, non-empty extent; false otherwise.
bool redEyeIntegralExtent(const cg::Rect& e, DGRect_st& out)
{
    // Rounding outwards keeps partly covered pixels: an origin of 0.5 with a width of 10 gives 0
    // to 11.
    double x0 = std::floor(e.origin.x), y0 = std::floor(e.origin.y);
    double x1 = std::ceil(e.origin.x + e.size.width), y1 = std::ceil(e.origin.y + e.size.height);
    constexpr double kLimit = 4.0e18;
    // The negated comparisons also reject NaN, and the limit rejects infinite extents. It keeps
    // the conversions below defined, since even a difference of 8e18 fits 64 bits.
    if (!(x1 > x0) || !(y1 > y0) || !(std::fabs(x0) < kLimit) || !(std::fabs(y0) < kLimit)
        || !(std::fabs(x1) < kLimit) || !(std::fabs(y1) < kLimit))
        return false;
    out = DGMakeRect(int64_t(x0), int64_t(y0), uint64_t(x1 - x0), uint64_t(y1 - y0));
    return true;
}

} // namespace

FND_DEFINE_CLASS(DGRedEyeFilter, setupRedEyeFilter)
DG_REGISTER_FILTER(
    DGRedEyeFilter, kDGFilter_RedEye, "DGRedEyeFilter", "Red Eye", DGStandardAndRasterCategories())

fnd::Ref<ci::Image> DGRedEyeFilter::outputImage() const
{
    fnd::Ref<ci::Image> input = DGImageValue(inputImage);
    if (!input)
        return nullptr;
    const cg::Rect extent = input->extent();
    DGRect_st bounds;
    if (!redEyeIntegralExtent(extent, bounds))
        return input;
    auto spotArray = inputSpots.asArray();
    // These squares only serve to find the region; the provider makes its own from the same array.
    DGRect_st region
        = redeye::detail::redEyeRegion(redeye::detail::redEyeSpots(spotArray.get(), bounds));
    if (DGRectIsEmpty(region))
        return input;

    // One space goes to the handle, the provider and the provider's image, so the pixels are
    // rendered in the space they are declared to have.
    fnd::Ref<DGColorSpace> space = workingColorSpace.as<DGColorSpace>();
    if (!space)
        space = DGColorSpace::newWorkingColorSpace();
    auto handle = DGImage::imageWithCIImage(input, kDGFormatRGBA16, space.get(), 0);
    auto provider
        = DGRedEyeCIImageProvider::createWithInputImage(handle, space, region, spotArray.get());
    if (!provider)
        return input;
    auto repaired = ci::Image::imageWithImageProvider(fnd::Ref<fnd::Object>(provider),
        region.size.width, region.size.height, ci::kCIFormatRGBA16,
        fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()), fnd::Value());
    if (!repaired)
        return input;
    // The provider's image starts at (0, 0), so it must be moved back to the region before
    // compositing, or the repairs would land in the wrong place.
    repaired = repaired->imageByApplyingTransform(
        fnd::affineMakeTranslation(double(region.origin.x), double(region.origin.y)));

    auto over = ci::filterWithName("CISourceOverCompositing");
    if (!over)
        return input;
    over->setValue(fnd::Value(repaired), "inputImage");
    over->setValue(fnd::Value(input), "inputBackgroundImage");
    fnd::Ref<ci::Image> composite = over->outputImage();
    // The inputs are cleared only after the composite has been taken from them.
    over->setValue(fnd::Value(), "inputImage");
    over->setValue(fnd::Value(), "inputBackgroundImage");
    // The crop uses the original extent because the region may reach past a fractional edge after
    // the outward rounding.
    return composite ? composite->imageByCroppingToRect(extent) : input;
}
