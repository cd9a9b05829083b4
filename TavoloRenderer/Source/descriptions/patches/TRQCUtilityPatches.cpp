// The utility patches.

#include "TavoloRenderer/Source/descriptions/patches/TRQCUtilityPatches.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Log.hpp"
#include "qc/Context.hpp"
#include "qc/ImageManager.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "vimage/Equalization.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {


// These patches report layer sizes, pick the first active Boolean input, gate an image, multiply
// colours, equalise an image's histogram and log a number. In each one, initialisation creates the
// ports and fails if any is missing; execution then reads and writes them unchecked, so it must
// come after a successful initialisation. The layer patch also depends on enable and disable,
// which set and drop its link to an enclosing layer. The selector and the multiplier save extra
// state beside the base patch's, and the equaliser remembers its last input to avoid repeating
// work.
uint32_t trPixelCount(double v)
{
    // Written as a negated test so that NaN is caught along with zero and negative sizes;
    // converting those straight to an unsigned integer could be undefined.
    if (!(v > 0))
        return 0;
    // Fractions are cut off, so 1079.9 becomes 1079, and anything at or above the 32-bit maximum
    // saturates instead of overflowing.
    return v >= 4294967295.0 ? 4294967295u : uint32_t(v);
}

double trAspectRatio(float width, float height) { return height != 0 ? double(width / height) : 0.0; }

} // namespace

// TRQCLayerInfo.

TRQCLayerInfo::~TRQCLayerInfo() { mParentLayer = nullptr; }

fnd::Ref<TRQCLayerInfo> TRQCLayerInfo::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCLayerInfo>("TRQCLayerInfo", identifier);
}

bool TRQCLayerInfo::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mWidthOutputPort = createOutput(qc::PortType::Number, "outputWidth");
    mHeightOutputPort = createOutput(qc::PortType::Number, "outputHeight");
    mPixelWidthOutputPort = createOutput(qc::PortType::Index, "outputPixelWidth");
    mPixelHeightOutputPort = createOutput(qc::PortType::Index, "outputPixelHeight");
    mAspectRatioOutputPort = createOutput(qc::PortType::Number, "outputAspectRatio");
    return mWidthOutputPort && mHeightOutputPort && mPixelWidthOutputPort && mPixelHeightOutputPort
        && mAspectRatioOutputPort;
}

void TRQCLayerInfo::enable(qc::Context&)
{
    // The walk goes outwards from the direct parent, so with nested layers the innermost one wins.
    for (qc::Patch* p = parentPatch(); p; p = p->parentPatch()) {
        if (auto* layer = dynamic_cast<TRQCLayer*>(p)) {
            mParentLayer = layer;
            // The layer now knows this patch by its raw pointer, so disable must take the
            // registration back.
            layer->registerLayerInfoNeeder(this);
            return;
        }
        // The search ends at a render-in-image patch even if a layer lies further out. The link
        // stays null, and execute then reports the context's size.
        if (trpatches::classNameEndsWith(*p, "RenderInImage"))
            return;
    }
}

void TRQCLayerInfo::disable(qc::Context&)
{
    // The link is null when enable found no layer, in which case there is nothing to unregister.
    if (mParentLayer)
        mParentLayer->unregisterLayerInfoNeeder(this);
    mParentLayer = nullptr;
}

void TRQCLayerInfo::receiveMessage(qc::Context&, std::string_view name, const fnd::Value&)
{
    // This patch has no input ports whose change could show that the size is out of date, so the
    // frame and bounds messages request the new execution.
    if (name == qc::kFrameDidChange || name == qc::kBoundsDidChange)
        setNeedsExecution();
}

