// The transition and filter wrappers and their composition caches.

#include "TavoloRenderer/Source/descriptions/patches/TRQCWrappers.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRGraphicsLimits.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCCIFilter.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRRenderCommand.hpp"
#include "fnd/Array.hpp"
#include "fnd/Error.hpp"
#include "fnd/Log.hpp"
#include "qc/PatchManager.hpp"
#include "qc/Structure.hpp"

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <string>

namespace {

// One class's cache of compositions by path. The mutex is held across the
// load so that a path is read at most once.
class TRCompositionCache {
public:
    // Loads of different paths also wait for one another, because the one mutex spans lookup, file
    // read and insertion. Null means an empty path or a failed load; the wrappers then log which
    // identifier was affected.
    fnd::Ref<qc::Composition> compositionForPath(const std::string& path)
    {
        if (path.empty()) // no composition file named
            return nullptr;
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = compositions_.find(path);
        if (found != compositions_.end())
            return found->second;
        // Counted before the read, so failures count too: a good path requested three times adds
        // 1, while an unreadable one adds 3, since it leaves no entry to find.
        loads_.fetch_add(1, std::memory_order_relaxed);
        fnd::Ref<fnd::Error> error;
        auto composition = qc::Composition::fromFile(path, &error);
        if (!composition) {
            fnd::log("Couldn't load composition '%s': %@\n", path.c_str(), error ? error->localizedDescription() : fnd::String("no file"));
            return nullptr;
        }
        compositions_.emplace(path, composition);
        return composition;
    }
    // Needs no lock, as the counter is atomic; relaxed order is enough because no other data is
    // published through it.
    uint64_t loads() const noexcept { return loads_.load(std::memory_order_relaxed); }

private:
    std::mutex mutex_;
    std::map<std::string, fnd::Ref<qc::Composition>> compositions_; // guarded by mutex_
    std::atomic<uint64_t> loads_ { 0 };
};

TRCompositionCache& trTransitionCompositions()
{
    // Created on the first call under the thread-safe initialisation of a local static and never
    // deleted, so it remains usable while other static objects are destroyed at exit.
    static TRCompositionCache* cache = new TRCompositionCache();
    return *cache;
}

TRCompositionCache& trFilterCompositions()
{
    // Separate from the transition cache: a path used by both a filter and a transition is loaded
    // and counted once in each.
    static TRCompositionCache* cache = new TRCompositionCache();
    return *cache;
}

// A patch from a composition, with its folder as the composition URL.
fnd::Ref<qc::Patch> trPatchFromComposition(const qc::Composition& composition, const std::string& path, bool* complete)
{
    // The option holds the whole path as passed in. The caller may pass null for complete when it
    // takes the patch regardless of that answer, as transitions do.
    auto options = fnd::Dictionary::create({ { fnd::Value(qc::kCompositionURLOption), fnd::Value(fnd::String(path)) } });
    return composition.createPatch(fnd::Value(options), complete);
}

double trTimeStampOf(const fnd::Ref<qc::Image>& image)
{
    // A missing image yields an empty value, which is not a number, so it takes the same 0 result
    // as a stamp that is absent or of another kind.
    fnd::Value stamp = image ? image->metadataForKey("timeStamp") : fnd::Value();
    return stamp.isNumber() ? stamp.doubleValue() : 0.0;
}

bool trEqualDictionaries(const fnd::Ref<fnd::Dictionary>& a, const fnd::Ref<fnd::Dictionary>& b)
{
    // A missing new dictionary never counts as equal: setting none always clears.
    return a && b && a->isEqualToDictionary(*b);
}

// Hands a dictionary to a composition's "attributes" structure input.
void trSetAttributesStructure(qc::Patch& inner, const fnd::Ref<fnd::Dictionary>& attributes)
{
    // A composition that does not declare this input is left untouched, without a log line.
    qc::Port* port = inner.portForKey("attributes");
    if (!port || !port->isInput())
        return;
    // Without a dictionary an empty structure is sent, so entries from an earlier dictionary do
    // not linger in the composition.
    auto members = attributes ? attributes : fnd::Dictionary::create();
    port->setStructureValue(qc::Structure::createWithDictionary(*members));
}

// Sets a composition's published inputs from the attribute entries that
// name them: the entry "inputX", or "x" for the input "inputX" (so "subtype",
// "direction" and "targetImageIsOpaque" reach "inputSubtype", "inputDirection"
// and "inputTargetImageIsOpaque"). An entry of the wrong kind is skipped
// with a log line; a composition input without an entry keeps its value.
void trSetPublishedInputs(qc::Patch& inner, const fnd::Ref<fnd::Dictionary>& attributes)
{
    if (!attributes)
        return;
    fnd::Ref<fnd::Array> keys = attributes->allKeys();
    for (const fnd::Value& key : *keys) {
        if (!key.isString())
            continue;
        const fnd::String name = key.stringValue();
        // "attributes" is excluded because trSetAttributesStructure already fills that input with
        // the whole dictionary. Ruling out the empty name guarantees a first character to
        // capitalise below.
        if (name.isEmpty() || name.str() == "attributes")
            continue;
        std::string inputKey = name.str();
        if (inputKey.rfind("input", 0) != 0) {
            // The cast matters: toupper is undefined for negative values, which a plain char
            // holding a non-ASCII byte can have. For "direction" this gives "Direction", then
            // "inputDirection"; a key such as "inputAngle" skips the branch unchanged.
            inputKey[0] = char(std::toupper(static_cast<unsigned char>(inputKey[0])));
            inputKey = "input" + inputKey;
        }
        qc::Port* port = inner.portForKey(inputKey);
        // The two image inputs are refused because the wrapper publishes them as its own ports and
        // the layer images arrive there; an attribute entry must not overwrite them. Entries that
        // match no input are ignored silently, since a dictionary may hold keys meant only for the
        // structure.
        if (!port || !port->isInput() || inputKey == "inputImage" || inputKey == "inputTargetImage")
            continue;
        if (!port->setValue(attributes->objectForKey(key)))
            fnd::log("Transition attribute '%@' does not fit the input '%s'\n", name, inputKey.c_str());
    }
}

} // namespace

