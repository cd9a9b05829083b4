// The kit's control, cell and view bases in the dark look.

#include "bantek/Controls.hpp"

#include "bantek/Colors.hpp"
#include "bantek/Fonts.hpp"

#include "appkit/BezierPath.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Image.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"

#include <algorithm>
#include <cmath>

namespace {
// Gives the platform's controls their dark look, mostly by drawing theme facets in place of the
// platform's own plates. A cell passes itself, or a small key object, to a facet, which calls back
// updateRenditionKey to learn the state to draw; text, images and glyphs then go on top. Controls
// are tied to their kit cells when their classes are set up, and copied cells carry the kit's
// extra fields through copyInto. The window frame, separator boxes and debug view paint with plain
// fills and strokes instead.
void setUpProButton(fnd::ClassBuilder<bantek::NSProButton>& c)
{
    appkit::Control::setCellClassFor(c.info(), bantek::NSProButtonCell::staticClass());
}
void setUpProTextField(fnd::ClassBuilder<bantek::NSProTextField>& c)
{
    appkit::Control::setCellClassFor(c.info(), bantek::NSProTextFieldCell::staticClass());
}
void setUpProPopUpButton(fnd::ClassBuilder<bantek::NSProPopUpButton>& c)
{
    appkit::Control::setCellClassFor(c.info(), bantek::NSProPopUpButtonCell::staticClass());
}
} // namespace

// The button, text field and pop-up button pass a set-up function that ties them to their kit cell
// class; the other classes need none and pass null.
APPKIT_DEFINE_CLASS(bantek::NSProButtonCell, "NSProButtonCell", nullptr)
APPKIT_DEFINE_CLASS(bantek::NSProButton, "NSProButton", setUpProButton)
APPKIT_DEFINE_CLASS(bantek::NSProTextFieldCell, "NSProTextFieldCell", nullptr)
APPKIT_DEFINE_CLASS(bantek::NSProTextField, "NSProTextField", setUpProTextField)
APPKIT_DEFINE_CLASS(bantek::NSProPopUpButtonCell, "NSProPopUpButtonCell", nullptr)
APPKIT_DEFINE_CLASS(bantek::NSProPopUpButton, "NSProPopUpButton", setUpProPopUpButton)
APPKIT_DEFINE_CLASS(bantek::NSProBox, "NSProBox", nullptr)
APPKIT_DEFINE_CLASS(bantek::NSProSliderCell, "NSProSliderCell", nullptr)
APPKIT_DEFINE_CLASS(bantek::NSProSegmentedCell, "NSProSegmentedCell", nullptr)
APPKIT_DEFINE_CLASS(bantek::NSProTableColumn, "NSProTableColumn", nullptr)
APPKIT_DEFINE_CLASS(bantek::NSProTableView, "NSProTableView", nullptr)
APPKIT_DEFINE_CLASS(bantek::NSProOutlineView, "NSProOutlineView", nullptr)
APPKIT_DEFINE_CLASS(bantek::NSProScrollView, "NSProScrollView", nullptr)
APPKIT_DEFINE_CLASS(bantek::NSProSplitView, "NSProSplitView", nullptr)
APPKIT_DEFINE_CLASS(bantek::NSProWindowFrame, "NSProWindowFrame", nullptr)
APPKIT_DEFINE_CLASS(bantek::NSProColorWell, "NSProColorWell", nullptr)
APPKIT_DEFINE_CLASS(bantek::DebugView, "_DebugView", nullptr)

