#pragma once
// Renderer: renders a patch tree in an OpenGL context (QCRenderer). Each
// renderAtTime locks the context, reads the viewport as the frame, sets the
// bounds (0, 0, 2, 2h/w), the baseline state (depth test, blending, culling
// and lighting off, GL_MODULATE, white, texture unit 0) and the default
// projection (a frustum through the bounds at z = 0 seen from z = D = the
// bounds' width, near D/20, far 20 D, the model-view translated by -D; a
// flipped context also scales y by -1), then runs one scheduler pass.
// With frame reuse on, a pass that would draw the frame drawn last is not
// run: the drawable keeps that frame (see setReusesUnchangedFrames).
// Ownership: holds the context and the root. The destructor locks the
// context and disables and cleans up every patch.
// Threads: confined: one thread renders at a time.

#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"
#include "qc/Scheduler.hpp"

#include <memory>
#include <vector>

namespace cg {
class ColorSpace;
class Image;
}
namespace ci {
class Image;
}

namespace qc {

class OpenGLContext;
class Patch;

class Renderer {
public:
    /// Null without a context or root.
    static std::unique_ptr<Renderer> create(fnd::Ref<OpenGLContext> context, fnd::Ref<Patch> root);
    ~Renderer();

    /// One pass at `time`; the root's answer.
    bool renderAtTime(double time, const fnd::Value& arguments = {});
    /// Off by default. When on, renderAtTime draws nothing (and answers YES)
    /// while a pass at the new time would draw what the last one drew: every
    /// patch it reached ignores the time or forecasts outputs that stand at
    /// the new time (detail::frameHoldsAtTime), and nothing else changed: the same ports and change counts, connections,
    /// drawing order and no pending work, the same viewport, bounds, flip,
    /// colour space and bound framebuffer. Only for a drawable that keeps
    /// its pixels between passes and that nothing else draws into (else
    /// call forgetFrame); a pass with other arguments draws.
    void setReusesUnchangedFrames(bool reuse);
    bool reusesUnchangedFrames() const noexcept { return reuses_; }
    /// Whether the last renderAtTime reused the frame drawn before it.
    bool lastFrameReused() const noexcept { return reused_; }
    /// The next pass draws: something else changed the drawable or what the
    /// patches read.
    void forgetFrame();
    /// The drawable's pixels (framebuffer 0, or the bound one) as an sRGB
    /// BGRA8 premultiplied image, rows top first.
    fnd::Ref<cg::Image> createSnapshotImage();
    /// The same snapshot as a Core Image image (extent (0, 0, w, h)).
    fnd::Ref<ci::Image> createSnapshotCIImage();

    OpenGLContext& context() const noexcept { return *context_; }
    Patch& rootPatch() const noexcept { return scheduler_.rootPatch(); }

private:
    Renderer(fnd::Ref<OpenGLContext> context, fnd::Ref<Patch> root);
    bool frameStands(const std::vector<uint64_t>& state, double time) const;
    void appendDrawableState(std::vector<uint64_t>& out) const;

    fnd::Ref<OpenGLContext> context_;
    Scheduler scheduler_;
    bool reuses_ = false;
    bool reused_ = false;
    // The last pass that may stand for the next: the drawable's state, the
    // graph's signature when it ended and its colour space (held, so that
    // its identity cannot pass to a new object).
    std::vector<uint64_t> drawnState_;
    std::vector<uint64_t> drawnGraph_;
    fnd::Ref<cg::ColorSpace> drawnSpace_;
    fnd::Value drawnArguments_; // the arguments it was drawn with
};

} // namespace qc
