// The tile flip.

#include "TavoloRenderer/Source/effects/transitions/TRQCTileFlip.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRImagePortBinding.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRPatchSupport.hpp"
#include "TavoloRenderer/Source/effects/family/TREffectPatchFamily.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRSpriteSupport.hpp"
#include "gl/PixelFormat.hpp"
#include "platform/opengl/GL.h"
#include "qc/GLPorts.hpp"
#include "qc/OpenGLContext.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Draws a grid of tiles turning over, with a shared shuffled list deciding when each one starts.
// execute reads the ports, rebuilds the list with tileOrder when grid or direction changes, and
// calls drawPass once per image with opposite faces culled, so a tile shows one side at a time.
// drawPass looks up a tile's slot by its number, gets its progress from tileProgress and turns its
// quad by that share of a half turn. Both must number tiles alike: along rows for even directions,
// along columns for odd ones.
bool trIsEven(int32_t direction) { return direction == 0 || direction == 2; }

// The tile number of column i, row j.
uint32_t trTileNumber(int32_t i, int32_t j, int32_t tx, int32_t ty, bool even)
{
    return even ? uint32_t(tx) * uint32_t(j) + uint32_t(i) : uint32_t(ty) * uint32_t(i) + uint32_t(j);
}

// The length of one flip, chosen so that the last one ends at 1. For 48 tiles and overlap 0.8 it
// is 1 / 10.4, about 0.096; overlap 0 gives 1 / count, and overlap 1 gives 1, all tiles together.
// count must be at least 1.
float trStep(uint32_t count, float overlap) { return float(1.0 / (double(count) * (1 - overlap) + overlap)); }

} // namespace

// Lists the tile numbers in sweep order, then shuffles them locally. The result holds each number
// once, and drawPass reads it by tile number to find a slot. Reversing rows or columns is its own
// inverse, so the sweep reads the same both ways: a 2 by 3 grid in direction 2 gives 4, 5, 2, 3,
// 0, 1 before the shuffle, and bottom tile 0 gets slot 4.
std::vector<uint32_t> TRQCTileFlip::tileOrder(int32_t tx, int32_t ty, int32_t direction, const std::function<uint32_t()>& random)
{
    const bool even = trIsEven(direction);
    std::vector<uint32_t> base;
    base.reserve(size_t(tx) * size_t(ty));
    if (even)
        for (int32_t r = 0; r < ty; ++r)
            for (int32_t i = 0; i < tx; ++i)
                base.push_back(trTileNumber(i, direction == 0 ? r : ty - 1 - r, tx, ty, true));
    else
        for (int32_t c = 0; c < tx; ++c)
            for (int32_t j = 0; j < ty; ++j)
                base.push_back(trTileNumber(direction == 1 ? c : tx - 1 - c, j, tx, ty, false));
    // Each pick comes from the first five entries left: a window of five over
    // the base order keeps this linear.
    std::vector<uint32_t> sorted;
    sorted.reserve(base.size());
    std::vector<uint32_t> window;
    size_t next = 0;
    while (window.size() < 5 && next < base.size())
        window.push_back(base[next++]);
    while (!window.empty()) {
        // The window is never empty here, so the remainder is defined. One number is drawn per
        // tile, even for the last, and an entry moves forward by at most four places.
        const size_t k = size_t(random()) % window.size();
        sorted.push_back(window[k]);
        // Erasing keeps the others in order, and the next base entry joins at the end; near the
        // end of the list the window just shrinks.
        window.erase(window.begin() + std::ptrdiff_t(k));
        if (next < base.size())
            window.push_back(base[next++]);
    }
    return sorted;
}

float TRQCTileFlip::tileProgress(float t, uint32_t slot, uint32_t count, float overlap)
{
    const float step = trStep(count, overlap);
    // Neighbouring slots start (1 - overlap) of a flip apart. With 48 tiles and overlap 0.8, slot
    // 1 starts at about 0.019 and slot 47 at about 0.904, ending at 1.
    const float a = (1 - overlap) * float(slot) * step, b = a + step;
    return std::clamp((t - a) / (b - a), 0.0f, 1.0f);
}

float TRQCTileFlip::halfHeightFactor(int rendererID)
{
    // The mask ignores bits 0 to 7, 15, 16 and 24 to 31 of the identifier. A match makes the
    // height one part in a million larger: height 2 gives a half height of 1.000001.
    return (uint32_t(rendererID) & 0xFE7F00u) == 0x21A00u ? 0.5000005f : 0.5f;
}

