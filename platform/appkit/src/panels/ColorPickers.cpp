// The kit's colour pickers and the crayon box.

#include "appkit/ColorPanel.hpp"
#include "appkit/ColorPickerParts.hpp"

#include "appkit/Drawing.hpp"
#include "appkit/Event.hpp"
#include "appkit/Hooks.hpp"
#include "appkit/SegmentedControl.hpp"

#include <cmath>

namespace {
// Supplies the panel's colour pickers and the views they show. Each picker remembers its panel at
// initialisation, builds its view on first request and caches it; colours chosen in the crayon box
// or the name list return through pickColor() to the panel. Crayon drawing and hit testing share
// one layout function and one static palette. The name list picker shares its colour list with its
// list view, so changes to that list must be followed by a resize of the view and a notice about
// what may be added or removed.
void setUpNameList(fnd::ClassBuilder<appkit::ColorPickerPageableNameList>& c)
{
    // Makes the method reachable by selector, which the segmented control in makeView() relies on.
    // A missing argument or another kind of sender is ignored.
    c.method("addRemoveColorAction:", [](appkit::ColorPickerPageableNameList& picker, std::span<const fnd::Value> args) {
        if (auto control = args.empty() ? nullptr : args[0].as<appkit::SegmentedControl>())
            picker.addRemoveColorAction(*control);
        return fnd::Value();
    });
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::ColorPicker, "NSColorPicker", nullptr)
APPKIT_DEFINE_CLASS(appkit::ColorPickerWheel, "NSColorPickerWheel", nullptr)
APPKIT_DEFINE_CLASS(appkit::ColorPickerSliders, "NSColorPickerSliders", nullptr)
APPKIT_DEFINE_CLASS(appkit::ColorPickerUser, "NSColorPickerUser", nullptr)
APPKIT_DEFINE_CLASS(appkit::ColorPickerCrayon, "NSColorPickerCrayon", nullptr)
APPKIT_DEFINE_CLASS(appkit::ColorPickerCrayonView, "NSColorPickerCrayonView", nullptr)
APPKIT_DEFINE_CLASS(appkit::ColorPickerPageableNameList, "NSColorPickerPageableNameList", setUpNameList)

namespace appkit {

// Base.

bool ColorPicker::initWithPickerMask(unsigned long, ColorPanel& owner)
{
    panel_ = &owner;
    return true;
}

// Builds the view at the size the picker box has on the first successful call. Without a panel or
// box it returns null, and a later call tries again. view_ keeps ownership of the result.
View* ColorPicker::provideNewView(bool)
{
    if (!view_ && panel_ && panel_->pickerBox())
        view_ = makeView(panel_->pickerBox()->bounds());
    return view_.get();
}

fnd::Ref<ResourceBundle> ColorPicker::bundle() const { return hooks::colorPanelBundleForClass()(&objectClass()); }

void ColorPicker::pickColor(fnd::Ref<Color> color)
{
    if (panel_ && color)
        panel_->setColor(std::move(color));
}

// The panel chooses the class for the name, so the part may be a different view class than
// expected. Callers cast the result and must cope with null, returned when the class is no View or
// its set-up fails.
fnd::Ref<View> ColorPicker::makePart(std::string_view platformName, const fnd::Rect& frame) const
{
    const fnd::ClassInfo& cls = panel_ ? panel_->nibClassNamed(platformName) : View::staticClass();
    auto view = fnd::dynamicRefCast<View>(ClassPosing::allocate(cls));
    if (!view || !view->initWithFrame(frame))
        return nullptr;
    return view;
}

// Wheel: a hue and saturation disc drawn as a ring of sectors.

fnd::Ref<View> ColorPickerWheel::makeView(const fnd::Rect& frame)
{
    auto view = View::create(frame);
    // Leaves 4 units on the right, above and below: in a frame 200 wide the slider spans 180 to
    // 196.
    auto slider = Slider::create(fnd::makeRect(frame.size.width - 20, 4, 16, frame.size.height - 8));
    view->addSubview(slider);
    return view;
}

// Sliders: the colour-space pop-up over three scale sliders.

fnd::Ref<View> ColorPickerSliders::makeView(const fnd::Rect& frame)
{
    auto view = View::create(frame);
    if (auto popUp = fnd::dynamicRefCast<PopUpButton>(makePart("NSColorPickerColorSpacePopUp",
            fnd::makeRect(4, frame.size.height - 26, frame.size.width - 8, 22)))) {
        popUp->addItemsWithTitles({ fnd::String("RGB Sliders"), fnd::String("Gray Scale Slider") });
        view->addSubview(popUp);
    }
    // Needs a panel; provideNewView() has already checked for one before it calls makeView().
    const fnd::ClassInfo& cellClass = colorPanel()->nibClassNamed("NSColorScaleSliderCell");
    // In a frame 200 high the sliders sit at y 140, 110 and 80, with 10 units between them.
    for (int i = 0; i < 3; ++i)
        if (auto slider = ColorScaleSlider::create(fnd::makeRect(10, frame.size.height - 60 - 30.0 * i, frame.size.width - 20, 20), cellClass))
            view->addSubview(slider);
    return view;
}

// User (image palette): the palette inside its border view.

fnd::Ref<View> ColorPickerUser::makeView(const fnd::Rect& frame)
{
    auto view = View::create(frame);
    // Uses the size alone, because the border lies in the new view's own coordinates: 200 by 150
    // gives (8, 8, 184, 134).
    if (auto border = makePart("_NSColorPickerUserViewBorder", NSInsetRect(fnd::Rect { {}, frame.size }, 8, 8)))
        view->addSubview(border);
    return view;
}

// Crayons.

const std::vector<fnd::Ref<Color>>& ColorPickerCrayon::crayons()
{
    // Built on first use and never freed, so the returned reference stays valid until the process
    // ends.
    static const auto* list = [] {
        auto* colours = new std::vector<fnd::Ref<Color>>();
        for (int row = 0; row < 6; ++row)
            for (int column = 0; column < 8; ++column) {
                // Rows darken from level 1 to 0, so the last row is black throughout. Column 0 of
                // the first row gives (1, 0.25, 0.25) and column 4 gives (0, 0.75, 0.75), as the
                // three cosines are a third of a turn apart.
                const double level = 1.0 - row / 5.0;
                const double hue = column / 8.0;
                const double r = 0.5 + 0.5 * std::cos(2 * M_PI * hue), g = 0.5 + 0.5 * std::cos(2 * M_PI * (hue - 1 / 3.0)),
                             b = 0.5 + 0.5 * std::cos(2 * M_PI * (hue - 2 / 3.0));
                colours->push_back(Color::colorWithCalibratedRed(r * level, g * level, b * level, 1));
            }
        return colours;
    }();
    return *list;
}

namespace {
constexpr double kCrayonInset = 10;
// Must match the loop limits in crayons(), since both treat an index as row times 8 plus column.
constexpr int kCrayonColumns = 8, kCrayonRows = 6;

// Row 0 has the highest y. In bounds of 180 by 140 a cell is 20 by 20, so index 10, row 1 and
// column 2, gives a 16 by 16 rect at (52, 92).
fnd::Rect crayonRect(int index, const fnd::Rect& bounds)
{
    const double w = (bounds.size.width - 2 * kCrayonInset) / kCrayonColumns;
    const double h = (bounds.size.height - 2 * kCrayonInset) / kCrayonRows;
    const int row = index / kCrayonColumns, column = index % kCrayonColumns;
    return fnd::makeRect(bounds.origin.x + kCrayonInset + column * w + 2, bounds.origin.y + bounds.size.height - kCrayonInset - (row + 1) * h + 2,
        w - 4, h - 4);
}
} // namespace

// Tests the same rects that are drawn, so a point in the gaps between crayons or in the outer
// inset gives null.
fnd::Ref<Color> ColorPickerCrayon::crayonAtPoint(fnd::Point point, const fnd::Rect& bounds)
{
    for (int i = 0; i < kCrayonColumns * kCrayonRows; ++i)
        if (NSPointInRect(point, crayonRect(i, bounds)))
            return crayons()[size_t(i)];
    return nullptr;
}

fnd::Ref<View> ColorPickerCrayon::makeView(const fnd::Rect& frame)
{
    fnd::Ref<View> view = makePart("NSColorPickerCrayonView", frame);
    // Without this link the crayon view still draws, but its mouseDown() has nowhere to send a
    // colour.
    if (auto* crayonView = dynamic_cast<ColorPickerCrayonView*>(view.get()))
        crayonView->picker = this;
    return view;
}

void ColorPickerCrayonView::drawCrayons()
{
    const auto& colours = ColorPickerCrayon::crayons();
    for (size_t i = 0; i < colours.size(); ++i) {
        colours[i]->setFill();
        NSRectFill(crayonRect(int(i), bounds()));
    }
}

void ColorPickerCrayonView::drawRect(const fnd::Rect&)
{
    Color::colorWithCalibratedWhite(0.93, 1)->setFill();
    NSRectFill(bounds());
    drawCrayons();
}

void ColorPickerCrayonView::mouseDown(Event& event)
{
    const fnd::Point p = convertPointFromView(event.locationInWindow(), nullptr);
    if (fnd::Ref<Color> colour = ColorPickerCrayon::crayonAtPoint(p, bounds()); colour && picker)
        picker->pickColor(std::move(colour));
}

// Colour lists by name.

fnd::Ref<ColorList> defaultNamedColorList()
{
    // The colours a name list picker starts with until setColorList() replaces them.
    auto list = ColorList::create(fnd::String("Colors"));
    const std::pair<const char*, fnd::Ref<Color>> named[] = { { "Black", Color::blackColor() }, { "Blue", Color::blueColor() },
        { "Brown", Color::brownColor() }, { "Cyan", Color::cyanColor() }, { "Green", Color::greenColor() },
        { "Magenta", Color::magentaColor() }, { "Orange", Color::orangeColor() }, { "Purple", Color::purpleColor() },
        { "Red", Color::redColor() }, { "Yellow", Color::yellowColor() }, { "White", Color::whiteColor() } };
    for (const auto& [name, colour] : named)
        list->setColor(colour, fnd::String(name));
    return list;
}

// Holds the replaceable body of addRemoveColorAction(). The default does nothing, so the control's
// clicks have an effect only through a body installed in this hook.
Hook<ColorPickerPageableNameList::AddRemoveAction>& ColorPickerPageableNameList::addRemoveColorActionCategory()
{
    static auto* hook = new Hook<AddRemoveAction>("addRemoveColorAction:", [](ColorPickerPageableNameList&, SegmentedControl&) { });
    return *hook;
}

Hook<ColorPickerPageableNameList::AfterKeyChange>& ColorPickerPageableNameList::didChangeValueForKeyCategory()
{
    static auto* hook = new Hook<AfterKeyChange>("didChangeValueForKey:", [](ColorPickerPageableNameList&, std::string_view) { });
    return *hook;
}

bool ColorPickerPageableNameList::initWithPickerMask(unsigned long mask, ColorPanel& owner)
{
    if (!ColorPicker::initWithPickerMask(mask, owner))
        return false;
    list_ = defaultNamedColorList();
    return true;
}

// Before makeView() has run there is no list view to update, and the new view takes list_ when it
// is made. Both keys are announced because the new list may differ in being editable.
void ColorPickerPageableNameList::setColorList(fnd::Ref<ColorList> list)
{
    list_ = std::move(list);
    if (auto* view = dynamic_cast<ColorPickerPageableNameListView*>(listView_)) {
        view->colorList = list_;
        view->adjustScrollView();
    }
    didChangeValueForKey("addColorAllowed");
    didChangeValueForKey("removeColorAllowed");
}

bool ColorPickerPageableNameList::addColorAllowed() const { return list_ && list_->isEditable(); }

bool ColorPickerPageableNameList::removeColorAllowed() const
{
    auto* view = dynamic_cast<ColorPickerPageableNameListView*>(listView_);
    double quality = 0;
    // The selection is read through the view's range check, so a row the filter has hidden by
    // shortening the list does not count.
    return addColorAllowed() && view && view->selectedIndexAndQuality(&quality) != fnd::kNotFound;
}

void ColorPickerPageableNameList::newColor(fnd::Object*)
{
    if (!addColorAllowed() || !colorPanel())
        return;
    // "Untitled", "Untitled 2", ...: the first name the list does not hold.
    fnd::String name("Untitled");
    // If "Untitled" and "Untitled 2" are taken, the loop stops at "Untitled 3". The name is then
    // free, so setColor() adds an entry instead of changing one.
    for (int n = 2; list_->colorWithKey(name); ++n)
        name = fnd::String("Untitled " + std::to_string(n));
    list_->setColor(colorPanel()->color(), name);
    if (auto* view = dynamic_cast<ColorPickerPageableNameListView*>(listView_))
        view->adjustScrollView();
    didChangeValueForKey("removeColorAllowed");
}

void ColorPickerPageableNameList::removeColor(fnd::Object*)
{
    auto* view = dynamic_cast<ColorPickerPageableNameListView*>(listView_);
    double quality = 0;
    const size_t row = view ? view->selectedIndexAndQuality(&quality) : fnd::kNotFound;
    if (!addColorAllowed() || row == fnd::kNotFound)
        return;
    // The selected row counts filtered rows, so it has to be mapped to a list index before its key
    // is looked up.
    const size_t index = view->colorIndexOfFilteredRow(row);
    std::vector<fnd::String> keys = list_->allKeys();
    if (index < keys.size())
        list_->removeColorWithKey(keys[index]);
    // Without this the next colour would move into the removed row and appear selected.
    view->selectRow(fnd::kNotFound, 0);
    view->adjustScrollView();
    didChangeValueForKey("removeColorAllowed");
}

void ColorPickerPageableNameList::addRemoveColorAction(SegmentedControl& sender) { addRemoveColorActionCategory()(*this, sender); }

void ColorPickerPageableNameList::didChangeValueForKey(std::string_view key) { didChangeValueForKeyCategory()(*this, key); }

fnd::Ref<View> ColorPickerPageableNameList::makeView(const fnd::Rect& frame)
{
    auto view = View::create(frame);
    // The lowest 28 units are kept for the add and remove control. The limit of 0 prevents a
    // negative height in a shorter frame.
    auto scroll = fnd::dynamicRefCast<ScrollView>(makePart("NSColorPickerPageableNameListScrollView",
        fnd::makeRect(0, 28, frame.size.width, std::max(0.0, frame.size.height - 28))));
    if (!scroll)
        scroll = ScrollView::create(fnd::makeRect(0, 28, frame.size.width, std::max(0.0, frame.size.height - 28)));
    auto list = makePart("NSColorPickerPageableNameListView", fnd::makeRect(0, 0, frame.size.width, 100));
    if (auto* nameList = dynamic_cast<ColorPickerPageableNameListView*>(list.get())) {
        nameList->picker = this;
        nameList->colorList = list_;
        // A plain pointer that does not keep the view alive; the view hierarchy has to do that.
        listView_ = nameList;
    }
    scroll->setDocumentView(list);
    view->addSubview(scroll);
    // Replaces the provisional height of 100 with one that fits the list's rows.
    if (auto* nameList = dynamic_cast<ColorPickerPageableNameListView*>(listView_))
        nameList->adjustScrollView();
    auto control = SegmentedControl::create(fnd::makeRect(4, 2, 52, 22));
    control->setSegmentCount(2);
    control->segmentedCell()->setLabel(fnd::String("+"), 0);
    control->segmentedCell()->setLabel(fnd::String("-"), 1);
    control->segmentedCell()->setTrackingMode(NSSegmentSwitchTrackingMomentary);
    control->setTarget(this);
    // Has to match the name registered in setUpNameList(), or the click will not reach this
    // picker.
    control->setAction(fnd::Selector("addRemoveColorAction:"));
    control->setTag(1);
    view->addSubview(control);
    addRemoveControl_ = control.get();
    return view;
}

} // namespace appkit
