#pragma once
// NSProToolbarConfigPanel: the dark look's toolbar customisation sheet, posed
// for the kit's sheet at install (its nib "NSToolbarConfigPanel" redirected
// to this bundle's copy). Its palette is a kit toolbar in the restyled
// toolbar view; the default set is rendered off screen into one image (cut
// to three quarters of the visible screen width) that the strip
// (NSProDefaultToolbarRendering) shows framed and drags as the set's
// identifiers under "NSToolbarSetOfItemsDragType".
// Threads: the main thread.

#include "appkit/ToolbarConfigPanel.hpp"

namespace tenebrel {

class NSProDefaultToolbarRendering final : public appkit::ToolbarImageRepView {
    APPKIT_CLASS(NSProDefaultToolbarRendering, appkit::ToolbarImageRepView)
    /// The image centred horizontally at the bottom.
    fnd::Rect imageRect() const;
    void drawRect(const fnd::Rect& dirtyRect) override;
    /// The default set on the window background, dissolved to half.
    fnd::Ref<appkit::Image> computeDragImage() const;
    /// Drags the default set's identifiers.
    void mouseDown(appkit::Event& event) override;
    NSProDefaultToolbarRendering() = default;
};

class NSProToolbarConfigPanel final : public appkit::ToolbarConfigPanel {
    APPKIT_CLASS(NSProToolbarConfigPanel, appkit::ToolbarConfigPanel)
    /// Redirects "NSToolbarConfigPanel" and poses for the kit's sheet.
    static bool install();

    /// The kit's window frame (NSProWindowFrame) draws the sheet under its parts.
    const fnd::ClassInfo& frameViewClassForStyleMask(uint32_t styleMask) const override;
    /// The kit's initialiser, then _init: no background colour of its own,
    /// the two texts in the kit's control text colour, the small-icons check
    /// box a kit check box.
    bool initForToolbar(appkit::Toolbar& edited, double width) override;
    void loadData() override;
    /// The default set rendered into the strip's image.
    void loadDefaultSetImageRep();
    void layoutForData() override;
    double resizeToolbarViewToFit(appkit::ToolbarView& paletteView) override;
    /// 0.75 of the visible width of the sheet's screen.
    double maxToolbarWidth() const;
    /// Look congruency 1 (Aqua) of the application.
    bool hasLargeMetricsMask() const;

    NSProToolbarConfigPanel() = default;
};


} // namespace tenebrel
