#pragma once
// TRQCLayer: the macro patch of one renderer layer. It holds the layer's
// timers, wrappers, sprites and effect compositions, and
//  - keeps the layer's size (in its parent's units) and pixel size, derived
//    each frame from its parent layer macro, or from the drawing context at
//    the top of the tree and inside a render-in-image patch, and wakes the
//    registered layer-info needers when the pixel size changes;
//  - optionally places its content in 3D (position and rotation inputs),
//    recording the matrices it drew with so that a point on screen can be
//    tested against the placed layer;
//  - inherits a background colour from its parent layer macro and announces
//    changes of it under "backgroundColor";
//  - stores its input values, its 3D switch and its own background colour in
//    its state (colours in the composition file's colour form).
//
// Inputs: "inputWidth", "inputHeight" (default 2, in the parent's units),
// while 3D is on "inputPositionX/Y/Z" and "inputRotationX/Y/Z" (degrees),
// and, for a macro made for a renderer layer, the published
// "inputControlColor" of an inner colour splitter whose output subpatches read.
// Time base 2 (the "_time" input). Class answers: safe, time mode 1.
//
// The sizes stay (0, 0) while the reference size (the parent's size or the
// context's bounds) has a zero side; nothing divides by it then.
//
// Creation: createWithTRLayer (the renderer's) or createWithIdentifier (as
// the runtime loads one from a composition: no renderer layer, no control
// colour splitter, needer registrations ignored). Both have the hit-test lock.
// Errors: none raised: without a renderer layer or with a zero size the macro
// draws in the context's bounds; hit tests answer NO.
// Ownership: owns its subpatches and ports; the renderer layer, the parent
// layer macro and the needers are unowned back links (the needers unregister
// themselves before they go).
// Threads: confined to the thread running the composition, except
// tavoloHitTestAt, which any thread may call: the captured matrices, the
// viewport and the size it reads are guarded by the hit-test lock, and the
// 3D switch and the parent link are atomic.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"
#include "qc/Patch.hpp"
#include "qc/Port.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

class TR_EXPORT TRQCLayer : public qc::Patch, public fnd::Observer {
public:
    /// For the patch registry, which initialises what it makes; use the factories.
    TRQCLayer() = default;
    ~TRQCLayer() override;

    /// initWithIdentifier: inputs "inputWidth" and "inputHeight" at 2, no 3D
    /// inputs, time base 2; sizes (0, 0) until it executes.
    static fnd::Ref<TRQCLayer> createWithIdentifier(const fnd::Value& identifier = {});
    /// initWithTRLayer: as createWithIdentifier, then size (2, 2), pixel size
    /// (0, 0), and the colour splitter under the key "inputControlColor"
    /// whose input is published as "inputControlColor".
    static fnd::Ref<TRQCLayer> createWithTRLayer(TRLayerProtocol* layer);

    static constexpr qc::PatchDescription kDescription {
        .timeMode = qc::TimeMode::EveryPass, .isSafe = true };

    /// Finds the parent layer macro, observes its background colour, then
    /// runs the size update.
    void enable(qc::Context& context) override;
    /// Stops observing the parent and forgets it.
    void disable(qc::Context& context) override;
    /// Repeats the size update on "graphicsContext.frameDidChange" and
    /// "graphicsContext.boundsDidChange".
    void receiveMessage(
        qc::Context& context, std::string_view name, const fnd::Value& attributes) override;
    /// Updates the sizes, places the content (3D, flip) and runs the subpatches;
    /// their answer. GL work only in an OpenGL context.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    /// Its own work (sizes, placement, flip) ignores the time, which it only
    /// hands to its subpatches.
    bool isTimeIndependent() const noexcept override { return true; }
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

    /// Background colour inheritance: a change of the parent's
    /// "backgroundColor" is announced again when this macro has no own colour.
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object,
        const fnd::Change* change, void* context) override;

    bool performs3DTransform() const noexcept
    {
        return mPerforms3DTransform.load(std::memory_order_acquire);
    }
    /// Switching on creates the six 3D inputs (value 0), off deletes them; the
    /// value it already has does nothing.
    void setPerforms3DTransform(bool performs);

    /// Whether `point` (pixels from the viewport's centre) lies on the placed
    /// layer; `localPosition` receives the position in the layer (0 to 1 from
    /// corner to corner) and `z` the window depth of that position, when given.
    /// Without 3D the parent layer macro answers (NO without one).
    bool tavoloHitTestAt(
        TRFloatPoint point, TRFloatPoint* localPositionAtHitPoint, float* zAtHitPoint) const;

    /// Wakes `patch` (setNeedsExecution) when the pixel size changes. Ignored
    /// by a macro made with createWithIdentifier alone.
    void registerLayerInfoNeeder(qc::Patch* patch);
    void unregisterLayerInfoNeeder(qc::Patch* patch);

    /// The own colour, else the parent's (recursively); none at the top.
    std::optional<qc::Color> backgroundColor() const;
    /// Replaces the own colour (none clears it), announcing "backgroundColor".
    void setBackgroundColor(const std::optional<qc::Color>& color);

    qc::Port* internalControlColorPort() const noexcept { return mInternalControlColorPort; }
    bool isInRenderInImage() const noexcept { return mIsInRenderInImage; }
    /// In pixels.
    TRFloatSize pixelSize() const noexcept { return mPixelSize; }
    /// In the parent's units.
    TRFloatSize size() const;
    TRLayerProtocol* trLayer() const noexcept { return mTRLayer; }
    TRQCLayer* parentLayer() const noexcept { return mParentLayer.load(std::memory_order_acquire); }

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    bool initWithTRLayer(TRLayerProtocol* layer);
    void updateSize(qc::Context& context);
    void adoptControlColorSplitter();
    void build3DMatrix(double* matrix, float sx, float sy) const;

    qc::Port* mInputWidthPort = nullptr; // owned by the patch
    qc::Port* mInputHeightPort = nullptr;
    qc::Port* mInputPositionXPort = nullptr; // the six exist exactly while 3D is on
    qc::Port* mInputPositionYPort = nullptr;
    qc::Port* mInputPositionZPort = nullptr;
    qc::Port* mInputRotationXPort = nullptr;
    qc::Port* mInputRotationYPort = nullptr;
    qc::Port* mInputRotationZPort = nullptr;
    qc::Port* mInternalControlColorPort = nullptr; // the inner splitter's output
    TRLayerProtocol* mTRLayer = nullptr; // not owned
    std::atomic<TRQCLayer*> mParentLayer { nullptr }; // not owned; set between enable and disable
    TRQCLayer* mObservedParent = nullptr; // the parent whose colour is observed
    bool mIsInRenderInImage = false;
    std::atomic<bool> mPerforms3DTransform { false };
    TRFloatSize mPixelSize;
    TRFloatSize mSize; // guarded by mHitTestDataLock for writes; read by hit tests under it
    std::optional<qc::Color> mBackgroundColor;
    double mModelMatrix[16] = {}; // guarded by mHitTestDataLock
    double mProjMatrix[16] = {};
    int32_t mViewPort[4] = {};
    mutable std::mutex mHitTestDataLock;
    bool mAcceptsNeeders = false; // set by initWithTRLayer
    std::vector<qc::Patch*> mLayerInfoNeeders; // not owned
};
