// What the brushed multiply and overlay share.

#include "ostrite/pipeline/operations/brush/DGBrushBlendModeOperation.hpp"

#include "ci/FilterRegistry.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"

namespace {

// Blends a photo with itself through the filter its member holds, then mixes that result over the
// untouched photo by the intensity. The intensity is kept in the operation, not in the filter, and
// it picks the path a render takes: the input alone, the full blend, or a composite of the two.
constexpr DGBrushInput kBlendModeInputs[] = {
    { kDGOperationBlendMode_InputIntensity, 0.75, 0.0, 0.0, 1.0 },
};

void setUpDGBrushBlendModeOperationClass(fnd::ClassBuilder<DGBrushBlendModeOperation>& builder)
{
    builder.property(std::string(kDGOperationBlendMode_InputIntensity),
        &DGBrushBlendModeOperation::inputIntensity, &DGBrushBlendModeOperation::setInputIntensity);
}

} // namespace

FND_DEFINE_CLASS(DGBrushBlendModeOperation, setUpDGBrushBlendModeOperationClass)

void DGBrushBlendModeOperation::setInputIntensity(const fnd::Value& intensity)
{
    // Clearing the intensity makes a render use 1, not the 0.75 default.
    intensity_ = intensity.isNumber() ? intensity : fnd::Value();
}

std::span<const DGBrushInput> DGBrushBlendModeOperation::brushInputs() const
{
    return kBlendModeInputs;
}

fnd::Ref<ci::Image> DGBrushBlendModeOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary*)
{
    if (!filter_ || !image)
        return nullptr;
    const bool hasIntensity = intensity_.isNumber();
    const float k = hasIntensity ? intensity_.floatValue() : 1.0f;
    if (k == 0.0f)
        return image;
    filter_->setValue(fnd::Value(image), ci::kCIInputImageKey);
    filter_->setValue(fnd::Value(image), ci::kCIInputBackgroundImageKey);
    fnd::Ref<ci::Image> blended = filter_->outputImage();
    // The filter outlives the render, so both inputs are cleared once the output is taken;
    // otherwise it would hold on to the photo.
    filter_->setValue(fnd::Value(), ci::kCIInputImageKey);
    filter_->setValue(fnd::Value(), ci::kCIInputBackgroundImageKey);
    if (k == 1.0f || !blended)
        return blended;

    fnd::Ref<ci::Filter> composite = ci::filterWithName(kDGFilter_ImageComposite);
    if (!composite) {
        fnd::log("%s: no filter \"%s\"; the blend is shown at full intensity", className(),
            kDGFilter_ImageComposite);
        return blended;
    }
    composite->setValue(fnd::Value(blended), ci::kCIInputImageKey);
    composite->setValue(fnd::Value(image), kDGImageComposite_InputBackgroundImage);
    // The intensity is a number here, since an absent one gave 1 and returned above. At 0.25 the
    // blend lies over the input at a quarter opacity.
    composite->setValue(intensity_, kDGImageComposite_InputOpacity);
    return composite->outputImage();
}
