#pragma once
// The dark look's toolbar view, item viewer and clipped-items indicator, and
// the kit toolbar's overrides (attached when the bundle loads):
//   toolbarViewClass      NSProToolbarView for a kind of NSProToolbar
//   metrics               the custom metrics when not yet computed; the
//                         toolbar's record, else the look's record
//   setToolbarViewWindow  the window; with one, the custom metrics again;
//                         a no-baseline toolbar without a record gets the
//                         look's record with position 2 one less; then the
//                         saved configuration
// Drawing (NSProToolbarView): a delegate answering
// "drawToolbarBackground:inView:clipRect:" draws the background (the rect as
// NSStringFromRect text); otherwise the toolbar's background colour unless
// the no-background flag is set; then the crease when drawsBaseline.
// Threads: the main thread.

#include "ProInterface/toolbar/ToolbarMetrics.hpp"
#include "appkit/ToolbarView.hpp"
#include "bantek/Toolbar.hpp"

namespace tenebrel {

class NSProToolbarItemViewer final : public appkit::ToolbarItemViewer {
    APPKIT_CLASS(NSProToolbarItemViewer, appkit::ToolbarItemViewer)
    NSProToolbarItemViewer() = default;
};

class NSProToolbarClippedItemsIndicator final : public appkit::ToolbarClippedItemsIndicator {
    APPKIT_CLASS(NSProToolbarClippedItemsIndicator, appkit::ToolbarClippedItemsIndicator)
    NSProToolbarClippedItemsIndicator() = default;
};

/// The kit items' button: its image drawn at an allowed size (see
/// toolbarButtonImageSize), the inherited drawing under Aqua congruency.
class NSProToolbarButton final : public appkit::ToolbarButton {
    APPKIT_CLASS(NSProToolbarButton, appkit::ToolbarButton)
    fnd::Rect imageRectForBounds(const fnd::Rect& bounds) const override;
    NSProToolbarButton() = default;
};

class NSProToolbarView : public appkit::ToolbarView {
    APPKIT_CLASS(NSProToolbarView, appkit::ToolbarView)
    bool isPro() const { return true; }
    const fnd::ClassInfo& toolbarItemViewerClass() const override;
    void createClipIndicatorIfNecessary() override;
    void drawRect(const fnd::Rect& dirtyRect) override;
    NSProToolbarView() = default;
};

/// The look's record for a toolbar (no record of its own considered).
const ToolbarMetrics& lookMetricsForToolbar(appkit::Toolbar& toolbar);
/// Applies the delegate's custom metrics to the toolbar (sets the computed flag).
void computeCustomMetrics(bantek::NSProToolbar& toolbar);

} // namespace tenebrel
