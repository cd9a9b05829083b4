// TRLayer: snapshots. A read-only, precomputing copy of the layer is made,
// given its own pixel buffer and OpenGL context (sharing nothing with the
// renderer's), rendered once under a clear patch of the layer's background
// colour, and thrown away; every path releases what it made.

#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"

#include "ci/Image.hpp"
#include "fnd/AutoreleasePool.hpp"
#include "fnd/Log.hpp"
#include "gl/Context.hpp"
#include "gl/PBuffer.hpp"
#include "gl/PixelFormat.hpp"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/PatchManager.hpp"
#include "qc/Port.hpp"
#include "qc/Renderer.hpp"

#include <cmath>

namespace {

// The private format of snapshots: a pixel buffer, no recovery,
// accelerated, a 24-bit depth buffer.
constexpr int kTRSnapshotFormat[] = { int(gl::Attr::PBuffer), int(gl::Attr::NoRecovery), int(gl::Attr::Accelerated),
    int(gl::Attr::DepthSize), 24, 0 };

// Turns a float side into a pixel count for the buffer: 640.7 gives 640, 0.9 gives 0 and 20000
// gives 16384. NaN and infinity also give 0, so the cast to int never sees a value out of range.
// The caller reads 0 as "make no buffer".
int trTruncated(float value)
{
    if (!std::isfinite(value) || value < 1)
        return 0;
    return value > 16384 ? 16384 : int(value);
}

// At most one of the two is set, by the bitmap flag of take(); both null means that no snapshot
// was made.
struct TRSnapshotResult {
    fnd::Ref<ci::Image> ciImage;
    fnd::Ref<cg::Image> cgImage;
};

} // namespace

