// The page flip.

#include "TavoloRenderer/Source/effects/transitions/TRQCPageFlip.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRImagePortBinding.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "platform/opengl/GL.h"
#include "qc/GLPorts.hpp"
#include "qc/OpenGLContext.hpp"

#include <cmath>
#include <numbers>

namespace {

// Draws one frame of a page turn, first as plain geometry and then in immediate mode OpenGL.
// execute has curlFor turn time and direction into a few curl numbers, lets reshape bend the
// shared vertex list mMesh with them, then paints the target, the unturned page and the turned
// page in that order. setup fills the list, each drawn frame rewrites its positions and normals,
// and cleanup frees it. Its texture coordinates stay as flatMesh made them.
constexpr double kTRPi = std::numbers::pi;

// state and setState pass this same filter, so both sides agree on which ports the snapshot
// covers.
bool trSkipsImages(const qc::Port& port) { return treffects::skipsByDefault(port); }

} // namespace

TRQCPageFlip::Curl TRQCPageFlip::curlFor(double t, uint32_t direction, float hw, float hh)
{
    Curl c;
    // Eases the time: 0 gives 0, 0.5 gives about 0.40 and 1 gives 1, so the turn starts slowly and
    // speeds up.
    c.p = float(0.5 * (std::sin(0.5 * kTRPi * (t - 1)) + t + 1));
    // The fold line starts at 45 degrees and straightens to upright as p reaches 1. A negative
    // angle moves the curl from the top corner to the bottom one.
    c.alpha = float((1 - c.p) * (kTRPi / 4));
    if (direction >= 2)
        c.alpha = -c.alpha;
    // Directions 2 and above fold onto 0 and 1, so 2 is mirrored like 0, and 3 or more is not,
    // like 1.
    const uint32_t reduced = direction >= 2 ? std::min<uint32_t>(direction - 2, 1) : direction;
    c.mirrored = reduced == 0;
    // The radius shrinks from 0.5 and stops at 0.2 once p reaches 0.75. It is in model units and
    // does not scale with the sprite.
    const float r = c.p * 0.2f * -2 + 0.5f;
    c.r = r > 0.2f ? r : 0.2f;
    // The wrap angle grows to a half turn at p = 0.5 and stays there; beyond it the sheet would
    // wind on around the cylinder instead of lying back over the page.
    const double theta = 2 * kTRPi * c.p;
    c.theta = float(std::min(theta, kTRPi));
    c.D = float(0.9 * std::sqrt(double(hw) * hw + double(hh) * hh));
    // The fold line sweeps from 0.9 D to -1.1 D. At p = 0 a corner may already lie past it, yet
    // the page is flat because theta is 0.
    c.d = (c.p * -2 + 0.9f) * c.D;
    return c;
}

std::vector<TRQCPageFlip::Vertex> TRQCPageFlip::flatMesh()
{
    std::vector<Vertex> mesh(size_t(kTRMeshWidth) * kTRMeshHeight);
    for (int v = 0; v < kTRMeshHeight; ++v)
        for (int u = 0; u < kTRMeshWidth; ++u) {
            Vertex& m = mesh[size_t(v) * kTRMeshWidth + u];
            // The positions span -1 to 1 and are overwritten by reshape; only the texture
            // coordinates, 0 to 1, last.
            m = { 2.0f * u / (kTRMeshWidth - 1) - 1, 2.0f * v / (kTRMeshHeight - 1) - 1, 0, 0, 0, 1,
                float(u) / (kTRMeshWidth - 1), float(v) / (kTRMeshHeight - 1) };
        }
    return mesh;
}

