// The built-in 3D transition patch.

#include "TavoloRenderer/Source/descriptions/patches/TRQCSimple3DTransition.hpp"

#include "TavoloRenderer/Source/descriptions/TRMatrix.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRImagePortBinding.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "fnd/Dictionary.hpp"
#include "platform/opengl/GL.h"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"

#include <cmath>
#include <numbers>

namespace {

constexpr double kTRDegreesPerRadian = 180.0 / std::numbers::pi;

using TRPlacement = TRQCSimple3DTransition::Placement;

void trAtRest(TRPlacement& r, float hw, float hh)
{
    r = TRPlacement {};
    r.xl = -hw, r.xr = hw, r.yt = hh, r.yb = -hh;
}

// The crop table of push (3, 10), cover (5) and uncover (6).
void trCrop(uint32_t subtype, uint32_t direction, float e, float W, float H, float hw, float hh, TRPlacement& S,
    TRPlacement& T)
{
    // m is the line where the two quads meet. As e goes from 0 to 1 it crosses the area upwards
    // for direction 0, rightwards for 1, downwards for 2 and leftwards for 3. With H = 200 and e =
    // 0.25, direction 0 gives 200 * 0.25 - 100 = -50.
    float m = 0;
    switch (direction) {
    case 0:
        m = H * e - hh;
        break;
    case 1:
        m = W * e - hw;
        break;
    case 2:
        m = hh - H * e;
        break;
    case 3:
        m = hw - W * e;
        break;
    // Another direction leaves both quads as they were, so the default branches further down stand
    // for 3 alone.
    default:
        return;
    }
    // Texture coordinates for the edges that change, swept between 1 and -1. For e = 0.25, up is
    // 0.5 and down is -0.5.
    const float up = 1 - 2 * e, down = 2 * e - 1;
    // Push: both pictures travel with the line. In the example the source fills y from -50 to 100
    // with its top coordinate lowered to 0.5, so it has moved up by 50, and the target follows
    // beneath it from -100 to -50.
    if (subtype == 3 || subtype == 10) {
        switch (direction) {
        case 0: S.yb = m, S.tt = up, T.yt = m, T.tb = up; break;
        case 1: S.xl = m, S.sr = up, T.xr = m, T.sl = up; break;
        case 2: S.yt = m, S.tb = down, T.yb = m, T.tt = down; break;
        default: S.xr = m, S.sl = down, T.xl = m, T.sr = down; break;
        }
    } else if (subtype == 5) {
        // Cover: the source is cut in place, since m over the half size equals the coordinate
        // given to its cut edge (-50 / 100 = -0.5), while the target slides in as in a push.
        // Uncover, below, swaps the two roles.
        switch (direction) {
        case 0: S.yb = m, S.tb = down, T.yt = m, T.tb = up; break;
        case 1: S.xl = m, S.sl = down, T.xr = m, T.sl = up; break;
        case 2: S.yt = m, S.tt = up, T.yb = m, T.tt = down; break;
        default: S.xr = m, S.sr = up, T.xl = m, T.sr = down; break;
        }
    } else {
        switch (direction) {
        case 0: S.yb = m, S.tt = up, T.yt = m, T.tt = down; break;
        case 1: S.xl = m, S.sr = up, T.xr = m, T.sr = down; break;
        case 2: S.yt = m, S.tb = down, T.yb = m, T.tb = up; break;
        default: S.xr = m, S.sl = down, T.xl = m, T.sl = up; break;
        }
    }
}

// Turns one card through half a circle: the source takes the first 90 degrees, then the target
// comes in from 90 degrees on the other side and ends flat. In each direction tz pushes the card
// back by half its size times the sine of the angle, so its near edge stays in the plane z = 0.
// With hh = 100 and e = 0.25, direction 0 turns the source by -45 degrees and gives a tz of about
// -70.7.
void trFlip(uint32_t direction, float e, float hw, float hh, bool sourceHalf, TRPlacement& r)
{
    const double pi = std::numbers::pi;
    float a = 0;
    switch (direction) {
    case 0:
        a = float(sourceHalf ? -pi * e : pi * (1 - e));
        r.ax = a, r.tz = float((sourceHalf ? hh : -hh) * std::sin(a));
        break;
    case 1:
        a = float(sourceHalf ? pi * e : -pi * (1 - e));
        r.ay = a, r.tz = float((sourceHalf ? -hw : hw) * std::sin(a));
        break;
    case 2:
        a = float(sourceHalf ? pi * e : -pi * (1 - e));
        r.ax = a, r.tz = float((sourceHalf ? -hh : hh) * std::sin(a));
        break;
    case 3:
        a = float(sourceHalf ? -pi * e : pi * (1 - e));
        r.ay = a, r.tz = float((sourceHalf ? hw : -hw) * std::sin(a));
        break;
    default:
        return;
    }
    // Converted last, because the sines above need radians and execute builds its matrix from
    // degrees.
    r.ax = float(r.ax * kTRDegreesPerRadian);
    r.ay = float(r.ay * kTRDegreesPerRadian);
}

// Places one face of a cube whose centre lies half a size behind the picture plane, by carrying
// the middle of the face round that centre. The angle must still be in radians here. With hh = 100
// and ax at -45 degrees, ty is about 70.7 and tz about -29.3.
void trCubeFace(float hw, float hh, TRPlacement& r, bool aboutX)
{
    if (aboutX) {
        r.ty = float(-hh * std::sin(r.ax));
        r.tz = float(hh * (std::cos(r.ax) - 1));
    } else {
        r.tx = float(hw * std::sin(r.ay));
        r.tz = float(hw * (std::cos(r.ay) - 1));
    }
}

void trCube(uint32_t direction, float e, float hw, float hh, TRPlacement& S, TRPlacement& T)
{
    const float q = float(std::numbers::pi / 2);
    // The target stays a quarter turn from the source: for direction 0 they stand at 0 and 90
    // degrees when e = 0, at -45 and 45 when e = 0.5, and at -90 and 0 when e = 1.
    switch (direction) {
    case 0: S.ax = -q * e, T.ax = q + S.ax; break;
    case 1: S.ay = q * e, T.ay = -q + S.ay; break;
    case 2: S.ax = q * e, T.ax = -q + S.ax; break;
    case 3: S.ay = -q * e, T.ay = q + S.ay; break;
    default:
        // Above 3: the source at rest, the target a quarter turn away.
        if (direction % 2 == 0)
            T.ax = q;
        else
            T.ay = q;
        break;
    }
    if (direction <= 3) {
        const bool aboutX = direction % 2 == 0;
        trCubeFace(hw, hh, S, aboutX);
        trCubeFace(hw, hh, T, aboutX);
    }
    for (TRPlacement* r : { &S, &T }) {
        r->ax = float(r->ax * kTRDegreesPerRadian);
        r->ay = float(r->ay * kTRDegreesPerRadian);
    }
}

bool trHasTurnOrMove(const TRPlacement& r)
{
    return r.ax != 0 || r.ay != 0 || r.az != 0 || r.tx != 0 || r.ty != 0 || r.tz != 0;
}

} // namespace

