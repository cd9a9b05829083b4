// The tiling sprite.

#include "TavoloRenderer/Source/effects/sprites/TRQCTilingSprite.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "platform/opengl/GL.h"
#include "qc/GLPorts.hpp"
#include "qc/Image.hpp"
#include "qc/OpenGLContext.hpp"

#include <algorithm>
#include <cmath>

// Covers a rectangle with mirrored copies of an image, drawn as a single triangle strip. On each
// frame execute checks the size and the image, lets repetitionsFor fill in counts of 0, holds the
// counts within the limits and hands them to stripFor, whose arrays are then drawn through
// client-side pointers. That order matters: stripFor divides by the counts and sizes its buffers
// from them, so they must be positive, finite and bounded by then. Colour, image and the remaining
// modes are set in nested scopes and undone from the inside out.
TRQCTilingSprite::Strip TRQCTilingSprite::stripFor(float hw, float hh, float rx, float ry)
{
    Strip strip;
    const int C = int(std::ceil(rx)), R = int(std::ceil(ry));
    // Cell size of a whole copy. Dividing by the fractional count, not the rounded one, makes the
    // last partial copy end exactly at the edge: for rx = 2.5 and hw = 1, cw is 0.8 and the
    // columns end at -0.2, 0.6 and 1.
    const float cw = float(2.0 * hw / rx), ch = float(2.0 * hh / ry);
    // Each row has C + 1 vertical edges of two vertices: counts of 4 and 3 give 2 × 5 × 3 = 30
    // vertices, each with two floats per array.
    const size_t count = size_t(2) * size_t(C + 1) * size_t(R);
    strip.positions.reserve(2 * count);
    strip.texCoords.reserve(2 * count);
    // The share of column c that is shown: 1 for whole columns, and 0.5 for column 2 when rx is
    // 2.5.
    auto fx = [&](int c) { return std::min(1.0f, rx - float(c)); };
    // The right-edge s of column c, and its x.
    auto rightS = [&](int c) { return c % 2 == 0 ? fx(c) : 1 - fx(c); };
    auto rightX = [&](int c) { return -hw + float(c) * cw + cw * fx(c); };
    auto leftX = [&](int c) { return -hw + float(c) * cw; };
    // Odd columns run from 1 down to 0, so neighbours agree on s at their common edge.
    auto leftS = [](int c) { return c % 2 == 0 ? 0.0f : 1.0f; };
    for (int r = 0; r < R; ++r) {
        const float fy = std::min(1.0f, ry - float(r));
        const float y0 = -hh + float(r) * ch, y1 = y0 + ch * fy;
        // The same mirroring for rows: an odd row starts at t = 1, where the even row below it
        // ended.
        const float t0 = r % 2 == 0 ? 0.0f : 1.0f, t1 = r % 2 == 0 ? fy : 1 - fy;
        auto pair = [&](float x, float s) {
            strip.positions.insert(strip.positions.end(), { x, y0, x, y1 });
            strip.texCoords.insert(strip.texCoords.end(), { s, t0, s, t1 });
        };
        // Even rows go left to right and odd rows right to left. Each row thus starts at the x
        // where the last one ended, and the triangles joining them have no area.
        if (r % 2 == 0) {
            pair(-hw, 0);
            for (int c = 0; c < C; ++c)
                pair(rightX(c), rightS(c));
        } else {
            pair(rightX(C - 1), rightS(C - 1));
            for (int c = C - 1; c >= 0; --c)
                pair(leftX(c), leftS(c));
        }
    }
    return strip;
}

bool TRQCTilingSprite::repetitionsFor(float hw, float hh, float iw, float ih, double frameWidth, float* rx, float* ry)
{
    // The across count must be settled first, as the up count below is derived from it. For hw =
    // 1, hh = 0.5, a 200 × 100 image and ry = 3, rx becomes 3 × 100 / (200 × 0.5) = 3.
    if (*rx == 0 && *ry != 0)
        *rx = hw * *ry * ih / (iw * hh);
    else if (*rx == 0 && *ry == 0)
        *rx = float(frameWidth * hw / iw);
    if (*ry == 0)
        *ry = hh * *rx * iw / (ih * hw);
    // A NaN fails the comparisons and an infinity fails isfinite, so neither reaches the
    // conversion to int in stripFor.
    return *rx > 0 && *ry > 0 && std::isfinite(*rx) && std::isfinite(*ry);
}

TRQCTilingSprite::~TRQCTilingSprite()
{
    mPlacement = {};
    mInputWidth = mInputHeight = mInputXRepetitions = mInputYRepetitions = nullptr;
    mInputColor = mInputImage = mInputBlending = mInputZBuffer = mInputCulling = nullptr;
}

