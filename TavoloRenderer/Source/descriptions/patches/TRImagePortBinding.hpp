#pragma once
// Binding an image port's image for drawing with its pan-and-zoom framing
// and its shader request. The drawing patches give texture coordinates from
// -1 to 1 across their quad; the binding pushes a texture matrix that maps
// them into the image (x across the image's width, y across a band as wide as
// the image with the reference aspect ratio, centred, after the "TRGlidezoom"
// metadata's centre, scale and rotation), sets linear filtering and a
// clamp-to-border colour (the background colour premultiplied when the image
// carries "TRGlidezoom", else transparent black), and makes the program of
// the image's "shader" metadata current when the shader manager has one.
// Units are texture unit indices (0, 1), as the runtime's own binding takes
// them.
// The shader manager is an interface set by the renderer's shader code; until
// one is set no shader request finds a program and images draw with the
// fixed-function texturing.
// Errors: a binding that cannot be made answers NO and binds nothing; a shader
// request without a program draws with fixed-function texturing.
// Threads: render thread, with the context locked and current. The manager
// pointer is an atomic set once at start-up.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "qc/Port.hpp"

#include <optional>
#include <string>

namespace gl {
class Context;
}
namespace qc {
class OpenGLContext;
}

/// The programs of shader identifiers (one per identifier and context).
class TR_EXPORT TRShaderProgramSource {
public:
    virtual ~TRShaderProgramSource() = default;
    /// The program for `shaderID` in `context`, or 0 when there is none.
    virtual unsigned programForShaderID(const std::string& shaderID, qc::OpenGLContext& context) = 0;
    /// Deletes and forgets the programs made for `context` (null: nothing).
    /// The renderer calls it whenever it detaches a context.
    virtual void forgetContext(gl::Context* context) { (void)context; }
};

/// Sets the process's shader manager (null: none). Not owned; it must
/// outlive every later binding.
TR_EXPORT void TRSetShaderProgramSource(TRShaderProgramSource* source);
TR_EXPORT TRShaderProgramSource* TRShaderProgramSourceInUse();

/// Binds the port's image on `unit` with its framing and shader; YES when a
/// program was made current. NO, binding nothing, when the port holds no
/// image that has a texture. Leaves the model-view matrix selected.
TR_EXPORT bool TRSetImagePortOnOpenGLContext(qc::Port& port, qc::OpenGLContext& context, unsigned unit,
    float referenceAspectRatio, const std::optional<qc::Color>& backgroundColor);
/// Undoes the binding on `unit`; `resetShader` (the binding's answer) also
/// makes no program current.
TR_EXPORT void TRUnsetImagePortOnOpenGLContext(
    qc::Port& port, qc::OpenGLContext& context, unsigned unit, bool resetShader);
