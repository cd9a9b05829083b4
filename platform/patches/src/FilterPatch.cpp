// "QCImageFilter:<name>": one Core Image filter as a processor patch.
//
// Ports come from the filter's input keys and their attribute dictionaries:
// an image ("CIImage") is an image port; a number ("NSNumber") a number port,
// or a boolean port for the boolean attribute type; a colour ("CIColor") a
// colour port; a string ("NSString") a string port; a vector ("CIVector") is
// one number port per component, "<key>_X" to "<key>_W", as many as its
// attribute type gives (position and offset 2, 3D position 3, rectangle 4),
// else as its default has, else 4. Without a class the default's kind
// decides. Inputs of other classes (data, colour spaces, transforms) have no
// port and keep the filter's default. Ports start at the filter's defaults.
// "outputImage" is the filter's output over the inputs, carrying the
// forwarded metadata of "inputImage". A filter with a weighted-sum form
// whose two summed inputs are finished texture buffers is drawn on the GPU
// into a texture buffer (WeightedSumDraw.hpp); every other filter, and the
// same filter over other images, is evaluated on the CPU.

#include "BuiltinPatches.hpp"
#include "WeightedSumDraw.hpp"

#include "ci/Color.hpp"
#include "ci/FilterAttributes.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "ci/Vector.hpp"
#include "fnd/Dictionary.hpp"
#include "qc/Context.hpp"
#include "qc/Image.hpp"
#include "qc/ImageManager.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/PatchManager.hpp"

#include <array>
#include <string>
#include <vector>

namespace qc {

namespace {

constexpr std::array<const char*, 4> kVectorSuffixes = { "_X", "_Y", "_Z", "_W" };

// How one filter input is fed from the patch's ports.
struct FilterInput {
    enum class Kind { Image, Number, Boolean, Color, String, Vector } kind = Kind::Number;
    std::string key;
    std::vector<Port*> ports; // one, or one per vector component
};

std::string stringEntry(const fnd::Ref<fnd::Dictionary>& attributes, std::string_view key)
{
    fnd::Value v = attributes ? attributes->objectForKey(fnd::Value(key)) : fnd::Value();
    return v.isString() ? v.asString().str() : std::string();
}

// The component count of a vector input: from its attribute type, else its
// default, else 4.
size_t vectorCount(std::string_view type, const fnd::Value& fallback)
{
    if (type == ci::kCIAttributeTypePosition || type == ci::kCIAttributeTypeOffset)
        return 2;
    if (type == ci::kCIAttributeTypePosition3)
        return 3;
    if (type == ci::kCIAttributeTypeRectangle)
        return 4;
    if (auto v = fallback.as<ci::Vector>())
        return v->count();
    return 4;
}

class ImageFilterPatch final : public Patch {
public:
    explicit ImageFilterPatch(std::string filterName) : filterName_(std::move(filterName)) { }

    bool initWithIdentifier(const fnd::Value& identifier) override
    {
        if (!Patch::initWithIdentifier(identifier))
            return false;
        filter_ = ci::filterWithName(filterName_);
        if (!filter_)
            return false;
        filter_->setDefaults();
        auto attributes = filter_->attributes();
        for (const fnd::String& name : filter_->inputKeys()) {
            const std::string key = name.str();
            fnd::Value entry = attributes ? attributes->objectForKey(fnd::Value(key)) : fnd::Value();
            auto attrs = entry.asDictionary();
            const std::string cls = stringEntry(attrs, ci::kCIAttributeClass);
            const std::string type = stringEntry(attrs, ci::kCIAttributeType);
            fnd::Value def = attrs ? attrs->objectForKey(fnd::Value(ci::kCIAttributeDefault)) : fnd::Value();
            if (!addInput(key, cls, type, def))
                return false;
        }
        output_ = createOutput(PortType::Image, std::string(ci::kCIOutputImageKey));
        return output_ != nullptr;
    }

    bool execute(Context& context, double, const fnd::Value&) override
    {
        Port* imagePort = nullptr;
        // Texture-buffer images first go in as transparent stand-ins of their
        // extent, so that the filter can tell its weighted-sum form without
        // their pixels being read back; the CPU road replaces them.
        auto* glContext = dynamic_cast<OpenGLContext*>(&context);
        bool standIns = false;
        for (const FilterInput& input : inputs_) {
            fnd::Value value;
            switch (input.kind) {
            case FilterInput::Kind::Image: {
                auto image = input.ports[0]->imageValue();
                if (input.key == ci::kCIInputImageKey)
                    imagePort = input.ports[0];
                if (image && glContext && detail::WeightedSumDrawer::drawable(*image)) {
                    value = fnd::Value(standInFor(*image));
                    standIns = true;
                } else if (image) {
                    value = fnd::Value(context.imageManager().createCIImage(*image));
                }
                break;
            }
            case FilterInput::Kind::Number:
                value = fnd::Value(input.ports[0]->doubleValue());
                break;
            case FilterInput::Kind::Boolean:
                value = fnd::Value(input.ports[0]->booleanValue());
                break;
            case FilterInput::Kind::String:
                value = fnd::Value(input.ports[0]->stringValue());
                break;
            case FilterInput::Kind::Color: {
                Color c = input.ports[0]->colorValue();
                value = fnd::Value(ci::Color::colorWithRed(c.red, c.green, c.blue, c.alpha));
                break;
            }
            case FilterInput::Kind::Vector: {
                std::array<double, 4> components {};
                for (size_t i = 0; i < input.ports.size(); ++i)
                    components[i] = input.ports[i]->doubleValue();
                auto vector = ci::Vector::create(components.data(), input.ports.size());
                if (!vector) {
                    logMessage("a non-finite vector component for " + input.key);
                    continue; // the filter keeps its last value
                }
                value = fnd::Value(vector);
                break;
            }
            }
            filter_->setValue(value, input.key);
        }
        fnd::Ref<Image> result;
        if (standIns) {
            result = drawOnGPU(*glContext);
            if (!result)
                for (const FilterInput& input : inputs_)
                    if (input.kind == FilterInput::Kind::Image)
                        if (auto image = input.ports[0]->imageValue())
                            filter_->setValue(fnd::Value(context.imageManager().createCIImage(*image)), input.key);
        }
        if (!result)
            if (auto output = filter_->outputImage())
                result = Image::withCIImage(std::move(output));
        if (result && imagePort)
            if (auto source = imagePort->imageValue())
                source->copyForwardedMetadataTo(*result);
        output_->setImageValue(std::move(result));
        return true;
    }

private:
    // A transparent image of the image's extent, (0, 0, w, h) as its Core
    // Image image would have.
    static fnd::Ref<ci::Image> standInFor(const Image& image)
    {
        return ci::Image::imageWithColor(0, 0, 0, 0)->imageByCroppingToRect(
            cg::Rect { { 0, 0 }, { double(image.pixelsWide()), double(image.pixelsHigh()) } });
    }

