// The colour panel's install, its picker rules and the picker toolbar.

#include "ProInterface/colorpanel/NSProColorPanel.hpp"

#include "ProInterface/colorpanel/ColorPanelParts.hpp"
#include "ProInterface/colorpanel/ColorScaleSlider.hpp"
#include "ProInterface/colorpickers/NSProColorPickers.hpp"
#include "ProInterface/install/ProSystemPanels.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Image.hpp"
#include "appkit/PrivateFunctions.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Controls.hpp"
#include "bantek/Posing.hpp"
#include "bantek/Theme.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/Log.hpp"

#include <filesystem>
#include <map>
#include <set>

// Puts the restyled colour panel in place of the kit's and supplies its pickers, nib classes and
// toolbar. The install is registered during static initialisation; when run, it redirects the
// panel's nib, poses the classes and replaces the kit's bundle lookup. That lookup and the jumper
// bundle cache share one process-wide state: bundles stored under a picker's name are what the
// lookup later answers. Panel instances then decide which pickers load and which classes the nib
// gets. The toolbar passes each selection to its view, which redraws and paints the highlight from
// the toolbar's current identifier.
APPKIT_DEFINE_CLASS(tenebrel::NSProColorPanel, "NSProColorPanel", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProColorPanelToolbar, "_NSProColorPanelToolbar", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::ColorPanelToolbarView, "_ColorPanelToolbarView", nullptr)

