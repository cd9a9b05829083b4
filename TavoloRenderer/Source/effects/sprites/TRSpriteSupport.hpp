#pragma once
// The conventions the effect sprites share: the common ports, the model
// transform (turned about z, then x, then y, then moved), the empty-size
// rule and the frame skeleton's state ports, set in order and unset in
// reverse. A sprite is a rectangle of w × h centred on the origin in z = 0;
// hw and hh are the half extents.
// Errors: none raised: an empty size answers false and draws nothing.
// Threads: the render thread, with the context locked and current.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "qc/Patch.hpp"
#include "qc/Port.hpp"

#include <initializer_list>
#include <optional>
#include <vector>

class TRQCLayer;
namespace qc {
class OpenGLContext;
}

namespace treffects {

/// Half extents of a sprite in single precision; false (draw nothing, touch
/// no state, answer YES) when either is 0 or less or not a number.
TR_EXPORT bool spriteHalfExtents(double width, double height, float* hw, float* hh);

/// The sprite's model matrix (16 doubles, column-major): the identity when
/// all three angles are exactly 0, else Ry(ry) · Rx(rx) · Rz(rz), with the
/// translation in elements 12 to 14.
TR_EXPORT void spriteModelMatrix(double rx, double ry, double rz, double x, double y, double z, double matrix[16]);

/// The sprite ports every sprite with a position has.
struct TR_EXPORT SpritePlacementPorts {
    qc::Port* x = nullptr;
    qc::Port* y = nullptr;
    qc::Port* z = nullptr;
    qc::Port* rx = nullptr;
    qc::Port* ry = nullptr;
    qc::Port* rz = nullptr;
    /// Creates "inputX", "inputY", "inputZ", "inputRX", "inputRY", "inputRZ".
    bool create(qc::Patch& patch);
    void matrix(double out[16]) const;
};

/// "inputWidth" and "inputHeight": minimum 0, default 1.
TR_EXPORT bool createSizePorts(qc::Patch& patch, qc::Port** width, qc::Port** height);

/// Pushes the model-view matrix and multiplies the sprite's matrix onto it;
/// pops it on destruction.
class TR_EXPORT SpriteTransformScope {
public:
    explicit SpriteTransformScope(const double matrix[16]);
    ~SpriteTransformScope();
    SpriteTransformScope(const SpriteTransformScope&) = delete;
    SpriteTransformScope& operator=(const SpriteTransformScope&) = delete;
};

/// Sets state ports (colour, blending, z-buffer, culling) in the order given
/// and sets the current normal to (0, 0, 1); unsets them in reverse order on
/// destruction. Missing ports are skipped.
class TR_EXPORT SpriteStateScope {
public:
    SpriteStateScope(qc::OpenGLContext& context, std::initializer_list<qc::Port*> ports);
    ~SpriteStateScope();
    SpriteStateScope(const SpriteStateScope&) = delete;
    SpriteStateScope& operator=(const SpriteStateScope&) = delete;

private:
    qc::OpenGLContext& mContext;
    std::vector<qc::Port*> mSet;
};

/// The background colour a pan-and-zoom binding uses: the layer macro's,
/// none without one.
TR_EXPORT std::optional<qc::Color> spriteBackgroundColor(const TRQCLayer* layer);

} // namespace treffects
