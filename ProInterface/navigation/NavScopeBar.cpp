// The restyled search scope bar and its buttons.

#include "ProInterface/navigation/NavScopeBar.hpp"

#include "ProInterface/navigation/NavCells.hpp"
#include "appkit/BezierPath.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Controls.hpp"
#include "bantek/Fonts.hpp"

#include <cmath>
#include <map>
#include <string>

// Draws a scope bar with a theme gradient and a separator line, and swaps the cells of its plus,
// save and edit buttons for themed ones. Waking from the nib triggers the swap; later layout
// passes run the inherited code first and then nudge the result. Drawing takes the gradient for
// the current look from a process-wide cache, which relies on main-thread use. Scope buttons
// install their own cell at initialisation, and that cell derives text colour, shadow and theme
// key from one button state.
APPKIT_DEFINE_CLASS(tenebrel::NSProNavScopeView, "NSProNavScopeView", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavScopeButtonCell, "NSProNavScopeButtonCell", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavScopeButton, "_NSProNavScopeButton", nullptr)

namespace tenebrel {
namespace {

constexpr int kButtonElement = 43, kScopeButtonPart = 80;
constexpr int kPlusElement = 63;
constexpr int kProRoundRectButtonType = 1;
constexpr int kScopeSaveButtonThemeVariant = 4;
// Control size of the scope bar's buttons under the Aqua congruency.
constexpr auto kAquaScopeControlSize = appkit::ControlSize(3);

// Asked when a cell is built, so a later change of congruency reaches existing buttons only when
// they are customised again.
bool aquaCongruent() { return bantek::Bantek::lookCongruencyForObject(nullptr) == bantek::kAquaLookCongruency; }

// Two levels: the last look is matched by address, which is the cheap case for repeated drawing,
// and other looks by name.
struct GradientCache {
    std::map<std::string, fnd::Ref<cg::Gradient>> byLook; // look name to gradient
    // Only compared by address, never dereferenced.
    const bantek::LookRecord* lastLook = nullptr;
    fnd::Ref<cg::Gradient> lastGradient;
    // Counts successful creations only; a failed attempt leaves its slot null and is not counted.
    size_t made = 0;
};

GradientCache& gradients()
{
    static auto* cache = new GradientCache(); // kept for the process; main thread only
    return *cache;
}

fnd::Ref<cg::Gradient> makeGradient()
{
    fnd::Ref<appkit::Color> top = bantek::NSProColor::colorNamed("navPanelScopeBarGradientTop");
    fnd::Ref<appkit::Color> bottom = bantek::NSProColor::colorNamed("navPanelScopeBarGradientBottom");
    if (!top || !bottom)
        return nullptr;
    // Two RGBA quadruples, top colour in 0 to 3 and bottom colour in 4 to 7. The order matters
    // because drawRect puts the start of the gradient at the top edge.
    double components[8];
    top->getRed(&components[0], &components[1], &components[2], &components[3]);
    bottom->getRed(&components[4], &components[5], &components[6], &components[7]);
    return cg::Gradient::create(components, nullptr);
}

} // namespace

// Scope view.

fnd::Ref<cg::Gradient> NSProNavScopeView::gradientForLook(const bantek::LookRecord& look)
{
    GradientCache& cache = gradients();
    // The gradient must also be non-null, so a look whose colours were missing is tried again on
    // the next call rather than remembered as a failure.
    if (cache.lastLook == &look && cache.lastGradient)
        return cache.lastGradient;
    // A reference into the map, so assigning to it below stores the gradient. Two records with the
    // same name share one entry, and looks without a name share another.
    fnd::Ref<cg::Gradient>& slot = cache.byLook[look.name ? look.name : ""];
    if (!slot) {
        slot = makeGradient();
        if (slot)
            ++cache.made;
    }
    cache.lastLook = &look;
    cache.lastGradient = slot;
    return slot;
}

size_t NSProNavScopeView::gradientsMade() { return gradients().made; }

// Outlets are connected by the time a nib object awakes, so the button accessors can be used here.
void NSProNavScopeView::awakeFromNib() { customizeButtons(); }

void NSProNavScopeView::customizeButtons()
{
    customizePlusButton();
    for (appkit::Button* button : { saveButton(), editButton() })
        if (button)
            customizeButton(*button);
}

void NSProNavScopeView::customizePlusButton()
{
    appkit::Button* plus = plusButton();
    if (!plus)
        return;
    // Allocation goes through class posing, so the result is cast and checked; on failure the
    // button keeps its old cell.
    auto cell = fnd::dynamicRefCast<bantek::NSProButtonCell>(appkit::ClassPosing::allocate(bantek::NSProButtonCell::staticClass()));
    if (!cell || !cell->initTextCell(fnd::String()))
        return;
    cell->setProButtonType(bantek::kProImageButton);
    cell->setThemeImageSource(bantek::NSProSystemTheme::facetWithElement(kPlusElement, 0, 1, 0, nullptr));
    if (aquaCongruent())
        cell->setControlSize(kAquaScopeControlSize);
    // A control keeps its target and action in its cell, so both must be copied before setCell
    // replaces the old one, or clicks would do nothing.
    cell->setTarget(plus->target());
    cell->setAction(plus->action());
    plus->setCell(cell);
    plus->sizeToFit();
}

void NSProNavScopeView::customizeButton(appkit::Button& button)
{
    auto cell = fnd::dynamicRefCast<bantek::NSProButtonCell>(appkit::ClassPosing::allocate(bantek::NSProButtonCell::staticClass()));
    // The title comes from the button's present cell and must be read before that cell is
    // replaced.
    if (!cell || !cell->initTextCell(button.title()))
        return;
    cell->setProButtonType(kProRoundRectButtonType);
    cell->setThemeVariant(kScopeSaveButtonThemeVariant);
    cell->setTarget(button.target());
    cell->setAction(button.action());
    if (aquaCongruent())
        cell->setControlSize(kAquaScopeControlSize);
    // Sizing comes last because it depends on the new cell's title, type and control size.
    button.setCell(cell);
    sizeButtonToFit(button);
}

void NSProNavScopeView::layoutRightHandButtons()
{
    NavScopeView::layoutRightHandButtons();
    appkit::Button* plus = plusButton();
    appkit::Button* save = saveButton();
    if (!plus || !save || plus->isHidden() || save->isHidden())
        return;
    // Both origins are read before either button moves. With plus at (200, 3) and save at (230,
    // 3), plus goes to (205, 7) and save to (235, 4); the height of plus follows save's, not its
    // own.
    const fnd::Point plusAt = plus->frame().origin, saveAt = save->frame().origin;
    plus->setFrameOrigin({ plusAt.x + 5, saveAt.y + 4 });
    save->setFrameOrigin({ saveAt.x + 5, saveAt.y + 1 });
}

void NSProNavScopeView::layoutViews(const std::vector<appkit::View*>& views, double xInset, double topInset, double spacing,
    bool sizeToFit, bool horizontal)
{
    // Tightens the inherited layout: an inset of 10 and a spacing of 8 become 8 and 4.
    NavScopeView::layoutViews(views, xInset - 2, topInset, spacing - 4, sizeToFit, horizontal);
}

void NSProNavScopeView::drawRect(const fnd::Rect& dirty)
{
    const bantek::LookRecord* look = bantek::Bantek::currentSystemThemeLook();
    fnd::Ref<cg::Gradient> gradient = look ? gradientForLook(*look) : nullptr;
    appkit::GraphicsContext* context = appkit::GraphicsContext::currentContext();
    const fnd::Rect b = bounds();
    // Without a look, its colours or a context the gradient is skipped, but the separator is still
    // drawn.
    if (gradient && context) {
        // Angle 90 in a flipped view, 270 otherwise: the top colour at the top.
        const double topY = isFlipped() ? appkit::NSMinY(b) : appkit::NSMaxY(b), bottomY = isFlipped() ? appkit::NSMaxY(b) : appkit::NSMinY(b);
        appkit::GraphicsContext::saveGraphicsState();
        // The clip limits painting to the dirty area while the gradient still spans the full
        // bounds, so a partial redraw matches its surroundings.
        appkit::BezierPath::bezierPathWithRect(dirty)->addClip();
        context->graphicsPort().drawLinearGradient(*gradient, { b.origin.x, topY }, { b.origin.x, bottomY },
            cg::kCGGradientDrawsBeforeStartLocation | cg::kCGGradientDrawsAfterEndLocation);
        appkit::GraphicsContext::restoreGraphicsState();
    }
    // Set after the graphics state is restored, since restoring would discard the fill colour.
    bantek::NSProColor::colorNamed("finalPaneSeparatorColor")->setFill();
    // A strip one point high along the visual top edge: for bounds 30 high starting at 0, y is 0
    // when flipped and 29 otherwise.
    appkit::NSRectFill(fnd::makeRect(b.origin.x, isFlipped() ? appkit::NSMinY(b) : appkit::NSMaxY(b) - 1, b.size.width, 1));
    drawLastLine(dirty);
}

// Scope button cell.

bool NSProNavScopeButtonCell::initTextCell(const fnd::String& text)
{
    if (!NavScopeButtonCell::initTextCell(text))
        return false;
    setFont(bantek::NSProFont::labelFont());
    return true;
}

// Shared by the text colour and the shadow so that the two agree; being on, pressed or under the
// mouse is each enough.
bool NSProNavScopeButtonCell::isHighlightedState(const appkit::NavButtonState& state)
{
    return state.value != 0 || state.pressed || state.rollover;
}

fnd::Ref<appkit::Color> NSProNavScopeButtonCell::textColorForButtonState(const appkit::NavButtonState& state)
{
    const bool highlighted = isHighlightedState(state);
    if (state.enabled)
        return bantek::NSProColor::colorNamed(highlighted ? "navPanelScopeButtonHighlightEnabledTextColor" : "navPanelScopeButtonNormalEnabledTextColor");
    return bantek::NSProColor::colorNamed(highlighted ? "navPanelScopeButtonHighlightDisabledTextColor" : "navPanelScopeButtonNormalDisabledTextColor");
}

fnd::Ref<appkit::Shadow> NSProNavScopeButtonCell::textShadowForButtonState(const appkit::NavButtonState& state)
{
    auto make = [](std::string_view colour) {
        auto shadow = appkit::Shadow::create();
        shadow->setShadowOffset({ 0, -1 });
        shadow->setShadowColor(bantek::NSProColor::colorNamed(colour));
        return new fnd::Ref<appkit::Shadow>(shadow); // kept for the process
    };
    // Both shadows are built on the first call and shared by every scope button cell, so callers
    // must not modify the one they get.
    static const fnd::Ref<appkit::Shadow>* highlighted = make("navPanelScopeButtonHighlightTextShadowColor");
    static const fnd::Ref<appkit::Shadow>* normal = make("navPanelScopeButtonNormalTextShadowColor");
    return isHighlightedState(state) ? *highlighted : *normal;
}

void NSProNavScopeButtonCell::updateRenditionKey(bantek::RenditionKey& key, bool* getFocus, const fnd::Dictionary*) const
{
    // Any non-zero state counts as on, including the mixed state of −1.
    key.themeValue = state() != 0 ? 1 : 0;
    key.themeState = navCellThemeState(currentButtonState());
    if (getFocus)
        *getFocus = false;
}

void NSProNavScopeButtonCell::drawWithFrame(const fnd::Rect& frame, appkit::View&)
{
    const fnd::Rect integral = appkit::NSIntegralRect(frame);
    bantek::NSProSystemTheme::facetWithElement(kButtonElement, kScopeButtonPart, nullptr)->drawInFrame(integral, this, nullptr);
    // Read once, so colour and shadow describe the same state within one drawing pass.
    const appkit::NavButtonState buttonState = currentButtonState();
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(fnd::Value(font() ? font() : bantek::NSProFont::labelFont()), fnd::Value(appkit::NSFontAttributeName));
    attributes->setObject(fnd::Value(textColorForButtonState(buttonState)), fnd::Value(appkit::NSForegroundColorAttributeName));
    attributes->setObject(fnd::Value(textShadowForButtonState(buttonState)), fnd::Value(appkit::NSShadowAttributeName));
    // The title (a button cell's string value is its state); the buttons are sized to fit it.
    const fnd::String text = title();
    // Measured with the same attributes that are drawn, or the centring would be off. A title 53
    // wide in a frame 80 wide starts at floor(13.5) = 13, and rounding down keeps the origin on
    // whole points.
    const fnd::Size size = appkit::sizeWithAttributes(text, attributes);
    appkit::drawAtPointWithAttributes(text,
        { integral.origin.x + std::floor((integral.size.width - size.width) / 2),
            integral.origin.y + std::floor((integral.size.height - size.height) / 2) },
        attributes);
}

// Scope button.

bool NSProNavScopeButton::initWithFrame(const fnd::Rect& frame)
{
    // The initialiser of the platform scope button's superclass, then the restyled cell.
    if (!appkit::Button::initWithFrame(frame))
        return false;
    // Taken from the cell made by the inherited initialiser, before setCell replaces it.
    const fnd::String title = this->title();
    auto cell = fnd::dynamicRefCast<NSProNavScopeButtonCell>(appkit::ClassPosing::allocate(NSProNavScopeButtonCell::staticClass()));
    if (!cell || !cell->initTextCell(title))
        return false;
    cell->setTitle(title);
    cell->setLineBreakMode(appkit::NSLineBreakByTruncatingTail);
    setCell(cell);
    // Button type, bezel and border settings are held by the cell, so they must follow setCell.
    // This type toggles the state on each click and keeps it, which is what the cell's highlighted
    // look depends on.
    setButtonType(appkit::NSPushOnPushOffButton);
    setBezelStyle(appkit::NSRecessedBezelStyle);
    setShowsBorderOnlyWhileMouseInside(true);
    return true;
}

} // namespace tenebrel
