// The colour-scale slider and its cell in the dark look.

#include "ProInterface/colorpanel/ColorScaleSlider.hpp"

#include "appkit/Drawing.hpp"
#include "appkit/Image.hpp"
#include "appkit/Nib.hpp"
#include "appkit/Window.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Controls.hpp"

// Draws a colour slider in the dark look by layering over the kit's own drawing. Decoding the
// slider swaps its archived cell class for the restyled one, and that cell then does the drawing.
// The kit's track is framed by twelve one-point lines in three nested rings, and the tick marks
// are filled over the finished slider. The knob is a theme facet whose rendition key is adjusted
// for direction and state just before its image is fetched. Colours are looked up on first use and
// shared by the cells for the life of the process.
APPKIT_DEFINE_CLASS(tenebrel::NSProColorScaleSliderCell, "NSProColorScaleSliderCell", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProColorScaleSlider, "NSProColorScaleSlider", nullptr)

namespace tenebrel {
namespace {
// Kit colour names of the border rings: top, bottom, sides (inner ring: one colour).
constexpr std::string_view kOuterTop = "colorPanelScaleSliderBorderColor1";
constexpr std::string_view kOuterBottom = "colorPanelScaleSliderBorderColor2";
constexpr std::string_view kOuterSides = "listBorderSideOuterColor";
constexpr std::string_view kMiddleTop = "colorPanelScaleSliderBorderColor3";
constexpr std::string_view kMiddleBottom = "listBorderBottomInnerColor";
constexpr std::string_view kMiddleSides = "listBorderSideInnerColor";
constexpr std::string_view kInner = "controlBackgroundColor";
} // namespace

int NSProColorScaleSliderCell::knobDirectionForCell(const NSProColorScaleSliderCell& cell)
{
    if (cell.numberOfTickMarks() == 0)
        return 0;
    const bool leading = (cell.scFlagsValue() & appkit::kSliderFlagTicksLeading) != 0;
    return cell.isVerticalCell() ? (leading ? 4 : 5) : (leading ? 2 : 3);
}

fnd::Ref<appkit::Color> NSProColorScaleSliderCell::tickColor()
{
    // The reference lives on the heap and is never freed, so no destructor runs at exit. A failed
    // lookup is kept too and not tried again, which is why drawWithFrame tests for null.
    static fnd::Ref<appkit::Color>* colour = new fnd::Ref<appkit::Color>(bantek::NSProColor::colorNamed("colorPanelScaleSliderTickColor"));
    return *colour;
}

void NSProColorScaleSliderCell::updateRenditionKey(bantek::RenditionKey& key, bool* getFocus, const fnd::Dictionary* userInfo) const
{
    // The shared slider code fills the key first and the lines below overwrite parts of it; in the
    // other order these values could be lost.
    bantek::NSProSliderCell::updateSliderRenditionKey(*this, key, getFocus);
    const fnd::Value drawingTrack = userInfo ? userInfo->objectForKey(fnd::String(kSliderCellIsDrawingTrackKey)) : fnd::Value();
    const bool track = drawingTrack.isNumber() && drawingTrack.boolValue();
    key.themeSize = 0;
    const bool knob = key.themePart == kSliderKnobPart;
    // A knob points by its tick marks; other parts just tell vertical (1) from horizontal (0).
    key.themeDirection = knob ? knobDirectionForCell(*this) : (isVerticalCell() ? 1 : 0);
    key.themeValue = 0;
    // While the track is drawn, variant 1 in state 2 or 3 is drawn as state 0. drawKnob passes no
    // user info, so the knob keeps its state.
    if (track && key.themeVariant == 1 && (key.themeState == 2 || key.themeState == 3))
        key.themeState = 0;
    if (!knob && getFocus)
        *getFocus = false;
}

int NSProColorScaleSliderCell::currentThemeStateInView(const appkit::View& view) const
{
    const bool bit = (cFlags() & appkit::kCellFlagTracking) != 0;
    const appkit::Window* window = view.window();
    // A view without a window counts like one whose window is not key, so the pointer is tested
    // before isKeyWindow is asked.
    if (!bit && !(window && window->isKeyWindow()))
        return bantek::kProThemeStateInactive;
    if (bit)
        return bantek::kProThemeStateDisabled;
    return (scFlagsValue() & appkit::kSliderFlagKnobPressed) ? bantek::kProThemeStatePressed : bantek::kProThemeStateNormal;
}

fnd::Rect NSProColorScaleSliderCell::bezelRectForTrackRect(const fnd::Rect& t) const
{
    const double x = t.origin.x, y = t.origin.y, w = t.size.width, h = t.size.height;
    // The long axis loses 2 points at each end; the short one gains 5 before and 1 after. A
    // horizontal track {10, 20, 100, 5} gives {12, 15, 96, 11}.
    return isVerticalCell() ? fnd::makeRect(x - 5, y + 2, w + 6, h - 4) : fnd::makeRect(x + 2, y - 5, w - 4, h + 6);
}

std::array<NSProColorScaleSliderCell::BorderLine, 12> NSProColorScaleSliderCell::borderLinesForTrackRect(const fnd::Rect& t) const
{
    const double x = t.origin.x, y = t.origin.y, w = t.size.width, h = t.size.height;
    // The outer ring: top, bottom, left side, right side (y grows downwards).
    fnd::Rect ring[4];
    if (isVerticalCell()) {
        ring[0] = fnd::makeRect(x - 7, y, w + 10, 1);
        ring[1] = fnd::makeRect(x - 7, y + h - 2, w + 9, 1);
        ring[2] = fnd::makeRect(x - 7, y + 1, 1, h - 2);
        ring[3] = fnd::makeRect(x + 7, y + 1, 1, h - 2);
    } else {
        // For a track {0, 0, 100, 5} the top is {1, -7, 98, 1} and the bottom {1, 7, 98, 1}. The
        // sides start at y -6 and are 13 high, so they fill just the rows between and paint no
        // corner twice.
        ring[0] = fnd::makeRect(x + 1, y - 7, w - 2, 1);
        ring[1] = fnd::makeRect(x + 1, y + 7, w - 2, 1);
        ring[2] = fnd::makeRect(x + 1, y - 6, 1, h + 8);
        ring[3] = fnd::makeRect(x + w - 2, y - 6, 1, h + 8);
    }
    // Rows are the rings from the outside in, columns are top, bottom and sides; both side lines
    // therefore read column 2.
    const std::string_view colours[3][3] = { { kOuterTop, kOuterBottom, kOuterSides }, { kMiddleTop, kMiddleBottom, kMiddleSides },
        { kInner, kInner, kInner } };
    std::array<BorderLine, 12> lines;
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < 4; ++i)
            lines[size_t(r * 4 + i)] = { ring[i], colours[r][i < 2 ? i : 2] };
        // The next ring inwards: top down 1, bottom up 1 (1 further right, 2
        // shorter); sides 1 inwards (1 lower, 2 shorter).
        ring[0] = fnd::makeRect(ring[0].origin.x + 1, ring[0].origin.y + 1, ring[0].size.width - 2, 1);
        // For the horizontal track {0, 0, 100, 5} the middle bottom line is {2, 6, 96, 1} and the
        // inner one {3, 5, 94, 1}. The last pass also computes a fourth ring, which is not stored.
        ring[1] = fnd::makeRect(ring[1].origin.x + 1, ring[1].origin.y - 1, ring[1].size.width - 2, 1);
        ring[2] = fnd::makeRect(ring[2].origin.x + 1, ring[2].origin.y + 1, 1, ring[2].size.height - 2);
        ring[3] = fnd::makeRect(ring[3].origin.x - 1, ring[3].origin.y + 1, 1, ring[3].size.height - 2);
    }
    return lines;
}

