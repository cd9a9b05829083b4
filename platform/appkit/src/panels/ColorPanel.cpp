// The shared colour panel: its parts, its pickers and the colour flow.

#include "appkit/ColorPanel.hpp"

#include "appkit/Application.hpp"
#include "appkit/ClassPosing.hpp"
#include "appkit/PrivateFunctions.hpp"
#include "appkit/View.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {
// The toolbar label of a kit picker; others show their class name.
fnd::String pickerLabel(const fnd::String& className)
{
    constexpr std::pair<std::string_view, std::string_view> kLabels[] = { { "NSColorPickerWheel", "Wheel" },
        { "NSColorPickerSliders", "Sliders" }, { "NSColorPickerPageableNameList", "Lists" }, { "NSColorPickerUser", "Image" },
        { "NSColorPickerCrayon", "Crayons" } };
    for (auto [name, label] : kLabels)
        if (className == name)
            return fnd::String(label);
    return className;
}

// The picker toolbar's delegate: one item per picker, with the picker's image.
void setUpColorPanel(fnd::ClassBuilder<appkit::ColorPanel>& c)
{
    c.method("toolbar:itemForItemIdentifier:willBeInsertedIntoToolbar:",
        [](appkit::ColorPanel& panel, std::span<const fnd::Value> args) {
            // The second argument is the item identifier. loadColorPickers uses the pickers' class
            // names as identifiers, so the search below compares class names, and an identifier
            // without a picker gives an empty value.
            const fnd::String identifier = args[1].asString();
            for (const fnd::Ref<appkit::ColorPicker>& picker : panel.colorPickers()) {
                if (picker->objectClass().name() != identifier.utf8())
                    continue;
                auto item = appkit::ToolbarItem::create(identifier);
                if (appkit::ColorPanelToolbar* toolbar = panel.pickerToolbar())
                    item->setImage(toolbar->imageForColorPicker(*picker));
                item->setLabel(pickerLabel(identifier));
                return fnd::Value(item);
            }
            return fnd::Value();
        });
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::ColorPanel, "NSColorPanel", setUpColorPanel)

