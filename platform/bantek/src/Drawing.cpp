// The kit's focus ring, bezel and large-look test.

#include "bantek/Drawing.hpp"

#include "bantek/Appearance.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Theme.hpp"

#include "appkit/Drawing.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/Shadow.hpp"

namespace bantek {

namespace {
// The look's focus colour.
constexpr double kFocusRed = 0.35, kFocusGreen = 0.58, kFocusBlue = 0.92;
constexpr int kListBoxBezelElement = 27;
} // namespace

// Saves the graphics state before setting a zero-offset shadow, so whatever is drawn next gets an
// even glow on all sides. Each call needs a matching NSProEndFocusRing, which pops that state;
// without it the shadow stays on later drawing and the state stack is left unbalanced.
void NSProStartNormalFocusRing(int, int)
{
    appkit::GraphicsContext::saveGraphicsState();
    // Built on the first call and reused afterwards, so the blur radius from focusRingOverflow()
    // is read just once per process.
    static const fnd::Ref<appkit::Shadow> ring = [] {
        auto shadow = appkit::Shadow::create();
        shadow->setShadowOffset({ 0, 0 });
        shadow->setShadowBlurRadius(NSProAppearance::focusRingOverflow());
        shadow->setShadowColor(appkit::Color::colorWithCalibratedRed(kFocusRed, kFocusGreen, kFocusBlue, 1));
        return shadow;
    }();
    ring->set();
}

void NSProEndFocusRing(int) { appkit::GraphicsContext::restoreGraphicsState(); }

void NSProDrawBezelRect(const fnd::Rect& rect, int themeState, int focused, int opaque)
{
    // The background is filled before the focus shadow is set, so the fill itself casts no glow.
    if (opaque) {
        NSProColor::controlBackgroundColor()->setFill();
        appkit::NSRectFill(rect);
    }
    const fnd::Ref<NSProThemeFacet> bezel
        = NSProSystemTheme::facetWithElement(kListBoxBezelElement, 0, &NSProSystemTheme::systemTheme());
    RenditionKey key = bezel->renditionKey();
    key.themeState = themeState;
    // Only the rim: the slices round the centre.
    const EdgeMargins in = bezel->sliceInsets();
    if (focused)
        NSProStartNormalFocusRing();
    const double x0 = rect.origin.x, y0 = rect.origin.y, w = rect.size.width, h = rect.size.height;
    // Coordinates have y growing upward, so the top row sits at y0 + h - in.top. With a 100 by 40
    // rect at the origin and insets of 4, the top middle part is (4, 36, 92, 4) and the left edge
    // is (0, 4, 4, 32).
    const fnd::Rect parts[8] = {
        fnd::makeRect(x0, y0 + h - in.top, in.left, in.top), // top left
        fnd::makeRect(x0 + in.left, y0 + h - in.top, w - in.left - in.right, in.top),
        fnd::makeRect(x0 + w - in.right, y0 + h - in.top, in.right, in.top),
        fnd::makeRect(x0, y0 + in.bottom, in.left, h - in.top - in.bottom),
        fnd::makeRect(x0 + w - in.right, y0 + in.bottom, in.right, h - in.top - in.bottom),
        fnd::makeRect(x0, y0, in.left, in.bottom),
        fnd::makeRect(x0 + in.left, y0, w - in.left - in.right, in.bottom),
        fnd::makeRect(x0 + w - in.right, y0, in.right, in.bottom),
    };
    // Pairs by index with parts and must keep its order; 4, the centre slice, is left out.
    const int slices[8] = { 0, 1, 2, 3, 5, 6, 7, 8 };
    for (int i = 0; i < 8; ++i)
        if (parts[i].size.width > 0 && parts[i].size.height > 0)
            bezel->drawSlice(slices[i], parts[i], key);
    // Restores the state under the same condition that saved it, keeping the two calls balanced.
    if (focused)
        NSProEndFocusRing();
}

bool NSProCurrentLookSupportsLarge() { return Bantek::currentSystemThemeLook() == &NSProGrayLook; }

} // namespace bantek
