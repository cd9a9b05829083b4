// The frame sprite.

#include "TavoloRenderer/Source/effects/sprites/TRQCFrameSprite.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "platform/opengl/GL.h"
#include "qc/GLPorts.hpp"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"

// Draws a rectangular border with an open middle as one closed triangle strip, coloured, textured
// and optionally masked. A static helper turns the half extents and four edge widths into strip
// positions and matching texture coordinates, without touching OpenGL or the patch. Drawing reads
// the ports, applies the placement matrix and nests its state: colour outside, then the two
// textures, then blending, depth and culling. The same coordinates serve image and mask, so both
// lie over the full rectangle and show only where the border is.
TRQCFrameSprite::Ring TRQCFrameSprite::ringFor(float hw, float hh, double T, double B, double L, double R)
{
    const float outerX[4] = { -hw, hw, hw, -hw }, outerY[4] = { -hh, -hh, hh, hh };
    // Edge widths are fractions of the full size. With hw = 2 and L = 0.25 the inner left edge is
    // at (0.5 - 1) · 2 = -1, which is 1 in from the outer edge at -2, a quarter of the width 4.
    // When L + R is 1 the inner edges meet and the opening closes; nothing is clamped.
    const float innerX[4] = { float((2 * L - 1) * hw), float((1 - 2 * R) * hw), float((1 - 2 * R) * hw), float((2 * L - 1) * hw) };
    const float innerY[4] = { float((2 * B - 1) * hh), float((2 * B - 1) * hh), float((1 - 2 * T) * hh), float((1 - 2 * T) * hh) };
    const float outerS[4] = { 0, 1, 1, 0 }, outerT[4] = { 0, 0, 1, 1 };
    // The inner corners take the texture position that they have in the full rectangle, so the
    // image is cut out by the opening and not squeezed into the border.
    const float innerS[4] = { float(L), float(1 - R), float(1 - R), float(L) };
    const float innerT[4] = { float(B), float(B), float(1 - T), float(1 - T) };
    Ring ring {};
    // Each step writes an outer and an inner vertex, going round from the lower left corner. The
    // fifth step repeats corner 0 (4 % 4) to close the ring: 5 · 2 = 10 vertices, the count given
    // to glDrawArrays. An edge of width 0 gives triangles without area.
    for (int v = 0; v < 5; ++v) {
        const int corner = v % 4;
        ring.positions[4 * v + 0] = outerX[corner], ring.positions[4 * v + 1] = outerY[corner];
        ring.positions[4 * v + 2] = innerX[corner], ring.positions[4 * v + 3] = innerY[corner];
        ring.texCoords[4 * v + 0] = outerS[corner], ring.texCoords[4 * v + 1] = outerT[corner];
        ring.texCoords[4 * v + 2] = innerS[corner], ring.texCoords[4 * v + 3] = innerT[corner];
    }
    return ring;
}

TRQCFrameSprite::~TRQCFrameSprite()
{
    mPlacement = {};
    mInputWidth = mInputHeight = mInputTopEdgeWidth = mInputBottomEdgeWidth = nullptr;
    mInputLeftEdgeWidth = mInputRightEdgeWidth = mInputColor = mInputImage = mInputMask = nullptr;
    mInputBlending = mInputZBuffer = mInputCulling = nullptr;
}

fnd::Ref<TRQCFrameSprite> TRQCFrameSprite::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCFrameSprite>("TRQCFrameSprite", identifier);
}

bool TRQCFrameSprite::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    using qc::PortType;
    // The early return leaves the remaining port pointers null, so the patch must not be executed
    // after a failed initialisation.
    if (!mPlacement.create(*this) || !treffects::createSizePorts(*this, &mInputWidth, &mInputHeight))
        return false;
    mInputTopEdgeWidth = createInput(PortType::Number, "inputTopEdgeWidth");
    mInputBottomEdgeWidth = createInput(PortType::Number, "inputBottomEdgeWidth");
    mInputLeftEdgeWidth = createInput(PortType::Number, "inputLeftEdgeWidth");
    mInputRightEdgeWidth = createInput(PortType::Number, "inputRightEdgeWidth");
    mInputColor = createInput(PortType::GLColor, "inputColor");
    mInputImage = createInput(PortType::GLImage, "inputImage");
    mInputMask = createInput(PortType::GLImage, "inputMask");
    mInputBlending = createInput(PortType::GLBlending, "inputBlending");
    mInputZBuffer = createInput(PortType::GLDepth, "inputZBuffer");
    mInputCulling = createInput(PortType::GLCulling, "inputCulling");
    return treffects::allMade({ mInputTopEdgeWidth, mInputBottomEdgeWidth, mInputLeftEdgeWidth, mInputRightEdgeWidth,
        mInputColor, mInputImage, mInputMask, mInputBlending, mInputZBuffer, mInputCulling });
}

