// The hit layer's highlight image: white, cropped, blurred, cropped again,
// then striped.

#include "TavoloRenderer/Source/effects/hitlayer/TRQCHitLayerImage.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/effects/hitlayer/TRQCCIStripesFilter.hpp"
#include "ci/Color.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Vector.hpp"
#include "fnd/Log.hpp"
#include "qc/Image.hpp"

#include <cmath>

namespace {

// A null filter yields a null image, so a filter that could not be made travels down the chain as
// a null "inputImage" instead of crashing the next step.
fnd::Ref<ci::Image> outputOf(const fnd::Ref<ci::Filter>& filter) { return filter ? filter->outputImage() : nullptr; }

// Looks a filter up by name and sets its inputs in the order listed. An unknown name is logged on
// each call and gives null, which outputOf accepts.
fnd::Ref<ci::Filter> made(const char* name, std::initializer_list<std::pair<const char*, fnd::Value>> inputs)
{
    auto filter = ci::filterWithName(name);
    if (!filter) {
        fnd::log("TRQCHitLayerImage: no filter \"%s\"", name);
        return nullptr;
    }
    // The pairs are (key, value), while setValue takes the value first.
    for (const auto& [key, value] : inputs)
        filter->setValue(value, key);
    return filter;
}

} // namespace

// The ports belong to the patch, so the pointers are only cleared here, not deleted.
TRQCHitLayerImage::~TRQCHitLayerImage() { mPixelWidth = mPixelHeight = mOutputImage = nullptr; }

fnd::Ref<TRQCHitLayerImage> TRQCHitLayerImage::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCHitLayerImage>("TRQCHitLayerImage", identifier);
}

bool TRQCHitLayerImage::initWithIdentifier(const fnd::Value& identifier)
{
    // The base state must be set up before any port is created on it.
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mPixelWidth = createInput(qc::PortType::Index, "pixelWidth");
    mPixelHeight = createInput(qc::PortType::Index, "pixelHeight");
    mOutputImage = createOutput(qc::PortType::Image, "outputImage");
    // execute finds the stripes filter by name through the filter registry, so the name has to be
    // registered before the first execution.
    TRQCCIStripesFilter::registerFilter();
    return treffects::allMade({ mPixelWidth, mPixelHeight, mOutputImage });
}

// The phase climbs from -9.5 to just under 10.5 within each second, then jumps back. That is a
// travel of 20, twice the stripe width set in execute. At time 3.25, f is 0.25 and the phase is
// -4.5.
float TRQCHitLayerImage::phaseAtTime(double time)
{
    // Infinity and NaN have no fractional part; they get the phase of a whole second, f = 0.
    if (!std::isfinite(time))
        return -9.5f;
    // floor rounds down for negative times too, so f stays at or above 0: -0.25 gives 0.75 and a
    // phase of 5.5.
    double f = time - std::floor(time);
    return float((2 * f - 1) * 10 + 0.5);
}

bool TRQCHitLayerImage::execute(qc::Context&, double time, const fnd::Value&)
{
    float w = float(mPixelWidth->indexValue()), h = float(mPixelHeight->indexValue());
    // The generated colour has no bounds of its own, so it must be cropped before the blur can
    // have an edge to soften.
    auto white = made("CIConstantColorGenerator", { { "inputColor", fnd::Value(ci::Color::colorWithRed(1, 1, 1)) } });
    // The white core is 20 pixels smaller each way than the requested size, which leaves the blur
    // a margin of 10 on every side. For 200 × 100 it covers 0 to 180 by 0 to 80.
    auto inner = made("CICrop", { { "inputImage", fnd::Value(outputOf(white)) },
                                    { "inputRectangle", fnd::Value(ci::Vector::vectorWithXYZW(0, 0, w - 20, h - 20)) } });
    auto blurred = made("CIGaussianBlur", { { "inputImage", fnd::Value(outputOf(inner)) }, { "inputRadius", fnd::Value(10.0) } });
    // The blur spreads beyond the core; this crop brings the image back to the requested size. For
    // 200 × 100 it covers -10 to 190 by -10 to 90.
    auto outer = made("CICrop", { { "inputImage", fnd::Value(outputOf(blurred)) },
                                    { "inputRectangle", fnd::Value(ci::Vector::vectorWithXYZW(-10, -10, w, h)) } });
    auto stripes = made("TRQCCIStripesFilter",
        { { "inputImage", fnd::Value(outputOf(outer)) }, { "inputColor1", fnd::Value(ci::Color::colorWithRed(1, 1, 0)) },
            { "inputColor2", fnd::Value(ci::Color::colorWithRed(0, 0, 0)) }, { "inputWidth", fnd::Value(10.0) },
            { "inputSharpness", fnd::Value(0.9) }, { "inputPhase", fnd::Value(double(phaseAtTime(time))) } });
    auto image = outputOf(stripes);
    // Without an image the output is set to null, so no highlight of an earlier pass is left on
    // the port.
    mOutputImage->setImageValue(image ? qc::Image::withCIImage(image) : nullptr);
    return true;
}
