// The extruded glyph patch.

#include "TavoloRenderer/Source/effects/glyphs/TRQC3DAttributedGlyphRenderer.hpp"

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/effects/text/TRTextLayout.hpp"
#include "appkit/BezierPath.hpp"
#include "appkit/Color.hpp"
#include "appkit/TextAttributes.hpp"
#include "platform/opengl/GL.h"
#include "qc/OpenGLContext.hpp"

#include <cmath>

namespace {

using qc::PortType;

// Draws one character of an attributed text as a lit solid in immediate-mode OpenGL. On each
// execute the text input is compared with the kept copy, a new text goes into the layout's
// storage, and the geometry object is rebuilt from that layout when needed. Drawing then combines
// the geometry's normalised vertices with the current position, size, depth and colour inputs, so
// these can change without a rebuild. The layout lives between setup and cleanup, while the text
// and its attributed string are kept beside it to detect changes and supply the colour. The key
// list here serves both saving and restoring, and its names must match the ports made at
// initialisation, because the looked-up ports are used without a null check.
constexpr const char* kGlyphNumberKeys[] = { "index", "positionX", "positionY", "width", "height", "depth" };

fnd::Value trGlyphKey(const char* key) { return fnd::Value(fnd::String(key)); }

} // namespace

TRQC3DAttributedGlyphRenderer::TRQC3DAttributedGlyphRenderer() = default;

TRQC3DAttributedGlyphRenderer::~TRQC3DAttributedGlyphRenderer()
{
    mGeometry.clear();
    mInputSpecialPort = mInputIndexPort = mInputPositionXPort = mInputPositionYPort = mInputWidthPort = nullptr;
    mInputHeightPort = mInputDepthPort = mInputColorPort = nullptr;
}

fnd::Ref<TRQC3DAttributedGlyphRenderer> TRQC3DAttributedGlyphRenderer::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQC3DAttributedGlyphRenderer>("TRQC3DAttributedGlyphRenderer", identifier);
}

bool TRQC3DAttributedGlyphRenderer::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    mInputSpecialPort = createInput(PortType::Structure, "inputSpecial");
    mInputIndexPort = createInput(PortType::Index, "index");
    mInputPositionXPort = createInput(PortType::Number, "positionX");
    mInputPositionYPort = createInput(PortType::Number, "positionY");
    mInputWidthPort = createInput(PortType::Number, "width");
    mInputHeightPort = createInput(PortType::Number, "height");
    mInputDepthPort = createInput(PortType::Number, "depth");
    mInputColorPort = createInput(PortType::Color, "color");
    return treffects::allMade({ mInputSpecialPort, mInputIndexPort, mInputPositionXPort, mInputPositionYPort,
        mInputWidthPort, mInputHeightPort, mInputDepthPort, mInputColorPort });
}

// Puts a string that is already cached into the new layout's storage: execute would find the text
// equal to the kept one and would not store it again.
bool TRQC3DAttributedGlyphRenderer::setup(qc::Context&)
{
    mLayout = std::make_unique<TRTextLayout>(0);
    mLayout->setContainerSize({ kContainerSide, kContainerSide });
    if (mCachedAttributedString)
        mLayout->storage().setAttributedString(*mCachedAttributedString);
    return true;
}

// Dropping the kept text together with the layout matters: the next execute then treats even the
// same text as new and fills the fresh storage. Clearing the geometry resets its index, which
// forces a rebuild.
void TRQC3DAttributedGlyphRenderer::cleanup(qc::Context&)
{
    mLayout.reset();
    mAttributedText = nullptr;
    mCachedAttributedString = nullptr;
    mGeometry.clear();
}