TRQCSimple3DTransition::Frame TRQCSimple3DTransition::frameFor(uint32_t subtype, uint32_t direction,
    double p, float W, float H, float alpha, bool hasSource, bool hasTarget, bool targetIsOpaque)
{
    const float hw = W / 2, hh = H / 2;
    // Sine easing, slow at both ends: p = 0.25 gives about 0.146. At p = 0.5 it gives 0.5, so the
    // halves chosen by p below match the halves of the eased motion.
    const double e = (std::sin(std::numbers::pi * (p - 0.5)) + 1) / 2;
    const float ef = float(e);
    Frame f;
    f.drawSource = hasSource;
    f.drawTarget = hasTarget;
    f.blendSource = f.blendTarget = alpha < 1;
    trAtRest(f.source, hw, hh);
    trAtRest(f.target, hw, hh);
    // The negated test also catches a NaN progress, which ends here with both quads at rest.
    if (!(p > 0 && p < 1))
        return f;
    Placement& S = f.source;
    Placement& T = f.target;
    switch (subtype) {
    case 0:
        f.drawSource = p < 0.5;
        f.drawTarget = !f.drawSource;
        break;
    case 1:
        // Fades to black and back: p = 0.25 leaves the source at about 0.71 of its brightness, and
        // the target starts from 0 at p = 0.5. The target waits for the middle only if there is a
        // source image.
        f.drawSource = f.drawSource && p < 0.5;
        f.drawTarget = f.drawTarget && !f.drawSource;
        if (f.drawSource)
            S.c = float(1 - 2 * e);
        else
            T.c = float(2 * e - 1);
        break;
    case 2:
        // The target is blended over the source, so an opaque target needs the source at full
        // alpha: at e = 0.5, two half-transparent layers would let a quarter of the background
        // through. Behind a target that is not opaque a full source would stay visible to the end,
        // so there it fades too.
        f.blendSource = f.blendTarget = true;
        S.alpha = targetIsOpaque ? 1.0f : float(1 - e);
        T.alpha = ef;
        break;
    case 3:
    case 5:
    case 6:
        trCrop(subtype, direction, ef, W, H, hw, hh, S, T);
        break;
    case 4:
        f.drawSource = f.drawSource && p < 0.5;
        f.drawTarget = f.drawTarget && !f.drawSource;
        if (f.drawSource)
            trFlip(direction, ef, hw, hh, true, S);
        else
            trFlip(direction, ef, hw, hh, false, T);
        break;
    case 7:
        // execute turns the depth test off, so culling is what keeps a face that has turned away
        // from being painted.
        f.cull = true;
        trCube(direction, ef, hw, hh, S, T);
        break;
    case 8: {
        f.blendSource = f.blendTarget = true;
        S.alpha = targetIsOpaque ? 1.0f : float(1 - e);
        T.alpha = ef;
        // Two full turns, the same for both quads, while they recede and return. u folds progress
        // about the middle and the cubic eases it: u = 0.25 gives 0.5 and a tz of -3.5, u = 0.5
        // gives 1 and a tz of -7.
        S.az = T.az = float(-720 * e);
        double u = p <= 0.5 ? p : 1 - p;
        float tz = float(-7 * (12 * u * u - 16 * u * u * u));
        S.tz = T.tz = tz;
        break;
    }
    case 9:
        f.blendSource = f.blendTarget = false;
        break;
    case 10:
        trCrop(10, direction, ef, W, H, hw, hh, S, T);
        // Brightness dips from 1 at the ends to 0.3 at p = 0.5, following p itself and not the
        // eased value.
        S.c = T.c = float(0.65 + 0.35 * std::cos(2 * std::numbers::pi * p));
        break;
    default:
        break;
    }
    return f;
}