namespace bantek {
namespace {
constexpr int kButtonElement = 43, kKnobElement = 43, kKnobPart = 35;
constexpr double kWindowRimWhite = 0.45;

// A question mark upright in `frame`, drawn on a 16-unit grid around its
// centre: a hook (an arc closing into a stem) and a dot below it.
void drawQuestionMark(const fnd::Rect& frame, bool flipped, bool disabled)
{
    // The shorter side sets the scale, so the mark stays in proportion: a frame of 32 by 20 gives
    // a unit of 20 / 16 = 1.25 points.
    const double unit = std::min(frame.size.width, frame.size.height) / 16;
    const double cx = frame.origin.x + frame.size.width / 2, cy = frame.origin.y + frame.size.height / 2;
    // Grid y grows upwards. Negating it in a flipped view keeps the mark upright.
    auto at = [&](double x, double y) { return fnd::Point { cx + x * unit, cy + (flipped ? -y : y) * unit }; };
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kHookRadius = 2.6, kHookCentreY = 2.0, kFromDegrees = 160, kToDegrees = -90;
    constexpr int kSteps = 16;
    auto hook = appkit::BezierPath::bezierPath();
    for (int i = 0; i <= kSteps; ++i) {
        // The arc runs clockwise from 160 to -90 degrees in 16 steps of 15.625 degrees. It ends
        // straight below its centre at (0, 2.0 - 2.6) = (0, -0.6), where the stem takes over.
        const double angle = (kFromDegrees + (kToDegrees - kFromDegrees) * i / kSteps) * kPi / 180;
        const fnd::Point p = at(kHookRadius * std::cos(angle), kHookCentreY + kHookRadius * std::sin(angle));
        if (i == 0)
            hook->moveToPoint(p);
        else
            hook->lineToPoint(p);
    }
    hook->lineToPoint(at(0, -1.8));
    hook->setLineWidth(1.6 * unit);
    (disabled ? NSProColor::disabledControlTextColor() : NSProColor::controlTextColor())->set();
    hook->stroke();
    // With a side of 1.8 the dot covers -4.9 to -3.1 on the grid, which leaves a gap below the
    // stem's end at -1.8.
    const fnd::Point dot = at(0, -4);
    const double side = 1.8 * unit;
    // A corner radius of half the side turns the square into a circle. It is filled in the colour
    // chosen with set() for the hook.
    appkit::BezierPath::bezierPathWithRoundedRect(fnd::makeRect(dot.x - side / 2, dot.y - side / 2, side, side), side / 2, side / 2)->fill();
}
} // namespace

// Buttons.

bool NSProButtonCell::initTextCell(const fnd::String& text)
{
    if (!ButtonCell::initTextCell(text))
        return false;
    // Set after the base initialiser so that the kit's font is the one that remains.
    setFont(NSProFont::textFont());
    return true;
}

bool NSProButtonCell::initImageCell(fnd::Ref<appkit::Image> image)
{
    if (!ButtonCell::initImageCell(std::move(image)))
        return false;
    setFont(NSProFont::textFont());
    return true;
}

void NSProButtonCell::setProButtonType(int type)
{
    // The kit's type is kept beside the platform's because drawWithFrame has to recognise glass
    // buttons, which the platform type cannot tell apart: they share the default case below.
    proButtonType_ = type;
    switch (type) {
    case kProCheckBoxButton:
        setButtonType(appkit::NSSwitchButton);
        break;
    case kProImageButton:
        setButtonType(appkit::NSMomentaryChangeButton);
        break;
    default:
        setButtonType(appkit::NSMomentaryPushInButton);
        break;
    }
}

void NSProButtonCell::setGlassButtonType(int type, int variant, int glyph)
{
    // This does not change the kit's button type. The question mark in drawWithFrame therefore
    // needs both setProButtonType(kProGlassButton) and the help glass type set here.
    glassType_ = type;
    glassVariant_ = variant;
    glassGlyph_ = glyph;
    // The kit draws glass buttons with the button facet of the glass type.
    themeSource_ = NSProSystemTheme::facetWithElement(kButtonElement, type, variant, glyph, &NSProSystemTheme::systemTheme());
}

int NSProButtonCell::proThemeState() const
{
    // Disabled wins over highlighted, so a disabled button does not show as pressed.
    if (!isEnabled())
        return kProThemeStateDisabled;
    return isHighlighted() ? kProThemeStatePressed : kProThemeStateNormal;
}

void NSProButtonCell::updateRenditionKey(RenditionKey& key, bool* getFocus, const fnd::Dictionary*) const
{
    key.themeSize = int(controlSize());
    key.themeState = proThemeState();
    // Any state other than 0 counts as on, a mixed state included.
    key.themeValue = state() != 0 ? 1 : 0;
    // A variant of 0 means none was chosen and leaves the key's own value alone.
    if (themeVariant_ != 0)
        key.themeVariant = themeVariant_;
    // The pointer may be null. Storing false tells the facet to draw no focus ring for the button.
    if (getFocus)
        *getFocus = false;
}

void NSProButtonCell::drawWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    // Without a facet the button is drawn entirely by the platform's cell.
    if (!themeSource_) {
        ButtonCell::drawWithFrame(frame, view);
        return;
    }
    // Passing this as the owner makes the facet call updateRenditionKey, so the plate follows the
    // cell's state at this moment.
    themeSource_->drawInFrame(frame, this, nullptr);
    // The mark is drawn only while the help button has no image or title of its own; it goes over
    // the plate and before the interior.
    if (proButtonType_ == kProGlassButton && glassType_ == kProHelpGlassButtonType && !image() && title().isEmpty())
        drawQuestionMark(frame, view.isFlipped(), proThemeState() == kProThemeStateDisabled);
    drawInteriorWithFrame(frame, view);
}