namespace appkit {
namespace {

constexpr double kWellHeight = 30;
constexpr double kToolbarHeight = 40;
constexpr double kSwatchHeight = 2 * ColorSwatch::kPitch + 4;
constexpr double kMargin = 6;

fnd::Ref<ColorPanel>& sharedPanelSlot()
{
    // The slot is allocated once and never deleted, so no static destructor tears the panel down
    // at exit, when things it depends on may already be gone.
    static auto* panel = new fnd::Ref<ColorPanel>();
    return *panel;
}

// Gives the place of a name in the kit's list. Names outside the list share the rank one past its
// end, which sorts them after the kit's own.
size_t kitPickerRank(const std::string& name)
{
    for (size_t i = 0; i < std::size(kKitColorPickerNames); ++i)
        if (kKitColorPickerNames[i] == name)
            return i;
    return std::size(kKitColorPickerNames);
}

} // namespace

ColorPanel& ColorPanel::sharedColorPanel()
{
    fnd::Ref<ColorPanel>& slot = sharedPanelSlot();
    if (!slot) {
        // Allocation goes through ClassPosing instead of a plain new, so a class posing as the
        // panel can be used in its place.
        slot = ClassPosing::allocate<ColorPanel>();
        if (!slot || !slot->initWithContentRect(kContentRect, kStyleMask, 2, false, nullptr))
            fnd::log("NSColorPanel: the shared colour panel could not be made");
    }
    return *slot;
}

// Asks without creating, unlike sharedColorPanel, so a caller can leave an unused panel unmade.
bool ColorPanel::sharedColorPanelExists() { return bool(sharedPanelSlot()); }

// Drops the slot's reference; the next call of sharedColorPanel makes a new panel.
void ColorPanel::resetSharedColorPanelForTesting() { sharedPanelSlot() = nullptr; }

const fnd::ClassInfo& ColorPanel::frameViewClassForStyleMask(uint32_t) const { return View::staticClass(); }

bool ColorPanel::initWithContentRect(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer, Screen* screen)
{
    if (!Panel::initWithContentRect(contentRect, styleMask, backing, defer, screen))
        return false;
    // The frame view of the panel's class is the content view that holds the parts.
    const fnd::Rect bounds = fnd::makeRect(0, 0, contentRect.size.width, contentRect.size.height);
    auto frame = fnd::dynamicRefCast<View>(ClassPosing::allocate(frameViewClassForStyleMask(styleMask)));
    if (!frame || !frame->initWithFrame(bounds))
        return false;
    frame->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    setContentView(frame);
    setFloatingPanel(true);
    setMinSize({ 200, 300 });
    // The order from here on matters. buildParts needs the content view set above, and
    // loadColorPickers selects a picker, which dereferences color_ and uses the box and toolbar
    // that buildParts makes.
    color_ = Color::whiteColor();
    buildParts();
    loadColorPickers();
    return true;
}

const fnd::ClassInfo& ColorPanel::nibClassNamed(std::string_view platformName) const
{
    const fnd::ClassInfo* cls = ClassPosing::effectiveClassNamed(platformName);
    // An unknown name yields a plain View, so the part still takes its place in the layout. The
    // casts in buildParts then leave the typed pointer null.
    return cls ? *cls : View::staticClass();
}

fnd::String ColorPanel::pickerDirectory() const
{
    return fnd::String(NSSystemLibraryPath().str() + "/" + std::string(kColorPickersFolder));
}

bool ColorPanel::shouldLoadColorPickerWithClassName(const fnd::String&) const { return true; }

fnd::Size ColorPanel::newLegalSizeFromSize(fnd::Size size, bool force, int) const
{
    // The minimum size is applied only when forced, while the rounding of the height below happens
    // either way.
    if (force) {
        size.width = std::max(size.width, minSize().width);
        size.height = std::max(size.height, minSize().height);
    }
    // The height snaps to the nearest whole number of swatch rows. Were the pitch 10, 304 would
    // become 300 and 306 would become 310. The width is not rounded.
    size.height = std::round(size.height / ColorSwatch::kPitch) * ColorSwatch::kPitch;
    return size;
}

void ColorPanel::buildParts()
{
    const fnd::Rect content = contentView()->bounds();
    const double w = content.size.width, h = content.size.height;
    // Makes one part by its platform name and adds it to the content view. That view's reference
    // keeps the part alive after the local one goes, so the panel can hold plain pointers to its
    // parts. A part that cannot be made gives null and the layout goes on without it.
    auto make = [&](std::string_view name, const fnd::Rect& frame) -> fnd::Ref<View> {
        auto view = fnd::dynamicRefCast<View>(ClassPosing::allocate(nibClassNamed(name)));
        if (!view || !view->initWithFrame(frame))
            return nullptr;
        contentView()->addSubview(view);
        return view;
    };
    // Leaves 40 units for the toolbar above, with a margin between. In a content height of 400 the
    // well starts at 400 - 40 - 30 - 6 = 324 and ends at 354, six short of the toolbar's 360.
    fnd::Ref<View> well = make("NSColorPanelColorWell", fnd::makeRect(kMargin, h - kToolbarHeight - kWellHeight - kMargin, w - 2 * kMargin, kWellHeight));
    // Null when the part is of some other class, so later uses of well_ test it first.
    well_ = dynamic_cast<ColorPanelColorWell*>(well.get());
    const double swatchY = kMargin + 8;
    fnd::Ref<View> swatch = make("NSColorSwatch", fnd::makeRect(kMargin, swatchY, w - 2 * kMargin, kSwatchHeight));
    swatch_ = dynamic_cast<ColorSwatch*>(swatch.get());
    fnd::Ref<View> dimple = make("NSColorPanelResizeDimple", fnd::makeRect(0, 0, 16, 6));
    dimple_ = dynamic_cast<ColorPanelResizeDimple*>(dimple.get());
    if (dimple_) {
        // The dimple is placed relative to the swatch, so the swatch has to be built and attached
        // before the position is worked out.
        dimple_->attachedToView = swatch_;
        dimple_->positionRelativeToAttachedView();
    }
    const double boxY = swatchY + kSwatchHeight + kMargin;
    // The box fills what is left between swatch and well. Its height is chosen so that it ends at
    // h - 82, which is 318 for a height of 400, one margin below the well at 324.
    auto box = View::create(fnd::makeRect(kMargin, boxY, w - 2 * kMargin, h - kToolbarHeight - kWellHeight - 2 * kMargin - boxY));
    contentView()->addSubview(box);
    pickerBox_ = box.get();

    toolbar_ = fnd::dynamicRefCast<ColorPanelToolbar>(Toolbar::create(nibClassNamed("_NSColorPanelToolbar"), fnd::String("NSColorPanelToolbar")));
    if (toolbar_) {
        // The panel is set as delegate here, before loadColorPickers fills the toolbar, because
        // the toolbar's items come from the delegate method registered in setUpColorPanel.
        toolbar_->panel = this;
        toolbar_->setDelegate(this);
        toolbar_->setToolbarViewWindow(this);
    }
}

void ColorPanel::loadColorPickers()
{
    if (pickersLoaded_)
        return;
    // Set before the work starts, so a picker that calls back into the panel while loading does
    // not start a second load.
    pickersLoaded_ = true;
    const std::string folder = pickerDirectory().str();
    std::vector<std::string> paths;
    std::error_code ec;
    // The forms taking an error code do not throw on a missing or unreadable folder; the loop just
    // ends and ec keeps the reason.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == "." + std::string(kColorPickerExtension))
            paths.push_back(it->path().string());
    // Logged only when nothing was found. If the listing breaks off part way, the bundles seen so
    // far are still loaded.
    if (ec && paths.empty())
        fnd::log("NSColorPanel: the picker folder %s cannot be read; the panel has no pickers", folder);
    // Directory order is unspecified, so the paths are sorted by rank and then by name. Kit
    // pickers keep the order of their list; two others named Beta and Alpha share a rank and come
    // out as Alpha, Beta. The name compared is that of the bundle file, without its extension.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        const std::string na = std::filesystem::path(a).stem(), nb = std::filesystem::path(b).stem();
        return std::pair(kitPickerRank(na), na) < std::pair(kitPickerRank(nb), nb);
    });
    // The result is not needed: a bundle that fails is skipped and the others still load.
    for (const std::string& path : paths)
        loadPickerBundle(path);
    std::vector<fnd::String> identifiers;
    // Taken from the pickers that did load and not from the paths, so a refused bundle gets no
    // toolbar item.
    for (const fnd::Ref<ColorPicker>& picker : pickers_)
        identifiers.emplace_back(picker->objectClass().name());
    if (toolbar_) {
        toolbar_->loadInitialItemIdentifiers(identifiers, true);
        toolbar_->loadViewIfNecessary();
    }
    // The first picker in sorted order becomes the current one. This comes after the toolbar is
    // filled, so the item to be selected is already there.
    if (!pickers_.empty())
        selectPickerNamed(identifiers.front());
}

