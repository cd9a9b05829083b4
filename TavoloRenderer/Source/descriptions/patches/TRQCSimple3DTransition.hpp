#pragma once
// TRQCSimple3DTransition: one frame of the built-in 3D transition drawn into
// the current OpenGL context: the source and the target image each as a
// textured quad of W × H centred on the origin, cropped, moved, turned,
// tinted and faded by subtype (0 cut, 1 dip through the colour, 2 dissolve,
// 3 push, 4 flip, 5 cover, 6 uncover, 7 cube, 8 spin, 9 plain, 10 push with
// dimming), direction (0 up, 1 right, 2 down, 3 left) and progress. At
// progress 0 or 1 (and outside) both images are at rest, the target drawn
// over the source. The depth test is off while it draws and as it was
// afterwards.
// Ports: "inputSubtype", "inputDirection", "inputProgress", "inputWidth",
// "inputHeight", "inputSourceImage", "inputTargetImage", "inputColor",
// "inputSourceImageIsOpaque", "inputTargetImageIsOpaque".
// State: "subtype", "direction", "progress", "width", "height".
// Class answers: safe, consumer, no subpatches, time mode 2.
// Errors: none raised: a missing image draws nothing for its side.
// Ownership: the patch owns its ports; the enclosing layer macro is a back
// link found in enable.
// Threads: the render thread, with the context current.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "qc/Patch.hpp"

#include <cstdint>

class TRQCLayer;

class TR_EXPORT TRQCSimple3DTransition final : public qc::Patch {
public:
    /// One image's placement in a frame (single precision, angles in degrees).
    struct Placement {
        float tx = 0, ty = 0, tz = 0;
        float ax = 0, ay = 0, az = 0;
        float c = 1, alpha = 1;
        float xl = 0, xr = 0, yt = 0, yb = 0;
        float sl = -1, sr = 1, tt = 1, tb = -1;
    };
    /// What one frame draws.
    struct Frame {
        Placement source, target;
        bool drawSource = false, drawTarget = false;
        bool blendSource = false, blendTarget = false;
        bool cull = false;
    };
    /// The frame for the inputs (hw and hh already known to be above 0).
    static Frame frameFor(uint32_t subtype, uint32_t direction, double progress, float width, float height,
        float alpha, bool hasSource, bool hasTarget, bool targetIsOpaque);

    TRQCSimple3DTransition() = default;
    ~TRQCSimple3DTransition() override;
    static constexpr qc::PatchDescription kDescription {
        .executionMode = qc::ExecutionMode::Consumer, .timeMode = qc::TimeMode::WhenChanged,
        .allowsSubpatches = false, .isSafe = true };
    static fnd::Ref<TRQCSimple3DTransition> createWithIdentifier(const fnd::Value& identifier = {});

    void enable(qc::Context& context) override;
    void disable(qc::Context& context) override;
    /// Draws the frame; always YES.
    bool execute(qc::Context& context, double time, const fnd::Value& arguments) override;
    fnd::Ref<fnd::Dictionary> state() const override;
    bool setState(const fnd::Value& state) override;

protected:
    bool initWithIdentifier(const fnd::Value& identifier) override;

private:
    qc::Port* mSubtypeInputPort = nullptr; // ports: owned by the patch
    qc::Port* mDirectionInputPort = nullptr;
    qc::Port* mProgressInputPort = nullptr;
    qc::Port* mWidthInputPort = nullptr;
    qc::Port* mHeightInputPort = nullptr;
    qc::Port* mSourceImageInputPort = nullptr;
    qc::Port* mTargetImageInputPort = nullptr;
    qc::Port* mControlColorInputPort = nullptr;
    qc::Port* mSourceImageIsOpaqueInputPort = nullptr;
    qc::Port* mTargetImageIsOpaqueInputPort = nullptr;
    TRQCLayer* mParentLayer = nullptr; // not owned
};
