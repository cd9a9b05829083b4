#pragma once
// Renderer: renders a patch tree in an OpenGL context (QCRenderer). Each
// renderAtTime locks the context, reads the viewport as the frame, sets the
// bounds (0, 0, 2, 2h/w), the baseline state (depth test, blending, culling
// and lighting off, GL_MODULATE, white, texture unit 0) and the default
// projection (a frustum through the bounds at z = 0 seen from z = D = the
// bounds' width, near D/20, far 20 D, the model-view translated by -D; a
// flipped context also scales y by -1), then runs one scheduler pass.
// Ownership: holds the context and the root. The destructor locks the
// context and disables and cleans up every patch.
// Threads: confined: one thread renders at a time.

#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"
#include "qc/Scheduler.hpp"

#include <memory>

namespace cg {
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
    /// The drawable's pixels (framebuffer 0, or the bound one) as an sRGB
    /// BGRA8 premultiplied image, rows top first.
    fnd::Ref<cg::Image> createSnapshotImage();
    /// The same snapshot as a Core Image image (extent (0, 0, w, h)).
    fnd::Ref<ci::Image> createSnapshotCIImage();

    OpenGLContext& context() const noexcept { return *context_; }
    Patch& rootPatch() const noexcept { return scheduler_.rootPatch(); }

private:
    Renderer(fnd::Ref<OpenGLContext> context, fnd::Ref<Patch> root);
    fnd::Ref<OpenGLContext> context_;
    Scheduler scheduler_;
};

} // namespace qc