bool TRQCLayerInfo::execute(qc::Context& context, double, const fnd::Value&)
{
    float width, height, pixelWidth, pixelHeight;
    if (mParentLayer) {
        TRFloatSize size = mParentLayer->size();
        TRFloatSize pixels = mParentLayer->pixelSize();
        width = size.width, height = size.height, pixelWidth = pixels.width, pixelHeight = pixels.height;
    } else {
        // Without a layer, the bounds supply the size in units and the frame supplies the size in
        // pixels.
        fnd::Rect bounds = context.bounds(), frame = context.frame();
        width = float(bounds.size.width), height = float(bounds.size.height);
        pixelWidth = float(frame.size.width), pixelHeight = float(frame.size.height);
    }
    mWidthOutputPort->setDoubleValue(width);
    mHeightOutputPort->setDoubleValue(height);
    mPixelWidthOutputPort->setIndexValue(trPixelCount(pixelWidth));
    mPixelHeightOutputPort->setIndexValue(trPixelCount(pixelHeight));
    mAspectRatioOutputPort->setDoubleValue(trAspectRatio(width, height));
    return true;
}

// TRQCSelector.

TRQCSelector::~TRQCSelector()
{
    // Only the pointers are dropped here; the ports themselves belong to the patch.
    mInputPorts.clear();
    mOutputPort = nullptr;
}

fnd::Ref<TRQCSelector> TRQCSelector::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCSelector>("TRQCSelector", identifier);
}

bool TRQCSelector::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mOutputPort = createOutput(qc::PortType::Index, "outputIndex");
    return mOutputPort != nullptr;
}

// Ports are added and removed at the end only, so the port at position i always has the key
// "input" followed by i, and the remaining ports keep their values and connections.
void TRQCSelector::setNumberOfInputs(uint32_t count)
{
    // At most as many inputs as a composition may reasonably hold.
    constexpr uint32_t kTRMaximumSelectorInputs = 4096;
    if (count > kTRMaximumSelectorInputs) {
        logMessage("numberOfPorts " + std::to_string(count) + " is above 4096; 4096 used");
        count = kTRMaximumSelectorInputs;
    }
    while (mInputPorts.size() < count) {
        qc::Port* port = createInput(qc::PortType::Boolean, "input" + std::to_string(mInputPorts.size()));
        // If a port cannot be created, the selector keeps those made so far, and numberOfInputs
        // reports that smaller count.
        if (!port)
            return;
        mInputPorts.push_back(port);
    }
    while (mInputPorts.size() > count) {
        // The key comes from the current size, so the port must be deleted before the entry is
        // popped. Going from 3 inputs to 1 deletes "input2", then "input1".
        deleteInputForKey("input" + std::to_string(mInputPorts.size() - 1));
        mInputPorts.pop_back();
    }
}

bool TRQCSelector::execute(qc::Context&, double, const fnd::Value&)
{
    uint32_t index = 0;
    for (size_t i = 0; i < mInputPorts.size(); ++i) {
        qc::Port* last = mInputPorts[i];
        // An input may be published through a chain of proxies, and the connection is looked up on
        // the last port of that chain. The value is still read from the selector's own port.
        while (last->proxyPort())
            last = last->proxyPort();
        if (last->connectedPort() && mInputPorts[i]->booleanValue()) {
            // Positions are reported from 1 so that 0 can mean that no input qualifies. With
            // connected inputs off, on, on the result is 2, and the third is not examined.
            index = uint32_t(i + 1);
            break;
        }
    }
    mOutputPort->setIndexValue(index);
    return true;
}

fnd::Ref<fnd::Dictionary> TRQCSelector::state() const
{
    auto dict = qc::Patch::state();
    dict->setObject(fnd::Value(numberOfInputs()), fnd::Value("numberOfPorts"));
    return dict;
}

bool TRQCSelector::setState(const fnd::Value& state)
{
    // The ports first, so that the base state's input values find them.
    auto dict = state.asDictionary();
    double count = 0;
    if (dict && trpatches::readStateNumber(*this, *dict, "numberOfPorts", &count))
        setNumberOfInputs(count > 0 ? uint32_t(std::min(count, 4294967295.0)) : 0);
    else
        setNumberOfInputs(0);
    return qc::Patch::setState(state);
}

// TRQCIsolator.

TRQCIsolator::~TRQCIsolator() { mInputEnablePort = mInputImagePort = mOutputImagePort = nullptr; }

