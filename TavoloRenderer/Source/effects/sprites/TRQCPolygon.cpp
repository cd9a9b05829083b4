// The polygon patch.

#include "TavoloRenderer/Source/effects/sprites/TRQCPolygon.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "TavoloRenderer/Source/effects/shaders/TRShaderManager.hpp"
#include "platform/opengl/GL.h"
#include "qc/OpenGLContext.hpp"
#include "qc/Structure.hpp"

#include <string>

namespace {

// Draws a flat polygon with fixed-function OpenGL, either from a structure of points or as the
// sprite's own rectangle. Initialisation creates the ports, and execute reads them, enters the
// transform and state scopes and picks one of three paths: immediate-mode points, a plain
// four-corner array, or drawThickOutline for wide outlines. The scopes undo their changes when
// execute returns, so the drawing must stay inside their lifetime. The two point helpers supply
// neutral values for a point that is not a dictionary: factor 1 and coordinate 0.
float trFactor(const fnd::Dictionary* point, const char* key)
{
    if (!point)
        return 1;
    fnd::Value v = point->objectForKey(fnd::Value(fnd::String(key)));
    return v.isNumber() ? v.floatValue() : 1.0f;
}

double trCoordinate(const fnd::Dictionary* point, const char* key)
{
    return point ? point->objectForKey(fnd::Value(fnd::String(key))).doubleValue() : 0.0;
}

// True only for ports of the Image value type. state and setState pass this same predicate, so
// that writing and reading a snapshot follow one rule.
bool trKeepsUnderscoreKeys(const qc::Port& port) { return port.valueType() == qc::ValueType::Image; }

} // namespace

TRQCPolygon::~TRQCPolygon()
{
    // Only the pointers are cleared, nothing is freed: the base class owns the ports and is
    // destroyed after this body.
    mInputPolygon = mInputFill = mInputLineWidth = mInputWidth = mInputHeight = nullptr;
    mInputColor = mInputBlending = mInputZBuffer = mInputCulling = nullptr;
    mPlacement = {};
}

fnd::Ref<TRQCPolygon> TRQCPolygon::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCPolygon>("TRQCPolygon", identifier);
}

bool TRQCPolygon::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    using qc::PortType;
    mInputPolygon = createInput(PortType::Structure, "inputPolygon");
    mInputFill = createInput(PortType::Boolean, "inputFill");
    mInputLineWidth = createInput(PortType::Number, "inputLineWidth");
    if (!mPlacement.create(*this) || !treffects::createSizePorts(*this, &mInputWidth, &mInputHeight))
        return false;
    mInputColor = createInput(PortType::GLColor, "inputColor");
    mInputBlending = createInput(PortType::GLBlending, "inputBlending");
    mInputZBuffer = createInput(PortType::GLDepth, "inputZBuffer");
    mInputCulling = createInput(PortType::GLCulling, "inputCulling");
    // execute reads these ports without null checks, so a port that could not be made has to fail
    // the initialisation here.
    return treffects::allMade(
        { mInputPolygon, mInputFill, mInputLineWidth, mInputColor, mInputBlending, mInputZBuffer, mInputCulling });
}

bool TRQCPolygon::setup(qc::Context& context) { return treffects::isOpenGLContext(context); }

