// The Core Image filter and transition patches.

#include "TavoloRenderer/Source/descriptions/patches/TRQCCIFilter.hpp"

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "ci/Color.hpp"
#include "ci/FilterAttributes.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Image.hpp"
#include "ci/Vector.hpp"
#include "fnd/Log.hpp"
#include "qc/PatchManager.hpp"

#include <array>
#include <mutex>
#include <string>

namespace {

// Wraps a Core Image filter, found by name, in a patch whose inner patch does the rendering, and
// feeds that inner patch from an attribute dictionary. Both factories get the inner patch and a
// separate filter instance from trMakeInnerFilter, add the inner patch as a subpatch and publish
// ports of it through proxies. Both setAttributes methods end in trWriteAttributes, which walks
// the filter's input keys, converts values for a size and writes them to the inner ports. A
// transition without an inner patch switches between its two images in execute instead.
constexpr std::array<const char*, 4> kTRComponentSuffixes = { "_X", "_Y", "_Z", "_W" };

struct TRSharedImages {
    fnd::Ref<qc::Image> trans, black, darkGray;
};

// The images are built on the first call, with call_once making concurrent first callers wait for
// the finished set. The struct is never deleted, so the returned reference stays valid until the
// process ends.
const TRSharedImages& trSharedImages()
{
    static std::once_flag once;
    static TRSharedImages* images = nullptr;
    std::call_once(once, [] {
        images = new TRSharedImages();
        auto make = [](float r, float g, float b, float a) {
            return qc::Image::withCIImage(ci::Image::imageWithColor(r, g, b, a));
        };
        images->trans = make(0, 0, 0, 0);
        images->black = make(0, 0, 0, 1);
        images->darkGray = make(0.1f, 0.1f, 0.1f, 1);
    });
    return *images;
}

// The inner image-filter patch for `name`, and the filter instance; false
// when the runtime has no patch of that name.
bool trMakeInnerFilter(const fnd::String& name, fnd::Ref<qc::Patch>* patch, fnd::Ref<ci::Filter>* filter)
{
    std::string className = "QCImageFilter:" + name.str();
    auto& manager = qc::PatchManager::shared();
    // The registry is asked about the name before a patch is created; an empty or unknown name
    // leaves *patch as the caller passed it. Callers must therefore pass an empty reference, or
    // the test below would take the old patch for a new one.
    if (!name.isEmpty() && manager.patchAttributesWithName(className))
        *patch = manager.createPatchWithName(className);
    if (!*patch) {
        fnd::log("Couldn't create patch for CIFilter name '%@'\n", name);
        return false;
    }
    *filter = ci::filterWithName(name.utf8());
    // Success speaks for the patch only: *filter may still be null here, which is why callers and
    // setAttributes test the filter separately.
    return true;
}

// Looks up the key's own description in the filter's attributes and takes the type from it. A
// missing dictionary, key or type, or a type that is not a string, gives a default-constructed
// string.
fnd::String trAttributeType(const ci::Filter& filter, const fnd::String& key)
{
    auto attributes = filter.attributes();
    auto description = attributes ? attributes->objectForKey(fnd::Value(key)).asDictionary() : nullptr;
    fnd::Value type = description ? description->objectForKey(fnd::Value(ci::kCIAttributeType)) : fnd::Value();
    return type.isString() ? type.asString() : fnd::String();
}

// Writes one converted value F onto the inner ports of key K; false when F
// is of a class no port takes.
bool trWriteConverted(qc::Patch& inner, const std::string& key, const fnd::Value& converted)
{
    // The result tells whether the value's class is supported, not whether a port was written: a
    // number for a key without a port still returns true and so causes no log line.
    if (converted.isNumber()) {
        if (qc::Port* port = inner.portForKey(key))
            port->setValue(converted);
        return true;
    }
    if (converted.is<ci::Color>()) {
        if (qc::Port* port = inner.portForKey(key))
            port->setValue(converted);
        return true;
    }
    if (auto vector = converted.as<ci::Vector>()) {
        // Components go to separate ports, so (0, 0, 640, 480) for "inputExtent" writes 640 to
        // "inputExtent_Z" and 480 to "inputExtent_W". The limit of 4 keeps the index inside the
        // suffix table.
        for (size_t i = 0; i < vector->count() && i < 4; ++i)
            if (qc::Port* port = inner.portForKey(key + kTRComponentSuffixes[i]))
                port->setDoubleValue(vector->valueAtIndex(i));
        return true;
    }
    return false;
}

// A vector from a vector object or its text; null otherwise.
fnd::Ref<ci::Vector> trVectorValue(const fnd::Value& value)
{
    if (auto vector = value.as<ci::Vector>())
        return vector;
    if (value.isString())
        return ci::Vector::vectorWithString(value.asString().utf8());
    return nullptr;
}

} // namespace