void NSProColorScaleSliderCell::drawBorderForTrackRect(const fnd::Rect& track)
{
    // The seven colours are fetched together on the first draw and kept.
    static const auto* colours = new std::vector<std::pair<std::string_view, fnd::Ref<appkit::Color>>>([] {
        std::vector<std::pair<std::string_view, fnd::Ref<appkit::Color>>> list;
        for (std::string_view name : { kOuterTop, kOuterBottom, kOuterSides, kMiddleTop, kMiddleBottom, kMiddleSides, kInner })
            list.emplace_back(name, bantek::NSProColor::colorNamed(name));
        return list;
    }());
    // The search does not stop at a match, so the colour names must stay distinct: two equal ones
    // would fill a line twice. A colour that was not found leaves its lines undrawn.
    for (const BorderLine& line : borderLinesForTrackRect(track))
        for (const auto& [name, colour] : *colours)
            if (name == line.colour && colour) {
                colour->setFill();
                appkit::NSRectFillUsingOperation(line.rect, 2);
            }
}

void NSProColorScaleSliderCell::drawCustomTrackWithTrackRect(const fnd::Rect& track, appkit::View& view)
{
    ColorScaleSliderCell::drawCustomTrackWithTrackRect(track, view);
    drawBorderForTrackRect(track);
}