TRQCSimple3DTransition::~TRQCSimple3DTransition()
{
    mSubtypeInputPort = mDirectionInputPort = mProgressInputPort = mWidthInputPort = mHeightInputPort = nullptr;
    mSourceImageInputPort = mTargetImageInputPort = mControlColorInputPort = nullptr;
    mSourceImageIsOpaqueInputPort = mTargetImageIsOpaqueInputPort = nullptr;
    mParentLayer = nullptr;
}

fnd::Ref<TRQCSimple3DTransition> TRQCSimple3DTransition::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCSimple3DTransition>("TRQCSimple3DTransition", identifier);
}

bool TRQCSimple3DTransition::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    using qc::PortType;
    mSubtypeInputPort = createInput(PortType::Index, "inputSubtype");
    mDirectionInputPort = createInput(PortType::Index, "inputDirection");
    mProgressInputPort = createInput(PortType::Number, "inputProgress");
    mWidthInputPort = createInput(PortType::Number, "inputWidth");
    mHeightInputPort = createInput(PortType::Number, "inputHeight");
    mSourceImageInputPort = createInput(PortType::GLImage, "inputSourceImage");
    mTargetImageInputPort = createInput(PortType::GLImage, "inputTargetImage");
    mControlColorInputPort = createInput(PortType::Color, "inputColor");
    mSourceImageIsOpaqueInputPort = createInput(PortType::Boolean, "inputSourceImageIsOpaque");
    mTargetImageIsOpaqueInputPort = createInput(PortType::Boolean, "inputTargetImageIsOpaque");
    return mSubtypeInputPort && mDirectionInputPort && mProgressInputPort && mWidthInputPort && mHeightInputPort
        && mSourceImageInputPort && mTargetImageInputPort && mControlColorInputPort && mSourceImageIsOpaqueInputPort
        && mTargetImageIsOpaqueInputPort;
}

void TRQCSimple3DTransition::enable(qc::Context&)
{
    mParentLayer = nullptr;
    // Takes the nearest enclosing layer, whose background colour execute hands to the image
    // binding.
    for (qc::Patch* p = parentPatch(); p; p = p->parentPatch())
        if (auto* layer = dynamic_cast<TRQCLayer*>(p)) {
            mParentLayer = layer;
            break;
        }
}

void TRQCSimple3DTransition::disable(qc::Context&) { mParentLayer = nullptr; }