namespace trsnapshots {

// Failures are logged and come back as an empty result. Up to the context test a failure returns
// at once; after prerenderInContext() there is no early return, so the closing calls at the end
// run whether or not the rendering worked.
TRSnapshotResult take(TRLayer& layer, double time, TRFloatSize size, bool bitmap)
{
    TRSnapshotResult result;
    // Declared after the result, so it is destroyed first, while the result still holds its own
    // reference to the picture.
    fnd::AutoreleasePool pool;
    TCPlug* plug = layer.plug();
    fnd::Ref<fnd::Dictionary> given = layer.parameters();
    if (!plug || !given) {
        fnd::log("TRLayer: no snapshot at %g: the layer is cleaned up\n", time);
        return result;
    }
    // The flags go into a new dictionary, so the layer's own parameters stay as they are. They are
    // set after the entries are copied and so win over entries with the same keys.
    auto parameters = fnd::Dictionary::createMutable();
    parameters->addEntriesFromDictionary(*given);
    for (const char* flag : { "precomputing", "readonly", "noAudio" })
        parameters->setObject(fnd::Value(true), fnd::Value(fnd::String(flag)));
    fnd::Ref<TRLayer> copy = TRMakeLayerForPlug(*plug, parameters, layer.superlayerLayer());
    if (!copy) {
        fnd::log("TRLayer: no snapshot at %g: no copy of the layer could be made\n", time);
        return result;
    }
    copy->setPixelSize(size);
    const int width = trTruncated(size.width), height = trTruncated(size.height);
    fnd::Ref<gl::PixelFormat> format = gl::PixelFormat::choose(kTRSnapshotFormat);
    // The buffer has whole pixels while the copy keeps the float size it was given above. A side
    // that truncates to 0 leaves the buffer null.
    fnd::Ref<gl::PBuffer> buffer = format && width > 0 && height > 0
        ? gl::PBuffer::create(width, height, 0x84F5, 0x1908, 0, *format)
        : nullptr;
    // Each step yields null when the one before it failed, so the single test of the context below
    // covers format, buffer, context and attachment.
    fnd::Ref<gl::Context> glContext = buffer ? gl::Context::create(*format) : nullptr;
    fnd::Ref<qc::OpenGLContext> context;
    if (glContext && glContext->attach(buffer))
        context = qc::OpenGLContext::create(glContext, format);
    if (!context) {
        fnd::log("TRLayer: no pixel buffer or context for a %d x %d snapshot\n", width, height);
        copy->cleanup();
        return result;
    }
    copy->setTimeIn(layer.timeIn());
    copy->prerenderInContext(context.get(), time);
    if (layer.isEffectLayer())
        copy->setAccumulatedImage(layer.accumulatedImage());
    // The lock is given back by unlockQCLayer() below, and only when a patch was returned.
    TRQCLayer* macro = copy->lockFunctionalQCLayer();
    if (macro) {
        if (qc::Port* enable = macro->portForKey("_enable"))
            enable->setBooleanValue(true);
        if (qc::Port* t = macro->portForKey("_time"))
            t->setDoubleValue(time);
        qc::PatchManager& manager = qc::PatchManager::shared();
        fnd::Ref<qc::Patch> root = manager.createPatchWithName("QCPatch");
        fnd::Ref<qc::Patch> clear = manager.createPatchWithName("QCClear");
        if (root && clear) {
            // Transparent black, unless the copy is a parallelizer whose container has a
            // background colour of its own.
            qc::Color colour { 0, 0, 0, 0 };
            if (auto* parallel = dynamic_cast<TRLayerParallelizer*>(copy.get()))
                if (TCContainerParallelizer* c = parallel->container())
                    if (auto own = c->backgroundColor())
                        colour = { float(own->red), float(own->green), float(own->blue), float(own->alpha) };
            clear->portForKey("inputColor")->setColorValue(colour);
            // The clear patch goes in ahead of the layer, so that it wipes the buffer before the
            // layer draws and not over it.
            root->addSubpatch(clear, "clear");
            root->addSubpatch(fnd::Ref<qc::Patch>::retain(macro), "layer");
            // A layer that does not output in 3D hands its picture over on outputImage, so a
            // sprite is needed to draw it. The sprite is 2 units wide with the height in
            // proportion: 640 x 480 gives 2.0 * 480 / 640 = 1.5. The width can't be zero here,
            // since no buffer would have been made.
            if (!copy->outputsIn3D()) {
                if (fnd::Ref<qc::Patch> sprite = manager.createPatchWithName("TRQCCroppingSprite")) {
                    root->addSubpatch(sprite, "sprite");
                    root->createConnection(macro->portForKey("outputImage"), sprite->portForKey("inputImage"));
                    sprite->portForKey("inputWidth")->setDoubleValue(2.0);
                    sprite->portForKey("inputHeight")->setDoubleValue(2.0 * double(size.height) / double(size.width));
                }
            }
            fnd::Value arguments;
            // Only a bitmap snapshot passes the layer's renderer to the patches, retained by the
            // dictionary; otherwise the arguments stay empty.
            if (bitmap)
                if (TRRenderer* owner = layer.renderer())
                    arguments = fnd::Value(fnd::Dictionary::create({ { fnd::String("renderer"), fnd::Value(fnd::Ref<TRRenderer>::retain(owner)) } }));
            std::unique_ptr<qc::Renderer> renderer = qc::Renderer::create(context, root);
            if (renderer && renderer->renderAtTime(time, arguments)) {
                if (bitmap)
                    result.cgImage = renderer->createSnapshotImage();
                else
                    result.ciImage = renderer->createSnapshotCIImage();
                if (!result.cgImage && !result.ciImage)
                    fnd::log("TRLayer: a snapshot at %g rendered but gave no picture\n", time);
            } else {
                fnd::log("TRLayer: a snapshot at %g did not render\n", time);
            }
            // The renderer goes before its graph is taken apart. The macro patch belongs to the
            // copy, so it leaves the temporary root before the copy is unlocked and cleaned up.
            renderer.reset();
            root->removeSubpatch(*macro);
        } else {
            fnd::log("TRLayer: no snapshot at %g: the patches QCPatch and QCClear are not registered\n", time);
        }
        copy->unlockQCLayer();
    } else {
        fnd::log("TRLayer: no snapshot at %g: the layer's patch was not built\n", time);
    }
    // Ends the pass begun by prerenderInContext() above, while the context is still alive. The
    // copy is then prerendered with no context at a far future time, and cleaned up last.
    copy->postrenderInContext(context.get(), time);
    copy->prerenderInContext(nullptr, kTRLayerFarFutureTime);
    copy->cleanup();
    return result;
}

} // namespace trsnapshots

// Needs no renderer on the layer, unlike the bitmap variant below; a failed snapshot comes back as
// null.
fnd::Ref<qc::Image> TRLayer::snapshotAtTimeAndSize(double time, TRFloatSize size)
{
    TRSnapshotResult taken = trsnapshots::take(*this, time, size, false);
    return taken.ciImage ? qc::Image::withCIImage(taken.ciImage) : nullptr;
}

fnd::Ref<cg::Image> TRLayer::copyCGSnapshotAtTimeAndSize(double time, TRFloatSize size)
{
    // Tested before any copy is made, so a layer without a renderer or composition context costs
    // no buffer.
    TRRenderer* owner = renderer();
    if (!owner || !owner->qcOpenGLContext()) {
        fnd::log("TRLayer: no snapshot at %g: the renderer has no composition context\n", time);
        return nullptr;
    }
    return trsnapshots::take(*this, time, size, true).cgImage;
}