bool TRQCFrameSprite::setup(qc::Context& context) { return treffects::isOpenGLContext(context); }

bool TRQCFrameSprite::execute(qc::Context& context, double, const fnd::Value&)
{
    auto* gl = dynamic_cast<qc::OpenGLContext*>(&context);
    float hw = 0, hh = 0;
    // No OpenGL context or no usable extents counts as success with nothing drawn, unlike in the
    // shatter sprites, which answer false without a context.
    if (!gl || !treffects::spriteHalfExtents(mInputWidth->doubleValue(), mInputHeight->doubleValue(), &hw, &hh))
        return true;
    double matrix[16];
    mPlacement.matrix(matrix);
    treffects::SpriteTransformScope transform(matrix);
    {
        // The nesting decides the order of undoing: the modes go first, then the textures are
        // released, and the colour scope ends last.
        treffects::SpriteStateScope colour(*gl, { mInputColor });
        const bool image = qc::setOnOpenGLContext(*mInputImage, *gl, 0);
        const bool mask = qc::setOnOpenGLContext(*mInputMask, *gl, 1);
        {
            treffects::SpriteStateScope modes(*gl, { mInputBlending, mInputZBuffer, mInputCulling });
            // Has to stay alive until glDrawArrays, which reads the positions and coordinates
            // through the pointers set below.
            const Ring ring = ringFor(hw, hh, mInputTopEdgeWidth->doubleValue(), mInputBottomEdgeWidth->doubleValue(),
                mInputLeftEdgeWidth->doubleValue(), mInputRightEdgeWidth->doubleValue());
            const bool masked = bool(mInputMask->imageValue());
            glVertexPointer(2, GL_FLOAT, 0, ring.positions.data());
            glEnableClientState(GL_VERTEX_ARRAY);
            glClientActiveTexture(GL_TEXTURE0);
            glTexCoordPointer(2, GL_FLOAT, 0, ring.texCoords.data());
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            // Unit 1 gets its own coordinate array only when there is a mask image. The client
            // active unit then stays at 1 through the draw call.
            if (masked) {
                glClientActiveTexture(GL_TEXTURE1);
                glTexCoordPointer(2, GL_FLOAT, 0, ring.texCoords.data());
                glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            }
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 10);
            // With a mask, unit 1 is still the active one, so its array is switched off before
            // going back to unit 0. The disable that follows then applies to unit 0 in both cases.
            if (masked) {
                glDisableClientState(GL_TEXTURE_COORD_ARRAY);
                glClientActiveTexture(GL_TEXTURE0);
            }
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glDisableClientState(GL_VERTEX_ARRAY);
        }
        if (image)
            qc::unsetOnOpenGLContext(*mInputImage, *gl, 0);
        if (mask)
            qc::unsetOnOpenGLContext(*mInputMask, *gl, 1);
    }
    return gl->checkForGLError();
}

fnd::Ref<fnd::Dictionary> TRQCFrameSprite::state() const
{
    auto state = qc::Patch::state();
    // No filter is passed here, so this sprite does not exclude its image and mask ports by key as
    // the shatter sprites do.
    treffects::addInputSnapshot(*this, *state);
    return state;
}

bool TRQCFrameSprite::setState(const fnd::Value& state)
{
    // The base class gives the answer; the input values are applied after it, and only from a
    // dictionary.
    const bool ok = qc::Patch::setState(state);
    if (const auto* dictionary = dynamic_cast<const fnd::Dictionary*>(state.objectPointer()))
        treffects::applyInputSnapshot(*this, *dictionary);
    return ok;
}
