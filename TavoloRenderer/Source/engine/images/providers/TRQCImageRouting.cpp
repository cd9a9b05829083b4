// The image distributor, concentrator and info access.

#include "TavoloRenderer/Source/engine/images/providers/TRQCImageRouting.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"

#include "fnd/Dictionary.hpp"
#include "qc/Image.hpp"
#include "qc/Structure.hpp"

#include <cmath>
#include <string>

namespace {

// Grows or shrinks a list of numbered ports "<prefix><i>".
void trResizePorts(qc::Patch& patch, std::vector<qc::Port*>& ports, uint32_t count, const char* prefix, bool inputs)
{
    // A count over the limit is refused whole, not cut down to it: with 4 ports and a count of
    // 300, the 4 ports stay as they are.
    if (count > kTRMaxRoutedImages) {
        patch.logMessage("at most 256 numbered images; kept " + std::to_string(ports.size()));
        return;
    }
    // Growing starts at the present length, so existing ports and their connections are untouched
    // and the keys stay consecutive: from 2 to 4 adds the ports numbered 2 and 3.
    for (uint32_t i = uint32_t(ports.size()); i < count; ++i) {
        std::string key = prefix + std::to_string(i);
        qc::Port* port = inputs ? patch.createInput(qc::PortType::Image, key) : patch.createOutput(qc::PortType::Image, key);
        // A port that can't be made ends the growth. The ports made before it stay, and since
        // numOfImages() is the list's length, it reports what really exists.
        if (!port)
            return;
        ports.push_back(port);
    }
    // The end is read once, because the list shrinks inside the loop. Keys are deleted upwards
    // from count while the list is popped from its back, so the two agree again only after the
    // loop: from 5 to 3, keys 3 and 4 go and two entries are popped, which leaves 0 to 2.
    for (uint32_t i = count, end = uint32_t(ports.size()); i < end; ++i) {
        std::string key = prefix + std::to_string(i);
        ports.pop_back();
        if (inputs)
            patch.deleteInputForKey(key);
        else
            patch.deleteOutputForKey(key);
    }
}

// On false, *count is left untouched and the callers keep the ports they have.
bool trReadCount(qc::Patch& patch, const fnd::Value& value, uint32_t* count)
{
    fnd::Ref<fnd::Dictionary> state = value.asDictionary();
    if (!state)
        return false;
    double number = 0;
    if (!trpatches::readStateNumber(patch, *state, "numOfImages", &number))
        return false;
    // The test comes before the cast because converting an out-of-range double to uint32_t is
    // undefined. 256 passes and 2.5 does not; NaN slips through the first two comparisons but
    // differs from its own floor, so the last one refuses it.
    if (number < 0 || number > kTRMaxRoutedImages || number != std::floor(number)) {
        patch.logMessage("state entry \"numOfImages\" is not a count of at most 256");
        return false;
    }
    *count = uint32_t(number);
    return true;
}

} // namespace

// TRQCImageDistributor.

TRQCImageDistributor::~TRQCImageDistributor() { mInputImageArrayPort = nullptr; }

fnd::Ref<TRQCImageDistributor> TRQCImageDistributor::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCImageDistributor>("TRQCImageDistributor", identifier);
}

// Only the structure input is made here. The numbered outputs start at none and come with
// setNumOfImages() or a restored state.
bool TRQCImageDistributor::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputImageArrayPort = createInput(qc::PortType::Structure, "inputImages");
    return mInputImageArrayPort != nullptr;
}

// The port list is the only record of the count, so there is no separate number to keep in step
// with it.
void TRQCImageDistributor::setNumOfImages(uint32_t count)
{
    if (count != numOfImages())
        trResizePorts(*this, mOutputImagePorts, count, "outputImage", false);
}

bool TRQCImageDistributor::execute(qc::Context&, double, const fnd::Value&)
{
    fnd::Ref<qc::Structure> images = mInputImageArrayPort->structureValue();
    for (size_t i = 0; i < mOutputImagePorts.size(); ++i) {
        // A missing structure or a short one gives an empty value, which ends as no image. As the
        // loop writes all numbered outputs, a picture from an earlier pass can't linger when the
        // structure shrinks.
        fnd::Value member = images && i < images->count() ? images->memberAtIndex(i) : fnd::Value();
        mOutputImagePorts[i]->setImageValue(member.as<qc::Image>());
    }
    return true;
}

fnd::Ref<fnd::Dictionary> TRQCImageDistributor::state() const
{
    fnd::Ref<fnd::Dictionary> state = qc::Patch::state();
    state->setObject(numOfImages(), "numOfImages");
    return state;
}

bool TRQCImageDistributor::setState(const fnd::Value& state)
{
    // The numbered ports are made before the base restores its own part of the state. A refused
    // count doesn't stop the restoring: the present ports stay and the answer is the base's.
    uint32_t count = 0;
    if (trReadCount(*this, state, &count))
        setNumOfImages(count);
    return qc::Patch::setState(state);
}

// TRQCImageConcentrator.

TRQCImageConcentrator::~TRQCImageConcentrator() { mOutputImageArrayPort = nullptr; }

