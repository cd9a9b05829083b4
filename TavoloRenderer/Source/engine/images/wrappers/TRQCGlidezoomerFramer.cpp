// The framer: skeleton, the three configurations and the frame's colour.

#include "TavoloRenderer/Source/engine/images/wrappers/TRQCGlidezoomerFramer.hpp"

#include "TavoloRenderer/Source/descriptions/TRFrameManager.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSplitters.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRQCFrameCompositions.hpp"

#include "fnd/Log.hpp"
#include "qc/OutputForecast.hpp"
#include "qc/PatchManager.hpp"
#include "qc/Port.hpp"
#include "qc/Structure.hpp"

namespace {

// Swaps what sits between a fixed set of input and output splitters, so that a slide image leaves
// with a frame, unchanged, or redrawn at the framed size. createForTavolo makes the splitters
// first, and the setters then choose the wiring from the frame identifier and the optimized flag.
// Attributes are kept apart from the frame patch and pushed whenever either one changes. While
// enabled, the framer also remembers the enclosing layer, whose background colour execute hands to
// the frame just before the inner patches run.
constexpr const char* kTRDirectConnection = "directConnection";

// A port missing on either side skips the connection without a message, which lets a frame
// composition leave out optional inputs such as "framedPixelWidth". A non-empty key lets the
// connection be found and deleted later.
void trFramerConnect(qc::Patch& host, qc::Patch& from, const char* fromKey, qc::Patch& to, const char* toKey,
    std::string key = {})
{
    qc::Port* out = from.portForKey(fromKey);
    qc::Port* in = to.portForKey(toKey);
    if (out && in)
        host.createConnection(out, in, std::move(key));
}

} // namespace

fnd::Ref<TRQCGlidezoomerFramer> TRQCGlidezoomerFramer::createForTavolo()
{
    auto framer = trpatches::instantiate<TRQCGlidezoomerFramer>("TRQCGlidezoomerFramer", {});
    if (framer)
        framer->buildSkeleton();
    return framer;
}

bool TRQCGlidezoomerFramer::initWithIdentifier(const fnd::Value& identifier)
{
    return qc::Patch::initWithIdentifier(identifier);
}

void TRQCGlidezoomerFramer::buildSkeleton()
{
    // The image splitter doubles as the mark that the skeleton exists; the setters test it too
    // before they touch the wiring.
    if (mImageInput)
        return;
    mImageInput = TRQCSplitterImage::createWithIdentifier();
    mWidthInput = TRQCSplitterIndex::createWithIdentifier();
    mHeightInput = TRQCSplitterIndex::createWithIdentifier();
    mOutputSplitter = TRQCSplitterImage::createWithIdentifier();
    if (!mImageInput || !mWidthInput || !mHeightInput || !mOutputSplitter)
        return;
    addSubpatch(mImageInput, "imageInput");
    addSubpatch(mWidthInput, "framedSlidePixelWidthInput");
    addSubpatch(mHeightInput, "framedSlidePixelHeightInput");
    addSubpatch(mOutputSplitter, "outputImageSplitter");
    // The published ports belong to the splitters and not to a frame or render patch, so
    // connections made from outside stay valid when the configuration between the splitters is
    // swapped.
    createProxyPort(mImageInput->inputPort(), "inputImage");
    createProxyPort(mWidthInput->inputPort(), "inputFramedSlidePixelWidth");
    createProxyPort(mHeightInput->inputPort(), "inputFramedSlidePixelHeight");
    createProxyPort(mOutputSplitter->outputPort(), "outputImage");
}