fnd::Size NSProButtonCell::cellSizeForBounds(const fnd::Rect& bounds) const
{
    // The facet decides the size only for an image cell that has no image; otherwise the content
    // does, through the base class.
    if (!themeSource_ || type() != appkit::NSImageCellType || image())
        return ButtonCell::cellSizeForBounds(bounds);
    // A 20-point facet gives 20 at regular size, 17 at small and 15 at mini. The result is held at
    // 0 for very small facets.
    const double less = controlSize() == appkit::NSMiniControlSize ? 5 : controlSize() == appkit::NSSmallControlSize ? 3 : 0;
    const fnd::Size natural = themeSource_->naturalSize();
    return { std::max(natural.width - less, 0.0), std::max(natural.height - less, 0.0) };
}

fnd::Ref<fnd::Dictionary> NSProButtonCell::textAttributes() const
{
    fnd::Ref<fnd::Dictionary> attributes = ButtonCell::textAttributes();
    // A disabled button keeps the base's colour, so a custom title colour does not hide that it is
    // disabled.
    if (!titleColor_ || !isEnabled())
        return attributes;
    // The colour goes into a copy, which leaves the base's dictionary unchanged for other users.
    auto coloured = fnd::dynamicRefCast<fnd::Dictionary>(attributes->mutableCopy());
    coloured->setObject(fnd::Value(titleColor_), fnd::Value(appkit::NSForegroundColorAttributeName));
    return coloured;
}

void NSProButtonCell::copyInto(appkit::Cell& into) const
{
    ButtonCell::copyInto(into);
    // The cast is unchecked: the target has to be an NSProButtonCell. A field added to the class
    // must be added here too, or copied cells lose it. The facet is shared, not duplicated.
    auto& cell = static_cast<NSProButtonCell&>(into);
    cell.titleColor_ = titleColor_;
    cell.proButtonType_ = proButtonType_;
    cell.glassType_ = glassType_;
    cell.glassVariant_ = glassVariant_;
    cell.glassGlyph_ = glassGlyph_;
    cell.themeVariant_ = themeVariant_;
    cell.themeSource_ = themeSource_;
}

fnd::Ref<NSProButton> NSProButton::create(const fnd::Rect& frame)
{
    // Allocating through the posing registry lets a class that poses for NSProButton be made here
    // instead.
    auto button = appkit::ClassPosing::allocate<NSProButton>();
    return button && button->initWithFrame(frame) ? button : nullptr;
}

// Text.

bool NSProTextFieldCell::initTextCell(const fnd::String& text)
{
    if (!TextFieldCell::initTextCell(text))
        return false;
    setFont(NSProFont::textFont());
    return true;
}

