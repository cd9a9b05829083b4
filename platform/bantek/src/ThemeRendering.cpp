// The flat look's facets: a rounded plate with a rim, its grey by state,
// and the glyph of the facet's element.

#include "ThemeRendering.hpp"

#include "bantek/Colors.hpp"

#include "appkit/BezierPath.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Image.hpp"

#include <algorithm>
#include <array>

namespace bantek {
namespace {

// Elements the system panels draw, with their image sizes and slice insets.
enum Element : int {
    // The numbers are the values FacetName::element carries, so lookOf, drawPlate and drawGlyph
    // compare them directly with the facet's plain int.
    kDisclosureTriangle = 6,
    kPlusMinusIcon = 26,
    kListBoxBezel = 27,
    kGrabber = 32,
    kToolbarSpace = 33,
    kScroller = 39,
    kPickerIcon = 40,
    kLabelColour = 42,
    kButtonFrame = 43,
    kPlusButton = 63,
};

// One inset serves all four sides. Twice the inset stays below the smaller side, so a middle slice
// is left to stretch: 9 - 2 * 1 = 7 for the disclosure triangle.
struct ElementLook {
    int element;
    double width, height, inset;
};
constexpr std::array kElementLooks {
    ElementLook { kDisclosureTriangle, 9, 9, 1 },
    ElementLook { kPlusMinusIcon, 8, 8, 1 },
    ElementLook { kListBoxBezel, 12, 12, 3 },
    ElementLook { kGrabber, 15, 15, 3 },
    ElementLook { kToolbarSpace, 32, 32, 4 },
    ElementLook { kScroller, 15, 15, 4 },
    ElementLook { kPickerIcon, 32, 32, 4 },
    ElementLook { kLabelColour, 12, 12, 3 },
    ElementLook { kButtonFrame, 20, 20, 5 },
    ElementLook { kPlusButton, 20, 20, 5 },
};
// Used for an element the table lacks: a 16 by 16 canvas whose middle slice is 16 - 2 * 4 = 8
// wide. Its element number is never compared.
constexpr ElementLook kDefaultLook { 0, 16, 16, 4 };
constexpr int kFirstGlassPart = 70;

// Glass buttons (parts 70 and up of the button element) are round.
bool isRoundGlass(int element, int part) { return element == kButtonFrame && part >= kFirstGlassPart; }

// The reference points into constants with static storage, so a caller may hold it for as long as
// it likes.
const ElementLook& lookOf(int element)
{
    for (const ElementLook& look : kElementLooks)
        if (look.element == element)
            return look;
    return kDefaultLook;
}

// Plate greys by theme state (normal, rollover, pressed, inactive, disabled).
constexpr std::array kPlateWhite { 0.32, 0.38, 0.22, 0.28, 0.30 };
// Added to the state's grey when themeValue is not zero. The lightest result is 0.38 + 0.12 =
// 0.50, so the sum needs no clamping.
constexpr double kValueOnLift = 0.12;
constexpr double kRimWhite = 0.12;
// The seven label colours of tints 0 to 6: red, orange, yellow, green, blue, purple, grey.
constexpr std::array<std::array<double, 3>, 7> kTintColours { {
    { 0.86, 0.30, 0.28 }, { 0.90, 0.58, 0.22 }, { 0.88, 0.80, 0.26 }, { 0.42, 0.72, 0.32 },
    { 0.30, 0.52, 0.86 }, { 0.62, 0.40, 0.78 }, { 0.58, 0.58, 0.58 },
} };

// Label colours depend on the tint alone; other plates depend on state and value and ignore the
// tint. Both indexes are clamped before the table lookup, so a key out of range takes the nearest
// end: tint 9 gives grey, tint -1 gives red.
fnd::Ref<appkit::Color> plateColour(const FacetName& facet, const RenditionKey& key)
{
    if (facet.element == kLabelColour) {
        const auto& c = kTintColours[size_t(std::clamp(key.themeTint, 0, 6))];
        return appkit::Color::colorWithCalibratedRed(c[0], c[1], c[2], 1);
    }
    // A pressed plate with its value on gets 0.22 + 0.12 = 0.34, still lighter than the same plate
    // when off.
    const double white = kPlateWhite[size_t(std::clamp(key.themeState, 0, 4))] + (key.themeValue ? kValueOnLift : 0);
    return appkit::Color::colorWithCalibratedWhite(white, 1);
}

fnd::Ref<appkit::Color> glyphColour(const RenditionKey& key)
{
    return key.themeState == kProThemeStateDisabled ? NSProColor::disabledControlTextColor() : NSProColor::controlTextColor();
}

// Draws into whichever canvas has focus, so renderFacet must lock focus before the call.
void drawPlate(const fnd::Rect& bounds, const FacetName& facet, const RenditionKey& key)
{
    if (facet.element == kLabelColour) {
        // A flat swatch, edge to edge without a rim: its slices tile without seams.
        plateColour(facet, key)->setFill();
        appkit::NSRectFill(bounds);
        return;
    }
    const bool round = isRoundGlass(facet.element, facet.part);
    // A 20 by 20 glass button gets 20 / 2 - 0.5 = 9.5, half of the 19-wide inset rectangle, which
    // makes a circle. Other plates stop at 3: a 15-wide scroller would allow 3.75 and gets 3.
    const double radius = round ? std::min(bounds.size.width, bounds.size.height) / 2 - 0.5
                                : std::min(3.0, std::min(bounds.size.width, bounds.size.height) / 4);
    // The half-unit inset keeps the 1-wide rim within the canvas; on the bare bounds, its outer
    // half would be cut off.
    auto plate = appkit::BezierPath::bezierPathWithRoundedRect(appkit::NSInsetRect(bounds, 0.5, 0.5), radius, radius);
    plateColour(facet, key)->setFill();
    plate->fill();
    // The rim is stroked after the fill, because the fill would otherwise cover its inner half.
    appkit::Color::colorWithCalibratedWhite(kRimWhite, 1)->setStroke();
    plate->setLineWidth(1);
    plate->stroke();
}

// Coordinates are built from width and height alone, so bounds must start at the origin. The
// colour set here serves both fills and strokes, and a branch changes it only where it needs
// another.
void drawGlyph(const fnd::Rect& bounds, const FacetName& facet, const RenditionKey& key)
{
    const double w = bounds.size.width, h = bounds.size.height;
    glyphColour(key)->set();
    switch (facet.element) {
    case kPlusMinusIcon: // plus, or minus for dimension 1
        // On the 8 by 8 icon the bar covers x 1 to 7 and y 3 to 5, as floor(8 / 2) - 1 = 3. The
        // upright uses the same sum on the width, so the two cross in the centre.
        appkit::NSRectFill(fnd::makeRect(1, std::floor(h / 2) - 1, w - 2, 2));
        if (facet.dimension1 == 0)
            appkit::NSRectFill(fnd::makeRect(std::floor(w / 2) - 1, 1, 2, h - 2));
        break;
    case kDisclosureTriangle: { // right, or down when open (direction 1) or selected (dimension 1)
        auto path = appkit::BezierPath::bezierPath();
        // At 9 by 9 the open triangle runs through (1, 7), (8, 7) and (4.5, 2), the closed one
        // through (2, 1), (2, 8) and (7, 4.5). Dimension 1 has no part in the direction; it
        // changes only the fill colour below.
        if (key.themeDirection == 1 || key.themeValue) {
            path->moveToPoint({ 1, h - 2 });
            path->lineToPoint({ w - 1, h - 2 });
            path->lineToPoint({ w / 2, 2 });
        } else {
            path->moveToPoint({ 2, 1 });
            path->lineToPoint({ 2, h - 1 });
            path->lineToPoint({ w - 2, h / 2 });
        }
        path->closePath();
        if (facet.dimension1 == 1)
            NSProColor::colorNamed("alternateSelectedControlTextColor")->setFill();
        path->fill();
        break;
    }
    case kGrabber: // three ridges
        // On the 15 by 15 canvas the ridges lie at y 4, 7 and 10, each 15 - 8 = 7 wide.
        for (int i = 0; i < 3; ++i)
            appkit::NSRectFill(fnd::makeRect(4, 4 + 3 * i, w - 8, 1));
        break;
    case kToolbarSpace: { // a dashed box; the flexible space (dimension 1) dots it finer and adds a bar across
        // The 3.5 inset puts the edges of the 32-wide box at 3.5 and 28.5, so a 1-wide line fills
        // whole pixels instead of smearing over two.
        auto box = appkit::BezierPath::bezierPathWithRect(appkit::NSInsetRect(bounds, 3.5, 3.5));
        box->setLineWidth(1);
        if (facet.dimension1 == 1)
            box->setLineDash({ 1, 1 }, 0);
        else
            box->setLineDash({ 2, 2 }, 0);
        box->stroke();
        if (facet.dimension1 == 1)
            appkit::NSRectFill(fnd::makeRect(7, std::floor(h / 2), w - 14, 1));
        break;
    }
    case kButtonFrame: // a check box's tick when on
        // For 20 by 20 the inset is floor(20 / 3) = 6, leaving an 8 by 8 square in the middle.
        if (key.themeValue)
            appkit::NSRectFill(appkit::NSInsetRect(bounds, std::floor(w / 3), std::floor(h / 3)));
        break;
    default:
        break;
    }
}

} // namespace

fnd::Size facetNaturalSize(int element)
{
    const ElementLook& look = lookOf(element);
    return { look.width, look.height };
}

EdgeMargins facetSliceInsets(int element, int part)
{
    const ElementLook& look = lookOf(element);
    // A 20 by 20 glass button gets 10 on each side, which leaves no middle slice to stretch.
    const double in = isRoundGlass(element, part) ? std::min(look.width, look.height) / 2 : look.inset;
    return { in, in, in, in };
}

fnd::Ref<ProPSDImageRef> renderFacet(const FacetName& facet, const RenditionKey& key)
{
    const fnd::Size size = facetNaturalSize(facet.element);
    auto canvas = appkit::Image::initWithSize(size);
    canvas->lockFocus();
    const fnd::Rect bounds = fnd::makeRect(0, 0, size.width, size.height);
    // These four elements are a glyph without a plate. For the others the plate goes first, as it
    // would cover a glyph drawn before it.
    if (facet.element != kToolbarSpace && facet.element != kPlusMinusIcon && facet.element != kDisclosureTriangle
        && facet.element != kGrabber)
        drawPlate(bounds, facet, key);
    drawGlyph(bounds, facet, key);
    canvas->unlockFocus();
    appkit::BitmapImageRep* rep = canvas->bestRepresentationForDevice();
    if (!rep)
        return nullptr;
    // The representation came from the canvas as a bare pointer, so a reference is taken here to
    // keep it alive once the canvas is released on return.
    return ProPSDImageRef::createWithLayers({ fnd::Ref<appkit::BitmapImageRep>::retain(rep) }, facetSliceInsets(facet.element, facet.part));
}

} // namespace bantek