fnd::Ref<qc::Image> TRSharedConstantImage(std::string_view name)
{
    const auto& images = trSharedImages();
    if (name == "transImage")
        return images.trans;
    if (name == "blackImage")
        return images.black;
    if (name == "darkGrayImage")
        return images.darkGray;
    return nullptr;
}

namespace {

// Shared by both patches: writes A onto `inner` for the keys of `filter`.
// `transition` selects the transition's rules (skipped keys, converted
// defaults, its log line).
void trWriteAttributes(qc::Patch& self, qc::Patch& inner, ci::Filter& filter, const fnd::Dictionary* attributes,
    float width, float height, bool transition)
{
    (void)trSharedImages();
    // The filter's keys drive the loop, so dictionary entries the filter does not know are
    // ignored.
    for (const fnd::String& key : filter.inputKeys()) {
        const std::string& k = key.str();
        // These three are fed from elsewhere: the time through the connection to the time patch,
        // the images through the published proxy ports.
        if (transition && (k == "inputTime" || k == "inputImage" || k == "inputTargetImage"))
            continue;
        fnd::Value value = attributes ? attributes->objectForKey(fnd::Value(key)) : fnd::Value();
        fnd::String type = trAttributeType(filter, key);
        if (value.isString()) {
            // Only the three shared names are handled here; other strings go on to the conversion
            // below.
            if (auto image = TRSharedConstantImage(value.asString().utf8())) {
                if (qc::Port* port = inner.portForKey(k))
                    port->setImageValue(image);
                continue;
            }
        }
        fnd::Value converted;
        if (value) {
            // The extent stays raw because a transition takes the width and height for the other
            // conversions from it.
            converted = k == ci::kCIInputExtentKey
                ? value
                : TRUtilities::fixedValueForAttributeValue(value, type, width, height, 1);
        } else {
            // An image filter leaves the port of an absent key alone, so a value from an earlier
            // call stays in force.
            if (!transition)
                continue;
            // A transition writes the filter's own default for an absent key, so a value from an
            // earlier call does not linger. This relies on the factory having called setDefaults
            // on the filter.
            converted = TRUtilities::fixedValueForAttributeValue(filter.valueForKey(k), type, width, height, 2);
            if (!converted)
                continue;
        }
        if (!trWriteConverted(inner, k, converted)) {
            if (transition)
                fnd::logText("UNSUPPORTED VALUE CLASS!!! Input \"" + k + "\" of " + self.className()
                    + " was skipped; please report this case to the renderer's developers.\n");
            else
                fnd::logText("UNSUPPORTED VALUE CLASS!!!\n");
        }
    }
}

} // namespace

// TRQCCIFilter.

TRQCCIFilter::~TRQCCIFilter()
{
    mSubpatch = nullptr;
    mInputImagePort = mOutputImagePort = nullptr;
}

fnd::Ref<TRQCCIFilter> TRQCCIFilter::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCCIFilter>("TRQCCIFilter", identifier);
}

fnd::Ref<TRQCCIFilter> TRQCCIFilter::createForTavoloWithCIFilterName(const fnd::String& name)
{
    auto patch = createWithIdentifier();
    fnd::Ref<qc::Patch> inner;
    fnd::Ref<ci::Filter> filter;
    if (!patch || !trMakeInnerFilter(name, &inner, &filter))
        return nullptr;
    patch->mCIFilter = std::move(filter);
    // The raw pointer is taken before the move empties the reference; from then on the subpatch
    // list keeps the inner patch alive.
    qc::Patch* innerPatch = inner.get();
    if (!patch->addSubpatch(std::move(inner)))
        return nullptr;
    patch->mSubpatch = innerPatch;
    for (qc::Port* port : innerPatch->inputPorts())
        if (!port->key().starts_with("_"))
            patch->createProxyPort(port, port->key());
    // The loop above has already published this port under its own key, so it is looked up on the
    // outer patch. It is null for a filter without an image input.
    patch->mInputImagePort = patch->portForKey(ci::kCIInputImageKey);
    patch->mOutputImagePort = patch->createProxyPort(innerPatch->portForKey(ci::kCIOutputImageKey), "outputImage");
    return patch;
}

void TRQCCIFilter::setAttributes(const fnd::Dictionary* attributes)
{
    // A patch made through createWithIdentifier alone has neither member, and the call does
    // nothing.
    if (!mSubpatch || !mCIFilter)
        return;
    trWriteAttributes(*this, *mSubpatch, *mCIFilter, attributes, float(mSize.width), float(mSize.height), false);
}