void NSProTextFieldCell::drawInteriorWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    (void)view;
    const fnd::Rect inner = drawingRectForBounds(frame);
    // When no room is left inside, nothing is drawn, not even the background.
    if (inner.size.width <= 0 || inner.size.height <= 0)
        return;
    if (drawsBackground()) {
        (backgroundColor() ? backgroundColor() : NSProColor::controlBackgroundColor())->setFill();
        // The background covers the whole frame, not just the inner rectangle that holds the text.
        appkit::NSRectFill(frame);
    }
    // A colour set on the cell wins even while it is disabled; only without one does the enabled
    // state choose.
    fnd::Ref<appkit::Color> colour = textColor_ ? textColor_
        : isEnabled()                           ? NSProColor::controlTextColor()
                                                : NSProColor::disabledControlTextColor();
    auto attributes = fnd::Dictionary::createMutable();
    if (font())
        attributes->setObject(fnd::Value(font()), fnd::Value(appkit::NSFontAttributeName));
    attributes->setObject(fnd::Value(colour), fnd::Value(appkit::NSForegroundColorAttributeName));
    auto style = appkit::MutableParagraphStyle::create();
    style->setAlignment(alignment());
    style->setLineBreakMode(wraps() ? lineBreakMode() : appkit::NSLineBreakByClipping);
    attributes->setObject(fnd::Value(fnd::Ref<appkit::ParagraphStyle>(style)), fnd::Value(appkit::NSParagraphStyleAttributeName));
    const fnd::String shown = displayedStringForWidth(inner.size.width);
    // A single line is centred: a 14-point text in a 22-point inner height starts 4 points in. The
    // cap keeps taller text from moving above the rectangle. Wrapped text takes the whole inner
    // rectangle.
    const double h = std::min(inner.size.height, appkit::sizeWithAttributes(shown, attributes).height);
    const fnd::Rect textRect = wraps() ? inner
                                       : fnd::makeRect(inner.origin.x, inner.origin.y + (inner.size.height - h) / 2, inner.size.width, h);
    const bool raised = backgroundStyle_ == kProBackgroundRaised;
    if (raised) {
        // The state is saved before the shadow is set, so the restore after the text removes it
        // and later drawing casts none.
        appkit::GraphicsContext::saveGraphicsState();
        // One shadow is made at the first raised drawing and reused for every raised cell.
        static const fnd::Ref<appkit::Shadow> shadow = [] {
            auto s = appkit::Shadow::create();
            s->setShadowOffset({ 0, -1 });
            s->setShadowBlurRadius(1);
            s->setShadowColor(NSProColor::controlTextShadowColor());
            return s;
        }();
        shadow->set();
    }
    appkit::drawInRectWithAttributes(shown, textRect, attributes);
    if (raised)
        appkit::GraphicsContext::restoreGraphicsState();
}

void NSProTextFieldCell::copyInto(appkit::Cell& into) const
{
    TextFieldCell::copyInto(into);
    // As with the button cell, the target must be of this class, and new fields have to be copied
    // here.
    auto& cell = static_cast<NSProTextFieldCell&>(into);
    cell.textColor_ = textColor_;
    cell.backgroundStyle_ = backgroundStyle_;
}

// Pop-ups and menus.

bool NSProPopUpButtonCell::initTextCell(const fnd::String& text)
{
    if (!PopUpButtonCell::initTextCell(text))
        return false;
    setFont(NSProFont::textFont());
    return true;
}

void installProMenuImpl(appkit::Menu& menu)
{
    // One attribute dictionary serves all the items, since font and colour do not vary between
    // them.
    const auto attributes = fnd::Dictionary::create({
        { fnd::Value(appkit::NSFontAttributeName), fnd::Value(NSProFont::textFont()) },
        { fnd::Value(appkit::NSForegroundColorAttributeName), fnd::Value(NSProColor::controlTextColor()) },
    });
    for (long i = 0; i < menu.numberOfItems(); ++i) {
        appkit::MenuItem* item = menu.itemAtIndex(i);
        // Items that already have an attributed title keep it, so a second call styles just the
        // items still without one. Submenus are not entered.
        if (item && !item->isSeparatorItem() && !item->attributedTitle())
            item->setAttributedTitle(fnd::AttributedString::create(item->title(), attributes));
    }
}

// Boxes and views.

bool NSProBox::isSeparator() const
{
    // Being thin in either direction is enough, so both horizontal and vertical lines qualify.
    return frame().size.height <= kSeparatorThickness || frame().size.width <= kSeparatorThickness;
}

