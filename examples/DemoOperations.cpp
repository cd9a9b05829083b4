// The demo host's exposure, retouch and red-eye operations (see the header).

#include "DemoOperations.hpp"

#include "ci/Filter.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "ci/Vector.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "ostrite/filters/retouch/DGBrushStrokeCIImageProvider.hpp"

#include <cmath>

namespace {

// The member names are the same strings that inputKeys() returns, so a renamed or added input has
// to change in both places.
void setUpExposure(fnd::ClassBuilder<DemoExposureOperation>& builder)
{
    builder.member("inputEV", &DemoExposureOperation::inputEV)
        .member("inputBias", &DemoExposureOperation::inputBias)
        .member("inputRecoveryEV", &DemoExposureOperation::inputRecoveryEV);
}

void setUpRetouch(fnd::ClassBuilder<DemoRetouchOperation>& builder)
{
    builder.member("inputStroke", &DemoRetouchOperation::inputStroke);
}

void setUpRedEye(fnd::ClassBuilder<DemoRedEyeOperation>& builder)
{
    builder.member("inputSpots", &DemoRedEyeOperation::inputSpots);
}

bool masterIsRaw(const fnd::Dictionary* options)
{
    return options && options->objectForKey(fnd::Value(kDGProcessOptionMasterIsRaw)).boolValue();
}

// The filter's output, or the input when the filter is missing or gives none.
fnd::Ref<ci::Image> outputOr(const fnd::Ref<ci::Filter>& filter, const fnd::Ref<ci::Image>& image)
{
    // Falling back to the input means an edit that cannot be made leaves the picture as it was,
    // instead of handing a null image to the next step.
    fnd::Ref<ci::Image> out = filter ? filter->outputImage() : nullptr;
    return out ? out : image;
}

} // namespace

FND_DEFINE_CLASS(DemoExposureOperation, setUpExposure)
FND_DEFINE_CLASS(DemoRetouchOperation, setUpRetouch)
FND_DEFINE_CLASS(DemoRedEyeOperation, setUpRedEye)

fnd::Ref<DemoExposureOperation> DemoExposureOperation::create(double ev)
{
    auto operation = fnd::make<DemoExposureOperation>();
    operation->inputEV = ev;
    operation->setEnabled(true);
    return operation;
}

std::vector<fnd::String> DemoExposureOperation::inputKeys() const
{
    return { "inputEV", "inputBias", "inputRecoveryEV" };
}

// Scales red, green and blue by one gain through a colour matrix with the gain on its diagonal.
// Only inputEV is used here; inputBias and inputRecoveryEV have no effect on this path.
fnd::Ref<ci::Image> DemoExposureOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options)
{
    // A RAW master was exposed by the RAW decode stage already.
    if (!image || masterIsRaw(options) || inputEV == 0)
        return image;
    fnd::Ref<ci::Filter> matrix = ci::filterWithName("CIColorMatrix");
    if (!matrix)
        return image;
    // One EV doubles the light: +1 gives a gain of 2, -1 gives 0.5, and the 0.4 EV of the demo's
    // photograph about 1.32. An EV of 0 would give 1, which is why it returned early above.
    const double gain = std::exp2(inputEV);
    // Defaults go in first, since setting them later would overwrite the vectors. The alpha row is
    // not set below, so it keeps its default.
    matrix->setDefaults();
    matrix->setValue(fnd::Value(image), "inputImage");
    matrix->setValue(fnd::Value(ci::Vector::vectorWithXYZW(gain, 0, 0, 0)), "inputRVector");
    matrix->setValue(fnd::Value(ci::Vector::vectorWithXYZW(0, gain, 0, 0)), "inputGVector");
    matrix->setValue(fnd::Value(ci::Vector::vectorWithXYZW(0, 0, gain, 0)), "inputBVector");
    return outputOr(matrix, image);
}

fnd::Ref<DemoRetouchOperation> DemoRetouchOperation::create(const fnd::Ref<DGBrushStroke>& stroke)
{
    auto operation = fnd::make<DemoRetouchOperation>();
    operation->inputStroke = fnd::Value(stroke);
    operation->setEnabled(true);
    return operation;
}

