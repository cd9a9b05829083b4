#pragma once
// TEFrameRenderer: what an export run needs of a renderer. The renderer
// draws the show into the exporter's off-screen context; the exporter reads
// the pixels back. TEMontageFrameRenderer is the slideshow renderer's;
// tests give a pattern renderer, the benchmark a replay renderer.
// Threads: one export run calls it from its own thread; drawing may happen
// on a thread of the renderer's that locks the context.

#include "TavoloExporter/Source/Exporter/TEExport.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Ref.hpp"

#include <functional>
#include <memory>

class MediaManagementProtocol;
class TCMontage;
namespace cg {
class ColorSpace;
}
namespace gl {
class Context;
class PixelFormat;
}

class TE_EXPORT TEFrameRenderer {
public:
    virtual ~TEFrameRenderer();
    /// Attaches the context (with its pixel buffer) and the size, and takes
    /// the montage and the asset delegate, in the order of the set-up.
    /// False when the renderer cannot draw there.
    virtual bool attach(fnd::Ref<gl::Context> context, fnd::Ref<gl::PixelFormat> format, fnd::Size size,
        std::shared_ptr<MediaManagementProtocol> delegate, fnd::Ref<TCMontage> montage)
        = 0;
    /// Draws show time `time` into the context and returns once it is drawn.
    virtual void renderFrameAtTime(double time) = 0;
    /// Whether the last renderFrameAtTime drew nothing because its frame is
    /// provably the one drawn before it, which the context still holds.
    virtual bool lastFrameRepeated() const { return false; }
    /// The colour space the renderer works in.
    virtual fnd::Ref<cg::ColorSpace> workingColorSpace() const = 0;
    /// Detaches and stops; the renderer draws nothing afterwards.
    virtual void cleanup() = 0;
};

/// Makes the renderer of one set-up from the renderer parameters
/// ("readonly" and "noAudio" YES).
using TEFrameRendererFactory = std::function<std::unique_ptr<TEFrameRenderer>(const fnd::Dictionary& parameters)>;

/// The slideshow renderer (TRRenderer) in off-screen mode.
TE_EXPORT std::unique_ptr<TEFrameRenderer> TEMakeMontageFrameRenderer(const fnd::Dictionary& parameters);