void TRQCPageFlip::reshape(const Curl& c, float hw, float hh, std::vector<Vertex>& mesh)
{
    // Covers a list that setup has not filled, so the indexing below stays in range.
    if (mesh.size() != size_t(kTRMeshWidth) * kTRMeshHeight)
        mesh = flatMesh();
    const float sa = std::sin(c.alpha), ca = std::cos(c.alpha);
    const float st = std::sin(c.theta), ct = std::cos(c.theta);
    // arc is the length of page wrapped on the cylinder; lift and reach are the height and offset
    // at which the sheet leaves it.
    const float arc = c.r * c.theta, lift = (1 - ct) * c.r, reach = c.r * st;
    for (int v = 0; v < kTRMeshHeight; ++v)
        for (int u = 0; u < kTRMeshWidth; ++u) {
            const float x = (2.0f * u / (kTRMeshWidth - 1) - 1) * hw;
            const float y = (2.0f * v / (kTRMeshHeight - 1) - 1) * hh;
            // Splits the point into a part parallel to the fold line and a signed distance past
            // it. Only the distance bends; the parallel part is carried through unchanged.
            const float along = y * ca - x * sa;
            const float across = x * ca + y * sa - c.d;
            // The curl is computed for a right-hand corner. For a left-hand one, x is negated and
            // the result stored in the opposite column, so each texture coordinate keeps its place
            // and the image is not reversed.
            Vertex& m = mesh[size_t(v) * kTRMeshWidth + (c.mirrored ? kTRMeshWidth - 1 - u : u)];
            if (across < 0) {
                m.x = c.mirrored ? -x : x, m.y = y, m.z = 0;
                m.nx = 0, m.ny = 0, m.nz = 1;
                continue;
            }
            float z, w, sigma, kappa;
            if (across < arc) {
                // On the cylinder, distance becomes angle. With r = 0.3 and theta = pi, a distance
                // of 0.471 gives a quarter turn, so z and w are both about 0.3.
                const float phi = across / c.r;
                z = (1 - std::cos(phi)) * c.r;
                w = c.r * std::sin(phi);
                sigma = std::sin(phi);
                kappa = std::cos(phi);
            } else {
                // Past the cylinder the sheet runs straight along the tangent. With the same
                // numbers a distance of 1.142 leaves e = 0.2, so z = 0.6 and w = -0.2: flat above
                // the page and heading back.
                const float e = across - arc;
                z = e * st + lift;
                w = e * ct + reach;
                sigma = st;
                kappa = ct;
            }
            w += c.d;
            const float X = w * ca - along * sa, Y = w * sa + along * ca;
            m.x = c.mirrored ? -X : X, m.y = Y, m.z = z;
            // The normal is meant for the lit back: after a half turn kappa is -1 and nz is 1,
            // towards the viewer.
            m.nx = -sigma * ca, m.ny = -sigma * sa, m.nz = -kappa;
        }
}

TRQCPageFlip::~TRQCPageFlip()
{
    // The pointers are only cleared, since the patch owns the ports.
    mPlacement = {};
    mInputWidth = mInputHeight = mInputTime = mInputDirection = mInputColor = nullptr;
    mInputSourceImage = mInputTargetImage = mInputBackImage = mInputBlending = mInputZBuffer = nullptr;
    mParentLayer = nullptr;
}

fnd::Ref<TRQCPageFlip> TRQCPageFlip::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCPageFlip>("TRQCPageFlip", identifier);
}

bool TRQCPageFlip::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    using qc::PortType;
    if (!mPlacement.create(*this) || !treffects::createSizePorts(*this, &mInputWidth, &mInputHeight))
        return false;
    mInputTime = treffects::numberInput(*this, "inputTime");
    mInputDirection = treffects::indexInput(*this, "inputDirection");
    mInputColor = createInput(PortType::GLColor, "inputColor");
    mInputSourceImage = createInput(PortType::GLImage, "inputImage");
    mInputTargetImage = createInput(PortType::GLImage, "inputTargetImage");
    mInputBackImage = createInput(PortType::GLImage, "inputBackImage");
    mInputBlending = createInput(PortType::GLBlending, "inputBlending");
    mInputZBuffer = createInput(PortType::GLDepth, "inputZBuffer");
    return treffects::allMade({ mInputTime, mInputDirection, mInputColor, mInputSourceImage, mInputTargetImage,
        mInputBackImage, mInputBlending, mInputZBuffer });
}

bool TRQCPageFlip::setup(qc::Context& context)
{
    mMesh = flatMesh();
    return treffects::isOpenGLContext(context);
}

// Swapping with an empty vector gives the memory back; clear would keep the capacity.
void TRQCPageFlip::cleanup(qc::Context&) { std::vector<Vertex>().swap(mMesh); }

void TRQCPageFlip::enable(qc::Context&) { mParentLayer = treffects::enclosingLayer(*this); }

void TRQCPageFlip::disable(qc::Context&) { mParentLayer = nullptr; }

void TRQCPageFlip::drawMesh() const
{
    glBegin(GL_QUADS);
    for (int v = 0; v + 1 < kTRMeshHeight; ++v)
        for (int u = 0; u + 1 < kTRMeshWidth; ++u) {
            // The corners run up, then right, so an unturned quad is clockwise seen from the front
            // and a turned one counterclockwise. The culling in execute depends on this order.
            const Vertex* corners[4] = { &mMesh[size_t(v) * kTRMeshWidth + u], &mMesh[size_t(v + 1) * kTRMeshWidth + u],
                &mMesh[size_t(v + 1) * kTRMeshWidth + u + 1], &mMesh[size_t(v) * kTRMeshWidth + u + 1] };
            for (const Vertex* m : corners) {
                // Maps 0 to 1 onto -1 to 1, the range the target strip uses too.
                glTexCoord2f(2 * m->s - 1, 2 * m->t - 1);
                glNormal3f(m->nx, m->ny, m->nz);
                glVertex3f(m->x, m->y, m->z);
            }
        }
    glEnd();
}