    // The filter's weighted-sum form drawn on the GPU, when it has one and
    // both summed inputs are texture buffers; else null.
    fnd::Ref<Image> drawOnGPU(OpenGLContext& context)
    {
        auto form = filter_->weightedSumForm();
        if (!form)
            return nullptr;
        fnd::Ref<Image> first, second;
        for (const FilterInput& input : inputs_)
            if (input.kind == FilterInput::Kind::Image) {
                if (input.key == form->firstKey)
                    first = input.ports[0]->imageValue();
                if (input.key == form->secondKey)
                    second = input.ports[0]->imageValue();
            }
        if (!first || !second)
            return nullptr;
        return weightedSum_.draw(context, *first, form->firstWeight, *second, form->secondWeight);
    }

    // Makes the port(s) of one filter input; false only when a port key is
    // taken (two inputs whose names collide with a vector's component ports).
    bool addInput(const std::string& key, std::string cls, const std::string& type, const fnd::Value& def)
    {
        if (cls.empty()) {
            if (def.as<ci::Image>())
                cls = "CIImage";
            else if (def.as<ci::Vector>())
                cls = "CIVector";
            else if (def.as<ci::Color>())
                cls = "CIColor";
            else if (def.isNumber())
                cls = "NSNumber";
            else if (def.isString())
                cls = "NSString";
        }
        FilterInput input;
        input.key = key;
        if (cls == "CIImage") {
            input.kind = FilterInput::Kind::Image;
            input.ports.push_back(createInput(PortType::Image, key));
        } else if (cls == "NSNumber" && type == ci::kCIAttributeTypeBoolean) {
            input.kind = FilterInput::Kind::Boolean;
            Port* port = createInput(PortType::Boolean, key);
            if (port && def.isNumber())
                port->setBooleanValue(def.boolValue());
            input.ports.push_back(port);
        } else if (cls == "NSNumber") {
            input.kind = FilterInput::Kind::Number;
            Port* port = createInput(PortType::Number, key);
            if (port && def.isNumber())
                port->setDoubleValue(def.doubleValue());
            input.ports.push_back(port);
        } else if (cls == "NSString") {
            input.kind = FilterInput::Kind::String;
            Port* port = createInput(PortType::String, key);
            if (port && def.isString())
                port->setStringValue(def.asString().str());
            input.ports.push_back(port);
        } else if (cls == "CIColor") {
            input.kind = FilterInput::Kind::Color;
            Port* port = createInput(PortType::Color, key);
            if (port) {
                auto color = def.as<ci::Color>();
                port->setColorValue(color ? Color { float(color->red()), float(color->green()), float(color->blue()),
                                                float(color->alpha()) }
                                          : Color { 0, 0, 0, 1 });
            }
            input.ports.push_back(port);
        } else if (cls == "CIVector") {
            input.kind = FilterInput::Kind::Vector;
            auto vector = def.as<ci::Vector>();
            const size_t count = vectorCount(type, def);
            for (size_t i = 0; i < count; ++i) {
                Port* port = createInput(PortType::Number, key + kVectorSuffixes[i]);
                if (port && vector)
                    port->setDoubleValue(vector->valueAtIndex(i));
                input.ports.push_back(port);
            }
        } else {
            return true; // no port carries this class
        }
        for (Port* port : input.ports)
            if (!port)
                return false;
        inputs_.push_back(std::move(input));
        return true;
    }

    std::string filterName_;
    fnd::Ref<ci::Filter> filter_;
    std::vector<FilterInput> inputs_;
    Port* output_ = nullptr;
    detail::WeightedSumDrawer weightedSum_;
};

} // namespace

namespace detail {

bool isImageFilterName(std::string_view filterName)
{
    return ci::filterWithName(filterName) != nullptr;
}

fnd::Ref<Patch> makeImageFilterPatch(std::string_view filterName)
{
    return fnd::Ref<Patch>(fnd::Ref<ImageFilterPatch>::adopt(new ImageFilterPatch(std::string(filterName))));
}

} // namespace detail

} // namespace qc
