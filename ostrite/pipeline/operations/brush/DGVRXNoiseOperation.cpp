// The brushed noise reduction operation.

#include "ostrite/pipeline/operations/brush/DGVRXNoiseOperation.hpp"

#include "fnd/ClassInfo.hpp"
#include "ostrite/filters/base/DGFilterNames.hpp"
#include "ostrite/pipeline/operations/DGFilterImage.hpp"
#include "ostrite/pipeline/operations/DGOperationIdentifiers.hpp"

namespace {

// Keeps its settings in fields and writes radius and edge detail into the filter at the start of
// each render. The builder ties three keys to accessors, while the table lists just the two that
// reach the filter.
constexpr DGBrushInput kNoiseInputs[] = {
    { kDGOperationNoise_InputRadius, 1.0, 0.0, 0.0, 4.0, 0.0, 2.0 },
    { kDGOperationNoise_InputEdgeDetail, 1.5, 0.0, 0.0, 6.0, 0.0, 3.0 },
};

void setUpDGVRXNoiseOperationClass(fnd::ClassBuilder<DGVRXNoiseOperation>& builder)
{
    using Op = DGVRXNoiseOperation;
    // The noise level's accessors divide by ten on the way in and multiply on the way out: setting
    // 5 stores 0.5 and reads back as 5, and the initial 0.2 reads as 2.
    builder
        .property(std::string(kDGOperationNoise_InputRadius), &Op::inputRadius, &Op::setInputRadius)
        .property(std::string(kDGOperationNoise_InputEdgeDetail), &Op::inputEdgeDetail,
            &Op::setInputEdgeDetail)
        .property(std::string(kDGOperationNoise_InputNoiseLevel), &Op::inputNoiseLevel,
            &Op::setInputNoiseLevel);
}

} // namespace

FND_DEFINE_CLASS(DGVRXNoiseOperation, setUpDGVRXNoiseOperationClass)

DGVRXNoiseOperation::DGVRXNoiseOperation()
    : DGBrushFilterOperation(kDGFilter_Bilateral)
{
}

fnd::Ref<fnd::Dictionary> DGVRXNoiseOperation::attributes() const
{
    static const fnd::Ref<fnd::Dictionary> all = brushAttributes(
        kDGVRXOperationClassName_Noise, localizedStringFor(kDGVRXOperationClassName_Noise));
    return all;
}

std::span<const DGBrushInput> DGVRXNoiseOperation::brushInputs() const { return kNoiseInputs; }

fnd::Ref<ci::Image> DGVRXNoiseOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary*)
{
    // Without a filter the result is null, not the input image.
    if (!filter_)
        return nullptr;
    // The fields are the source of these values, so whatever the filter held under the two keys is
    // overwritten by the next render.
    filter_->setValue(fnd::Value(static_cast<double>(radius_)), kDGOperationNoise_InputRadius);
    filter_->setValue(
        fnd::Value(static_cast<double>(edgeDetail_)), kDGOperationNoise_InputEdgeDetail);
    return dgImageThroughFilter(filter_.get(), image);
}