namespace tenebrel {
namespace {

constexpr std::string_view kColorPanelNib = "NSColorPanel";
constexpr std::string_view kBundleForClassSelector = "_bundleForClassPresentInAppKit:";

// The process-wide state of the panel (main thread only, as the panel is).
struct ColorPanelState {
    // Keyed by picker class name. Only bundles that were found are stored, so a missing picker is
    // looked for on disk again at each request.
    std::map<std::string, fnd::Ref<NSProJumperBundle>> jumperBundles;
    // Names already reported as missing; this limits the log, not the search.
    std::set<std::string> missingLogged;
    // The lookup that was displaced. The replacement falls back to it, and resetForTesting puts it
    // back.
    appkit::Implementation previousBundleForClass;
    bool bundleLookupReplaced = false;
};

ColorPanelState& state()
{
    static auto* s = new ColorPanelState(); // lives for the process
    return *s;
}

// The constant exists for its initialiser, which hands over a pointer to the install and does no
// posing itself.
const bool kColorPanelInstallRegistered = [] {
    ProSystemPanels::registerPanelInstall(9, "NSProColorPanel", &NSProColorPanel::install);
    return true;
}();

// Step 3: picker classes asking the colour panel for their bundle get their jumper bundle.
void replaceBundleLookup()
{
    ColorPanelState& s = state();
    if (s.bundleLookupReplaced)
        return;
    // Set before the result is known, so a failed attempt is not repeated. A second replacement
    // could also record our own function as the previous one, and its fallback would then call
    // itself without end.
    s.bundleLookupReplaced = true;
    // The function captures nothing and reads the state on each call, so jumper bundles added
    // after the install are found as well.
    s.previousBundleForClass = bantek::setImp(
        [](fnd::Object* receiver, fnd::Selector selector, std::span<const fnd::Value> arguments) -> fnd::Value {
            if (!arguments.empty() && arguments[0].isString()) {
                auto found = state().jumperBundles.find(arguments[0].asString().str());
                if (found != state().jumperBundles.end() && found->second)
                    return fnd::Value(fnd::Ref<appkit::ResourceBundle>(found->second));
            }
            // Reached for a missing or non-string argument and for names without a jumper bundle.
            // With no previous lookup the answer is an empty value.
            const appkit::Implementation& previous = state().previousBundleForClass;
            return previous ? previous(receiver, selector, arguments) : fnd::Value();
        },
        kBundleForClassSelector, "NSColorPanel", true);
    if (!s.previousBundleForClass)
        fnd::log("NSProColorPanel: the colour panel's bundle lookup could not be replaced; pickers keep the kit's resources");
}

// The restyled classes the redirected nibs name in place of the platform's.
const std::map<std::string_view, std::string_view>& restyledNibClasses()
{
    // Keys and values are views of string literals, so they stay valid for the whole process. Each
    // value must match a name under which a class is registered, or nibClassNamed falls back to
    // the platform's class.
    static const std::map<std::string_view, std::string_view> table {
        { "NSColorPanelColorWell", "NSProColorPanelColorWell" },
        { "NSColorPanelResizeDimple", "NSProColorPanelResizeDimple" },
        { "NSColorSwatch", "NSProColorSwatch" },
        { "NSColorScaleSlider", "NSProColorScaleSlider" },
        { "NSColorScaleSliderCell", "NSProColorScaleSliderCell" },
        { "NSColorPickerCrayonView", "NSProColorPickerCrayonView" },
        { "NSColorPickerPageableNameListView", "NSProColorPickerPageableNameListView" },
        { "NSColorPickerPageableNameListScrollView", "NSProColorPickerPageableNameListScrollView" },
        { "NSColorPickerColorSpacePopUp", "NSProColorPickerColorSpacePopUp" },
        { "_NSColorPickerUserViewBorder", "_NSProColorPickerUserViewBorder" },
    };
    return table;
}

} // namespace

bool NSProColorPanel::install()
{
    ProSystemPanels::appKitJumperBundle()->jumpResource(fnd::String(kColorPanelNib), fnd::String(kNibResourceType));
    // A panel that cannot pose ends the install here: the lookup stays the kit's and neither the
    // toolbar nor the pickers are touched. The nib redirection made above is not undone.
    if (!bantek::proPoseAsClass(staticClass(), appkit::ColorPanel::staticClass()))
        return false;
    replaceBundleLookup();
    // A toolbar that cannot pose does not stop the pickers' installs; it only turns the result to
    // false.
    const bool toolbarPosed = bantek::proPoseAsClass(NSProColorPanelToolbar::staticClass(), appkit::ColorPanelToolbar::staticClass());
    installColorPickers();
    return toolbarPosed;
}

fnd::Ref<NSProJumperBundle> NSProColorPanel::jumperBundleForAppKitPickerNamed(const fnd::String& name)
{
    ColorPanelState& s = state();
    auto found = s.jumperBundles.find(name.str());
    if (found != s.jumperBundles.end())
        return found->second;
    fnd::Ref<appkit::ResourceBundle> picker = bundleForAppKitPickerNamed(name);
    if (!picker) {
        // The platform raised here and the install did not catch it; a host
        // must not end at load, so the picker is left out instead.
        if (s.missingLogged.insert(name.str()).second)
            fnd::log("NSProColorPanel: the colour picker %s (%s/%s.%s) is missing; the panel opens without it", name,
                appKitPickerDirectory(), name, appkit::kColorPickerExtension);
        return nullptr;
    }
    // Joins the picker's bundle with the real bundle of the class ProSystemPanels. The picker
    // reference is moved away here and must not be used afterwards.
    auto jumper = NSProJumperBundle::bundleJumping(
        std::move(picker), NSProJumperBundle::realBundleForClass(&ProSystemPanels::staticClass()));
    // Storing it is also what makes the replaced bundle lookup answer for this name.
    s.jumperBundles[name.str()] = jumper;
    return jumper;
}

fnd::Ref<NSProJumperBundle> NSProColorPanel::addClassPresentInBantek(const fnd::ClassInfo& cls)
{
    return jumperBundleForAppKitPickerNamed(fnd::String(cls.name()));
}

fnd::String NSProColorPanel::appKitPickerDirectory()
{
    return fnd::String(appkit::NSSystemLibraryPath().str() + "/" + std::string(appkit::kColorPickersFolder));
}

fnd::Ref<appkit::ResourceBundle> NSProColorPanel::bundleForAppKitPickerNamed(const fnd::String& name)
{
    const std::string path = appKitPickerDirectory().str() + "/" + name.str() + "." + std::string(appkit::kColorPickerExtension);
    // With an error code, is_directory answers false for an unreadable path instead of throwing.
    // An empty name or one with a slash does not name a direct entry of the picker folder and
    // counts as missing.
    std::error_code ec;
    if (name.isEmpty() || name.str().find('/') != std::string::npos || !std::filesystem::is_directory(path, ec))
        return nullptr;
    return appkit::ResourceBundle::forBundle(fnd::Bundle::bundleWithPath(fnd::String(path)));
}

bool NSProColorPanel::shouldEnableNonKitPickers()
{
    const fnd::String key(kEnableNonKitPickersKey);
    return bantek::Bantek::defaultExistsForKey(key) && bantek::Bantek::boolForDefaultsKey(key);
}

std::optional<long> NSProColorPanel::pickerIconIndex(std::string_view className)
{
    // The position in the kit's name table is also the icon index handed to the theme, so
    // reordering that table changes the icons. Index 0 is a valid result; callers must test for
    // presence, not for a nonzero number.
    for (size_t i = 0; i < std::size(appkit::kKitColorPickerNames); ++i)
        if (appkit::kKitColorPickerNames[i] == className)
            return long(i);
    return std::nullopt;
}

bool NSProColorPanel::isKnownPickerClassName(std::string_view className) { return pickerIconIndex(className).has_value(); }

const fnd::ClassInfo& NSProColorPanel::frameViewClassForStyleMask(uint32_t) const { return bantek::NSProWindowFrame::staticClass(); }

bool NSProColorPanel::initWithContentRect(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer,
    appkit::Screen* screen)
{
    // The bit has to be in the mask before the base initialiser receives it.
    if (hasLargeMetricsMask())
        styleMask |= uint32_t(bantek::kLargeMetricsWindowMask);
    if (!ColorPanel::initWithContentRect(contentRect, styleMask, backing, defer, screen))
        return false;
    setBackgroundColor(bantek::NSProColor::windowBackgroundColor());
    return true;
}

const fnd::ClassInfo& NSProColorPanel::nibClassNamed(std::string_view platformName) const
{
    auto found = restyledNibClasses().find(platformName);
    // "NSColorSwatch" gives the class in effect for "NSProColorSwatch". A name outside the table,
    // or a restyled class that cannot be found, goes on to the base class.
    if (found != restyledNibClasses().end())
        if (const fnd::ClassInfo* cls = appkit::ClassPosing::effectiveClassNamed(found->second))
            return *cls;
    return ColorPanel::nibClassNamed(platformName);
}

bool NSProColorPanel::shouldLoadColorPickerWithClassName(const fnd::String& className) const
{
    // With the switch on, names are not checked at all; otherwise a name must equal one in the
    // kit's table exactly.
    return shouldEnableNonKitPickers() || isKnownPickerClassName(className.utf8());
}

fnd::Size NSProColorPanel::newLegalSizeFromSize(fnd::Size size, bool force, int) const
{
    if (force) {
        // Width and height are raised separately: with a minimum of {200, 300}, {150, 400} becomes
        // {200, 400}. No maximum is applied.
        size.width = std::max(size.width, minSize().width);
        size.height = std::max(size.height, minSize().height);
    }
    return size;
}

bool NSProColorPanel::hasLargeMetricsMask() const
{
    return bantek::Bantek::lookCongruencyForObject(nullptr) == bantek::kAquaLookCongruency;
}

void NSProColorPanel::resetForTesting()
{
    ColorPanelState& s = state();
    // The old lookup must be put back before the state is cleared, because the state holds the
    // only copy used here. If the replacement had failed there is nothing to restore. The toolbar
    // metrics record is not part of this state and survives the reset.
    if (s.bundleLookupReplaced && s.previousBundleForClass)
        bantek::setImp(s.previousBundleForClass, kBundleForClassSelector, "NSColorPanel", true);
    s = ColorPanelState();
    appkit::ColorPanel::resetSharedColorPanelForTesting();
    appkit::ClassPosing::resetForTesting(appkit::ColorPanel::staticClass());
    appkit::ClassPosing::resetForTesting(appkit::ColorPanelToolbar::staticClass());
}

// Picker toolbar.

const appkit::ToolbarMetrics& sharedColorToolbarMetrics(const appkit::ToolbarMetrics& superRecord)
{
    // The initialiser runs once, so a different record passed later is ignored. Working on a copy
    // leaves the kit's own record unchanged.
    static appkit::ToolbarMetrics* shared = [&] {
        auto* record = new appkit::ToolbarMetrics(superRecord); // kept for the process
        // Positions counted from 1, as the record's definition counts them.
        constexpr std::pair<size_t, double> kPatched[] = { { 1, 6.0 }, { 2, 0.0 }, { 11, 4.0 }, { 14, 3.0 }, { 18, 8.0 }, { 19, 0.0 } };
        // Position 1 is element 0 and position 19 is element 18, so the record needs at least 19
        // entries.
        for (auto [position, value] : kPatched)
            (*record)[position - 1] = value;
        return record;
    }();
    return *shared;
}

fnd::Ref<appkit::Color> NSProColorPanelToolbar::backgroundColor() const { return bantek::NSProColor::windowBackgroundColor(); }

fnd::Ref<appkit::Image> NSProColorPanelToolbar::imageForColorPicker(const appkit::ColorPicker& picker) const
{
    // Each step may fail: an unknown class name, no facet, or no image for state 0. Any of these
    // ends at the kit's image below.
    if (std::optional<long> index = NSProColorPanel::pickerIconIndex(picker.objectClass().name()))
        if (auto facet = bantek::NSProSystemTheme::facetWithElement(kPickerIconElement, kPickerIconPart, int(*index), 0,
                &bantek::NSProSystemTheme::systemTheme()))
            if (fnd::Ref<appkit::Image> image = facet->imageForState(0))
                return image;
    return ColorPanelToolbar::imageForColorPicker(picker);
}

const appkit::ToolbarMetrics& NSProColorPanelToolbar::metrics() { return sharedColorToolbarMetrics(ColorPanelToolbar::metrics()); }

const fnd::ClassInfo& NSProColorPanelToolbar::toolbarViewClass() const { return ColorPanelToolbarView::staticClass(); }

void NSProColorPanelToolbar::setSelectedItemIdentifier(const fnd::String& identifier)
{
    // The base setter comes first because the view keeps no identifier of its own; its drawing
    // asks the toolbar for the selected one.
    ColorPanelToolbar::setSelectedItemIdentifier(identifier);
    if (auto* view = dynamic_cast<ColorPanelToolbarView*>(toolbarView()))
        view->didSelectItemWithIdentifier(identifier);
}

void ColorPanelToolbarView::drawRect(const fnd::Rect& dirtyRect)
{
    NSProToolbarView::drawRect(dirtyRect);
    auto* toolbar = dynamic_cast<appkit::ColorPanelToolbar*>(this->toolbar());
    if (!toolbar)
        return;
    // The highlight goes over the finished toolbar drawing. With no viewer for the selected
    // identifier, none is drawn.
    if (appkit::ToolbarItemViewer* viewer = itemViewerWithIdentifier(toolbar->selectedItemIdentifier()))
        patchSelectionIndicatorForItemViewer(*viewer);
}

// The whole view is marked, since the old highlight must disappear as well as the new one appear.
void ColorPanelToolbarView::didSelectItemWithIdentifier(const fnd::String&) { setNeedsDisplay(true); }

appkit::ToolbarItemViewer* ColorPanelToolbarView::itemViewerWithIdentifier(const fnd::String& identifier) const
{
    // Viewers without an item are skipped. The result is a plain pointer that hands over no
    // ownership, so it should not be kept.
    for (const fnd::Ref<appkit::ToolbarItemViewer>& viewer : itemViewers())
        if (viewer->item() && viewer->item()->itemIdentifier() == identifier)
            return viewer.get();
    return nullptr;
}

fnd::Rect ColorPanelToolbarView::selectionHighlightRect(const fnd::Rect& v, double viewHeight)
{
    // The band starts one viewer height beyond the viewer's origin. A viewer {40, 0, 50, 55} in a
    // view 78 high gives {40, 55, 50, 22}, which ends at 77 and leaves the last point free.
    return fnd::makeRect(v.origin.x, v.origin.y + v.size.height, v.size.width, viewHeight - 1 - v.size.height);
}

void ColorPanelToolbarView::patchSelectionIndicatorForItemViewer(appkit::ToolbarItemViewer& viewer)
{
    reproduceAquaSquareWellHighlightInRect(selectionHighlightRect(viewer.frame(), frame().size.height));
}

void ColorPanelToolbarView::reproduceAquaSquareWellHighlightInRect(const fnd::Rect& r)
{
    const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
    appkit::Color::colorWithCalibratedWhite(0, 0.25)->setFill();
    // The three fills do not overlap, so their alphas never add up. For {40, 55, 50, 22} the edge
    // columns are at x 40 and 89 and the inside starts at 41, 48 wide.
    appkit::NSRectFillUsingOperation(fnd::makeRect(x, y, 1, h), 2);
    appkit::NSRectFillUsingOperation(fnd::makeRect(x + w - 1, y, 1, h), 2);
    appkit::Color::colorWithCalibratedWhite(0, 0.1)->setFill();
    appkit::NSRectFillUsingOperation(fnd::makeRect(x + 1, y, w - 2, h), 2);
}

} // namespace tenebrel
