// The dark look's item labels and the shared label shadow.

#include "ProInterface/toolbar/LabelCells.hpp"

#include "ProInterface/toolbar/ToolbarMetrics.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/Window.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Controls.hpp"
#include "bantek/Fonts.hpp"
#include "fnd/NotificationCenter.hpp"

// Draws and measures toolbar item labels and runs their pop-up menus. A label view installs a
// pop-up cell, which measures its title through one shared sizing cell and paints it through one
// shared text cell. Those shared cells keep the values of the last label, so each use first sets
// the title and font it needs. Highlighted drawing goes through one helper that puts the label
// shadow on the graphics context and takes it off again.
APPKIT_DEFINE_CLASS(tenebrel::NSProToolbarItemViewerLabelCellPopUpCell, "NSProToolbarItemViewerLabelCellPopUpCell", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProToolbarItemViewerLabelCell, "_NSProToolbarItemViewerLabelCell", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProToolbarItemViewerLabelView, "NSProToolbarItemViewerLabelView", nullptr)

extern "C" void NSProSetToolbarLabelShadowTextAttributes()
{
    // Built at the first call and kept, so the shadow's colour is the one read at that moment.
    static const fnd::Ref<appkit::Shadow> shadow = [] {
        auto made = appkit::Shadow::create();
        made->setShadowOffset({ 0, -1 });
        made->setShadowBlurRadius(1);
        made->setShadowColor(bantek::NSProColor::controlTextShadowColor());
        return made;
    }();
    shadow->set();
}

namespace tenebrel {
namespace {

// The sizing cell, made once: not bordered, bezeled, editable or selectable, centred.
NSProToolbarItemViewerLabelCell& sharedSizingCell()
{
    // This object is shared and changed by its callers: title and font must be set right before
    // its size is read.
    static const fnd::Ref<NSProToolbarItemViewerLabelCell> cell = [] {
        auto made = appkit::ClassPosing::allocate<NSProToolbarItemViewerLabelCell>();
        made->initTextCell(fnd::String());
        made->setBordered(false);
        made->setBezeled(false);
        made->setEditable(false);
        made->setSelectable(false);
        made->setAlignment(appkit::NSCenterTextAlignment);
        return made;
    }();
    return *cell;
}

bool inClassicLargeWindow(const appkit::View& view)
{
    const appkit::Window* window = view.window();
    // A view outside any window counts as not being in a classic large one.
    return window && (window->styleMask() & appkit::NSClassicLargeWindowMask);
}

// Draws `draw` with the label shadow when the cell is highlighted.
template<class Draw>
void withLabelShadowWhenHighlighted(const appkit::Cell& cell, Draw draw)
{
    if (!cell.isHighlighted()) {
        draw();
        return;
    }
    // The shadow stays on the context until the state is restored; without this pair it would also
    // fall on whatever is drawn next.
    appkit::GraphicsContext::saveGraphicsState();
    NSProSetToolbarLabelShadowTextAttributes();
    draw();
    appkit::GraphicsContext::restoreGraphicsState();
}

} // namespace

bool NSProToolbarItemViewerLabelCellPopUpCell::initTextCell(const fnd::String& text)
{
    if (!ToolbarItemViewerLabelCellPopUpCell::initTextCell(text))
        return false;
    // Measuring and drawing both read font(), so setting it here keeps the two in agreement.
    setFont(bantek::NSProFont::labelFont());
    return true;
}

// The bounds are ignored: the answer is the title's natural size, however little room there is.
// Though const, the method changes the shared sizing cell.
fnd::Size NSProToolbarItemViewerLabelCellPopUpCell::cellSizeForBounds(const fnd::Rect&) const
{
    NSProToolbarItemViewerLabelCell& sizing = sharedSizingCell();
    sizing.setStringValue(realTitle());
    sizing.setFont(font());
    return sizing.cellSize();
}

appkit::TextFieldCell& NSProToolbarItemViewerLabelCellPopUpCell::sharedTextCell()
{
    // The concrete type matters, as drawRealTitleWithFrame casts the returned reference down to
    // it.
    static const fnd::Ref<bantek::NSProTextFieldCell> cell = [] {
        auto made = appkit::ClassPosing::allocate<bantek::NSProTextFieldCell>();
        made->initTextCell(fnd::String());
        made->setBordered(false);
        made->setBezeled(false);
        made->setWraps(false);
        made->setDrawsBackground(false);
        // Decided once, when the cell is made; a later change of the setting does not reach it.
        if (bantek::Bantek::shouldDisableProSystemPanels())
            made->setBackgroundStyle(bantek::kProBackgroundRaised);
        return made;
    }();
    return *cell;
}

void NSProToolbarItemViewerLabelCellPopUpCell::setMenu(fnd::Ref<appkit::Menu> menu)
{
    ToolbarItemViewerLabelCellPopUpCell::setMenu(menu);
    // A null menu is still handed to the base class, but there is nothing to install drawing on.
    if (menu)
        bantek::installProMenuImpl(*menu);
}

void NSProToolbarItemViewerLabelCellPopUpCell::drawRealTitleWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    auto& text = static_cast<bantek::NSProTextFieldCell&>(sharedTextCell());
    // Alignment is the one property put back afterwards. Font, title and colour are simply
    // overwritten by the next label.
    const appkit::TextAlignment formerAlignment = text.alignment();
    text.setFont(font());
    text.setStringValue(realTitle());
    text.setAlignment(appkit::NSCenterTextAlignment);
    const appkit::Window* window = view.window();
    // Matters for a disabled label alone; without a window the label counts as not textured.
    const bool textured = window && (window->styleMask() & kTexturedWindowMask);
    text.setTextColor(isEnabled() ? bantek::NSProColor::controlTextColor()
            : textured            ? bantek::NSProColor::disabledControlTextColor()
                                  : bantek::NSProColor::controlTextShadowColor());
    text.drawWithFrame(frame, view);
    text.setAlignment(formerAlignment);
}