void NSProBox::drawRect(const fnd::Rect& dirty)
{
    if (!isSeparator()) {
        Box::drawRect(dirty);
        return;
    }
    // A one-point line along the box's length, centred across it.
    const fnd::Rect b = bounds();
    NSProColor::separatorColor()->setFill();
    // A square box gets a horizontal line. Rounding down keeps the line on a whole point: for a
    // height of 5 it lies at 2.
    if (b.size.width >= b.size.height)
        appkit::NSRectFill(fnd::makeRect(b.origin.x, std::floor(b.origin.y + b.size.height / 2), b.size.width, 1));
    else
        appkit::NSRectFill(fnd::makeRect(std::floor(b.origin.x + b.size.width / 2), b.origin.y, 1, b.size.height));
}

fnd::Ref<NSProThemeFacet> NSProSliderCell::knobFacet() const
{
    return NSProSystemTheme::facetWithElement(kKnobElement, kKnobPart, &NSProSystemTheme::systemTheme());
}

void NSProSliderCell::updateRenditionKey(RenditionKey& key, bool* getFocus, const fnd::Dictionary*) const
{
    updateSliderRenditionKey(*this, key, getFocus);
}

void NSProSliderCell::updateSliderRenditionKey(const appkit::SliderCell& cell, RenditionKey& key, bool* getFocus)
{
    // Disabled is tested first and wins over a pressed knob. The key's value is not touched here,
    // so it stays as the caller set it.
    key.themeState = !cell.isEnabled() ? kProThemeStateDisabled
        : (cell.cFlags() & appkit::kSliderFlagKnobPressed) ? kProThemeStatePressed
                                                            : kProThemeStateNormal;
    if (getFocus)
        *getFocus = false;
}

void NSProSliderCell::drawKnobInCell(const appkit::Image& knob, const fnd::Rect& rect)
{
    // Draws the knob at its own size from the rectangle's origin, whereas drawWithFrame fits it
    // into the knob's rectangle.
    knob.drawAtPoint(rect.origin, fnd::Rect {}, 2, 1);
}

void NSProSliderCell::drawWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    // The platform draws the slider first, so that the kit's knob lands on top.
    SliderCell::drawWithFrame(frame, view);
    const fnd::Ref<NSProThemeFacet> facet = knobFacet();
    RenditionKey key = facet->renditionKey();
    // The key is adjusted by hand because imageForSlice, unlike drawInFrame, takes a finished key
    // and no owner.
    updateRenditionKey(key, nullptr, nullptr);
    // Slice 4 is the centre of the facet, without its edges and corners. An empty slice gives
    // null, and then no kit knob is drawn.
    if (fnd::Ref<appkit::Image> knob = facet->imageForSlice(4, key)) {
        const fnd::Rect at = knobRectForBounds(frame);
        knob->drawInRect(at, fnd::Rect {}, 2, 1);
    }
}

void NSProSegmentedCell::setThemeImageSource(fnd::Ref<NSProThemeFacet> facet, long segment)
{
    // A segment that does not exist is ignored, so segmentCount has to be set first.
    if (segment < 0 || segment >= segmentCount())
        return;
    // The image must be made before the facet is moved into the map, which leaves the parameter
    // empty. A null facet clears the segment's image.
    setImage(facet ? facet->imageForState(kProThemeStateNormal) : nullptr, segment);
    sources_[segment] = std::move(facet);
}

fnd::Ref<NSProThemeFacet> NSProSegmentedCell::themeImageSourceForSegment(long segment) const
{
    auto found = sources_.find(segment);
    return found == sources_.end() ? nullptr : found->second;
}

namespace {

// The rendition key of one segment: its state on the button element's plate.
class SegmentKey final : public RenditionKeySource {
public:
    // Each segment has its own state, so the cell cannot act as one owner for all plates; a small
    // key per segment does.
    SegmentKey(int state, bool on) : state_(state), on_(on) { }
    void updateRenditionKey(RenditionKey& key, bool* getFocus, const fnd::Dictionary*) const override
    {
        key.themeState = state_;
        key.themeValue = on_ ? 1 : 0;
        if (getFocus)
            *getFocus = false;
    }

private:
    int state_;
    bool on_;
};

constexpr int kSegmentPlatePart = 0;

} // namespace