bool TRQC3DAttributedGlyphRenderer::execute(qc::Context& context, double, const fnd::Value&)
{
    // Covers an execute without a preceding setup; the code below dereferences the layout
    // unconditionally.
    if (!mLayout)
        setup(context);
    bool changed = false;
    // When the input has no structure or no "attributedText" member, the last text stays in use.
    if (fnd::Ref<qc::Structure> special = mInputSpecialPort->structureValue())
        if (auto text = special->memberForKey("attributedText").as<qc::Structure>())
            if (!mAttributedText || !text->isEqual(*mAttributedText)) {
                mAttributedText = text;
                mCachedAttributedString = TRUtilities::attributedStringWithAttributedText(*text);
                mLayout->storage().setAttributedString(*mCachedAttributedString);
                changed = true;
            }
    const size_t k = mInputIndexPort->indexValue();
    // An index past the text, or no text at all, counts as success with nothing drawn.
    if (k >= (mCachedAttributedString ? mCachedAttributedString->length() : 0))
        return true;
    if (changed || int64_t(k) != mGeometry.index())
        mGeometry.rebuild(mLayout->layoutManager(), k);
    // In a context that is not OpenGL the geometry is still brought up to date, and only the
    // drawing is skipped.
    if (auto* gl = dynamic_cast<qc::OpenGLContext*>(&context)) {
        draw(mInputDepthPort->doubleValue());
        return gl->checkForGLError();
    }
    return true;
}

void TRQC3DAttributedGlyphRenderer::draw(double depth)
{
    const auto& vertices = mGeometry.vertices();
    if (vertices.empty())
        return;
    const float px = float(mInputPositionXPort->doubleValue()), py = float(mInputPositionYPort->doubleValue());
    const float hw = float(mInputWidthPort->doubleValue()), hh = float(mInputHeightPort->doubleValue());
    // One infinite or NaN input would spoil every vertex, so the whole glyph is skipped. Both
    // early returns come before glPushAttrib, which keeps push and pop paired.
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(hw) || !std::isfinite(hh) || !std::isfinite(depth))
        return;
    // This group holds the depth test switch and the depth function, the two settings changed
    // below.
    glPushAttrib(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);

    // Black stays in force without a foreground colour or when the colour cannot be converted to
    // RGB. As the tint is multiplied in, it then has no effect; a foreground of (1, 0.5, 0) with a
    // tint of (0.5, 0.5, 1) gives (0.5, 0.25, 0).
    float red = 0, green = 0, blue = 0;
    const size_t at = size_t(mGeometry.index());
    if (mCachedAttributedString && at < mCachedAttributedString->length())
        if (auto colour = mCachedAttributedString->attributeAtIndex(fnd::String(appkit::NSForegroundColorAttributeName), at)
                              .as<appkit::Color>())
            if (auto rgb = colour->colorUsingColorSpaceName(appkit::NSCalibratedRGBColorSpace)) {
                red = float(rgb->redComponent());
                green = float(rgb->greenComponent());
                blue = float(rgb->blueComponent());
            }
    const qc::Color tint = mInputColorPort->colorValue();
    glColor3f(tint.red * red, tint.green * green, tint.blue * blue);

    // Width and height act as half extents: with positionX 1 and width 2, a table x of -0.5 lands
    // at 0 and the box reaches from -1 to 3.
    auto vertex = [&](int record, double z) {
        if (record < 0 || size_t(record) >= vertices.size())
            return;
        const auto& v = vertices[size_t(record)];
        glVertex3d(double(px) + double(hw) * v[0], double(py) + double(hh) * v[1], z);
    };
    // The normal is set once before the primitives, since it stays current for all the vertices
    // that follow. The stored type is the GL primitive that GLU reported, so it goes straight to
    // glBegin.
    auto face = [&](double z, float normal) {
        glNormal3f(0, 0, normal);
        for (const auto& tessel : mGeometry.tessels()) {
            glBegin(tessel.type);
            for (int index : tessel.indices)
                vertex(index, z);
            glEnd();
        }
    };
    const double back = -depth / 2, front = depth / 2;
    face(back, -1);
    // Side walls, with each edge's normal pointing away from the filled side.
    const appkit::BezierPath* rough = mGeometry.roughGlyph();
    // The table index of the current contour's first point. With contours of 4 and 3 points it is
    // 0, then 4; the second contour's last edge runs from record 6 back to record 4.
    int b0 = 0;
    for (const auto& contour : mGeometry.contours()) {
        const int n = int(contour.size());
        glBegin(GL_QUADS);
        for (int i = 0; i < n; ++i) {
            const int a = b0 + i, b = i == n - 1 ? b0 : b0 + i + 1;
            // Edge directions come from the contour in glyph coordinates, the same space as the
            // rough glyph tested below, while the wall's corners come from the mapped table.
            const TRFloatPoint A = contour[size_t(i)], B = contour[size_t((i + 1) % n)];
            const float dx = B.x - A.x, dy = B.y - A.y;
            const float len = std::sqrt(dx * dx + dy * dy);
            // Repeated points, such as a last point equal to the first, give an edge without
            // length. Skipping the normal avoids a division by zero, and the resulting quad covers
            // no area.
            if (len > 0) {
                // The edge's midpoint moved to its left by a tenth of its length. For (0, 0) to
                // (10, 0) this is (5, 1): if that is inside, the normal is (0, -1), otherwise (0,
                // 1). Testing the side makes the result independent of the contour's direction.
                const fnd::Point test { (A.x + B.x) / 2 - 0.1f * dy, (A.y + B.y) / 2 + 0.1f * dx };
                if (rough && rough->containsPoint(test))
                    glNormal3f(dy / len, -dx / len, 0);
                else
                    glNormal3f(-dy / len, dx / len, 0);
            }
            // The corners go round the wall's border; swapping the last two would cross the quad
            // over itself.
            vertex(a, back);
            vertex(a, front);
            vertex(b, front);
            vertex(b, back);
        }
        glEnd();
        b0 += n;
    }
    face(front, 1);
    glPopAttrib();
}