TRQCTileFlip::~TRQCTileFlip()
{
    mInputLighting = mInputTilesX = mInputTilesY = mInputTileFlipOverlap = mInputWidth = mInputHeight = nullptr;
    mInputDirection = mInputTime = mInputColor = mInputSourceImage = mInputTargetImage = nullptr;
    mInputBlending = mInputZBuffer = nullptr;
    mParentLayer = nullptr;
}

fnd::Ref<TRQCTileFlip> TRQCTileFlip::createWithIdentifier(const fnd::Value& identifier)
{
    return trpatches::instantiate<TRQCTileFlip>("TRQCTileFlip", identifier);
}

bool TRQCTileFlip::initWithIdentifier(const fnd::Value& identifier)
{
    if (!qc::Patch::initWithIdentifier(identifier))
        return false;
    using qc::PortType;
    mInputLighting = treffects::booleanInput(*this, "inputLighting", true);
    mInputTilesX = treffects::indexInput(*this, "inputTilesX", 8);
    mInputTilesY = treffects::indexInput(*this, "inputTilesY", 6);
    mInputTileFlipOverlap = treffects::numberInput(*this, "inputTileFlipOverlap", 0.8, 0.0, 1.0);
    // These two ports are checked here because the final allMade list does not include them.
    if (!treffects::createSizePorts(*this, &mInputWidth, &mInputHeight))
        return false;
    mInputTime = treffects::numberInput(*this, "inputTime");
    mInputDirection = treffects::indexInput(*this, "inputDirection");
    mInputColor = createInput(PortType::GLColor, "inputColor");
    mInputSourceImage = createInput(PortType::GLImage, "inputImage");
    mInputTargetImage = createInput(PortType::GLImage, "inputTargetImage");
    mInputBlending = createInput(PortType::GLBlending, "inputBlending");
    mInputZBuffer = createInput(PortType::GLDepth, "inputZBuffer");
    return treffects::allMade({ mInputLighting, mInputTilesX, mInputTilesY, mInputTileFlipOverlap, mInputTime,
        mInputDirection, mInputColor, mInputSourceImage, mInputTargetImage, mInputBlending, mInputZBuffer });
}

void TRQCTileFlip::enable(qc::Context&) { mParentLayer = treffects::enclosingLayer(*this); }

void TRQCTileFlip::disable(qc::Context&) { mParentLayer = nullptr; }

void TRQCTileFlip::drawPass(int k, float hw, float hh, int32_t tx, int32_t ty, int32_t direction, float t,
    float overlap, bool lighting, const qc::Color& colour) const
{
    const bool even = trIsEven(direction);
    const float tw = 2 * hw / float(tx), th = 2 * hh / float(ty);
    // The sign sets which way the tile turns, so directions 2 and 3 tip opposite to 0 and 1.
    const float f = direction < 2 ? 0.5f : -0.5f;
    // The corners below use za, -zb, -za, zb. Equal values tilt the lower edge against the upper
    // one; opposite values tilt left against right, so one vertex order serves both axes.
    const float zA = even ? th * f : tw * f, zB = even ? zA : -zA;
    const uint32_t count = uint32_t(tx) * uint32_t(ty);
    glBegin(GL_QUADS);
    for (int32_t j = 0; j < ty; ++j) {
        const float yc = (float(j) + 0.5f) * th - hh;
        // In pass 0 the texture runs backwards along the turning axis, because the target is seen
        // after a half turn has swapped those edges. Pass 1 shows the source unswapped.
        const float t0 = 2 * float(j + (even ? 1 - k : 0)) / float(ty) - 1;
        const float t1 = 2 * float(j + (even ? k : 1)) / float(ty) - 1;
        for (int32_t i = 0; i < tx; ++i) {
            // The list must have been built for this same grid and direction, or the index and
            // slot would not fit.
            const uint32_t slot = mSortedTiles[trTileNumber(i, j, tx, ty, even)];
            const float u = tileProgress(t, slot, count, overlap);
            const float phi = std::numbers::pi_v<float> * u;
            if (lighting) {
                // Brightness is 1 at both ends of the flip and 0.5 edge-on at u = 0.5. Alpha is
                // left alone.
                const float L = std::fabs(u - 0.5f) + 0.5f;
                glColor4f(colour.red * L, colour.green * L, colour.blue * L, colour.alpha);
            }
            const float xc = (float(i) + 0.5f) * tw - hw;
            float hx = tw / 2, hy = th / 2;
            (even ? hy : hx) *= std::cos(phi);
            const float x0 = xc - hx, x1 = xc + hx, y0 = yc - hy, y1 = yc + hy;
            const float za = zA * std::sin(phi), zb = zB * std::sin(phi);
            const float s0 = 2 * float(i + (even ? 0 : 1 - k)) / float(tx) - 1;
            const float s1 = 2 * float(i + (even ? 1 : k)) / float(tx) - 1;
            glTexCoord2f(s0, t0), glVertex3f(x0, y0, za);
            glTexCoord2f(s0, t1), glVertex3f(x0, y1, -zb);
            glTexCoord2f(s1, t1), glVertex3f(x1, y1, -za);
            glTexCoord2f(s1, t0), glVertex3f(x1, y0, zb);
        }
    }
    glEnd();
}