fnd::Point NSProColorScaleSliderCell::knobOrigin(const fnd::Rect& k, fnd::Size image) const
{
    // A vertical knob image keeps the right edge of the knob rectangle: {10, 20, 12, 11} with a 15
    // by 13 image gives {7, 21}. A horizontal one is centred and ends 1 point below: {10, 20, 10,
    // 12} with a 13 by 15 image gives {8, 18}, since floor takes -1.5 to -2.
    if (isVerticalCell())
        return { k.origin.x - (image.width - k.size.width), k.origin.y + 1 };
    return { k.origin.x + std::floor((k.size.width - image.width) / 2), k.origin.y - (image.height - (k.size.height + 1)) };
}

void NSProColorScaleSliderCell::drawKnob(const fnd::Rect& knob)
{
    auto facet = bantek::NSProSystemTheme::facetWithElement(kSliderKnobElement, kSliderKnobPart, &bantek::NSProSystemTheme::systemTheme());
    if (!facet)
        return;
    bantek::RenditionKey key = facet->renditionKey();
    // The facet's own key knows nothing of this cell; this call adds direction and state and must
    // precede the image lookup.
    updateRenditionKey(key, nullptr, nullptr);
    fnd::Ref<appkit::Image> image = facet->imageForSlice(1, key);
    if (!image)
        return;
    const fnd::Size size = image->size();
    bantek::NSProSliderCell::drawKnobInCell(*image, fnd::Rect { knobOrigin(knob, size), size });
}

void NSProColorScaleSliderCell::drawWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    ColorScaleSliderCell::drawWithFrame(frame, view);
    if (fnd::Ref<appkit::Color> ticks = tickColor()) {
        ticks->setFill();
        for (long i = 0; i < numberOfTickMarks(); ++i)
            appkit::NSRectFill(rectOfTickMarkAtIndex(i, frame));
    }
}

bool NSProColorScaleSlider::initWithCoder(fnd::Coder& coder)
{
    auto* nib = dynamic_cast<appkit::NibCoder*>(&coder);
    // The base initialiser decodes the cell, so the mapping has to be in place before it runs.
    // Mapping the name back to itself afterwards, even when decoding failed, keeps later objects
    // of the same coder from getting this cell class.
    if (nib)
        nib->decodeClassNameAsClassName(fnd::String("NSColorScaleSliderCell"), fnd::String("NSProColorScaleSliderCell"));
    const bool decoded = ColorScaleSlider::initWithCoder(coder);
    if (nib)
        nib->decodeClassNameAsClassName(fnd::String("NSColorScaleSliderCell"), fnd::String("NSColorScaleSliderCell"));
    return decoded;
}

} // namespace tenebrel