// A number port without a value is left out of the dictionary. The colour is split into four plain
// numbers under keys of its own.
fnd::Ref<fnd::Dictionary> TRQC3DAttributedGlyphRenderer::state() const
{
    auto state = qc::Patch::state();
    for (const char* key : kGlyphNumberKeys)
        if (fnd::Value value = portForKey(key)->value())
            state->setObject(value, trGlyphKey(key));
    const qc::Color c = mInputColorPort->colorValue();
    state->setObject(fnd::Value(c.red), trGlyphKey("colorRed"));
    state->setObject(fnd::Value(c.green), trGlyphKey("colorGreen"));
    state->setObject(fnd::Value(c.blue), trGlyphKey("colorBlue"));
    state->setObject(fnd::Value(c.alpha), trGlyphKey("colorAlpha"));
    return state;
}

// The result is the base class's alone: bad entries here do not make it fail, and a state that is
// not a dictionary leaves these ports as the base set them.
bool TRQC3DAttributedGlyphRenderer::setState(const fnd::Value& state)
{
    const bool ok = qc::Patch::setState(state);
    const auto* dictionary = dynamic_cast<const fnd::Dictionary*>(state.objectPointer());
    if (!dictionary)
        return ok;
    for (const char* key : kGlyphNumberKeys) {
        const fnd::Value value = dictionary->objectForKey(trGlyphKey(key));
        // A missing, non-numeric or non-finite entry leaves the port's present value, unlike the
        // colour components below.
        if (value.isNumber() && std::isfinite(value.doubleValue()))
            portForKey(key)->setValue(value);
    }
    auto component = [&](const char* key) {
        const fnd::Value value = dictionary->objectForKey(trGlyphKey(key));
        const double v = value.isNumber() ? value.doubleValue() : 0;
        return std::isfinite(v) ? float(v) : 0.0f;
    };
    // The colour is always replaced as a whole: a state holding only "colorRed" = 1 gives (1, 0,
    // 0, 0).
    mInputColorPort->setColorValue(component("colorRed"), component("colorGreen"), component("colorBlue"),
        component("colorAlpha"));
    return ok;
}