bool TRQCPageFlip::execute(qc::Context& context, double, const fnd::Value&)
{
    auto* gl = dynamic_cast<qc::OpenGLContext*>(&context);
    float hw = 0, hh = 0;
    if (!gl || !treffects::spriteHalfExtents(mInputWidth->doubleValue(), mInputHeight->doubleValue(), &hw, &hh))
        return true; // nothing to turn
    double matrix[16];
    mPlacement.matrix(matrix);
    treffects::SpriteTransformScope transform(matrix);
    treffects::SpriteStateScope ports(*gl, { mInputColor, mInputBlending, mInputZBuffer });
    const Curl curl = curlFor(mInputTime->doubleValue(), mInputDirection->indexValue(), hw, hh);
    reshape(curl, hw, hh, mMesh);

    // Without depth testing the drawing order alone decides what covers what, so target, front and
    // back must stay in this order.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    const GLfloat specular[4] = { 0.9f, 0.9f, 0.9f, 1 };
    glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
    glMaterialf(GL_FRONT, GL_SHININESS, 32);
    const GLfloat position[4] = { -0.8f, 0.5f, 1, 0 }, ambient[4] = { 0.1f, 0.1f, 0.1f, 1 };
    const GLfloat diffuse[4] = { 0.7f, 0.7f, 0.7f, 1 }, white[4] = { 1, 1, 1, 1 };
    // The fourth component 0 makes this a direction, and OpenGL transforms it by the modelview
    // matrix current at this call.
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, white);
    // Adds the highlight after texturing, so a dark image does not swallow it.
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
    glEnable(GL_LIGHT0);

    const float ratio = hw / hh;
    const std::optional<qc::Color> background = treffects::spriteBackgroundColor(mParentLayer);
    const bool targetShader = TRSetImagePortOnOpenGLContext(*mInputTargetImage, *gl, 0, ratio, background);
    glNormal3f(0, 0, 1);
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2f(-1, 1), glVertex2f(-hw, hh);
    glTexCoord2f(-1, -1), glVertex2f(-hw, -hh);
    glTexCoord2f(1, 1), glVertex2f(hw, hh);
    glTexCoord2f(1, -1), glVertex2f(hw, -hh);
    glEnd();
    TRUnsetImagePortOnOpenGLContext(*mInputTargetImage, *gl, 0, targetShader);

    GLint savedFrontFace = GL_CCW;
    glGetIntegerv(GL_FRONT_FACE, &savedFrontFace);
    glEnable(GL_CULL_FACE);
    // With back faces culled, the clockwise setting keeps the unturned quads; the counterclockwise
    // one below keeps the turned quads. The cull mode itself is not set here.
    glFrontFace(GL_CW);
    const bool hasBack = bool(mInputBackImage->imageValue());
    const bool sourceShader = TRSetImagePortOnOpenGLContext(*mInputSourceImage, *gl, 0, ratio, background);
    drawMesh(); // the unturned front
    // Without a back image the source stays bound for the second pass and is unset after it, so
    // each set has exactly one unset.
    if (hasBack)
        TRUnsetImagePortOnOpenGLContext(*mInputSourceImage, *gl, 0, sourceShader);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_LIGHTING);
    glFrontFace(GL_CCW);
    const bool backShader = hasBack && TRSetImagePortOnOpenGLContext(*mInputBackImage, *gl, 0, ratio, background);
    drawMesh(); // the turned back, lit
    if (hasBack)
        TRUnsetImagePortOnOpenGLContext(*mInputBackImage, *gl, 0, backShader);
    else
        TRUnsetImagePortOnOpenGLContext(*mInputSourceImage, *gl, 0, sourceShader);
    glFrontFace(GLenum(savedFrontFace));
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    return gl->checkForGLError();
}

fnd::Ref<fnd::Dictionary> TRQCPageFlip::state() const
{
    auto state = qc::Patch::state();
    treffects::addInputSnapshot(*this, *state, trSkipsImages);
    return state;
}

bool TRQCPageFlip::setState(const fnd::Value& state)
{
    // The snapshot is applied even when the base class answers false, but the result reports the
    // base class alone.
    const bool ok = qc::Patch::setState(state);
    if (const auto* dictionary = dynamic_cast<const fnd::Dictionary*>(state.objectPointer()))
        treffects::applyInputSnapshot(*this, *dictionary, trSkipsImages);
    return ok;
}
