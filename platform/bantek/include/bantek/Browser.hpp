#pragma once
// NSProBrowser and NSProBrowserCell: the kit's column browser and its cell in
// the dark look. The cell's drawing is also offered to other cells (the
// navigation cells draw through it):
//   drawCellBackground          the selection fill (controlHighlightColor)
//                               of a highlighted or on cell
//   drawInteriorOfCell          the cell's title in the kit's text attributes
//                               (its font, else the list font; the control
//                               text colour, disabled when the cell is),
//                               single line, middle-truncated, vertically
//                               centred and moved by a text adjustment; with
//                               the background first when asked
//   proTextAttributes           those attributes for a cell
// Threads: the thread of the window (main thread).

#include "appkit/Browser.hpp"
#include "fnd/Dictionary.hpp"

namespace bantek {

class NSProBrowserCell : public appkit::BrowserCell {
    APPKIT_CLASS(NSProBrowserCell, appkit::BrowserCell)
    static void drawCellBackground(const appkit::Cell& cell, const fnd::Rect& frame, appkit::View& view);
    static void drawInteriorOfCell(const appkit::Cell& cell, const fnd::Rect& frame, appkit::View& view,
        fnd::Size textAdjustment, bool drawBackground);
    static fnd::Ref<fnd::Dictionary> proTextAttributes(const appkit::Cell& cell);
    void drawInteriorWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    NSProBrowserCell() = default;
};

class NSProBrowser : public appkit::Browser {
    APPKIT_CLASS(NSProBrowser, appkit::Browser)
    /// The kit's list background and column separators.
    void drawRect(const fnd::Rect& dirtyRect) override;
    NSProBrowser();
};

} // namespace bantek