std::vector<fnd::String> DemoRetouchOperation::inputKeys() const { return { "inputStroke" }; }

// Draws the stroke as a mask at the render's resolution and lets the filter heal the image under
// it. Every missing piece (image, stroke, mask or filter) returns the image unchanged.
fnd::Ref<ci::Image> DemoRetouchOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options)
{
    fnd::Ref<DGBrushStroke> stroke = inputStroke.as<DGBrushStroke>();
    const double scale = scalingFactorFromOptions(options);
    // Written as a negated comparison so that a NaN scale is refused along with zero and negative
    // ones.
    if (!image || !stroke || !(scale > 0))
        return image;
    fnd::Ref<ci::Image> mask = cisupport::ciImageOfScale(stroke, scale, true, true, 0);
    fnd::Ref<ci::Filter> retouch = ci::filterWithName("DGRetouch");
    if (!mask || !retouch)
        return image;
    retouch->setDefaults();
    retouch->setValue(fnd::Value(image), "inputImage");
    retouch->setValue(fnd::Value(mask), "inputMaskImage");
    // The radius is in master pixels and has to shrink with the mask: a radius of 24 at scale 0.5
    // becomes 12.
    retouch->setValue(fnd::Value(stroke->radius() * scale), "inputRadius");
    // A zero offset lets the filter choose where the healing texture comes from.
    retouch->setValue(fnd::Value(ci::Vector::vectorWithXY(0, 0)), "inputOffset");
    return outputOr(retouch, image);
}

fnd::Ref<DemoRedEyeOperation> DemoRedEyeOperation::create(const std::vector<Spot>& spots)
{
    auto operation = fnd::make<DemoRedEyeOperation>();
    auto array = fnd::Array::createMutable();
    // Each spot is packed as a vector with the radius in Z; processImage unpacks it in the same
    // order.
    for (const Spot& spot : spots)
        array->addObject(fnd::Value(ci::Vector::vectorWithXYZ(spot.x, spot.y, spot.radius)));
    operation->inputSpots = fnd::Value(array);
    operation->setEnabled(true);
    return operation;
}

std::vector<fnd::String> DemoRedEyeOperation::inputKeys() const { return { "inputSpots" }; }

// Rebuilds the stored vectors as the dictionaries the filter reads, scaled to the render, on every
// call. The stored array is left in master pixels, so renders at different scales can share one
// operation.
fnd::Ref<ci::Image> DemoRedEyeOperation::processImage(
    const fnd::Ref<ci::Image>& image, const fnd::Dictionary* options)
{
    fnd::Ref<fnd::Array> given = inputSpots.asArray();
    const double scale = scalingFactorFromOptions(options);
    if (!image || !given || !(scale > 0))
        return image;
    // The filter's spots: centre in the render's pixels, radius, sensitivity 0.
    auto spots = fnd::Array::createMutable();
    for (size_t i = 0; i < given->count(); ++i) {
        // An entry that is not a vector is skipped, so one bad entry does not cost the other spots
        // their repair.
        fnd::Ref<ci::Vector> v = given->objectAtIndex(i).as<ci::Vector>();
        if (!v)
            continue;
        auto spot = fnd::Dictionary::createMutable();
        // Centre and radius take the same scale: a spot at (960, 496) with radius 16, rendered at
        // scale 0.5, goes to (480, 248) with radius 8.
        spot->setObject(
            fnd::Value(fnd::BoxedValue::valueWithPoint({ v->X() * scale, v->Y() * scale })),
            fnd::Value("inputCenter"));
        spot->setObject(fnd::Value(v->Z() * scale), fnd::Value("inputRadius"));
        spot->setObject(fnd::Value(0.0), fnd::Value("inputSensitivity"));
        spots->addObject(fnd::Value(spot));
    }
    fnd::Ref<ci::Filter> redEye = ci::filterWithName("DGRedEyeFilter");
    // The count is checked after the loop because a filled input array can still yield no usable
    // spot.
    if (!redEye || spots->count() == 0)
        return image;
    redEye->setValue(fnd::Value(image), "inputImage");
    redEye->setValue(fnd::Value(spots), "inputSpots");
    return outputOr(redEye, image);
}