// TRQCTransitionWrapper.

TRQCTransitionWrapper::~TRQCTransitionWrapper() { mSubpatch = mImageCrop = nullptr; }

fnd::Ref<TRQCTransitionWrapper> TRQCTransitionWrapper::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCTransitionWrapper>("TRQCTransitionWrapper", identifier);
}

bool TRQCTransitionWrapper::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    // Makes the wrapper take its time from its own time input, through which the transition's
    // progress reaches the inner patch.
    setTimebase(qc::Timebase::TimeInput);
    return true;
}

uint64_t TRQCTransitionWrapper::compositionLoads() { return trTransitionCompositions().loads(); }

fnd::Ref<TRQCTransitionWrapper> TRQCTransitionWrapper::createForTavoloWithTransitionID(
    const fnd::String& transitionID, const TRFilterAndTransitionManager& manager)
{
    auto wrapper = createWithIdentifier();
    if (wrapper)
        wrapper->buildTransition(transitionID, manager);
    return wrapper;
}

// Builds in stages: inner patch, image inputs, then crop and output. Each early return leaves the
// earlier stages in place, so a wrapper can have an inner patch and image inputs but no
// "outputImage". Runs once, from the factory, on a fresh wrapper; it removes nothing built before.
void TRQCTransitionWrapper::buildTransition(const fnd::String& transitionID, const TRFilterAndTransitionManager& manager)
{
    mTransitionID = transitionID;
    fnd::Ref<qc::Patch> inner;
    // For transitions 1 selects a Core Image filter and every other type is treated as a
    // composition. Filters number their types differently, see setFilterID.
    if (manager.typeForTransitionID(transitionID) == 1) {
        inner = TRQCCIFilterTransition::createForTavoloWithCIFilterName(manager.filterNameForTransitionID(transitionID));
        if (!inner)
            fnd::log("Couldn't create CIFilter transition for transition id '%@'\n", transitionID);
    } else {
        std::string path = manager.patchPathForTransitionID(transitionID).str();
        // Null is passed for the completeness answer, so an incompletely created patch is still
        // used here, whereas setFilterID discards one.
        if (auto composition = trTransitionCompositions().compositionForPath(path))
            inner = trPatchFromComposition(*composition, path, nullptr);
        if (!inner)
            fnd::log("Couldn't create patch for transition id '%@'\n", transitionID);
    }
    if (!inner)
        return;
    // Read only once an inner patch exists; a wrapper without one keeps both flags false and so
    // asks for no layer images.
    mNeedsSourceLayerImageForPrecomputing = manager.needsSourceLayerImageForPrecomputingForTransitionID(transitionID);
    mNeedsTargetLayerImageForPrecomputing = manager.needsTargetLayerImageForPrecomputingForTransitionID(transitionID);
    // The raw pointer is taken before the move empties the reference. It is stored in mSubpatch
    // only after addSubpatch succeeds, so that member never names a patch the subpatch list does
    // not own.
    qc::Patch* innerPatch = inner.get();
    if (!addSubpatch(std::move(inner)))
        return;
    mSubpatch = innerPatch;
    createProxyPort(innerPatch->portForKey("inputImage"), "inputImage");
    createProxyPort(innerPatch->portForKey("inputTargetImage"), "inputTargetImage");
    qc::Port* innerOutput = innerPatch->portForKey("outputImage");
    if (!innerOutput || innerOutput->isInput())
        return;
    auto crop = qc::PatchManager::shared().createPatchWithName("QCImageCrop");
    if (!crop)
        return;
    qc::Patch* cropPatch = crop.get();
    if (!addSubpatch(std::move(crop)))
        return;
    mImageCrop = cropPatch;
    // The wrapper's output is that of the crop, not of the inner patch, so every image passes
    // through the rectangle that setSize maintains.
    createProxyPort(cropPatch->portForKey("outputImage"), "outputImage");
    createConnection(innerOutput, cropPatch->portForKey("inputImage"));
}

