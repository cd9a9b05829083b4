// The cross wipe.

#include "TavoloRenderer/Source/effects/transitions/TRQCCrossWipe.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "TavoloRenderer/Source/effects/shaders/TRShaderManager.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRSpriteSupport.hpp"
#include "platform/opengl/GL.h"
#include "qc/GLPorts.hpp"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"

namespace {

// Draws one rectangle in which a source picture gives way to a target picture, leaving the look to
// a shader program when the shader manager supplies one. Initialisation makes the ports, and
// execute and setUniforms then read them without null checks, so a patch whose initialisation
// failed must not be run. Execute turns away empty cases, binds the images, has setUniforms pass
// the port values to the program, draws, and undoes its bindings. The table here pairs with the
// corner order in execute: top left, bottom left, top right, bottom right, with v = 1 at the top.
constexpr float kTRTexCoords[8] = { 0, 1, 0, 0, 1, 1, 1, 0 };

} // namespace

TRQCCrossWipe::~TRQCCrossWipe()
{
    // Only forgets the pointers; nothing is deleted here, because the ports belong to the base
    // patch, whose destructor runs after this body.
    mMoveVertically = mMoveHorizontally = mAmbientSource = mAmbientTarget = mBarLuminance = nullptr;
    mInputWidth = mInputHeight = mInputTime = mInputColor = mInputSourceImage = mInputTargetImage = nullptr;
    mInputBlending = mInputZBuffer = nullptr;
}

fnd::Ref<TRQCCrossWipe> TRQCCrossWipe::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCCrossWipe>("TRQCCrossWipe", identifier);
}

bool TRQCCrossWipe::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    using qc::PortType;
    mMoveVertically = treffects::booleanInput(*this, "moveVertically");
    mMoveHorizontally = treffects::booleanInput(*this, "moveHorizontalle");
    mAmbientSource = treffects::numberInput(*this, "ambientSource", 0.0);
    mAmbientTarget = treffects::numberInput(*this, "ambientTarget", 0.2);
    mBarLuminance = treffects::numberInput(*this, "barLuminance", 0.07);
    // The size ports are checked here, which is why the list at the end of the method leaves them
    // out.
    if (!treffects::createSizePorts(*this, &mInputWidth, &mInputHeight))
        return false;
    mInputTime = treffects::numberInput(*this, "inputTime");
    mInputColor = createInput(PortType::GLColor, "inputColor");
    mInputSourceImage = createInput(PortType::GLImage, "inputImage");
    mInputTargetImage = createInput(PortType::GLImage, "inputTargetImage");
    mInputBlending = createInput(PortType::GLBlending, "inputBlending");
    mInputZBuffer = createInput(PortType::GLDepth, "inputZBuffer");
    return treffects::allMade({ mMoveVertically, mMoveHorizontally, mAmbientSource, mAmbientTarget, mBarLuminance,
        mInputTime, mInputColor, mInputSourceImage, mInputTargetImage, mInputBlending, mInputZBuffer });
}

// The glUniform calls act on the program in use, so the caller must have made this one current
// first. Both target sizes must be above zero, since they are divided by.
void TRQCCrossWipe::setUniforms(unsigned program, float time, double targetWidth, double targetHeight) const
{
    auto at = [program](const char* name) { return glGetUniformLocation(program, name); };
    auto integer = [&](const char* name, GLint value) {
        // A name that is not an active uniform of the linked program gives location -1 and is
        // passed over, so a shader that does not use one of these values still draws.
        if (const GLint location = at(name); location >= 0)
            glUniform1i(location, value);
    };
    auto number = [&](const char* name, float value) {
        if (const GLint location = at(name); location >= 0)
            glUniform1f(location, value);
    };
    // A sampler uniform holds a texture unit number, not a texture name, so these two must agree
    // with the units execute binds.
    integer("sourceTexture", 0);
    integer("targetTexture", 1);
    integer("moveVertically", mMoveVertically->booleanValue() ? 1 : 0);
    integer("moveHorizontally", mMoveHorizontally->booleanValue() ? 1 : 0);
    number("ambientSource", float(mAmbientSource->doubleValue()));
    number("ambientTarget", float(mAmbientTarget->doubleValue()));
    number("barLuminance", float(mBarLuminance->doubleValue()));
    number("barWidth", kBarWidth);
    number("barHeight", kBarHeight);
    number("time", time);
    // The step of one target pixel in texture coordinates: a width of 640 gives 0.0015625.
    number("tex2WidthInv", float(1 / targetWidth));
    number("tex2HeightInv", float(1 / targetHeight));
}

