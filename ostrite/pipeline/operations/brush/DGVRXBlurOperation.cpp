// The brushed blur operation.

#include "ostrite/pipeline/operations/brush/DGVRXBlurOperation.hpp"

#include "cg/Geometry.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"
#include "ostrite/pipeline/operations/detail/FilterBackedInputs.hpp"

#include <cmath>

namespace {

// Blurs a photo by an amount that follows its width, so that the same intensity looks alike on a
// small preview and on the full image. The intensity is stored as the Gaussian filter's radius; a
// render reads it, scales it and sends the input through clamp, blur and crop in that order. All
// three filters must exist for init to succeed.
constexpr std::string_view kBlurRadiusKey = "inputRadius";

constexpr DGBrushInput kBlurInputs[] = {
    { kDGOperationBlur_InputIntensity, 5.0, 1.0, 1.0, 100.0, std::nullopt, 20.0 },
};

} // namespace

FND_DEFINE_CLASS(DGVRXBlurOperation)

DGVRXBlurOperation::DGVRXBlurOperation()
    : DGBrushFilterOperation("CIGaussianBlur")
{
    clamp_ = dgMakeOperationFilter("CIAffineClamp", "DGVRXBlurOperation");
    crop_ = dgMakeOperationFilter("CICrop", "DGVRXBlurOperation");
}

bool DGVRXBlurOperation::init() { return clamp_ && crop_ && DGBrushFilterOperation::init(); }

fnd::Ref<fnd::Dictionary> DGVRXBlurOperation::attributes() const
{
    // Built on the first call and shared by all later ones, whichever instance asks.
    static const fnd::Ref<fnd::Dictionary> all = brushAttributes(
        kDGVRXOperationClassName_Blur, localizedStringFor(kDGVRXOperationClassName_Blur));
    return all;
}

std::span<const DGBrushInput> DGVRXBlurOperation::brushInputs() const { return kBlurInputs; }

std::string_view DGVRXBlurOperation::filterKeyFor(std::string_view key) const
{
    return key == kDGOperationBlur_InputIntensity ? kBlurRadiusKey : key;
}

fnd::Ref<ci::Image> DGVRXBlurOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary*)
{
    if (!filter_ || !clamp_ || !crop_ || !image)
        return nullptr;
    const cg::Rect extent = image->extent();
    const double width = extent.size.width;
    if (!std::isfinite(width) || !std::isfinite(extent.size.height) || width <= 0
        || extent.size.height <= 0)
        return image; // nothing to blur within, or no edge to scale to
    // Read before the scaled run, while the filter still holds the user's own value. Intensity 5
    // gives radius 5 at 1024 pixels wide, 20 at 4096 and 2.5 at 512.
    const double intensity = filter_->valueForKey(kBlurRadiusKey).doubleValue();
    // The clamp extends the edge pixels outwards without end; without it the blur would mix
    // transparency into the borders. The result is therefore unbounded and needs the crop.
    fnd::Ref<ci::Image> blurred = dgImageThroughFilterWithScaledInput(filter_.get(),
        dgImageThroughFilter(clamp_.get(), image), kBlurRadiusKey,
        renderRadius(intensity, width));

    // Rounds outwards to whole pixels: a span from 0.5 to 10.5 becomes 0 to 11. The origin goes
    // through a signed type because it may be negative.
    const cg::Rect integral = cg::rectIntegral(extent);
    const double cropValues[] = { static_cast<double>(static_cast<int64_t>(integral.origin.x)),
        static_cast<double>(static_cast<int64_t>(integral.origin.y)),
        static_cast<double>(static_cast<uint64_t>(integral.size.width)),
        static_cast<double>(static_cast<uint64_t>(integral.size.height)) };
    crop_->setValue(fnd::Value(ci::Vector::create(cropValues, 4)), "inputRectangle");
    return dgImageThroughFilter(crop_.get(), blurred);
}

fnd::Ref<fnd::Object> DGVRXBlurOperation::copy() const
{
    auto copied = fnd::dynamicRefCast<DGVRXBlurOperation>(DGBrushFilterOperation::copy());
    if (copied) {
        copied->clamp_ = dgCopiedFilter(clamp_);
        copied->crop_ = dgCopiedFilter(crop_);
    }
    return copied;
}
