// The droplet.

#include "TavoloRenderer/Source/effects/transitions/TRQCDroplet.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRImagePortBinding.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRSpriteSupport.hpp"
#include "platform/opengl/GL.h"
#include "qc/GLPorts.hpp"
#include "qc/OpenGLContext.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Draws the target picture as a flat rectangle, then lays the source over it as a disc of
// concentric rings that ripples outward and fades until the target is left. For each frame waveFor
// turns time, size and amplitude into values shared by the whole disc; ringFor uses them to fill
// one triangle strip at a time, with trWaveAt giving height and slope at a radius. Execute draws
// each strip before the next overwrites the same buffer. The enclosing layer, from which the
// background colour is taken, is held only from enable to disable.
constexpr double kTRFivePi = 15.707963267948966;

// Displacement w·sin(k)/k (its limit w at k = 0) and slope w·(k cos k − sin k)/k².
void trWaveAt(double w, double k, double* displacement, double* slope)
{
    // At exactly zero both formulas below would be 0/0, and the NaN would spread into the vertex
    // positions and colours.
    if (k == 0) {
        *displacement = w;
        *slope = 0;
        return;
    }
    *displacement = w * std::sin(k) / k;
    *slope = w * (k * std::cos(k) - std::sin(k)) / (k * k);
}

} // namespace

// Computes once what all rings of a frame have in common. Both half extents must be above zero, as
// hh is a divisor here and rho becomes one in ringFor; execute returns early when it gets no
// usable extents.
TRQCDroplet::Wave TRQCDroplet::waveFor(double t, float amplitude, float colourAlpha, float hw, float hh)
{
    Wave wave;
    // Starts slowly and speeds up: t = 0 gives 0, t = 0.5 about 0.29 and t = 1 gives 1.
    wave.eased = 1 - std::cos(t * std::numbers::pi / 2);
    wave.rho = hw / hh;
    // The distance from centre to corner with the half height as unit. For hw = 2, hh = 1, rho is
    // 2, R about 2.236 and m is 1, so the disc's rim passes through the corner (2, 1).
    wave.R = std::sqrt(1 + wave.rho * wave.rho);
    wave.m = std::min(hw, hh);
    // The source stays fairly solid early on and is gone at the end: eased 0.25 gives 0.875, eased
    // 1 gives 0.
    const float fade = float(1 - std::pow(wave.eased, 1.5));
    wave.alpha = colourAlpha * fade;
    wave.amplitude = 0.1f * amplitude;
    // Ramps the ripple up from nothing so the first frame is undistorted. At 0.05 the factor is
    // 0.5, and at 0.1 it reaches 1, so there is no jump.
    if (wave.eased < 0.1)
        wave.amplitude *= float(10 * wave.eased);
    return wave;
}

// Fills one strip, alternating inner and outer edge. The arrays in Ring must hold 2 × (kSegments +
// 1) vertices, with four floats each for colour and two each for position and texture coordinate.
void TRQCDroplet::ringFor(const Wave& wave, int i, Ring& out)
{
    // The outer radius of ring i comes from the same expression as the inner radius of ring i + 1,
    // so neighbouring edges get equal displacements and no crack opens between strips.
    const float radii[2] = { float(i) * wave.R / kRings, float(i + 1) * wave.R / kRings };
    float d[2], g[2];
    for (int side = 0; side < 2; ++side) {
        // The crest lies where k is 0, at radius 1.2 × R × eased − 0.2. With R = 1.5 it travels
        // from −0.2, before the centre, to 1.6, beyond the rim, and so crosses the whole disc.
        const double k = kTRFivePi * (double(radii[side]) - 1.2 * double(wave.R) * wave.eased + 0.2);
        double displacement = 0, slope = 0;
        trWaveAt(wave.amplitude, k, &displacement, &slope);
        // The inner edge of ring 0 is a single point repeated; pushing it outward would open a
        // hole in the middle.
        if (i == 0 && side == 0)
            displacement = 0; // the centre never moves
        // The wave also dips below zero. A radius of 0.01 with displacement −0.02 would come out
        // on the opposite side of the centre, so it is held at the centre instead.
        if (radii[side] + displacement < 0)
            displacement = -radii[side]; // no radius below 0
        d[side] = float(displacement);
        g[side] = float(slope);
    }
    // The last step repeats the first angle, which closes the strip into a full ring.
    for (int j = 0; j <= kSegments; ++j) {
        const double phi = 2 * std::numbers::pi * j / kSegments;
        const float c = float(std::cos(phi)), n = float(std::sin(phi));
        for (int side = 0; side < 2; ++side) {
            const size_t v = size_t(2 * j + side);
            // Shades by slope as if lit along the x axis: a slope of 0.04 gives 1.28 at angle 0,
            // 0.72 at the opposite side and 1 at top and bottom.
            const float l = 7 * g[side] * c + 1;
            out.colours[4 * v] = out.colours[4 * v + 1] = out.colours[4 * v + 2] = l;
            out.colours[4 * v + 3] = wave.alpha;
            // Texture coordinates use the resting radius while positions use the displaced one;
            // that difference is what bends the picture. Moving both together would hide the
            // ripple.
            out.texCoords[2 * v] = radii[side] * c / wave.rho;
            out.texCoords[2 * v + 1] = radii[side] * n;
            out.positions[2 * v] = (radii[side] + d[side]) * wave.m * c;
            out.positions[2 * v + 1] = (radii[side] + d[side]) * wave.m * n;
        }
    }
}

