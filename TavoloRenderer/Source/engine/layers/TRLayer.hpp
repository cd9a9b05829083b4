#pragma once
// TRLayer: a renderer layer as the renderer core drives it. The layer tree
// (the parallel, serial and effect layers built for a montage's plugs) gives
// the class its body; the core calls only what is declared here: the layer
// pass of each frame, the composition patch with its tweaking lock, the pixel
// size and geometry, the drop of what was prepared for an old OpenGL context,
// the tear-down, the plug, the idle update of an element being edited and the
// two snapshots.
// Ownership: reference counted; the renderer owns its top layer. Each layer
// keeps its plug. qcLayer's patch belongs to the layer.
// Threads: prerenderInContext, setPixelSize, updateGeometry and
// editedElementIdleUpdate on the render thread under the render lock;
// lockFunctionalQCLayer/unlockQCLayer, cleanup and _relieveThyself on the
// thread that holds the render lock (a configuring call).

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"

#include "cg/Image.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "qc/Image.hpp"

class TCPlug;
class TRQCLayer;
namespace qc {
class OpenGLContext;
}

class TR_EXPORT TRLayer : public fnd::Object, public TRLayerProtocol {
public:
    /// The layer pass at `time` (seconds of the layer's plug; 1e250 deactivates
    /// the whole subtree): activation, patches, queued render commands.
    virtual void prerenderInContext(qc::OpenGLContext* context, double time) = 0;
    /// The layer's composition patch (a layer macro), or null.
    virtual TRQCLayer* qcLayer() const = 0;
    /// Takes the layer's tweaking lock and answers its composition patch
    /// built and ready; unlockQCLayer gives the lock back.
    virtual TRQCLayer* lockFunctionalQCLayer() = 0;
    virtual void unlockQCLayer() = 0;
    /// The output size in pixels.
    virtual void setPixelSize(TRFloatSize size) = 0;
    /// Recomputes sizes and placement from the pixel size.
    virtual void updateGeometry() = 0;
    /// Tears the layer and its sublayers down; the layer is unusable after.
    virtual void cleanup() = 0;
    /// Drops what was prepared for the previous OpenGL context.
    virtual void _relieveThyself() = 0;
    /// The plug the layer plays.
    virtual TCPlug* plug() const = 0;
    /// Brings the element being edited up to date (only on the edited layer).
    virtual void editedElementIdleUpdate() { }
    /// A picture of the layer at `time`, `size` pixels, or null.
    virtual fnd::Ref<qc::Image> snapshotAtTimeAndSize(double time, TRFloatSize size)
    {
        (void)time, (void)size;
        return nullptr;
    }
    /// The same as an image the caller owns, or null.
    virtual fnd::Ref<cg::Image> copyCGSnapshotAtTimeAndSize(double time, TRFloatSize size)
    {
        (void)time, (void)size;
        return nullptr;
    }
};