void TRQCGlidezoomerFramer::setFrameID(const std::optional<fnd::String>& frameID)
{
    // Only a repeated identifier returns early. An absent one goes on even if none was set before,
    // which is how the first call with no frame wires a configuration. A frame that failed to load
    // is not tried again by setting the same identifier.
    if (frameID && mFrameID && frameID->isEqual(*mFrameID))
        return;
    if (mFramePatch) {
        removeSubpatch(*mFramePatch);
        mFramePatch = nullptr;
    }
    mFrameID = frameID;
    if (!mImageInput)
        return;
    if (frameID) {
        // The cache shares the composition between framers, while patchFromComposition gives this
        // framer a patch of its own, so attributes and colour set on it do not reach other slides.
        const std::string path = TRFrameManager::sharedManager().patchPathForFrameID(*frameID).str();
        fnd::Ref<qc::Composition> composition
            = trwrappers::cachedComposition(trwrappers::TRCompositionCache::Frames, path);
        if (composition)
            mFramePatch = trwrappers::patchFromComposition(*composition, path);
        // A frame that is its own input would loop; a frame patch must take
        // an image in and give one out to be wired at all.
        if (mFramePatch && (!mFramePatch->portForKey("inputImage") || !mFramePatch->portForKey("outputImage")))
            mFramePatch = nullptr;
        if (!mFramePatch)
            fnd::log("Couldn't create patch for frame id '%s'\n", frameID->str().c_str());
    }
    // The two other configurations are taken down before the frame is connected, so the output
    // splitter has a single source. The size inputs are optional here, but "inputImage" and
    // "outputImage" were checked above.
    if (mFramePatch) {
        removeRenderInImage();
        deleteConnectionForKey(kTRDirectConnection);
        addSubpatch(mFramePatch, "framePatch");
        trFramerConnect(*this, *mImageInput, "outputImage", *mFramePatch, "inputImage");
        trFramerConnect(*this, *mWidthInput, "outputIndex", *mFramePatch, "framedPixelWidth");
        trFramerConnect(*this, *mHeightInput, "outputIndex", *mFramePatch, "framedPixelHeight");
        trFramerConnect(*this, *mFramePatch, "outputImage", *mOutputSplitter, "inputImage");
    } else if (mCanUseOptimizedConfiguration) {
        setUpOptimizedConfiguration();
    } else {
        setUpRenderInImageConfiguration();
    }
    // A new frame patch has not seen the stored attributes, and setFrameAttributes would not send
    // them again if they are equal to the old ones.
    applyAttributes();
}

void TRQCGlidezoomerFramer::setFrameAttributes(fnd::Ref<fnd::Dictionary> attributes)
{
    if (attributes.get() == mFrameAttributes.get())
        return;
    // Equal content in a different dictionary is dropped, which matters because the slide wrapper
    // builds a new dictionary on each frame update. A dictionary changed in place and passed again
    // is not noticed, since the pointer test above returns first.
    if (attributes && mFrameAttributes && attributes->isEqualToDictionary(*mFrameAttributes))
        return;
    mFrameAttributes = std::move(attributes);
    applyAttributes();
}

// Called from both setters, so the frame and its attributes may arrive in either order. The port
// is written only if the composition publishes "attributes" as a structure; null attributes leave
// its value as it was.
void TRQCGlidezoomerFramer::applyAttributes()
{
    if (!mFramePatch || !mFrameAttributes)
        return;
    qc::Port* port = mFramePatch->portForKey("attributes");
    if (port && qc::valueTypeOf(port->portType()) == qc::ValueType::Structure)
        port->setStructureValue(qc::Structure::createWithDictionary(*mFrameAttributes));
}

void TRQCGlidezoomerFramer::setCanUseOptimizedConfiguration(bool optimized)
{
    if (optimized == mCanUseOptimizedConfiguration)
        return;
    mCanUseOptimizedConfiguration = optimized;
    // With an identifier set the flag is only stored, and setFrameID reads it when the identifier
    // changes.
    if (mFrameID || !mImageInput)
        return;
    if (optimized)
        setUpOptimizedConfiguration();
    else
        setUpRenderInImageConfiguration();
}

void TRQCGlidezoomerFramer::removeRenderInImage()
{
    if (mRenderInImage) {
        removeSubpatch(*mRenderInImage);
        mRenderInImage = nullptr;
    }
}

void TRQCGlidezoomerFramer::setUpOptimizedConfiguration()
{
    removeRenderInImage();
    // The key makes this repeatable: a second call finds the connection and does not add another.
    if (!connectionForKey(kTRDirectConnection))
        createConnection(mImageInput->outputPort(), mOutputSplitter->inputPort(), kTRDirectConnection);
}