fnd::Ref<TRQCIsolator> TRQCIsolator::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCIsolator>("TRQCIsolator", identifier);
}

bool TRQCIsolator::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputEnablePort = createInput(qc::PortType::Boolean, "inputEnable");
    mInputImagePort = createInput(qc::PortType::Image, "inputImage");
    mOutputImagePort = createOutput(qc::PortType::Image, "outputImage");
    return mInputEnablePort && mInputImagePort && mOutputImagePort;
}

bool TRQCIsolator::execute(qc::Context&, double, const fnd::Value&)
{
    // While the switch is off the output is set to null, so the previous image does not linger
    // there.
    mOutputImagePort->setImageValue(mInputEnablePort->booleanValue() ? mInputImagePort->imageValue() : nullptr);
    return true;
}

// TRQCColorMultiplier.

TRQCColorMultiplier::~TRQCColorMultiplier() { mColor1Input = mColor2Input = mColorOutput = nullptr; }

fnd::Ref<TRQCColorMultiplier> TRQCColorMultiplier::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCColorMultiplier>("TRQCColorMultiplier", identifier);
}

bool TRQCColorMultiplier::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mColor1Input = createInput(qc::PortType::Color, "inputColor1");
    mColor2Input = createInput(qc::PortType::Color, "inputColor2");
    mColorOutput = createOutput(qc::PortType::Color, "outputColor");
    return mColor1Input && mColor2Input && mColorOutput;
}

bool TRQCColorMultiplier::execute(qc::Context&, double, const fnd::Value&)
{
    qc::Color a = mColor1Input->colorValue(), b = mColor2Input->colorValue();
    // The products are not clamped: 0.5 times 0.5 gives 0.25, and components above 1 can give
    // results above 1.
    mColorOutput->setColorValue(a.red * b.red, a.green * b.green, a.blue * b.blue, a.alpha * b.alpha);
    return true;
}

fnd::Ref<fnd::Dictionary> TRQCColorMultiplier::state() const
{
    auto dict = qc::Patch::state();
    for (auto [key, port] : { std::pair { "color1", mColor1Input }, { "color2", mColor2Input } }) {
        qc::Color c = port->colorValue();
        // A rectangle serves as a container for four numbers: the origin holds red and green, the
        // size holds blue and alpha. Opaque orange (1, 0.5, 0, 1) is stored as origin (1, 0.5) and
        // size (0, 1). setState unpacks in the same order, so change both together.
        dict->setObject(fnd::Value(fnd::stringFromRect({ { c.red, c.green }, { c.blue, c.alpha } })), fnd::Value(key));
    }
    return dict;
}

bool TRQCColorMultiplier::setState(const fnd::Value& state)
{
    // The base state is applied first, so the colours read below overwrite whatever it put on
    // these two ports.
    bool answer = qc::Patch::setState(state);
    auto dict = state.asDictionary();
    for (auto [key, port] : { std::pair { "color1", mColor1Input }, { "color2", mColor2Input } }) {
        fnd::Value text = dict ? dict->objectForKey(fnd::Value(key)) : fnd::Value();
        // A missing or non-text entry gives an empty rectangle, which sets all four components to
        // 0, alpha included.
        fnd::Rect r = text.isString() ? fnd::rectFromString(text.asString().utf8()) : fnd::Rect {};
        port->setColorValue(float(r.origin.x), float(r.origin.y), float(r.size.width), float(r.size.height));
    }
    return answer;
}

// TRQCImageEqualization.

TRQCImageEqualization::~TRQCImageEqualization()
{
    mCachedImage = nullptr;
    mInputImage = mOutputImage = nullptr;
}

fnd::Ref<TRQCImageEqualization> TRQCImageEqualization::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCImageEqualization>("TRQCImageEqualization", identifier);
}

bool TRQCImageEqualization::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputImage = createInput(qc::PortType::Image, "inputImage");
    mOutputImage = createOutput(qc::PortType::Image, "outputImage");
    return mInputImage && mOutputImage;
}

