// The tiler.

#include "TavoloRenderer/Source/effects/framing/TRQCTiler.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "qc/Image.hpp"

#include <cmath>
#include <numbers>

namespace {

// Works out the framing that makes one cell of a grid fill the view. The flow is one pass through
// execute: read the incoming "TRGlidezoom" entries, size a cell from the counts and the target
// ratio, turn the cell's offset with the framing, and attach a fresh dictionary to a second image.
// The ports made in initWithIdentifier are used there without null checks, so a patch whose init
// failed must not be executed.
float trEntry(const fnd::Dictionary& framing, const char* key)
{
    return framing.objectForKey(fnd::Value(fnd::String(key))).floatValue();
}

} // namespace

TRQCTiler::~TRQCTiler()
{
    // Only the pointers are dropped; nothing is deleted, since the patch owns its ports.
    mInputImage = mOutputImage = mInputX = mInputY = mInputWidth = mInputHeight = mInputTargetAspectRatio = nullptr;
}

fnd::Ref<TRQCTiler> TRQCTiler::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCTiler>("TRQCTiler", identifier);
}

bool TRQCTiler::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    using qc::PortType;
    mInputImage = createInput(PortType::Image, "inputImage");
    mOutputImage = createOutput(PortType::Image, "outputImage");
    mInputX = createInput(PortType::Index, "inputCol");
    mInputY = createInput(PortType::Index, "inputRow");
    mInputWidth = createInput(PortType::Index, "inputNumOfCols");
    mInputHeight = createInput(PortType::Index, "inputNumOfRows");
    mInputTargetAspectRatio = createInput(PortType::Number, "inputTargetAspectRatio");
    return treffects::allMade(
        { mInputImage, mOutputImage, mInputX, mInputY, mInputWidth, mInputHeight, mInputTargetAspectRatio });
}

bool TRQCTiler::execute(qc::Context&, double, const fnd::Value&)
{
    fnd::Ref<qc::Image> input = mInputImage->imageValue();
    if (!input) {
        mOutputImage->setImageValue(nullptr);
        return true;
    }
    const fnd::Value framingValue = input->metadataForKey("TRGlidezoom");
    const auto* framing = dynamic_cast<const fnd::Dictionary*>(framingValue.objectPointer());
    float cx = 0, cy = 0, s = 1, a = 0;
    if (framing) {
        cx = trEntry(*framing, "centerX");
        cy = trEntry(*framing, "centerY");
        s = trEntry(*framing, "scale");
        a = trEntry(*framing, "rotationAngle");
    }
    const uint32_t col = mInputX->indexValue(), row = mInputY->indexValue();
    const uint32_t n = mInputWidth->indexValue(), m = mInputHeight->indexValue();
    const float q = float(mInputTargetAspectRatio->doubleValue());
    const fnd::Rect bounds = input->bounds();
    const float ia = float(bounds.size.width / bounds.size.height);

    fnd::Ref<qc::Image> output = qc::Image::sameContent(*input);
    if (!output) {
        mOutputImage->setImageValue(nullptr);
        return true;
    }
    // The framing spans 2 units at scale 1, so this is one cell's width: 4 columns at scale 1 give
    // 2 / 4 = 0.5. For sy, an image ratio of 2, 2 rows and a target ratio of 2 give 4 / 4 = 1.
    const float sx = 2.0f / (float(n) * s);
    const float sy = float(double(2.0f * ia) / double(float(m) * q * s));
    // The divisions above are in floating point, so a zero count, scale or height ends as infinity
    // or not-a-number and is caught here before it can reach the metadata.
    if (n == 0 || m == 0 || !(q != 0) || !std::isfinite(sx) || !std::isfinite(sy)) {
        // No grid to cut: the framing passes unchanged.
        if (framing)
            output->setMetadata(framingValue, "TRGlidezoom", true);
        mOutputImage->setImageValue(output);
        return true;
    }
    // Offsets lie evenly around the centre: 4 columns with sx 0.5 give -0.75, -0.25, 0.25 and
    // 0.75. The count is not 0 here, so n - 1 cannot wrap.
    const double ox = (double(col) - double(uint32_t(n - 1)) * 0.5) * double(sx);
    const double oy = (double(row) - double(uint32_t(m - 1)) * 0.5) * double(sy);
    const double radians = double(a) * std::numbers::pi / 180.0;
    // At 90 degrees an offset of (0.5, 0) becomes (0, -0.5).
    const double newX = cx + ox * std::cos(radians) + oy * std::sin(radians);
    const double newY = cy - ox * std::sin(radians) + oy * std::cos(radians);
    auto cell = fnd::Dictionary::createMutable();
    cell->setObject(fnd::Value(float(newX)), fnd::Value(fnd::String("centerX")));
    cell->setObject(fnd::Value(float(newY)), fnd::Value(fnd::String("centerY")));
    // This undoes sx, giving n times s: 4 columns at scale 1.5 store 6.
    cell->setObject(fnd::Value(2.0f / sx), fnd::Value(fnd::String("scale")));
    // The angle is passed on as the original value, and stays absent if the input had none.
    if (framing)
        if (fnd::Value angle = framing->objectForKey(fnd::Value(fnd::String("rotationAngle"))))
            cell->setObject(angle, fnd::Value(fnd::String("rotationAngle")));
    output->setMetadata(fnd::Value(cell), "TRGlidezoom", true);
    mOutputImage->setImageValue(output);
    return true;
}
