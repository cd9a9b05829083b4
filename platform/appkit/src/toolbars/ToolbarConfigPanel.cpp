// The customisation sheet's skeleton: its views, model and plain layout.

#include "appkit/ToolbarConfigPanel.hpp"

#include <algorithm>

APPKIT_DEFINE_CLASS(appkit::ToolbarImageRepView, "_NSToolbarImageRepView", nullptr)
APPKIT_DEFINE_CLASS(appkit::ToolbarConfigPanel, "NSToolbarConfigPanel", nullptr)

namespace appkit {

constexpr int kSourceOverOperation = 2;
constexpr double kSheetMargin = 20;
constexpr double kPaletteHeight = 60;
constexpr double kStripHeight = 44;
constexpr double kTextHeight = 17;

void ToolbarImageRepView::setImageForItemIdentifiers(fnd::Ref<Image> image, std::vector<fnd::String> identifiers)
{
    image_ = std::move(image);
    identifiers_ = std::move(identifiers);
    setNeedsDisplay(true);
}

void ToolbarImageRepView::sizeWidthToFit()
{
    if (image_)
        setFrameSize({ image_->size().width, frame().size.height });
}

void ToolbarImageRepView::drawRect(const fnd::Rect&)
{
    if (image_)
        image_->drawAtPoint({ 0, 0 }, fnd::Rect {}, kSourceOverOperation, 1);
}

fnd::Ref<ToolbarConfigPanel> ToolbarConfigPanel::create(Toolbar& edited, double width)
{
    auto sheet = fnd::dynamicRefCast<ToolbarConfigPanel>(ClassPosing::allocate(ToolbarConfigPanel::staticClass()));
    if (!sheet || !sheet->initForToolbar(edited, width))
        return nullptr;
    sheet->loadData();
    sheet->layoutForData();
    return sheet;
}

bool ToolbarConfigPanel::initForToolbar(Toolbar& edited, double width)
{
    const double height = 2 * kSheetMargin + kPaletteHeight + 2 * kTextHeight + kStripHeight + 24;
    if (!initWithContentRect(fnd::makeRect(0, 0, width, height), 0, 2, false, nullptr))
        return false;
    setReleasedWhenClosed(false);
    edited_ = fnd::Ref<Toolbar>::retain(&edited);
    auto content = View::create(fnd::makeRect(0, 0, width, height));
    individualText_ = TextField::labelWithString(fnd::String(), fnd::makeRect(kSheetMargin, height - kSheetMargin - kTextHeight, width - 2 * kSheetMargin, kTextHeight));
    defaultText_ = TextField::labelWithString(fnd::String(), fnd::makeRect(kSheetMargin, kSheetMargin + kStripHeight + 6, width - 2 * kSheetMargin, kTextHeight));
    strip_ = fnd::dynamicRefCast<ToolbarImageRepView>(ClassPosing::allocate(defaultSetStripClass()));
    if (!strip_ || !strip_->initWithFrame(fnd::makeRect(kSheetMargin, kSheetMargin, width - 2 * kSheetMargin, kStripHeight)))
        return false;
    for (View* view : { static_cast<View*>(individualText_.get()), static_cast<View*>(defaultText_.get()), static_cast<View*>(strip_.get()) })
        content->addSubview(fnd::Ref<View>::retain(view));
    setContentView(content);
    return true;
}

void ToolbarConfigPanel::loadData()
{
    palette_ = Toolbar::create(fnd::String("palette"));
    palette_->setDelegate(edited_->delegate());
    palette_->loadInitialItemIdentifiers(edited_->allowedItemIdentifiers(), true);
    const double width = contentView()->frame().size.width;
    const double top = contentView()->frame().size.height - kSheetMargin - kTextHeight - 4;
    paletteView_ = ToolbarView::createForToolbar(*palette_, fnd::makeRect(kSheetMargin, top - kPaletteHeight, width - 2 * kSheetMargin, kPaletteHeight));
    if (paletteView_) {
        paletteView_->setActsAsPalette(true, edited_.get());
        contentView()->addSubview(paletteView_);
    }
}

void ToolbarConfigPanel::layoutForData()
{
    if (paletteView_)
        paletteView_->layoutItems();
}

double ToolbarConfigPanel::resizeToolbarViewToFit(ToolbarView& paletteView)
{
    const double before = paletteView.frame().size.height;
    paletteView.layoutItems();
    return paletteView.frame().size.height - before;
}

} // namespace appkit
