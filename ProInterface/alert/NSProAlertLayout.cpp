// The dark look's alert layout over the kit alert's views.

#include "ProInterface/alert/AlertMetrics.hpp"
#include "ProInterface/alert/NSProAlert.hpp"

#include "appkit/ImageView.hpp"
#include "appkit/Screen.hpp"
#include "bantek/Bantek.hpp"

#include <algorithm>
#include <cmath>

namespace tenebrel {
namespace {

// The texts and icon the kit's build made, found among the content's subviews.
struct AlertViews {
    appkit::TextField* message = nullptr;
    appkit::TextField* informative = nullptr;
    appkit::ImageView* icon = nullptr;
};

AlertViews findViews(appkit::View& content, const appkit::Alert& alert)
{
    AlertViews views;
    for (const auto& view : content.subviews()) {
        if (auto* icon = dynamic_cast<appkit::ImageView*>(view.get()))
            views.icon = views.icon ? views.icon : icon;
        auto* field = dynamic_cast<appkit::TextField*>(view.get());
        if (!field || dynamic_cast<appkit::Button*>(view.get()))
            continue;
        if (!views.message)
            views.message = field;
        else if (!views.informative && !alert.informativeText().isEmpty())
            views.informative = field;
    }
    return views;
}

double sizeTextField(appkit::TextField* field, double textWidth)
{
    if (!field)
        return 0;
    const double screenHeight = 10000; // bounds as high as any screen
    const double height = field->cell() ? field->cell()->cellSizeForBounds(fnd::makeRect(0, 0, textWidth, screenHeight)).height : 0;
    field->setFrameSize({ std::max(textWidth, kAlertMinTextWidth), std::ceil(height) });
    return std::ceil(height);
}

} // namespace

void NSProAlert::layout()
{
    Alert::layout();
    appkit::Panel& panel = window();
    appkit::View* content = panel.contentView();
    if (!content || buttons().empty())
        return;
    const AlertMetricsKind kind = currentAlertMetricsKind();
    const AlertMetrics& metrics = alertMetrics(kind);
    const bantek::EdgeMargins margins = bantek::NSProAppearance::contentMarginsInWindow(panel.styleMask());
    const bool aqua = kind != AlertMetricsKind::Pro;

    appkit::Button* first = buttons()[0].get();
    appkit::Button* second = buttons().size() > 1 ? buttons()[1].get() : nullptr;
    appkit::Button* third = buttons().size() > 2 ? buttons()[2].get() : nullptr;
    appkit::Button* checkbox = hasCheckbox() ? &suppressionButton() : nullptr;
    for (appkit::Button* button : { first, second, third, checkbox })
        if (button)
            button->sizeToFit();

    AlertWidthInputs in;
    in.margins = margins;
    in.firstButtonWidth = first->frame().size.width;
    in.secondButtonWidth = second ? second->frame().size.width : 0;
    in.thirdButtonWidth = third ? third->frame().size.width : 0;
    in.hasCheckbox = checkbox != nullptr;
    in.checkboxWidth = checkbox ? checkbox->frame().size.width : 0;
    in.buttonCount = 3 - (second ? 0 : 1) - (third ? 0 : 1);
    in.desiredContentWidth = appkit::Window::contentRectForFrameRect(
        fnd::makeRect(0, 0, metrics.desiredFrameWidth, 200), panel.styleMask()).size.width;
    const double W = alertRequiredContentWidth(metrics, in);

    AlertViews views = findViews(*content, *this);
    const double textWidth = W - (margins.left + kAlertIconSize + metrics.iconToTextMargin + margins.right);
    const double mh = sizeTextField(views.message, textWidth);
    const double ih = sizeTextField(views.informative, textWidth);
    const double H = alertRequiredContentHeight(kind, margins, mh, ih, first->frame().size.height);
    content->setFrameSize({ W, H });
    panel.setContentSize({ W, H });

    const double textX = margins.left + kAlertIconSize + metrics.iconToTextMargin;
    if (views.icon)
        views.icon->setFrameOrigin({ margins.left, H - (kAlertIconSize + margins.top) });
    if (views.message)
        views.message->setFrameOrigin({ textX, H - (mh + metrics.messageTopMargin) });
    if (views.informative && views.message)
        views.informative->setFrameOrigin({ textX, views.message->frame().origin.y - (ih + metrics.messageToInfoMargin) });

    // Buttons: the first (default) at the right, the third left of it, the
    // second at the left edge; the first button's y and height are kept.
    const double y = first->frame().origin.y;
    const double f = std::max(first->frame().size.width, metrics.minButtonWidth);
    first->setFrame(fnd::makeRect(W - (margins.right + f) + 1, y, f, first->frame().size.height));
    if (third) {
        const double t = std::max(third->frame().size.width, metrics.minButtonWidth);
        third->setFrame(fnd::makeRect(first->frame().origin.x - (t + metrics.rightInterButtonWidth) + 2, y, t, third->frame().size.height));
    }
    if (second) {
        const double s = std::max(second->frame().size.width, metrics.minButtonWidth);
        second->setFrame(fnd::makeRect(margins.left - 1, y, s, second->frame().size.height));
    }
    if (checkbox) {
        const double lift = bantek::Bantek::shouldDisableProSystemPanels() ? 5 : aqua ? 4 : 2;
        const double x = second ? second->frame().origin.x + second->frame().size.width + 4 : margins.left - 2;
        checkbox->setFrameOrigin({ x, y + lift });
        checkbox->setTarget(this);
        checkbox->setAction(fnd::Selector("buttonPressed:"));
    }
    content->setNeedsDisplay(true);
}

} // namespace tenebrel