fnd::Ref<TRQCTilingSprite> TRQCTilingSprite::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCTilingSprite>("TRQCTilingSprite", identifier);
}

bool TRQCTilingSprite::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    using qc::PortType;
    if (!mPlacement.create(*this) || !treffects::createSizePorts(*this, &mInputWidth, &mInputHeight))
        return false;
    mInputXRepetitions = treffects::numberInput(*this, "inputXReps", 4.0);
    mInputYRepetitions = treffects::numberInput(*this, "inputYReps", 3.0);
    mInputColor = createInput(PortType::GLColor, "inputColor");
    mInputImage = createInput(PortType::GLImage, "inputImage");
    mInputBlending = createInput(PortType::GLBlending, "inputBlending"); // index 1, the runtime's default
    mInputZBuffer = createInput(PortType::GLDepth, "inputZBuffer");
    mInputCulling = createInput(PortType::GLCulling, "inputCulling");
    return treffects::allMade({ mInputXRepetitions, mInputYRepetitions, mInputColor, mInputImage, mInputBlending,
        mInputZBuffer, mInputCulling });
}

bool TRQCTilingSprite::setup(qc::Context& context) { return treffects::isOpenGLContext(context); }

bool TRQCTilingSprite::execute(qc::Context& context, double, const fnd::Value&)
{
    auto* gl = dynamic_cast<qc::OpenGLContext*>(&context);
    float hw = 0, hh = 0;
    if (!gl || !treffects::spriteHalfExtents(mInputWidth->doubleValue(), mInputHeight->doubleValue(), &hw, &hh))
        return true;
    fnd::Ref<qc::Image> image = mInputImage->imageValue();
    const float iw = image ? float(image->bounds().size.width) : 0, ih = image ? float(image->bounds().size.height) : 0;
    // Written as a negated comparison so that a NaN size is refused along with 0, before the
    // divisions by the image size.
    if (!(iw > 0) || !(ih > 0))
        return true;
    float rx = float(mInputXRepetitions->doubleValue()), ry = float(mInputYRepetitions->doubleValue());
    if (!repetitionsFor(hw, hh, iw, ih, context.frame().size.width, &rx, &ry))
        return true; // nothing to repeat: no strip
    // Computed in double, so that huge counts can be compared with the limits before anything is
    // converted to int.
    const double cells = (std::ceil(double(rx)) + 1) * std::ceil(double(ry));
    if (rx > kMaximumRepetitions || ry > kMaximumRepetitions || cells > kMaximumCells) {
        if (!std::exchange(mLoggedBound, true))
            logMessage("repetitions held at 4096 per axis and 2^20 cells");
        rx = std::min(rx, kMaximumRepetitions);
        ry = std::min(ry, kMaximumRepetitions);
        // At rx = 4096 this allows floor(1048576 / 4097) = 255 rows. The result is whole, so
        // rounding ry up later cannot pass the limit.
        const float rowsAllowed = std::floor(kMaximumCells / (std::ceil(rx) + 1));
        ry = std::min(ry, rowsAllowed);
    }
    const Strip strip = stripFor(hw, hh, rx, ry);
    double matrix[16];
    mPlacement.matrix(matrix);
    treffects::SpriteTransformScope transform(matrix);
    {
        treffects::SpriteStateScope colour(*gl, { mInputColor });
        const bool bound = qc::setOnOpenGLContext(*mInputImage, *gl, 0);
        {
            // Closed before the image is unset, so that everything is undone in the reverse of the
            // order it was set.
            treffects::SpriteStateScope modes(*gl, { mInputBlending, mInputZBuffer, mInputCulling });
            // GL keeps only the addresses and reads the arrays at the draw call, so the strip must
            // outlive it.
            glVertexPointer(2, GL_FLOAT, 0, strip.positions.data());
            glTexCoordPointer(2, GL_FLOAT, 0, strip.texCoords.data());
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, GLsizei(strip.vertexCount()));
            glDisableClientState(GL_VERTEX_ARRAY);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        // Unset only when setting it succeeded, to keep the calls paired.
        if (bound)
            qc::unsetOnOpenGLContext(*mInputImage, *gl, 0);
    }
    return gl->checkForGLError();
}

fnd::Ref<fnd::Dictionary> TRQCTilingSprite::state() const
{
    auto state = qc::Patch::state();
    treffects::addInputSnapshot(*this, *state);
    return state;
}

bool TRQCTilingSprite::setState(const fnd::Value& state)
{
    const bool ok = qc::Patch::setState(state);
    if (const auto* dictionary = dynamic_cast<const fnd::Dictionary*>(state.objectPointer()))
        treffects::applyInputSnapshot(*this, *dictionary);
    return ok;
}