bool TRQCImageEqualization::execute(qc::Context& context, double, const fnd::Value&)
{
    fnd::Ref<qc::Image> image = mInputImage->imageValue();
    // The comparison is by object identity, not by pixels, so an equal image in a new object is
    // equalised again. Two nulls also match, and nothing is done.
    if (image.get() == mCachedImage.get())
        return true;
    // Until an equalisation succeeds the input is not recorded, and a
    // failure leaves no stale image on the output.
    mCachedImage = nullptr;
    mOutputImage->setImageValue(nullptr);
    if (!image)
        return false;
    // Every image of the runtime materialises as 8-bit pixels.
    const qc::PixelFormat& format = qc::PixelFormat::get(qc::PixelFormat::Kind::ARGB8);
    fnd::Ref<cg::ColorSpace> space = format.defaultColorSpace();
    qc::ImageManager& manager = context.imageManager();
    // The source is rendered into the format's default colour space, and the destination takes its
    // size and colour space from the source, so both buffers describe matching pixels.
    fnd::Ref<qc::PixelBuffer> source
        = manager.createPixelBuffer(*image, format, {}, space.get(), context.imageManagerDefaultOptions());
    fnd::Ref<qc::PixelBuffer> destination
        = source ? qc::PixelBuffer::create(format, source->width(), source->height(), source->colorSpace()) : nullptr;
    if (!source || !destination)
        return false;
    // The fields are data, height, width and bytes per row, with height before width. Each buffer
    // passes its own row length, since rows may be padded differently.
    vimage::vImage_Buffer from { source->baseAddress(), vimage::vImagePixelCount(source->height()),
        vimage::vImagePixelCount(source->width()), source->bytesPerRow() };
    vimage::vImage_Buffer to { destination->baseAddress(), vimage::vImagePixelCount(destination->height()),
        vimage::vImagePixelCount(destination->width()), destination->bytesPerRow() };
    // The result goes into a separate buffer, so the source pixels stay as they were.
    if (vimage::vImageEqualization_ARGB8888(&from, &to, vimage::kvImageNoFlags) != vimage::kvImageNoError)
        return false;
    auto output = qc::Image::withPixelBuffer(destination);
    if (!output)
        return false;
    mOutputImage->setImageValue(output);
    // The input is recorded only after the output is set, so a later match means that the output
    // already holds this image's result.
    mCachedImage = image;
    ++mEqualisations;
    return true;
}

void TRQCImageEqualization::setSourceLayerImage(const fnd::Ref<qc::Image>& image)
{
    fnd::log("setSourceLayerImage: %@\n", fnd::Value(image));
}

void TRQCImageEqualization::setTargetLayerImage(const fnd::Ref<qc::Image>& image)
{
    fnd::log("setTargetLayerImage: %@\n", fnd::Value(image));
}

void TRQCImageEqualization::schedulePrecomputingForSize(TRFloatSize size, const fnd::Value& renderer)
{
    fnd::log("schedulePrecomputingForSize:(%f,%f) withRenderer %@\n", double(size.width), double(size.height), renderer);
}

// TRQCNumberLogger.

TRQCNumberLogger::~TRQCNumberLogger() { mInputNumberPort = nullptr; }

fnd::Ref<TRQCNumberLogger> TRQCNumberLogger::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCNumberLogger>("TRQCNumberLogger", identifier);
}

bool TRQCNumberLogger::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputNumberPort = createInput(qc::PortType::Number, "inputNumber");
    return mInputNumberPort != nullptr;
}

bool TRQCNumberLogger::execute(qc::Context&, double, const fnd::Value&)
{
    // The full identity of the patch, on every platform width.
    char identity[32];
    // The pointer is formatted here first, and the logger receives it as plain text. snprintf
    // limits the write to the buffer's size.
    std::snprintf(identity, sizeof identity, "%p", static_cast<const void*>(this));
    fnd::log("Logger %s: number = %f\n", identity, mInputNumberPort->doubleValue());
    return true;
}