void TRQCGlidezoomerFramer::setUpRenderInImageConfiguration()
{
    if (mRenderInImage)
        return;
    deleteConnectionForKey(kTRDirectConnection);
    qc::PatchManager& manager = qc::PatchManager::shared();
    fnd::Ref<qc::Patch> render = manager.createPatchWithName("QCRenderInImage");
    fnd::Ref<qc::Patch> clear = manager.createPatchWithName("QCClear");
    fnd::Ref<qc::Patch> screen = manager.createPatchWithName("QCScreenInfo");
    fnd::Ref<qc::Patch> sprite = manager.createPatchWithName("TRQCCroppingSprite");
    // mRenderInImage is still null on this path, so a later call tries to build the patches again.
    if (!render || !clear || !screen || !sprite) {
        fnd::log("TRQCGlidezoomerFramer: the render-in-image patches are not registered\n");
        return;
    }
    render->addSubpatch(clear, "clear");
    render->addSubpatch(screen, "screenInfo");
    render->addSubpatch(sprite, "sprite");
    // Clearing to zero alpha keeps the parts that the sprite does not cover transparent.
    clear->portForKey("inputColor")->setColorValue(0, 0, 0, 0);
    // The sprite takes its size from the screen info inside the render patch, so it follows the
    // framed size given to that patch below without being wired to it directly.
    trFramerConnect(*render, *screen, "outputWidth", *sprite, "inputWidth");
    trFramerConnect(*render, *screen, "outputHeight", *sprite, "inputHeight");
    // This proxy has to exist before the connection to "inputImage" below, which would otherwise
    // be skipped silently.
    render->createProxyPort(sprite->portForKey("inputImage"), "inputImage");
    addSubpatch(render, "renderInImage");
    trFramerConnect(*this, *mImageInput, "outputImage", *render, "inputImage");
    trFramerConnect(*this, *mWidthInput, "outputIndex", *render, "inputWidth");
    trFramerConnect(*this, *mHeightInput, "outputIndex", *render, "inputHeight");
    trFramerConnect(*this, *render, "outputImage", *mOutputSplitter, "inputImage");
    mRenderInImage = render;
}

void TRQCGlidezoomerFramer::enable(qc::Context& context)
{
    qc::Patch::enable(context);
    TRQCLayer* found = nullptr;
    // The search stops at the nearest enclosing layer. The result is null if there is none, and
    // the colour is then transparent black.
    for (qc::Patch* up = parentPatch(); up && !found; up = up->parentPatch())
        found = dynamic_cast<TRQCLayer*>(up);
    mParentLayer.store(found);
}

void TRQCGlidezoomerFramer::disable(qc::Context& context)
{
    // The pointer is not owned, so it is dropped before the base class disables the patch and is
    // not used outside an enabled period.
    mParentLayer.store(nullptr);
    qc::Patch::disable(context);
}

qc::Color TRQCGlidezoomerFramer::layerBackgroundColor() const
{
    qc::Color c { 0, 0, 0, 0 };
    if (TRQCLayer* layer = mParentLayer.load())
        if (auto own = layer->backgroundColor())
            c = *own;
    return c;
}

bool TRQCGlidezoomerFramer::execute(qc::Context& context, double time, const fnd::Value& arguments)
{
    // The colour goes in before the base class executes, so the frame draws with it in this same
    // pass. A "backgroundColor" port of another type is left alone.
    if (mFramePatch)
        if (qc::Port* color = mFramePatch->portForKey("backgroundColor");
            color && qc::valueTypeOf(color->portType()) == qc::ValueType::Color)
            color->setColorValue(layerBackgroundColor());
    return qc::Patch::execute(context, time, arguments);
}

bool TRQCGlidezoomerFramer::isTimeIndependent() const noexcept
{
    if (!mFramePatch)
        return true;
    const qc::Port* color = mFramePatch->portForKey("backgroundColor");
    if (!color || qc::valueTypeOf(color->portType()) != qc::ValueType::Color)
        return true;
    // Compares the layer's colour now with the one the port holds. If the layer turns from (0, 0,
    // 0, 0) to (1, 0, 0, 1), the port still has the old value and the answer is false; once
    // execute has written the new one, it is true again.
    qc::OutputForecast given;
    given.expectColor(*color, layerBackgroundColor());
    return given.keeps(*color);
}

void TRQCGlidezoomerFramer::cleanup()
{
    // Must come while mFramePatch is still set, because setFrameID is what removes that patch from
    // the host. With mImageInput null afterwards, later setter calls only store their values.
    setFrameID(std::nullopt);
    mFrameAttributes = nullptr;
    mFramePatch = nullptr;
    mRenderInImage = nullptr;
    mImageInput = nullptr;
    mWidthInput = mHeightInput = nullptr;
    mOutputSplitter = nullptr;
}