bool TRQCCrossWipe::execute(qc::Context& context, double time, const fnd::Value&)
{
    // A context of another kind is reported as failure, while the empty inputs further down count
    // as success with nothing drawn.
    auto* gl = dynamic_cast<qc::OpenGLContext*>(&context);
    if (!gl)
        return false;
    float hw = 0, hh = 0;
    if (!treffects::spriteHalfExtents(mInputWidth->doubleValue(), mInputHeight->doubleValue(), &hw, &hh))
        return true; // nothing to draw, no GL touched
    const fnd::Ref<qc::Image> target = mInputTargetImage->imageValue();
    const fnd::Rect bounds = target ? target->bounds() : fnd::Rect {};
    // The negated test turns away NaN sizes as well as zero and negative ones, which is what lets
    // setUniforms divide by them.
    if (!(bounds.size.width > 0 && bounds.size.height > 0))
        return true; // the bars are measured in the target: without one there is no wipe
    glNormal3f(0, 0, 1);
    {
        // The inner block ends this object's life before the error check, so that check also
        // covers any GL call its destructor makes.
        treffects::SpriteStateScope ports(*gl, { mInputColor, mInputZBuffer });
        glEnable(GL_BLEND);
        // Suits colours already multiplied by their alpha: a white of 0.5 at alpha 0.5 over 0.4
        // gives 0.5 + 0.5 × 0.4 = 0.7.
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        // The three results are kept so that after the draw only the bindings reported as made are
        // undone.
        const bool source = qc::setOnOpenGLContext(*mInputSourceImage, *gl, 0);
        const bool target1 = qc::setOnOpenGLContext(*mInputTargetImage, *gl, 1);
        const bool target2 = qc::setOnOpenGLContext(*mInputTargetImage, *gl, 2);
        const unsigned program = TRShaderManager::shared().programForShaderID("CrossWipeTransition", *gl);
        if (program) {
            glUseProgram(program);
            setUniforms(program, float(time), bounds.size.width, bounds.size.height);
        }
        const float positions[8] = { -hw, hh, -hw, -hh, hw, hh, hw, -hh };
        // Only the address is stored, so the array must live until the draw. It is read as client
        // memory only while no buffer is bound to GL_ARRAY_BUFFER.
        glVertexPointer(2, GL_FLOAT, 0, positions);
        glEnableClientState(GL_VERTEX_ARRAY);
        // Every texture unit has its own coordinate pointer and enable flag, so the same table has
        // to be set once for each.
        for (GLenum unit : { GL_TEXTURE0, GL_TEXTURE1, GL_TEXTURE2 }) {
            glClientActiveTexture(unit);
            glTexCoordPointer(2, GL_FLOAT, 0, kTRTexCoords);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        // Going backwards leaves unit 0 as the client active one, so later coordinate calls that
        // do not select a unit act on unit 0.
        for (GLenum unit : { GL_TEXTURE2, GL_TEXTURE1, GL_TEXTURE0 }) {
            glClientActiveTexture(unit);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        glDisableClientState(GL_VERTEX_ARRAY);
        if (program)
            glUseProgram(0);
        if (source)
            qc::unsetOnOpenGLContext(*mInputSourceImage, *gl, 0);
        if (target1)
            qc::unsetOnOpenGLContext(*mInputTargetImage, *gl, 1);
        if (target2)
            qc::unsetOnOpenGLContext(*mInputTargetImage, *gl, 2);
        glDisable(GL_BLEND);
    }
    return gl->checkForGLError();
}
