#pragma once
// The colour panel's parts in the dark look (classes the redirected nib names):
//   NSProColorPanelColorWell     the large well: list-box bezel, control background
//   NSProColorPanelResizeDimple  the grabber facet; placed centred 2 points below its view
//   NSProColorSwatch             the swatch strip on a 13-point pitch, a column
//                                reaching within 2 points of the right edge drawn cut
// DrawListBoxBezel draws the kit's list-box bezel facet. Threads: main thread.

#include "appkit/ColorPanel.hpp"

namespace tenebrel {

/// _DrawListBoxBezel: the facet (element 27, part 0) in `rect`, alpha 1, not focused.
void DrawListBoxBezel(appkit::View& view, const fnd::Rect& rect);

class NSProColorPanelColorWell final : public appkit::ColorPanelColorWell {
    APPKIT_CLASS(NSProColorPanelColorWell, appkit::ColorPanelColorWell)
    void drawBorderInRect(const fnd::Rect& rect) override;
    /// controlBackgroundColor over the dirty rectangle, then the well.
    void drawRect(const fnd::Rect& dirtyRect) override;
    NSProColorPanelColorWell() = default;
};

class NSProColorPanelResizeDimple final : public appkit::ColorPanelResizeDimple {
    APPKIT_CLASS(NSProColorPanelResizeDimple, appkit::ColorPanelResizeDimple)
    fnd::Ref<appkit::Image> grabberImage() const override;
    /// Origin {ax + (aw - w) / 2, ay - (h + 2)}, not rounded.
    void attachedViewsFrameDidChange(fnd::Object* notification) override;
    NSProColorPanelResizeDimple() = default;
};

class NSProColorSwatch final : public appkit::ColorSwatch {
    APPKIT_CLASS(NSProColorSwatch, appkit::ColorSwatch)
    /// The white ground and the colour's rectangle of the cell drawn at column
    /// position x, row position y in a strip `width` wide (cut near the right edge).
    struct CellRects {
        fnd::Rect ground, colour;
        bool cut = false;
    };
    static CellRects cellRects(double x, double y, double width);
    void drawRect(const fnd::Rect& dirtyRect) override;
    bool drawColor(long index, bool flag) override;
    void highlightColor(long index) override;
    NSProColorSwatch() = default;
};

} // namespace tenebrel