void TRQCTransitionWrapper::setAttributes(fnd::Ref<fnd::Dictionary> attributes)
{
    // Compares contents, not identity. The kept dictionary is shared by reference, so a change
    // must arrive as a different dictionary: the same object edited in place equals itself and is
    // not forwarded.
    if (trEqualDictionaries(attributes, mAttributes))
        return;
    mAttributes = std::move(attributes);
    if (!mSubpatch)
        return;
    // A Core Image transition takes the dictionary directly. A composition gets it twice, as one
    // structure and as single published inputs, so it can read either form.
    if (auto* transition = dynamic_cast<TRQCCIFilterTransition*>(mSubpatch))
        transition->setAttributes(mAttributes.get());
    else {
        trSetAttributesStructure(*mSubpatch, mAttributes);
        trSetPublishedInputs(*mSubpatch, mAttributes);
    }
}

void TRQCTransitionWrapper::setSize(fnd::Size size)
{
    // An exact comparison, so repeating the current size keeps the precomputed results; any
    // difference discards them.
    if (size.width == mSize.width && size.height == mSize.height)
        return;
    mSize = size;
    if (mImageCrop) {
        // Z and W receive the clipped width and height; the X and Y of the rectangle are not set
        // here.
        mImageCrop->portForKey("inputRectangle_Z")->setDoubleValue(ClippedWidthForSize(size.width, size.height));
        mImageCrop->portForKey("inputRectangle_W")->setDoubleValue(ClippedHeightForSize(size.width, size.height));
    }
    // Results computed for the old size no longer fit. The flags are reset first, which also tells
    // the inner patch through its input, and then the walk releases what the subpatches hold.
    setIsPrecomputed(false);
    setIsPrecomputing(false);
    TRPatchReleasePrecomputedStuff(*this);
}

void TRQCTransitionWrapper::setIsPrecomputing(bool value)
{
    mIsPrecomputing = value;
    if (mSubpatch)
        if (qc::Port* port = mSubpatch->portForKey("isPrecomputing"); port && port->isInput())
            port->setBooleanValue(value);
}

void TRQCTransitionWrapper::setSourceLayerImage(fnd::Ref<qc::Image> image)
{
    // The stamp must be read before the image is moved into the port. Stamp and waiting flag are
    // updated even when the wrapper has no such port, and a null image also ends the wait.
    mSourceLayerImageTimeStamp = trTimeStampOf(image);
    mWaitingForSourceLayerImage = false;
    if (qc::Port* port = portForKey("inputImage"))
        port->setImageValue(std::move(image));
}

void TRQCTransitionWrapper::setTargetLayerImage(fnd::Ref<qc::Image> image)
{
    mTargetLayerImageTimeStamp = trTimeStampOf(image);
    mWaitingForTargetLayerImage = false;
    if (qc::Port* port = portForKey("inputTargetImage"))
        port->setImageValue(std::move(image));
}

// TRQCFilterWrapper.

TRQCFilterWrapper::~TRQCFilterWrapper()
{
    mAttributes = nullptr;
    mSubpatch = nullptr;
    mInputImagePort = mOutputImagePort = nullptr;
}

fnd::Ref<TRQCFilterWrapper> TRQCFilterWrapper::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCFilterWrapper>("TRQCFilterWrapper", identifier);
}

