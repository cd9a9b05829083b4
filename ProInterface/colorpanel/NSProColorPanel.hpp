#pragma once
// NSProColorPanel: the colour panel of the dark look, posing as the kit's
// NSColorPanel, with its picker toolbar (_NSProColorPanelToolbar posing as
// _NSColorPanelToolbar) and that toolbar's view (_ColorPanelToolbarView).
//
// install (step 9 of the install order): the nib "NSColorPanel" is jumped,
// NSProColorPanel poses as NSColorPanel, the colour panel's bundle lookup of
// picker classes answers the pickers' jumper bundles (once per process), the
// toolbar poses, then the pickers' own installs run (crayon, sliders, user,
// name list, wheel).
// Pickers: only the five kit pickers load unless the kit switch
// "NSProColorPanel.enableNonKitPickers" is YES. A kit picker whose bundle is
// missing from the picker folder is skipped with one log line for the
// process; the panel opens with the others (the platform raised an uncaught
// exception there, which would end the host at install).
// The panel's parts are the restyled classes its nib names (nibClassNamed).
// Process-wide caches (jumper bundles, icon indexes, known names, the
// toolbar metrics) are made on first use and kept. Threads: main thread.

#include "ProInterface/jumper/JumperBundle.hpp"
#include "ProInterface/toolbar/ProToolbarView.hpp"
#include "appkit/ColorPanel.hpp"

#include <optional>

namespace tenebrel {

/// Kit switch: YES loads every picker bundle found, not only the kit's five.
inline constexpr std::string_view kEnableNonKitPickersKey = "NSProColorPanel.enableNonKitPickers";
/// Facet of the picker icons: element 40, part 29, first dimension the icon index.
inline constexpr int kPickerIconElement = 40;
inline constexpr int kPickerIconPart = 29;
/// The list-box bezel facet (element 27, part 0).
inline constexpr int kListBoxBezelElement = 27;
/// The resize dimple's grabber facet (element 32, part 63).
inline constexpr int kGrabberElement = 32;
inline constexpr int kGrabberPart = 63;

class NSProColorPanel final : public appkit::ColorPanel {
    APPKIT_CLASS(NSProColorPanel, appkit::ColorPanel)
    /// The install of step 9 (see above); false when the panel could not pose.
    static bool install();
    /// The cached jumper bundle of the kit picker `name`; null (logged once
    /// per name) when the picker's bundle is missing.
    static fnd::Ref<NSProJumperBundle> jumperBundleForAppKitPickerNamed(const fnd::String& name);
    /// jumperBundleForAppKitPickerNamed with the class's name (for the kit and hosts).
    static fnd::Ref<NSProJumperBundle> addClassPresentInBantek(const fnd::ClassInfo& cls);
    /// _appKitPickerDirectory: the system library's "ColorPickers".
    static fnd::String appKitPickerDirectory();
    /// _bundleForAppKitPickerNamed:: the picker folder's "<name>.colorPicker"; null when missing.
    static fnd::Ref<appkit::ResourceBundle> bundleForAppKitPickerNamed(const fnd::String& name);
    /// _shouldEnableNonKitPickers: the kit switch when present, else NO.
    static bool shouldEnableNonKitPickers();
    /// The picker icon index of a class name (Wheel 0 ... Crayon 4); none for others.
    static std::optional<long> pickerIconIndex(std::string_view className);
    static bool isKnownPickerClassName(std::string_view className);

    bool initWithContentRect(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer,
        appkit::Screen* screen) override;
    /// The kit's window frame, whatever the mask.
    const fnd::ClassInfo& frameViewClassForStyleMask(uint32_t styleMask) const override;
    /// The restyled classes the redirected nib names for the platform's parts.
    const fnd::ClassInfo& nibClassNamed(std::string_view platformName) const override;
    bool shouldLoadColorPickerWithClassName(const fnd::String& className) const override;
    /// With force, each dimension raised to the minimum size; without, the size unchanged.
    fnd::Size newLegalSizeFromSize(fnd::Size size, bool force, int roundDirection) const override;
    /// hasLargeMetricsMask: the application's look congruency is Aqua's.
    bool hasLargeMetricsMask() const;

    /// Tests only: forgets the caches, the replacement and the poses' effects on the shared panel.
    static void resetForTesting();
    NSProColorPanel() = default;
};

class NSProColorPanelToolbar final : public appkit::ColorPanelToolbar {
    APPKIT_CLASS(NSProColorPanelToolbar, appkit::ColorPanelToolbar)
    /// The kit's windowBackgroundColor.
    fnd::Ref<appkit::Color> backgroundColor() const override;
    /// The picker icon facet's image for the kit's five; the kit's image for others.
    fnd::Ref<appkit::Image> imageForColorPicker(const appkit::ColorPicker& picker) const override;
    /// _metrics: sharedColorToolbarMetrics.
    const appkit::ToolbarMetrics& metrics() override;
    /// _ColorPanelToolbarView.
    const fnd::ClassInfo& toolbarViewClass() const override;
    /// The platform setter, then the view hears of the selection.
    void setSelectedItemIdentifier(const fnd::String& identifier) override;
    NSProColorPanelToolbar() = default;
};

/// sharedColorToolbarMetrics: the first record asked for, copied once, with
/// positions 1, 2, 11, 14, 18, 19 (counting from 1) set to 6, 0, 4, 3, 8, 0.
const appkit::ToolbarMetrics& sharedColorToolbarMetrics(const appkit::ToolbarMetrics& superRecord);

class ColorPanelToolbarView final : public NSProToolbarView {
    APPKIT_CLASS(ColorPanelToolbarView, NSProToolbarView)
    /// The toolbar view's drawing, then the selected picker's highlight.
    void drawRect(const fnd::Rect& dirtyRect) override;
    /// _didSelectItemWithIdentifier:: redraws.
    void didSelectItemWithIdentifier(const fnd::String& identifier);
    /// The first item viewer, in toolbar order, of that identifier; null when none.
    appkit::ToolbarItemViewer* itemViewerWithIdentifier(const fnd::String& identifier) const;
    /// The highlight of a viewer of frame `viewer` in a view of height H: {x, y + h, w, H - 1 - h}.
    static fnd::Rect selectionHighlightRect(const fnd::Rect& viewer, double viewHeight);
    /// _patchSelectionIndicatorForItemViewer:.
    void patchSelectionIndicatorForItemViewer(appkit::ToolbarItemViewer& viewer);
    /// _reproduceAquaSquareWellHighlightInRect:: the two edge columns at alpha
    /// 0.25, the inside (inset 1 horizontally) at 0.1, black, source over.
    static void reproduceAquaSquareWellHighlightInRect(const fnd::Rect& rect);
    ColorPanelToolbarView() = default;
};

} // namespace tenebrel