void NSProSegmentedCell::drawWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    const fnd::Ref<NSProThemeFacet> plate
        = NSProSystemTheme::facetWithElement(kButtonElement, kSegmentPlatePart, &NSProSystemTheme::systemTheme());
    // Without a plate the platform draws the whole control.
    if (!plate) {
        SegmentedCell::drawWithFrame(frame, view);
        return;
    }
    const auto rects = segmentRects(frame);
    for (size_t i = 0; i < rects.size(); ++i) {
        const long segment = long(i);
        const bool enabled = isEnabled() && isEnabledForSegment(segment);
        const bool selected = isSelectedForSegment(segment);
        // Disabled wins over selected in the state, but the selection is still passed as the
        // value: a selected, disabled segment has state 4 and value 1.
        const SegmentKey key(!enabled ? kProThemeStateDisabled : selected ? kProThemeStatePressed : kProThemeStateNormal, selected);
        plate->drawInFrame(rects[i], &key, nullptr);
    }
    // Labels and images follow once all the plates are down, so no plate can cover them.
    drawInteriorWithFrame(frame, view);
}

void NSProSegmentedCell::drawInteriorWithFrame(const fnd::Rect& frame, appkit::View&)
{
    const auto rects = segmentRects(frame);
    const auto attributes = textAttributes();
    for (size_t i = 0; i < rects.size(); ++i) {
        const long segment = long(i);
        const fnd::Rect& r = rects[i];
        const bool enabled = isEnabled() && isEnabledForSegment(segment);
        // An image takes the place of the label. It is centred at its own size: 16 points wide in
        // a 40-point segment, it starts 12 points in. A disabled one is drawn at half opacity.
        if (fnd::Ref<appkit::Image> image = imageForSegment(segment)) {
            const fnd::Size z = image->size();
            image->drawInRect(fnd::makeRect(std::floor(r.origin.x + (r.size.width - z.width) / 2),
                                  std::floor(r.origin.y + (r.size.height - z.height) / 2), z.width, z.height),
                fnd::Rect {}, 2, enabled ? 1.0 : 0.5);
            continue;
        }
        const fnd::String label = labelForSegment(segment);
        if (label.isEmpty())
            continue;
        // Each label works on its own copy because the colour depends on whether that segment is
        // enabled.
        auto coloured = fnd::dynamicRefCast<fnd::Dictionary>(attributes->mutableCopy());
        coloured->setObject(fnd::Value(enabled ? NSProColor::controlTextColor() : NSProColor::disabledControlTextColor()),
            fnd::Value(appkit::NSForegroundColorAttributeName));
        const fnd::Size z = appkit::sizeWithAttributes(label, coloured);
        appkit::drawAtPointWithAttributes(label,
            { r.origin.x + (r.size.width - z.width) / 2, r.origin.y + (r.size.height - z.height) / 2 }, coloured);
    }
}

void NSProSegmentedCell::copyInto(appkit::Cell& into) const
{
    SegmentedCell::copyInto(into);
    // The map is copied while the facets in it stay shared. The target must be an
    // NSProSegmentedCell.
    static_cast<NSProSegmentedCell&>(into).sources_ = sources_;
}

void NSProColorWell::drawBorderInRect(const fnd::Rect& rect)
{
    if (auto facet = NSProSystemTheme::facetWithElement(27, 0, &NSProSystemTheme::systemTheme()))
        facet->drawInFrame(rect, 1.0, false);
}

void takeKitLabelCell(appkit::TextField& field, fnd::Ref<appkit::Color> colour)
{
    // A field that already has a kit cell only changes colour; its other settings stay as they
    // are.
    if (auto* kit = dynamic_cast<NSProTextFieldCell*>(field.cell())) {
        kit->setTextColor(std::move(colour));
        return;
    }
    auto cell = appkit::ClassPosing::allocate<NSProTextFieldCell>();
    // On failure the field keeps its old cell and stays usable.
    if (!cell || !cell->initTextCell(field.stringValue()))
        return;
    if (appkit::Cell* old = field.cell()) {
        // Copied after initTextCell, which sets the kit's text font; the field's former font has
        // to win.
        cell->setFont(old->font());
        cell->setWraps(old->wraps());
        cell->setAlignment(old->alignment());
    }
    // These settings make the new cell a plain label, whatever the old cell allowed or drew.
    cell->setEditable(false);
    cell->setSelectable(false);
    cell->setBezeled(false);
    cell->setBordered(false);
    cell->setDrawsBackground(false);
    cell->setTextColor(std::move(colour));
    field.setCell(cell);
}