TRQCDroplet::~TRQCDroplet()
{
    mInputLighting = mInputAmplitude = mInputWidth = mInputHeight = mInputTime = mInputColor = nullptr;
    mInputSourceImage = mInputTargetImage = mInputBlending = mInputZBuffer = nullptr;
    mParentLayer = nullptr;
}

fnd::Ref<TRQCDroplet> TRQCDroplet::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCDroplet>("TRQCDroplet", identifier);
}

bool TRQCDroplet::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    using qc::PortType;
    mInputLighting = treffects::booleanInput(*this, "inputLighting", true);
    mInputAmplitude = treffects::numberInput(*this, "inputAmplitude", 0.95);
    if (!treffects::createSizePorts(*this, &mInputWidth, &mInputHeight))
        return false;
    mInputTime = treffects::numberInput(*this, "inputTime");
    mInputColor = createInput(PortType::GLColor, "inputColor");
    mInputSourceImage = createInput(PortType::GLImage, "inputImage");
    mInputTargetImage = createInput(PortType::GLImage, "inputTargetImage");
    mInputBlending = createInput(PortType::GLBlending, "inputBlending");
    mInputZBuffer = createInput(PortType::GLDepth, "inputZBuffer");
    return treffects::allMade({ mInputLighting, mInputAmplitude, mInputTime, mInputColor, mInputSourceImage,
        mInputTargetImage, mInputBlending, mInputZBuffer });
}

// Looks the layer up anew on each enable, so a patch moved to another parent does not keep the old
// one.
void TRQCDroplet::enable(qc::Context&) { mParentLayer = treffects::enclosingLayer(*this); }

void TRQCDroplet::disable(qc::Context&) { mParentLayer = nullptr; }

bool TRQCDroplet::execute(qc::Context& context, double, const fnd::Value&)
{
    auto* gl = dynamic_cast<qc::OpenGLContext*>(&context);
    if (!gl)
        return false;
    float hw = 0, hh = 0;
    if (!treffects::spriteHalfExtents(mInputWidth->doubleValue(), mInputHeight->doubleValue(), &hw, &hh))
        return true; // no picture
    glNormal3f(0, 0, 1);
    {
        treffects::SpriteStateScope ports(*gl, { mInputColor, mInputZBuffer });
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); // left so: the droplet owns its blending
        // Culling is turned off so that the strips are drawn whichever way they wind; the flag and
        // the face mode are both noted for restoring at the end.
        const GLboolean culled = glIsEnabled(GL_CULL_FACE);
        GLint cullMode = GL_BACK;
        glGetIntegerv(GL_CULL_FACE_MODE, &cullMode);
        glDisable(GL_CULL_FACE);

        // The colour port's alpha travels through the wave into the ring vertices, so the fade
        // applies to the source and not to the target.
        const Wave wave = waveFor(mInputTime->doubleValue(), float(mInputAmplitude->doubleValue()),
            mInputColor->colorValue().alpha, hw, hh);
        const std::optional<qc::Color> background = treffects::spriteBackgroundColor(mParentLayer);
        glEnableClientState(GL_VERTEX_ARRAY);
        glClientActiveTexture(GL_TEXTURE0);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);

        // Runs from −1 to 1 about the centre, the same scale ringFor uses, so both pictures line
        // up.
        static constexpr float kTargetTexCoords[8] = { -1, 1, -1, -1, 1, 1, 1, -1 };
        const float target[8] = { -hw, hh, -hw, -hh, hw, hh, hw, -hh };
        // The returned flag has to reach the matching unset call after the draw, and each image
        // keeps its own.
        const bool targetShader = TRSetImagePortOnOpenGLContext(*mInputTargetImage, *gl, 0, wave.rho, background);
        glNormal3f(0, 0, 1);
        glVertexPointer(2, GL_FLOAT, 0, target);
        glTexCoordPointer(2, GL_FLOAT, 0, kTargetTexCoords);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        TRUnsetImagePortOnOpenGLContext(*mInputTargetImage, *gl, 0, targetShader);

        // Switched on only after the target is drawn; earlier, that draw would have read colours
        // through a pointer not yet set for this frame.
        glEnableClientState(GL_COLOR_ARRAY);
        const bool sourceShader = TRSetImagePortOnOpenGLContext(*mInputSourceImage, *gl, 0, wave.rho, background);
        glNormal3f(0, 0, 1);
        // Allocated on the first draw and kept for later frames. One buffer serves all rings
        // because glDrawArrays has finished reading client arrays when it returns.
        if (!mRing)
            mRing = std::make_unique<Ring>();
        for (int i = 0; i < kRings; ++i) {
            ringFor(wave, i, *mRing);
            glVertexPointer(2, GL_FLOAT, 0, mRing->positions.data());
            glTexCoordPointer(2, GL_FLOAT, 0, mRing->texCoords.data());
            glColorPointer(4, GL_FLOAT, 0, mRing->colours.data());
            glDrawArrays(GL_TRIANGLE_STRIP, 0, kRingVertices);
        }
        TRUnsetImagePortOnOpenGLContext(*mInputSourceImage, *gl, 0, sourceShader);
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        if (culled)
            glEnable(GL_CULL_FACE);
        // Put back even if culling was off, since the face mode is separate state that stays in
        // force for whoever enables culling next.
        glCullFace(GLenum(cullMode));
    }
    return gl->checkForGLError();
}