void NSProToolbarItemViewerLabelCellPopUpCell::drawInteriorWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    fnd::Rect titleFrame = frame;
    // The frame loses a point of height and keeps its origin: 14 points high becomes 13.
    if (inClassicLargeWindow(view))
        titleFrame.size.height -= 1;
    withLabelShadowWhenHighlighted(*this, [&] { drawRealTitleWithFrame(titleFrame, view); });
}

void NSProToolbarItemViewerLabelCellPopUpCell::performClickWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    fnd::Rect moved = frame;
    moved.origin.x += 2;
    // A flipped view adds 3, another adds 4. An origin of (10, 20) becomes (12, 23) or (12, 24).
    moved.origin.y += view.isFlipped() ? -4 + 7 : 4;
    fnd::NotificationCenter& centre = fnd::NotificationCenter::defaultCenter();
    centre.post(fnd::String(kLabelWillPopUpNotification), this);
    popUpButtonCellPerformClickWithFrame(moved, view);
    // Posted after the tracking call has returned, so observers get the two notifications as a
    // pair around it.
    centre.post(fnd::String(kLabelWillDismissNotification), this);
}

void NSProToolbarItemViewerLabelCell::drawInteriorWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    withLabelShadowWhenHighlighted(*this, [&] { Cell::drawInteriorWithFrame(frame, view); });
}

bool NSProToolbarItemViewerLabelView::initWithFrameText(const fnd::Rect& frame, const fnd::String& text)
{
    if (!ToolbarItemViewerLabelView::initWithFrameText(frame, text))
        return false;
    auto cell = appkit::ClassPosing::allocate<NSProToolbarItemViewerLabelCellPopUpCell>();
    if (!cell || !cell->initTextCell(text))
        return false;
    // Replaces the cell after its own initialisation has succeeded; on failure the method returns
    // before touching the view's cell.
    setCell(cell);
    return true;
}

} // namespace tenebrel