uint64_t TRQCFilterWrapper::compositionLoads() { return trFilterCompositions().loads(); }

fnd::Ref<TRQCFilterWrapper> TRQCFilterWrapper::createForTavoloWithFilterID(
    const fnd::String& filterID, const TRFilterAndTransitionManager& manager)
{
    auto wrapper = createWithIdentifier();
    // Returning null here drops the only reference to the new wrapper.
    if (!wrapper || filterID.isEmpty())
        return nullptr;
    wrapper->setFilterID(filterID, manager);
    // mSubpatch is set only when the inner patch was both made and added, so it serves as the
    // success test.
    return wrapper->mSubpatch ? wrapper : nullptr;
}

void TRQCFilterWrapper::setFilterID(const fnd::String& filterID, const TRFilterAndTransitionManager& manager)
{
    if (filterID == mFilterID)
        return;
    // The old inner patch is removed before the new one is built. The wrapper's pointers own
    // nothing, so they are cleared along with it rather than left pointing at removed objects.
    mFilterID = fnd::String();
    if (mSubpatch) {
        removeSubpatch(*mSubpatch);
        mSubpatch = nullptr;
        mInputImagePort = mOutputImagePort = nullptr;
    }
    // Stored before the build, so filterID() reports the requested identifier even when no inner
    // patch results.
    mFilterID = filterID;
    if (filterID.isEmpty())
        return;
    fnd::Ref<qc::Patch> inner;
    // For filters 2 is a composition and 0 a Core Image filter; any other type leaves inner null
    // and ends in the log line below.
    switch (manager.typeForFilterID(filterID)) {
    case 2: {
        std::string path = manager.patchPathForFilterID(filterID).str();
        if (auto composition = trFilterCompositions().compositionForPath(path)) {
            bool complete = false;
            inner = trPatchFromComposition(*composition, path, &complete);
            if (!complete)
                inner = nullptr;
        }
        break;
    }
    case 0:
        inner = TRQCCIFilter::createForTavoloWithCIFilterName(manager.filterNameForFilterID(filterID));
        break;
    default:
        break;
    }
    if (!inner) {
        fnd::log("Couldn't create CIFilter for filter id '%@'\n", filterID);
        return;
    }
    qc::Patch* innerPatch = inner.get();
    if (!addSubpatch(std::move(inner)))
        return;
    mSubpatch = innerPatch;
    for (qc::Port* port : innerPatch->inputPorts())
        if (!port->key().starts_with("_"))
            createProxyPort(port, port->key());
    mInputImagePort = portForKey("inputImage");
    // The lookup by key can also find an output of that name, which must not be offered as the
    // image input.
    if (mInputImagePort && !mInputImagePort->isInput())
        mInputImagePort = nullptr;
    qc::Port* innerOutput = innerPatch->portForKey("outputImage");
    mOutputImagePort = innerOutput && !innerOutput->isInput() ? createProxyPort(innerOutput, "outputImage") : nullptr;
}

void TRQCFilterWrapper::setAttributes(fnd::Ref<fnd::Dictionary> attributes)
{
    if (trEqualDictionaries(attributes, mAttributes))
        return;
    mAttributes = std::move(attributes);
    forwardAttributes();
}

void TRQCFilterWrapper::forwardAttributes()
{
    if (!mSubpatch)
        return;
    // Unlike a transition, a filter composition receives only the structure; its published inputs
    // are reachable through the wrapper's proxy ports instead.
    if (auto* filter = dynamic_cast<TRQCCIFilter*>(mSubpatch))
        filter->setAttributes(mAttributes.get());
    else
        trSetAttributesStructure(*mSubpatch, mAttributes);
}

void TRQCFilterWrapper::setSize(fnd::Size size)
{
    if (size.width == mSize.width && size.height == mSize.height)
        return;
    mSize = size;
    // The cast of a null mSubpatch gives null, so without an inner patch, or with a composition,
    // the size is merely kept. The size goes in before the attributes, so they are applied against
    // the new one.
    if (auto* filter = dynamic_cast<TRQCCIFilter*>(mSubpatch)) {
        filter->setSize(size);
        filter->setAttributes(mAttributes.get());
    }
}

fnd::String TRQCFilterWrapper::typeForInputKey(const fnd::String& key) const
{
    auto* filter = dynamic_cast<TRQCCIFilter*>(mSubpatch);
    return filter ? filter->typeForInputKey(key) : fnd::String();
}