bool ColorPanel::loadPickerBundle(const std::string& path)
{
    fnd::Ref<fnd::Bundle> bundle = fnd::Bundle::bundleWithPath(fnd::String(path));
    fnd::Value principal = bundle ? bundle->objectForInfoDictionaryKey(fnd::String("NSPrincipalClass")) : fnd::Value();
    // A bundle that cannot be opened, a missing key, a value that is not a string and an empty
    // name all end here, since the first two leave an empty value.
    if (!principal.isString() || principal.asString().isEmpty()) {
        fnd::log("NSColorPanel: the picker bundle %s names no principal class; skipped", path);
        return false;
    }
    const fnd::String className = principal.asString();
    // Asked before the bundle is loaded, so a refusal keeps its code out of the process.
    if (!shouldLoadColorPickerWithClassName(className))
        return false;
    const fnd::ClassInfo* cls = nullptr;
    if (bundle->executablePath().isEmpty()) {
        // A picker of the kit itself: its class is already registered.
        cls = ClassPosing::effectiveClassNamed(className.utf8());
    } else {
        fnd::Ref<fnd::Error> error;
        if (!bundle->load(&error)) {
            fnd::log("NSColorPanel: the picker bundle %s cannot be loaded (%s); skipped", path,
                error ? error->localizedDescription() : fnd::String());
            return false;
        }
        const fnd::ClassInfo* loaded = bundle->principalClass();
        // The loaded class is looked up again by name so that a class posing as it takes its
        // place, as for the kit's own pickers.
        cls = loaded ? ClassPosing::effectiveClassNamed(loaded->name()) : nullptr;
    }
    // Checked before anything is allocated, so an object of an unrelated class is never created.
    if (!cls || !cls->isSubclassOf(ColorPicker::staticClass())) {
        fnd::log("NSColorPanel: the principal class \"%s\" of %s is not a colour picker; refused", className, path);
        return false;
    }
    auto picker = fnd::dynamicRefCast<ColorPicker>(ClassPosing::allocate(*cls));
    if (!picker || !picker->initWithPickerMask(0, *this)) {
        fnd::log("NSColorPanel: the picker \"%s\" of %s did not start; skipped", className, path);
        return false;
    }
    appendColorPicker(std::move(picker));
    return true;
}