bool TRQCSimple3DTransition::execute(qc::Context& context, double, const fnd::Value&)
{
    auto* gl = dynamic_cast<qc::OpenGLContext*>(&context);
    const float W = float(mWidthInputPort->doubleValue()), H = float(mHeightInputPort->doubleValue());
    const float hw = W / 2, hh = H / 2;
    // Without an OpenGL context, or with a width or height that is not above 0 (NaN included),
    // nothing is drawn and the frame still counts as a success.
    if (!gl || !(hw > 0) || !(hh > 0))
        return true;
    const qc::Color color = mControlColorInputPort->colorValue();
    const Frame f = frameFor(mSubtypeInputPort->indexValue(), mDirectionInputPort->indexValue(),
        mProgressInputPort->doubleValue(), W, H, color.alpha, bool(mSourceImageInputPort->imageValue()),
        bool(mTargetImageInputPort->imageValue()), mTargetImageIsOpaqueInputPort->booleanValue());

    // Kept because the target must start from the same matrix as the source, and because the
    // caller's matrix is put back at the end.
    double saved[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, saved);
    // Both quads can lie in the same plane, so painting order has to decide: the target, drawn
    // second, must not be rejected by the depth test.
    const bool depthWasOn = glIsEnabled(GL_DEPTH_TEST);
    if (depthWasOn)
        glDisable(GL_DEPTH_TEST);
    if (f.cull) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glNormal3f(0, 0, 1);
    }
    const bool anything = f.drawSource || f.drawTarget;
    if (anything) {
        glEnableClientState(GL_VERTEX_ARRAY);
        glClientActiveTexture(GL_TEXTURE0);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    const std::optional<qc::Color> background = mParentLayer ? mParentLayer->backgroundColor() : std::nullopt;
    bool blending = false, matrixChanged = false;
    auto draw = [&](qc::Port& port, const Placement& r, bool blend, bool isTarget) {
        bool shader = TRSetImagePortOnOpenGLContext(port, *gl, 0, hw / hh, background);
        // frameFor gives both quads the same blend flag, so blending switched on for the source
        // can stay on for the target.
        if (blend && !(isTarget && blending)) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            blending = true;
        }
        glColor4f(color.red * r.c, color.green * r.c, color.blue * r.c, color.alpha * r.alpha);
        if (trHasTurnOrMove(r)) {
            if (isTarget && matrixChanged)
                glLoadMatrixd(saved);
            double m[16];
            TRMatrix_SetRotationFromAnglesYXZDeg(m, r.ay, r.ax, r.az);
            // Elements 12 to 14 are the translation column of a column-major matrix: the quad is
            // turned first and then moved.
            m[12] = r.tx, m[13] = r.ty, m[14] = r.tz;
            glMultMatrixd(m);
            matrixChanged = true;
        }
        // Top left, bottom left, top right, bottom right: as a strip this winds counter-clockwise,
        // OpenGL's default front face, which the culling for the cube relies on.
        const GLfloat vertices[8] = { r.xl, r.yt, r.xl, r.yb, r.xr, r.yt, r.xr, r.yb };
        const GLfloat coordinates[8] = { r.sl, r.tt, r.sl, r.tb, r.sr, r.tt, r.sr, r.tb };
        glVertexPointer(2, GL_FLOAT, 0, vertices);
        glTexCoordPointer(2, GL_FLOAT, 0, coordinates);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        TRUnsetImagePortOnOpenGLContext(port, *gl, 0, shader);
    };
    if (f.drawSource)
        draw(*mSourceImageInputPort, f.source, f.blendSource, false);
    if (f.drawTarget)
        draw(*mTargetImageInputPort, f.target, f.blendTarget, true);
    if (anything) {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
    }
    if (depthWasOn)
        glEnable(GL_DEPTH_TEST);
    if (blending)
        glDisable(GL_BLEND);
    if (f.cull)
        glDisable(GL_CULL_FACE);
    if (matrixChanged) {
        // glLoadMatrixd acts on the current matrix mode, so the modelview matrix is selected
        // first.
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixd(saved);
    }
    return true;
}

fnd::Ref<fnd::Dictionary> TRQCSimple3DTransition::state() const
{
    // Reads the live port values, so the ports must exist. setState reads the same five keys back;
    // the images, the colour and the opaque flags are not added here.
    auto dict = qc::Patch::state();
    dict->setObject(fnd::Value(int64_t(mSubtypeInputPort->indexValue())), fnd::Value("subtype"));
    dict->setObject(fnd::Value(int64_t(mDirectionInputPort->indexValue())), fnd::Value("direction"));
    dict->setObject(fnd::Value(mProgressInputPort->doubleValue()), fnd::Value("progress"));
    dict->setObject(fnd::Value(mWidthInputPort->doubleValue()), fnd::Value("width"));
    dict->setObject(fnd::Value(mHeightInputPort->doubleValue()), fnd::Value("height"));
    return dict;
}

bool TRQCSimple3DTransition::setState(const fnd::Value& state)
{
    bool answer = qc::Patch::setState(state);
    auto dict = state.asDictionary();
    if (!dict)
        return answer;
    const std::pair<const char*, qc::Port*> keys[] = { { "subtype", mSubtypeInputPort },
        { "direction", mDirectionInputPort }, { "progress", mProgressInputPort }, { "width", mWidthInputPort },
        { "height", mHeightInputPort } };
    // A port is written only when readStateNumber reports a value; otherwise it keeps what it has.
    for (const auto& [key, port] : keys) {
        double value = 0;
        if (trpatches::readStateNumber(*this, *dict, key, &value))
            port->setValue(fnd::Value(value));
    }
    return answer;
}
