// The shatter sprite: one piece drawn through a shatter program, or pulled
// only while precomputing.

#include "TavoloRenderer/Source/effects/shatter/TRQCShatterSprite.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/effects/shaders/TRShaderManager.hpp"
#include "platform/opengl/GL.h"
#include "qc/GLPorts.hpp"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"

#include <string>

// Draws a single textured rectangle, through a numbered shader program or with fixed-function
// texturing when there is none, or draws nothing and merely asks for its images. The ports are
// created once at initialisation and their pointers kept, so drawing reads them directly. In
// execute, the precomputing branch comes first; otherwise the matrix is applied, the image bound,
// the program and its uniforms set, and the four corners sent, after which the bindings are
// undone. Whether the posterized image was bound decides later whether second texture coordinates
// are sent and whether it is released.
TRQCShatterSprite::~TRQCShatterSprite()
{
    mPlacement = {};
    mInputWidth = mInputHeight = mInputAnchorPointX = mInputAnchorPointY = mInputZBuffer = mInputImage = nullptr;
    mInputIsPrecomputing = mInputShader = mInputLayerIndex = mInputLayerCount = mInputPosterized = nullptr;
    mInputMin = mInputMax = nullptr;
}

fnd::Ref<TRQCShatterSprite> TRQCShatterSprite::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCShatterSprite>("TRQCShatterSprite", identifier);
}

bool TRQCShatterSprite::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    using qc::PortType;
    // The port pointers made here are read without a null check elsewhere, so initialisation has
    // to fail when one is missing.
    if (!mPlacement.create(*this) || !treffects::createSizePorts(*this, &mInputWidth, &mInputHeight))
        return false;
    // An anchor of 0.5 makes the factor 1 - 2 · 0.5 zero, so by default the centre of the
    // rectangle sits at the position.
    mInputAnchorPointX = treffects::numberInput(*this, "inputAnchorPointX", 0.5);
    mInputAnchorPointY = treffects::numberInput(*this, "inputAnchorPointY", 0.5);
    mInputZBuffer = createInput(PortType::GLDepth, "inputZBuffer");
    mInputImage = createInput(PortType::GLImage, "inputImage");
    mInputIsPrecomputing = createInput(PortType::Boolean, "inputIsPrecomputing");
    mInputShader = createInput(PortType::Index, "inputShader");
    mInputLayerIndex = createInput(PortType::Index, "inputLayerIndex");
    mInputLayerCount = createInput(PortType::Index, "inputLayerCount");
    mInputPosterized = createInput(PortType::GLImage, "inputPosterized");
    mInputMin = createInput(PortType::Number, "inputMin");
    mInputMax = createInput(PortType::Number, "inputMax");
    return treffects::allMade({ mInputAnchorPointX, mInputAnchorPointY, mInputZBuffer, mInputImage, mInputIsPrecomputing,
        mInputShader, mInputLayerIndex, mInputLayerCount, mInputPosterized, mInputMin, mInputMax });
}

bool TRQCShatterSprite::setup(qc::Context& context) { return treffects::isOpenGLContext(context); }

void TRQCShatterSprite::matrix(float hw, float hh, double out[16]) const
{
    // With width 2, hw is 1: anchor 0 moves the centre by +1, which puts the left edge at the
    // position, and anchor 1 moves it by -1 for the right edge. The shift is added to the
    // translation and does not turn with the rotation angles.
    const double x = mPlacement.x->doubleValue() + hw * (1 - 2 * mInputAnchorPointX->doubleValue());
    const double y = mPlacement.y->doubleValue() + hh * (1 - 2 * mInputAnchorPointY->doubleValue());
    treffects::spriteModelMatrix(mPlacement.rx->doubleValue(), mPlacement.ry->doubleValue(), mPlacement.rz->doubleValue(), x, y,
        mPlacement.z->doubleValue(), out);
}