bool TRQCPolygon::execute(qc::Context& context, double, const fnd::Value&)
{
    auto* gl = dynamic_cast<qc::OpenGLContext*>(&context);
    float hw = 0, hh = 0;
    // Leaves before any GL call, so an empty size changes no state and still counts as success.
    if (!gl || !treffects::spriteHalfExtents(mInputWidth->doubleValue(), mInputHeight->doubleValue(), &hw, &hh))
        return true;
    double matrix[16];
    mPlacement.matrix(matrix);
    treffects::SpriteTransformScope transform(matrix);
    // Declared after the transform scope, so it is destroyed first: the ports are unset, then the
    // matrix is popped.
    treffects::SpriteStateScope state(*gl, { mInputColor, mInputBlending, mInputZBuffer, mInputCulling });
    const qc::Color color = mInputColor->colorValue();
    const double width = mInputLineWidth->doubleValue();
    // A zero, negative, infinite or NaN width becomes 1, which also steers an outline to the thin
    // path below.
    const float lw = width > 0 && std::isfinite(width) ? float(width) : 1.0f;
    const bool fill = mInputFill->booleanValue();
    const fnd::Rect frame = context.frame();
    const float fw = float(frame.size.width), fh = float(frame.size.height);

    if (fnd::Ref<qc::Structure> polygon = mInputPolygon->structureValue()) {
        fnd::Ref<fnd::Dictionary> members = polygon->dictionaryRepresentation();
        const size_t count = members ? members->count() : 0;
        if (!fill)
            glLineWidth(lw);
        // Between glBegin and glEnd only vertex-type calls are allowed, so the line width is set
        // before. GL_POLYGON is defined for convex outlines only.
        glBegin(fill ? GL_POLYGON : GL_LINE_LOOP);
        for (size_t i = 0; i < count; ++i) {
            // Members are looked up by decimal key from "0" to count - 1, so the numbering decides
            // the drawing order, not the dictionary's own order.
            const auto* point = dynamic_cast<const fnd::Dictionary*>(
                members->objectForKey(fnd::Value(fnd::String(std::to_string(i)))).objectPointer());
            glColor4f(color.red * trFactor(point, "red"), color.green * trFactor(point, "green"),
                color.blue * trFactor(point, "blue"), color.alpha * trFactor(point, "alpha"));
            glVertex2f(float(hw * trCoordinate(point, "x")), float(hh * trCoordinate(point, "y")));
        }
        glEnd();
    } else if (fill || lw <= 1) {
        // An outline is pulled in slightly so that its lines fall inside the rectangle: with hw =
        // 1 and fw = 1000 the corner x is 0.9995. A fill keeps the full extents.
        const float iw = fill ? hw : hw - 0.5f / fw, ih = fill ? hh : hh - 0.5f / fh;
        // The corners run round the rectangle from top left by way of bottom left, an order that
        // suits both GL_POLYGON and GL_LINE_LOOP.
        const float corners[8] = { -iw, ih, -iw, -ih, iw, -ih, iw, ih };
        if (!fill)
            glLineWidth(1);
        glVertexPointer(2, GL_FLOAT, 0, corners);
        glEnableClientState(GL_VERTEX_ARRAY);
        glDrawArrays(fill ? GL_POLYGON : GL_LINE_LOOP, 0, 4);
        glDisableClientState(GL_VERTEX_ARRAY);
    } else {
        drawThickOutline(*gl, hw, hh, lw, color);
    }
    return gl->checkForGLError();
}

void TRQCPolygon::drawThickOutline(qc::OpenGLContext& context, float hw, float hh, float lw, const qc::Color& color)
{
    const fnd::Rect frame = context.frame(), bounds = context.bounds();
    const float fw = float(frame.size.width), fh = float(frame.size.height);
    // Units of the context's bounds per frame pixel: bounds 2 wide over 1000 pixels give 0.002.
    const float u = float(bounds.size.width / frame.size.width);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // The line width as a fraction of the sprite's size. With lw = 4, hw = 0.5 and u = 0.002 this
    // is 4 × 0.5 / 0.5 × 0.002 = 0.008, or 4 pixels of 500.
    const float borderWidth = (lw * 0.5f / hw) * u, borderHeight = (lw * 0.5f / hh) * u;
    const float hw2 = hw + 1 / fw, hh2 = hh + 1 / fh;
    const GLuint program = TRShaderManager::shared().programForShaderID("BorderFrame", context);
    if (program) {
        glUseProgram(program);
        auto set1 = [program](const char* name, float v) {
            // The location is -1 for a uniform the linked program does not use; such names are
            // skipped.
            if (GLint at = glGetUniformLocation(program, name); at >= 0)
                glUniform1f(at, v);
        };
        if (GLint at = glGetUniformLocation(program, "borderColor"); at >= 0)
            glUniform4f(at, color.red, color.green, color.blue, color.alpha);
        set1("borderWidth", borderWidth);
        set1("borderHeight", borderHeight);
        set1("borderWidthExtra", 2 / fw);
        set1("borderHeightExtra", 2 / fh);
        set1("pixelWidth", fw * hw2);
        set1("pixelHeight", fh * hh2);
    }
    const float corners[8] = { -hw2, -hh2, -hw2, hh2, hw2, -hh2, hw2, hh2 };
    // Runs from -0.5 to 0.5 with 0 at the sprite's centre, in the same strip order as the corners
    // above.
    static const float kCoordinates[8] = { -0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f, 0.5f };
    glVertexPointer(2, GL_FLOAT, 0, corners);
    glEnableClientState(GL_VERTEX_ARRAY);
    glClientActiveTexture(GL_TEXTURE0);
    glTexCoordPointer(2, GL_FLOAT, 0, kCoordinates);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // Back to fixed-function drawing, so that later draws do not run through the border program.
    glUseProgram(0);
    glDisable(GL_BLEND);
}

fnd::Ref<fnd::Dictionary> TRQCPolygon::state() const
{
    auto state = qc::Patch::state();
    treffects::addInputSnapshot(*this, *state, trKeepsUnderscoreKeys);
    return state;
}

bool TRQCPolygon::setState(const fnd::Value& state)
{
    const bool ok = qc::Patch::setState(state);
    // The base class restores first and the snapshot is applied on top. The answer is the base
    // class's alone.
    if (const auto* dictionary = dynamic_cast<const fnd::Dictionary*>(state.objectPointer()))
        treffects::applyInputSnapshot(*this, *dictionary, trKeepsUnderscoreKeys);
    return ok;
}