constexpr double kResizeRidgeLightWhite = 0.62, kResizeRidgeDarkWhite = 0.08;

void NSProWindowFrame::drawRect(const fnd::Rect& dirty)
{
    NSProColor::windowBackgroundColor()->setFill();
    appkit::NSRectFill(dirty);
    appkit::Color::colorWithCalibratedWhite(kWindowRimWhite, 1)->setFill();
    appkit::NSFrameRect(bounds());
    const fnd::Rect grip = resizeIndicatorRect();
    // The background and rim are already drawn by now; only the ridges are left out when there is
    // no indicator.
    if (appkit::NSIsEmptyRect(grip))
        return;
    // Three ridges across the corner, each a light line over a dark one.
    const double side = grip.size.width;
    const double right = grip.origin.x + side;
    // In a flipped view the bottom edge has the largest y and the way up is negative. These two
    // values let the ridge code ignore the orientation.
    const double bottom = isFlipped() ? grip.origin.y + side : grip.origin.y;
    const double towardsTop = isFlipped() ? -1 : 1;
    for (int ridge = 0; ridge < 3; ++ridge) {
        // With a side of 15 the ridges start 2, 6 and 10 points from the corner, and with a side
        // of 11 at 2, 5 and 8.
        const double inset = 2 + ridge * std::floor((side - 2) / 3);
        for (int line = 0; line < 2; ++line) {
            auto path = appkit::BezierPath::bezierPath();
            // The dark line lies one point further from the corner than the light one. Both ends
            // use the same distance d, which makes the line a 45-degree diagonal.
            const double d = inset + line;
            path->moveToPoint({ right - d, bottom + towardsTop * 1 });
            path->lineToPoint({ right - 1, bottom + towardsTop * (d) });
            path->setLineWidth(1);
            appkit::Color::colorWithCalibratedWhite(line == 0 ? kResizeRidgeLightWhite : kResizeRidgeDarkWhite, 1)->setStroke();
            path->stroke();
        }
    }
}

void NSProWindowFrame::setResizeIndicatorSize(int size)
{
    // An unknown size is ignored, and the present indicator stays without a redraw.
    if (size != kRegularResizeIndicator && size != kSmallResizeIndicator)
        return;
    indicatorSize_ = size;
    setNeedsDisplay(true);
}

void NSProWindowFrame::setShowsResizeIndicator(bool shows)
{
    showsIndicator_ = shows;
    setNeedsDisplay(true);
}

void NSProWindowFrame::setResizable(bool resizable)
{
    resizable_ = resizable;
    setNeedsDisplay(true);
}

fnd::Rect NSProWindowFrame::resizeIndicatorRect() const
{
    // The indicator needs both switches: shown and resizable.
    if (!showsIndicator_ || !resizable_)
        return {};
    const double side = indicatorSize_ == kSmallResizeIndicator ? 11 : 15;
    const fnd::Rect b = bounds();
    // A frame smaller than the indicator shows none, so the ridges do not run outside it.
    if (b.size.width < side || b.size.height < side)
        return {};
    // The corner is the bottom right one either way: with bounds 100 high from 0 and a side of 15,
    // y is 85 when flipped and 0 otherwise.
    return fnd::makeRect(b.origin.x + b.size.width - side, isFlipped() ? b.origin.y + b.size.height - side : b.origin.y, side, side);
}

void DebugView::drawRect(const fnd::Rect&)
{
    (frameColor_ ? frameColor_ : appkit::Color::whiteColor())->setFill();
    // Outlines the whole bounds whatever part is dirty, in white when no colour was set.
    appkit::NSFrameRect(bounds());
}

} // namespace bantek