fnd::String TRQCCIFilter::typeForInputKey(const fnd::String& key) const
{
    return mCIFilter ? trAttributeType(*mCIFilter, key) : fnd::String();
}

// TRQCCIFilterTransition.

TRQCCIFilterTransition::~TRQCCIFilterTransition()
{
    mSubpatch = nullptr;
    mInputImagePort = mInputTargetImagePort = mOutputImagePort = nullptr;
}

fnd::Ref<TRQCCIFilterTransition> TRQCCIFilterTransition::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCCIFilterTransition>("TRQCCIFilterTransition", identifier);
}

fnd::Ref<TRQCCIFilterTransition> TRQCCIFilterTransition::createForTavoloWithCIFilterName(const fnd::String& name)
{
    auto patch = createWithIdentifier();
    if (!patch)
        return nullptr;
    fnd::Ref<qc::Patch> inner;
    fnd::Ref<ci::Filter> filter;
    // With no inner patch, mSubpatch stays null, and that is what execute tests to choose the hard
    // cut.
    if (!trMakeInnerFilter(name, &inner, &filter)) {
        patch->createPlainImagePorts();
        return patch;
    }
    if (filter)
        filter->setDefaults();
    patch->mCIFilter = std::move(filter);
    qc::Patch* innerPatch = inner.get();
    patch->addSubpatch(std::move(inner));
    patch->mSubpatch = innerPatch;
    if (auto time = qc::PatchManager::shared().createPatchWithName("QCTime")) {
        qc::Port* timeOutput = time->portForKey("outputTime");
        // The inner patch is already a subpatch at this point; the time patch is added before
        // connecting so that both ends belong to the same parent.
        if (patch->addSubpatch(time))
            patch->createConnection(timeOutput, innerPatch->portForKey(ci::kCIInputTimeKey));
    }
    patch->mInputImagePort = patch->createProxyPort(innerPatch->portForKey(ci::kCIInputImageKey), "inputImage");
    patch->mInputTargetImagePort
        = patch->createProxyPort(innerPatch->portForKey(ci::kCIInputTargetImageKey), "inputTargetImage");
    patch->mOutputImagePort = patch->createProxyPort(innerPatch->portForKey(ci::kCIOutputImageKey), "outputImage");
    return patch;
}

void TRQCCIFilterTransition::createPlainImagePorts()
{
    mInputImagePort = createInput(qc::PortType::Image, "inputImage");
    mInputTargetImagePort = createInput(qc::PortType::Image, "inputTargetImage");
    mOutputImagePort = createOutput(qc::PortType::Image, "outputImage");
}

void TRQCCIFilterTransition::setAttributes(const fnd::Dictionary* attributes)
{
    (void)trSharedImages();
    if (!mSubpatch || !mCIFilter)
        return;
    float width = 0, height = 0;
    if (attributes)
        if (auto extent = trVectorValue(attributes->objectForKey(fnd::Value(ci::kCIInputExtentKey)))) {
            // The extent is x, y, width, height: (0, 0, 640, 480) gives 640 by 480. Without a
            // usable extent both sizes stay 0.
            width = float(extent->valueAtIndex(2));
            height = float(extent->valueAtIndex(3));
        }
    trWriteAttributes(*this, *mSubpatch, *mCIFilter, attributes, width, height, true);
}

bool TRQCCIFilterTransition::execute(qc::Context& context, double time, const fnd::Value& arguments)
{
    // A patch without ports, as createWithIdentifier leaves it, skips this block. With ports, time
    // 0.49 shows the input image and 0.5 already the target.
    if (!mSubpatch && mOutputImagePort) {
        qc::Port* shown = time < 0.5 ? mInputImagePort : mInputTargetImagePort;
        mOutputImagePort->setImageValue(shown ? shown->imageValue() : nullptr);
    }
    executeSubpatches(context, time, arguments);
    return true;
}

fnd::Ref<fnd::Dictionary> TRQCCIFilterTransition::state() const
{
    auto dict = qc::Patch::state();
    dict->setObject(fnd::Value(bool(mCIFilter)), fnd::Value("hasFilter"));
    return dict;
}

bool TRQCCIFilterTransition::setState(const fnd::Value& state)
{
    // The base class restores first, so the check below sees ports it may have created.
    bool ok = qc::Patch::setState(state);
    auto dict = state.asDictionary();
    fnd::Value hasFilter = dict ? dict->objectForKey(fnd::Value("hasFilter")) : fnd::Value();
    // A missing "hasFilter" entry counts as no filter. Both port tests guard against creating the
    // plain ports twice, for instance when setState is called again.
    if ((!hasFilter || !hasFilter.boolValue()) && !mOutputImagePort && !portForKey("outputImage"))
        createPlainImagePorts();
    return ok;
}