void ColorPanel::appendColorPicker(fnd::Ref<ColorPicker> picker)
{
    if (picker)
        pickers_.push_back(std::move(picker));
}

// Makes the first picker with this class name current and swaps its view into the box. An unknown
// name returns false and leaves the present selection as it was.
bool ColorPanel::selectPickerNamed(const fnd::String& className)
{
    auto it = std::find_if(pickers_.begin(), pickers_.end(),
        [&](const fnd::Ref<ColorPicker>& p) { return p->objectClass().name() == className.utf8(); });
    if (it == pickers_.end())
        return false;
    // A plain pointer: the picker is kept alive by pickers_.
    current_ = it->get();
    if (pickerBox_) {
        // Walks a copy of the list, because removing a view from its superview changes the list
        // being walked.
        for (const fnd::Ref<View>& old : std::vector<fnd::Ref<View>>(pickerBox_->subviews()))
            old->removeFromSuperview();
        if (View* view = current_->provideNewView(true)) {
            view->setFrame(pickerBox_->bounds());
            pickerBox_->addSubview(fnd::Ref<View>::retain(view));
        }
        // The new picker takes over the panel's colour, so switching pickers does not lose the
        // current choice.
        current_->setColor(*color_);
    }
    // Tested first so that the toolbar is not told to select an item it already has selected.
    if (toolbar_ && toolbar_->selectedItemIdentifier() != className)
        toolbar_->setSelectedItemIdentifier(className);
    return true;
}

// Spreads a new colour outwards: it is stored first, so that code called later finds the new value
// in the panel, then goes to the panel's own well, the current picker and the other active wells,
// and last the action is sent. A null colour changes nothing.
void ColorPanel::setColor(fnd::Ref<Color> color)
{
    if (!color)
        return;
    color_ = color;
    if (well_)
        well_->setColor(color);
    if (current_)
        current_->setColor(*color);
    for (ColorWell* well : ColorWell::activeWells())
        if (well != well_)
            well->takeColorFromPanel(color);
    Application& app = Application::sharedApplication();
    // A target that is a Responder receives the action directly. With no target, null is passed
    // and the application picks the receiver. A target that is set but is not a Responder gets no
    // action.
    if (auto* responder = dynamic_cast<Responder*>(target_))
        app.sendAction(action_, responder, this);
    else if (!target_)
        app.sendAction(action_, nullptr, this);
}

} // namespace appkit