bool TRQCShatterSprite::execute(qc::Context& context, double, const fnd::Value&)
{
    const float hw = float(mInputWidth->doubleValue() * 0.5), hh = float(mInputHeight->doubleValue() * 0.5);
    const uint32_t shader = mInputShader->indexValue();
    auto* gl = dynamic_cast<qc::OpenGLContext*>(&context);
    // This comes before the context check, so precomputing succeeds without an OpenGL context.
    if (mInputIsPrecomputing->booleanValue()) {
        // Pulling the images runs the processors feeding them; nothing is drawn.
        (void)mInputImage->imageValue();
        // The other shader numbers do not use the posterized image, so its processors are not run
        // for them.
        if (shader == 2)
            (void)mInputPosterized->imageValue();
        return true;
    }
    if (!gl)
        return false;
    double m[16];
    matrix(hw, hh, m);
    treffects::SpriteTransformScope transform(m);
    // The result is kept so that the image is released below only if it was really bound.
    const bool image = qc::setOnOpenGLContext(*mInputImage, *gl, 0);
    bool posterized = false;
    {
        treffects::SpriteStateScope depth(*gl, { mInputZBuffer });
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_NOTEQUAL, 0);
        unsigned program = 0;
        // Number 2 asks for "ShatterShader2". Program 0, by choice or because none was found,
        // skips the uniforms and leaves the drawing to fixed-function texturing.
        if (shader != 0)
            program = TRShaderManager::shared().programForShaderID("ShatterShader" + std::to_string(shader), *gl);
        if (program) {
            // The program must be current before the uniforms are set, since glUniform writes to
            // the program in use.
            glUseProgram(program);
            auto at = [program](const char* name) { return glGetUniformLocation(program, name); };
            if (GLint l = at("image"); l >= 0)
                glUniform1i(l, 0);
            if (shader == 2) {
                if (GLint l = at("inMin"); l >= 0)
                    glUniform1f(l, float(mInputMin->doubleValue()));
                if (GLint l = at("inMax"); l >= 0)
                    glUniform1f(l, float(mInputMax->doubleValue()));
                // The map is bound only if the program really reads it. Otherwise posterized stays
                // false, and both the unit 1 coordinates and the release are skipped.
                if (GLint l = at("posterized"); l >= 0) {
                    posterized = qc::setOnOpenGLContext(*mInputPosterized, *gl, 1);
                    glUniform1i(l, 1);
                }
            } else if (shader == 3) {
                if (GLint l = at("index"); l >= 0)
                    glUniform1f(l, float(mInputLayerIndex->indexValue()));
                if (GLint l = at("layerCount"); l >= 0)
                    glUniform1f(l, float(mInputLayerCount->indexValue()));
            }
        }
        glBegin(GL_TRIANGLE_STRIP);
        // The texture coordinates go before glVertex3f, because that call completes the vertex
        // with whatever coordinates are current.
        auto vertex = [&](float s, float t, float x, float y) {
            glMultiTexCoord2f(GL_TEXTURE0, s, t);
            if (posterized)
                glMultiTexCoord2f(GL_TEXTURE1, s, t);
            glVertex3f(x, y, 0);
        };
        // Strip order: the first three corners make one triangle and the last three the other. t =
        // 1 belongs to the upper edge.
        vertex(0, 1, -hw, hh);
        vertex(0, 0, -hw, -hh);
        vertex(1, 1, hw, hh);
        vertex(1, 0, hw, -hh);
        glEnd();
        // Has to follow glEnd, as changing the program between glBegin and glEnd is an error.
        if (program)
            glUseProgram(0);
        if (posterized)
            qc::unsetOnOpenGLContext(*mInputPosterized, *gl, 1);
        if (image)
            qc::unsetOnOpenGLContext(*mInputImage, *gl, 0);
        glDisable(GL_ALPHA_TEST);
    }
    return gl->checkForGLError();
}

fnd::Ref<fnd::Dictionary> TRQCShatterSprite::state() const
{
    auto state = qc::Patch::state();
    // Of the image ports only "inputImage" is left out.
    treffects::addInputSnapshot(*this, *state, [](const qc::Port& port) { return port.key() == "inputImage" || port.key().starts_with("_"); });
    return state;
}

bool TRQCShatterSprite::setState(const fnd::Value& state)
{
    const bool ok = qc::Patch::setState(state);
    // The filter must match the one in state(). "inputPosterized" passes it, unlike the map ports
    // of the mega sprite.
    if (const auto* dictionary = dynamic_cast<const fnd::Dictionary*>(state.objectPointer()))
        treffects::applyInputSnapshot(
            *this, *dictionary, [](const qc::Port& port) { return port.key() == "inputImage" || port.key().starts_with("_"); });
    return ok;
}
