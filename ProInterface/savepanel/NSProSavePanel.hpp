#pragma once
// NSProSavePanel: poses as the platform's save panel (open and save) and
// lays it out in the kit's look: its content from this bundle's nib
// "NSNavPanelContentView", its frame the kit's, its buttons, message, name
// field and accessory view measured and placed with the kit's margins, its
// vertical stacking and collapsed size as below. The platform runs the panel
// and calls the overridden steps.
// Per-panel side record (kept outside the instance, keyed by its address,
// made on first use, freed by _bonafiedDeallocHelper): the unexpanded
// separator (not retained) and the cached centre x while the location is
// temporary.
// Install (step 11): the navigation view's install, the nib
// "NSNavPanelContentView", the four eject-button images (by look), then
// the pose.
// Switch: "NSProSavePanel.debugLayout" (read once).
// Threads: the main thread.

#include "ProInterface/savepanel/SavePanelMetrics.hpp"
#include "appkit/SavePanel.hpp"
#include "bantek/Appearance.hpp"
#include "bantek/Controls.hpp"

namespace tenebrel {

inline constexpr std::string_view kSavePanelDebugLayoutKey = "NSProSavePanel.debugLayout";

/// _NSProSavePanelNameFieldCell: the name field's cell.
class NSProSavePanelNameFieldCell : public bantek::NSProTextFieldCell {
    APPKIT_CLASS(NSProSavePanelNameFieldCell, bantek::NSProTextFieldCell)
    bool wantsNotificationForMarkedText() const { return true; }
    NSProSavePanelNameFieldCell() = default;
};

class NSProSavePanelFrame : public bantek::NSProWindowFrame {
    APPKIT_CLASS(NSProSavePanelFrame, bantek::NSProWindowFrame)
    /// initWithFrame:styleMask:owner:'s mask: the large-metrics bit added under the Aqua congruency.
    static uint32_t frameStyleMask(uint32_t styleMask);
    NSProSavePanelFrame() = default;
};

class NSProSavePanel : public appkit::SavePanel {
    APPKIT_CLASS(NSProSavePanel, appkit::SavePanel)
    /// The install (see above); false when the pose failed.
    static bool install();
    /// _debugLayout: the switch, read once.
    static bool debugLayout();

    const fnd::ClassInfo& frameViewClassForStyleMask(uint32_t styleMask) const override;
    bool initWithContentRect(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer,
        appkit::Screen* screen) override;
    /// YES under the Aqua congruency.
    bool hasLargeMetricsMask() const override;
    /// The content margins of the panel's frame.
    bantek::EdgeMargins contentMargins() const;

    void initContentView() override;
    void configureButtons() override;
    void configureMessageView() override;
    void configureSavePane() override;
    void configureAccessoryView() override;
    void layoutSavePane() override;
    void layoutViewsVerticallyAndResize() override;
    fnd::Size collapsedContentSize() const override;
    void setLocationTemporary(bool temporary) override;
    double cachedCenterX() const;
    void setCachedCenterX(double x);
    double minButtonWidth() const override { return savepanel::kMinButtonWidth; }
    double maxButtonWidth() const override;
    const fnd::ClassInfo& appearance() const override { return objectClass(); }
    /// +container:verticalDistanceFrom:to:
    double verticalDistance(appkit::View* upper, appkit::View* lower) const override;
    void bonafiedDeallocHelper() override;

    void setNameField(fnd::Ref<appkit::TextField> field) override;
    void setExpansionButton(fnd::Ref<appkit::Button> button) override;
    void setMessageTextField(fnd::Ref<appkit::TextField> field) override;
    void setUnexpandedSeparator(appkit::View* separator) override;
    appkit::View* unexpandedSeparator() const override;
    void setPrompt(const fnd::String& prompt) override;
    void setNameFieldLabel(const fnd::String& label) override;

    /// Tests only: whether a side record exists for `panel`.
    static bool hasSideRecordForTesting(const void* panel);
    NSProSavePanel() = default;

private:
    savepanel::LayoutView layoutViewOf(const appkit::View* view) const;
};

} // namespace tenebrel
