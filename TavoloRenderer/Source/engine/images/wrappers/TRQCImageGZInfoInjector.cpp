// The pan-and-zoom injector.

#include "TavoloRenderer/Source/engine/images/wrappers/TRQCImageGZInfoInjector.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"
#include "qc/Image.hpp"
#include "qc/Port.hpp"

#include <cmath>

// Passes an image on under a new image object that carries pan-and-zoom figures as metadata. The
// ports are made once at initialization, and each execution reads them, builds the record and
// publishes the labelled image. Nothing is kept between executions apart from the ports.
fnd::Ref<TRQCImageGZInfoInjector> TRQCImageGZInfoInjector::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCImageGZInfoInjector>("TRQCImageGZInfoInjector", identifier);
}

bool TRQCImageGZInfoInjector::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mImage = createInput(qc::PortType::Image, "inputImage");
    mCenterX = createInput(qc::PortType::Number, "inputGZCenterX");
    mCenterY = createInput(qc::PortType::Number, "inputGZCenterY");
    mScale = createInput(qc::PortType::Number, "inputGZScale");
    mRotation = createInput(qc::PortType::Number, "inputGZRotation");
    mOutput = createOutput(qc::PortType::Image, "outputImage");
    // One missing port fails the initialization, because execute uses all six pointers without
    // testing them.
    return mImage && mCenterX && mCenterY && mScale && mRotation && mOutput;
}

bool TRQCImageGZInfoInjector::execute(qc::Context&, double, const fnd::Value&)
{
    fnd::Ref<qc::Image> input = mImage->imageValue();
    // The output is cleared explicitly, so that the picture of an earlier execution does not stay
    // on the port. A missing input counts as success.
    if (!input) {
        mOutput->setImageValue(nullptr);
        return true;
    }
    // A non-finite figure would reach the drawing patch's texture
    // coordinates; it reads as the record's neutral value instead.
    auto finite = [](double v, double neutral) { return std::isfinite(v) ? v : neutral; };
    fnd::Ref<qc::Image> labelled = qc::Image::sameContent(*input);
    if (!labelled) {
        mOutput->setImageValue(nullptr);
        return true;
    }
    // With centre (0.25, infinity), scale NaN and rotation 30, the record holds centerX 0.25,
    // centerY 0, scale 1 and rotationAngle 30.
    labelled->setMetadata(fnd::Value(fnd::Dictionary::create({
                              { fnd::String("centerX"), finite(mCenterX->doubleValue(), 0) },
                              { fnd::String("centerY"), finite(mCenterY->doubleValue(), 0) },
                              { fnd::String("scale"), finite(mScale->doubleValue(), 1) },
                              { fnd::String("rotationAngle"), finite(mRotation->doubleValue(), 0) },
                          })),
        "TRGlidezoom", true);
    mOutput->setImageValue(labelled);
    return true;
}