fnd::Ref<TRQCImageConcentrator> TRQCImageConcentrator::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCImageConcentrator>("TRQCImageConcentrator", identifier);
}

bool TRQCImageConcentrator::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mOutputImageArrayPort = createOutput(qc::PortType::Structure, "outputImages");
    return mOutputImageArrayPort != nullptr;
}

void TRQCImageConcentrator::setNumOfImages(uint32_t count)
{
    if (count != numOfImages())
        trResizePorts(*this, mInputImagePorts, count, "inputImage", true);
}

bool TRQCImageConcentrator::execute(qc::Context&, double, const fnd::Value&)
{
    // A new structure is built per pass, so one handed out earlier isn't changed afterwards.
    fnd::Ref<qc::Structure> images = qc::Structure::create();
    for (qc::Port* port : mInputImagePorts) {
        fnd::Ref<qc::Image> image = port->imageValue();
        // For inputs A, none, B the members are A, null, B. B thus stays member 2, and a
        // distributor fed with the structure gives it to its output number 2.
        images->addMember(image ? fnd::Value(image) : fnd::Value::null());
    }
    mOutputImageArrayPort->setStructureValue(images);
    return true;
}

fnd::Ref<fnd::Dictionary> TRQCImageConcentrator::state() const
{
    fnd::Ref<fnd::Dictionary> state = qc::Patch::state();
    state->setObject(numOfImages(), "numOfImages");
    return state;
}

bool TRQCImageConcentrator::setState(const fnd::Value& state)
{
    // As in the distributor, the count is applied first, and a refused one leaves the inputs as
    // they are while the base state is still restored.
    uint32_t count = 0;
    if (trReadCount(*this, state, &count))
        setNumOfImages(count);
    return qc::Patch::setState(state);
}

// TRQCImageInfoAccess.

TRQCImageInfoAccess::~TRQCImageInfoAccess()
{
    mInputImagePort = mPixelWidthPort = mPixelHeightPort = mAspectRatioPort = nullptr;
    mCenterXPort = mCenterYPort = mScalePort = mRotationPort = nullptr;
}

fnd::Ref<TRQCImageInfoAccess> TRQCImageInfoAccess::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCImageInfoAccess>("TRQCImageInfoAccess", identifier);
}

bool TRQCImageInfoAccess::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputImagePort = createInput(qc::PortType::Image, "inputImage");
    mPixelWidthPort = createOutput(qc::PortType::Index, "outputPixelWidth");
    mPixelHeightPort = createOutput(qc::PortType::Index, "outputPixelHeight");
    mAspectRatioPort = createOutput(qc::PortType::Number, "outputAspectRatio");
    mCenterXPort = createOutput(qc::PortType::Number, "outputGZCenterX");
    mCenterYPort = createOutput(qc::PortType::Number, "outputGZCenterY");
    mScalePort = createOutput(qc::PortType::Number, "outputGZScale");
    mRotationPort = createOutput(qc::PortType::Number, "outputGZRotation");
    // One missing port fails the whole setup, since execute() uses the ports without testing them.
    return mInputImagePort && mPixelWidthPort && mPixelHeightPort && mAspectRatioPort && mCenterXPort && mCenterYPort
        && mScalePort && mRotationPort;
}

bool TRQCImageInfoAccess::execute(qc::Context&, double, const fnd::Value&)
{
    fnd::Ref<qc::Image> image = mInputImagePort->imageValue();
    double width = image ? image->bounds().size.width : 0, height = image ? image->bounds().size.height : 0;
    // Fractions are cut off, so 1920.7 gives 1920. Zero, negative, NaN and too large sizes give 0,
    // and the range is tested before the cast because an out-of-range conversion is undefined.
    auto pixels = [](double v) { return v > 0 && v < 4294967295.0 ? uint32_t(v) : 0u; };
    mPixelWidthPort->setIndexValue(pixels(width));
    mPixelHeightPort->setIndexValue(pixels(height));
    // The ratio is taken from the uncut sizes: 1920 by 1080 gives about 1.778.
    mAspectRatioPort->setDoubleValue(height > 0 ? width / height : 0);
    // These defaults mean no shift, no zoom and no turn. The entries are read one by one, so one
    // that is absent or no number keeps its default while the others still count. The slide image
    // provider writes this metadata under the same four keys.
    double centerX = 0, centerY = 0, scale = 1, rotation = 0;
    if (fnd::Ref<fnd::Dictionary> glidezoom = image ? image->metadataForKey("TRGlidezoom").asDictionary() : nullptr) {
        auto read = [&](const char* key, double* out) {
            if (fnd::Value v = glidezoom->objectForKey(key); v.isNumber())
                *out = v.doubleValue();
        };
        read("centerX", &centerX);
        read("centerY", &centerY);
        read("scale", &scale);
        read("rotationAngle", &rotation);
    }
    mCenterXPort->setDoubleValue(centerX);
    mCenterYPort->setDoubleValue(centerY);
    mScalePort->setDoubleValue(scale);
    mRotationPort->setDoubleValue(rotation);
    return true;
}
