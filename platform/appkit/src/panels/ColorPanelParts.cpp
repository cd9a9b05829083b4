// The colour panel's private parts: swatch strip, resize dimple, scale
// sliders and the picker toolbar.

#include "appkit/ColorPanel.hpp"

#include "appkit/BezierPath.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Event.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/Image.hpp"
#include "appkit/ToolbarView.hpp"

#include <cmath>

// Draws and runs the small pieces around a colour panel: a grid of stored colours, a resize mark
// placed under another view, plain sliders and a strip for choosing a picker. A click on a stored
// colour goes to the shared panel, while a drag between cells copies a colour within the grid. The
// grid's vector ends in one spare entry, and drawing, hit testing and storing must agree on that.
// The toolbar passes its selection to the panel and builds its view on demand.
APPKIT_DEFINE_CLASS(appkit::ColorPanelColorWell, "NSColorPanelColorWell", nullptr)
APPKIT_DEFINE_CLASS(appkit::ColorSwatch, "NSColorSwatch", nullptr)
APPKIT_DEFINE_CLASS(appkit::ColorPanelResizeDimple, "NSColorPanelResizeDimple", nullptr)
APPKIT_DEFINE_CLASS(appkit::ColorScaleSliderCell, "NSColorScaleSliderCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::ColorScaleSlider, "NSColorScaleSlider", nullptr)
APPKIT_DEFINE_CLASS(appkit::ColorPanelToolbar, "_NSColorPanelToolbar", nullptr)

namespace appkit {

void NXDrawSwatchAt(const Color& color, const fnd::Rect& rect)
{
    if (color.alphaComponent() < 1) {
        // A checker shows through a translucent colour.
        Color::whiteColor()->setFill();
        NSRectFill(rect);
        Color::colorWithCalibratedWhite(0.75, 1)->setFill();
        // A 10 by 10 swatch gives step 5, with grey squares at (0,0) and (5,5) because odd rows
        // start one step in. The lower limit of 1 keeps both loops advancing when the height is
        // below 2.
        const double step = std::max(1.0, std::floor(rect.size.height / 2));
        for (double y = 0; y < rect.size.height; y += step)
            for (double x = (long(y / step) % 2) * step; x < rect.size.width; x += 2 * step)
                NSRectFill(NSIntersectionRect(rect, fnd::makeRect(rect.origin.x + x, rect.origin.y + y, step, step)));
    }
    color.setFill();
    NSRectFillUsingOperation(rect, 2);
}

// Swatch strip.

bool ColorSwatch::initWithFrame(const fnd::Rect& frame)
{
    if (!View::initWithFrame(frame))
        return false;
    // Four columns of white cells plus the spare entry, which is neither drawn nor hit.
    colors.assign(size_t(kRows) * 4 + 1, Color::whiteColor());
    return true;
}

// Cells run down a column before moving right, so index kRows starts the second column. The
// painted 10 by 10 square sits 3 units inside this origin.
fnd::Point ColorSwatch::cellOrigin(long index) const
{
    return { kPitch * double(index / kRows), frame().size.height - kPitch * double(index % kRows) - 16 };
}

// Inverse of cellOrigin(), so a layout change has to be made in both. Points left of the first
// painted column, outside the rows or past the last real cell give kNoCell.
long ColorSwatch::indexFromPoint(fnd::Point p) const
{
    if (p.x < 3)
        return kNoCell;
    const long column = long(std::floor((p.x - 3) / kPitch));
    const long row = long(std::floor((frame().size.height - p.y - 2) / kPitch));
    if (row < 0 || row >= kRows)
        return kNoCell;
    const long index = column * kRows + row;
    return index < 0 || index >= long(colors.size()) - 1 ? kNoCell : index;
}

// Paints one cell straight away, outside drawRect(). lockFocus() is tested last, so a rejected
// index returns with no focus left to release.
bool ColorSwatch::drawColor(long index, bool)
{
    if (index < 0 || index >= long(colors.size()) - 1 || !lockFocus())
        return false;
    const fnd::Point o = cellOrigin(index);
    Color::whiteColor()->setFill();
    NSRectFill(fnd::makeRect(o.x + 2, o.y + 2, 12, 12));
    NXDrawSwatchAt(*colors[size_t(index)], fnd::makeRect(o.x + 3, o.y + 3, 10, 10));
    unlockFocus();
    return true;
}

void ColorSwatch::highlightColor(long index)
{
    currentHighlight = index;
    setNeedsDisplay(true);
}

bool ColorSwatch::isShowingKeyboardFocus() const { return window() && window()->firstResponder() == this; }

void ColorSwatch::setColorAtIndex(long index, fnd::Ref<Color> color)
{
    if (index < 0 || !color)
        return;
    // Keeps a spare entry after the stored one: with 5 entries, storing at index 4 makes 6, so 4
    // becomes a real cell and 5 the new spare.
    if (size_t(index) + 1 >= colors.size())
        colors.resize(size_t(index) + 2, Color::whiteColor());
    colors[size_t(index)] = std::move(color);
    setNeedsDisplay(true);
}

void ColorSwatch::drawRect(const fnd::Rect&)
{
    Color::colorWithCalibratedWhite(0.5, 1)->set();
    NSFrameRect(bounds());
    for (long i = 0; i + 1 < long(colors.size()); ++i) {
        const fnd::Point o = cellOrigin(i);
        NXDrawSwatchAt(*colors[size_t(i)], fnd::makeRect(o.x + 3, o.y + 3, 10, 10));
    }
}

// Tracks until an event that is not a drag, or none, arrives. A plain click sends the cell's
// colour to the panel; a drag ending on another cell copies the colour there; a drag ending on its
// own cell or off the grid changes nothing.
void ColorSwatch::mouseDown(Event& event)
{
    const fnd::Point start = convertPointFromView(event.locationInWindow(), nullptr);
    const long from = indexFromPoint(start);
    if (from == kNoCell || !window())
        return;
    fnd::Point at = start;
    bool dragged = false;
    for (;;) {
        fnd::Ref<Event> next = Application::sharedApplication().nextTrackingEvent(*window(), event.locationInWindow());
        if (!next)
            break;
        at = convertPointFromView(next->locationInWindow(), nullptr);
        if (next->type() == NSLeftMouseDragged) {
            dragged = true;
            continue;
        }
        break;
    }
    const long to = indexFromPoint(at);
    if (dragged && to != kNoCell && to != from) {
        setColorAtIndex(to, colors[size_t(from)]);
        return;
    }
    if (!dragged)
        ColorPanel::sharedColorPanel().setColor(colors[size_t(from)]);
}

// Resize dimple.

fnd::Ref<Image> ColorPanelResizeDimple::grabberImage() const { return nullptr; }

// Centres the dimple below the attached view with a gap of 2. For a view at (0,50), 200 wide, a 40
// by 6 dimple lands at (80,42). Both frames must belong to the same superview.
void ColorPanelResizeDimple::attachedViewsFrameDidChange(fnd::Object*)
{
    if (!attachedToView)
        return;
    const fnd::Rect a = attachedToView->frame();
    const fnd::Size s = frame().size;
    setFrameOrigin({ a.origin.x + (a.size.width - s.width) / 2, a.origin.y - (s.height + 2) });
}

void ColorPanelResizeDimple::drawRect(const fnd::Rect&)
{
    if (fnd::Ref<Image> grabber = grabberImage()) {
        grabber->drawInRect(bounds(), fnd::Rect {}, 2, 1);
        return;
    }
    Color::colorWithCalibratedWhite(0.55, 1)->setFill();
    // A width of 20 gives five marks, at 2, 5, 8, 11 and 14, clear of both ends.
    for (double x = 2; x + 2 <= bounds().size.width - 2; x += 3)
        NSRectFill(fnd::makeRect(x, bounds().size.height / 2 - 1, 1, 2));
}

// Scale sliders.

void ColorScaleSliderCell::drawCustomTrackWithTrackRect(const fnd::Rect& track, View&)
{
    Color::colorWithCalibratedWhite(0.3, 1)->setFill();
    NSRectFill(track);
}

void ColorScaleSliderCell::drawKnob(const fnd::Rect& knob)
{
    Color::whiteColor()->setFill();
    NSRectFill(knob);
    Color::blackColor()->set();
    NSFrameRect(knob);
}

void ColorScaleSliderCell::drawWithFrame(const fnd::Rect& frame, View& view)
{
    vertical_ = isVertical(frame);
    drawCustomTrackWithTrackRect(trackRectForBounds(frame), view);
    drawKnob(knobRectForBounds(frame));
}

// The caller picks the cell class. If it yields no SliderCell, the slider is still returned with
// the cell state initWithFrame() left; null means the slider itself could not be made.
fnd::Ref<ColorScaleSlider> ColorScaleSlider::create(const fnd::Rect& frame, const fnd::ClassInfo& cellClass)
{
    auto slider = ClassPosing::allocate<ColorScaleSlider>();
    if (!slider || !slider->initWithFrame(frame))
        return nullptr;
    if (auto cell = fnd::dynamicRefCast<SliderCell>(ClassPosing::allocate(cellClass))) {
        cell->initTextCell(fnd::String());
        slider->setCell(cell);
    }
    return slider;
}

// Picker toolbar.

fnd::Ref<Color> ColorPanelToolbar::backgroundColor() const { return Color::windowBackgroundColor(); }

fnd::Ref<Image> ColorPanelToolbar::imageForColorPicker(const ColorPicker& picker) const
{
    // The kit's image: a small square tinted by the picker's place in the kit's order.
    size_t rank = 0;
    // A name missing from the table ends with rank equal to the table's length, so it still gets
    // an image. Rank 0 gives grey 0.2 and rank 2 gives 0.44.
    while (rank < std::size(kKitColorPickerNames) && kKitColorPickerNames[rank] != picker.objectClass().name())
        ++rank;
    auto image = Image::initWithSize({ 24, 24 });
    image->lockFocus();
    Color::colorWithCalibratedWhite(0.2 + 0.12 * double(rank), 1)->setFill();
    NSRectFill(fnd::makeRect(2, 2, 20, 20));
    image->unlockFocus();
    return image;
}

void ColorPanelToolbar::setSelectedItemIdentifier(const fnd::String& identifier)
{
    selected_ = identifier;
    // Comparing names first ends the exchange if the panel responds to the switch by selecting the
    // same identifier here again.
    if (panel && (!panel->currentPicker() || panel->currentPicker()->objectClass().name() != identifier.utf8()))
        panel->selectPickerNamed(identifier);
    if (view_)
        view_->setNeedsDisplay(true);
}

void ColorPanelToolbar::setToolbarView(fnd::Ref<View> view) { view_ = std::move(view); }

// view_ is set last, so a failed attempt leaves it null and a later call tries again. Without a
// window the strip is 228 wide and joins no superview.
void ColorPanelToolbar::loadViewIfNecessary()
{
    if (view_)
        return;
    // The toolbar's drawn background is the _backgroundColor the (sub)class answers.
    Toolbar::setBackgroundColor(backgroundColor());
    Window* w = window();
    const double width = w && w->contentView() ? w->contentView()->bounds().size.width : 228;
    fnd::Ref<ToolbarView> view = ToolbarView::createForToolbar(*this, fnd::makeRect(0, 0, width, 40));
    if (!view)
        return;
    if (w && w->contentView()) {
        view->setFrameOrigin({ 0, w->contentView()->bounds().size.height - 40 });
        w->contentView()->addSubview(view);
    }
    view->layoutItems();
    view_ = view;
}

} // namespace appkit