bool TRQCTileFlip::execute(qc::Context& context, double, const fnd::Value&)
{
    auto* gl = dynamic_cast<qc::OpenGLContext*>(&context);
    if (!gl)
        return false;
    // The renderer decides only the height factor; the width uses a plain half.
    const float factor = halfHeightFactor(gl->CGLPixelFormatObj().describe(gl::Attr::RendererID, 0));
    const double w = mInputWidth->doubleValue() * 0.5, h = mInputHeight->doubleValue() * factor;
    // Written as a negated test so that NaN, which fails every comparison, also ends here.
    if (!(w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h)))
        return true; // no grid
    const float hw = float(w), hh = float(h);

    auto count = [&](qc::Port* port) {
        const int32_t n = std::max<int32_t>(int32_t(port->indexValue()), 1);
        // The exchange runs only when the limit is exceeded, so the message appears once per
        // patch.
        if (n > kMaximumTilesPerAxis && !std::exchange(mLoggedBound, true))
            logMessage("tile counts held at 1024 per axis");
        return std::min(n, kMaximumTilesPerAxis);
    };
    const int32_t tx = count(mInputTilesX), ty = count(mInputTilesY);
    const int32_t direction = int32_t(std::min<uint32_t>(mInputDirection->indexValue(), 3)); // above 3 acts as 3
    // A new order is drawn only on a change; a fresh shuffle each frame would make tiles jump
    // between slots. A new seed alone therefore does not reshuffle.
    if (mSortedTiles.empty() || tx != mNumOfTilesX || ty != mNumOfTilesY || direction != mDirection) {
        mNumOfTilesX = tx, mNumOfTilesY = ty, mDirection = direction;
        mSortedTiles = tileOrder(tx, ty, direction, [this] { return uint32_t(mRandom.next()); });
    }

    // Culling state is saved before the first change and put back after the port scope below has
    // ended.
    const GLboolean culled = glIsEnabled(GL_CULL_FACE);
    GLint cullMode = GL_BACK;
    glGetIntegerv(GL_CULL_FACE_MODE, &cullMode);
    glEnable(GL_CULL_FACE);
    glNormal3f(0, 0, 1);
    {
        treffects::SpriteStateScope ports(*gl, { mInputColor, mInputBlending, mInputZBuffer });
        const float t = float(std::clamp(mInputTime->doubleValue(), 0.0, 1.0));
        const float overlap = float(std::clamp(mInputTileFlipOverlap->doubleValue(), 0.0, 1.0));
        const bool lighting = mInputLighting->booleanValue();
        const qc::Color colour = mInputColor->colorValue();
        const std::optional<qc::Color> background = treffects::spriteBackgroundColor(mParentLayer);
        for (int k = 0; k < 2; ++k) {
            glEnable(GL_CULL_FACE);
            // An unturned tile is clockwise, a back face under the usual counterclockwise setting.
            // Pass 0 drops those and draws the target on turned tiles; pass 1 does the reverse
            // with the source.
            glCullFace(k == 0 ? GL_BACK : GL_FRONT);
            qc::Port& image = k == 0 ? *mInputTargetImage : *mInputSourceImage;
            const bool shader = TRSetImagePortOnOpenGLContext(image, *gl, 0, hw / hh, background);
            glNormal3f(0, 0, 1);
            drawPass(k, hw, hh, tx, ty, direction, t, overlap, lighting, colour);
            TRUnsetImagePortOnOpenGLContext(image, *gl, 0, shader);
        }
    }
    // Culling was switched on above, so only the case where it was off needs undoing; the mode is
    // restored either way.
    if (!culled)
        glDisable(GL_CULL_FACE);
    glCullFace(GLenum(cullMode));
    return gl->checkForGLError();
}
