// The dark look's alert layout over the kit alert's views.

#include "ProInterface/alert/AlertMetrics.hpp"
#include "ProInterface/alert/NSProAlert.hpp"

#include "appkit/ImageView.hpp"
#include "appkit/Nib.hpp"
#include "appkit/ResourceBundle.hpp"
#include "bantek/Fonts.hpp"
#include "fnd/Log.hpp"
#include "appkit/Screen.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Colors.hpp"

#include <algorithm>
#include <cmath>

namespace tenebrel {
namespace {

// Lays the kit alert's own views out again in the current metric set after the kit has built them.
// buildAlertStyle styles the controls, gets the width from the buttons, measures the texts at that
// width, derives the height, and then places icon, texts, buttons and separator in that order. The
// width must come first, since text heights depend on it and measuring it also sizes the buttons
// whose height is read later. This helper returns the rounded-up text height, or 0 for a missing
// field, and gives the field a frame no narrower than kAlertMinTextWidth.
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

const fnd::ClassInfo& NSProAlert::frameViewClassForPanel() const
{
    // Only the Pro set replaces the frame class; both Aqua and large gray keep the one the kit's
    // alert chooses.
    return currentAlertMetricsKind() == AlertMetricsKind::Pro ? bantek::NSProWindowFrame::staticClass()
                                                              : Alert::frameViewClassForPanel();
}

appkit::Button* NSProAlert::titledButton(size_t index) const
{
    if (index >= buttons().size() || index >= 3)
        return nullptr;
    appkit::Button* button = buttons()[index].get();
    // The first button is returned even without a title, because the layout takes its baseline and
    // height from it.
    return index == 0 || !button->title().isEmpty() ? button : nullptr;
}

// More than a query: it resizes the titled buttons to fit, so it must run before their final
// frames are set, or the minimum widths given there would be lost.
double NSProAlert::requiredContentWidth()
{
    appkit::Panel& panel = window();
    const AlertMetrics& metrics = alertMetrics(currentAlertMetricsKind());
    appkit::Button* first = titledButton(0);
    appkit::Button* second = titledButton(1);
    appkit::Button* third = titledButton(2);
    appkit::Button* help = showsHelp() ? &helpButton() : nullptr;
    appkit::Button* checkbox = hasCheckbox() ? &suppressionButton() : nullptr;
    // _widthOfButtons sizes the first button always, the third and the second when titled.
    for (appkit::Button* button : { first, third, second })
        if (button)
            button->sizeToFit();
    AlertWidthInputs in;
    in.margins = bantek::NSProAppearance::contentMarginsInWindow(panel.styleMask());
    in.firstButtonWidth = first ? first->frame().size.width : 0;
    in.secondButtonWidth = second ? second->frame().size.width : 0;
    in.thirdButtonWidth = third ? third->frame().size.width : 0;
    in.showsHelp = help != nullptr;
    in.helpButtonWidth = help ? help->frame().size.width : 0;
    in.hasCheckbox = checkbox != nullptr;
    in.checkboxWidth = checkbox ? checkbox->frame().size.width : 0;
    // Counts the buttons in the list whatever their titles: two give 3 - 0 - 1 = 2, and an empty
    // list still gives 1.
    in.buttonCount = 3 - (buttons().size() > 1 ? 0 : 1) - (buttons().size() > 2 ? 0 : 1);
    // Only the width of the converted rectangle is used, so the height of 200 has no effect on the
    // result.
    in.desiredContentWidth = appkit::Window::contentRectForFrameRect(
        fnd::makeRect(0, 0, metrics.desiredFrameWidth, 200), panel.styleMask()).size.width;
    return alertRequiredContentWidth(metrics, in);
}

void NSProAlert::buildAlertStyle(appkit::AlertStyle style, const fnd::String& title, const fnd::String& formattedMsg,
    const fnd::String& firstTitle, const fnd::String& secondTitle, const fnd::String& thirdTitle, bool oldStyle)
{
    // 1-2: the kit's check box when the alert has one, then the kit's build.
    makeProCheckbox();
    Alert::buildAlertStyle(style, title, formattedMsg, firstTitle, secondTitle, thirdTitle, oldStyle);
    appkit::Panel& panel = window();
    appkit::View* content = panel.contentView();
    appkit::Button* first = titledButton(0);
    // Without content or a first button the kit's own layout is left as it stands.
    if (!content || !first)
        return;
    const AlertMetricsKind kind = currentAlertMetricsKind();
    const AlertMetrics& metrics = alertMetrics(kind);
    const bantek::EdgeMargins margins = bantek::NSProAppearance::contentMarginsInWindow(panel.styleMask());
    const bool aqua = kind != AlertMetricsKind::Pro;
    const bool disabled = bantek::Bantek::shouldDisableProSystemPanels();
    appkit::Button* checkbox = hasCheckbox() ? &suppressionButton() : nullptr;

    // 3: the check box in the look's size or font, aimed at buttonPressed:.
    if (checkbox) {
        if (auto* cell = dynamic_cast<bantek::NSProButtonCell*>(checkbox->cell())) {
            cell->setProButtonType(bantek::kProCheckBoxButton);
            cell->setTitleColor(aqua ? nullptr : bantek::NSProColor::controlTextColor());
        }
        // Asks for the checkbox's own look and not the aqua flag, which is also true when the
        // panels are merely disabled. In that case the checkbox may take the font branch, with the
        // 11 point kit font.
        if (bantek::Bantek::lookCongruencyForObject(checkbox) == bantek::kAquaLookCongruency)
            checkbox->cell()->setControlSize(appkit::NSMiniControlSize);
        else
            checkbox->setFont(disabled ? bantek::NSProFont::systemFontOfSize(11) : appkit::Font::boldSystemFontOfSize(9));
        // Sized after the font or control size is settled, since requiredContentWidth reads this
        // width from the frame.
        checkbox->sizeToFit();
        checkbox->setTarget(this);
        checkbox->setAction(fnd::Selector("buttonPressed:"));
    }
    // The help button gets its final size here, before the content width is computed from it.
    if (showsHelp())
        configureHelpButton();
    // 4: three buttons, less one for each untitled second or third.
    const int count = 3 - (secondTitle.isEmpty() ? 1 : 0) - (thirdTitle.isEmpty() ? 1 : 0);

    // 5: the debug layout's icon and framed texts; the informative text in the kit's font under Aqua.
    appkit::TextField* message = messageField();
    appkit::TextField* informative = informativeField();
    if (!aqua)
        for (appkit::TextField* field : { message, informative })
            if (field)
                bantek::takeKitLabelCell(*field, bantek::NSProColor::controlTextColor());
    // Only the typeface changes; the point size is read back from the font the field already has.
    if (aqua && informative)
        informative->setFont(bantek::NSProFont::systemFontOfSize(informative->font()->pointSize()));
    if (debugLayout()) {
        if (iconView())
            iconView()->setImage(debugImage());
        for (appkit::TextField* field : { message, informative })
            if (field)
                field->setBordered(true);
    }

    // 7: the content size from the buttons and the texts sized for it.
    const double W = requiredContentWidth();
    // What remains beside the icon. With Pro metrics, W = 344 and side margins of 20, it is 344 -
    // (20 + 64 + 14 + 20) = 226.
    const double textWidth = W - (margins.left + kAlertIconSize + metrics.iconToTextMargin + margins.right);
    const double mh = sizeTextField(message, textWidth);
    const double ih = sizeTextField(informative, textWidth);
    // The first button's height is read only now, after requiredContentWidth has sized it to fit.
    const double H = alertRequiredContentHeight(kind, margins, mh, ih, first->frame().size.height);
    content->setFrameSize({ W, H });
    panel.setContentSize({ W, H });

    // 8: icon, message and informative text.
    const double textX = margins.left + kAlertIconSize + metrics.iconToTextMargin;
    // Origins count from the bottom edge, so each y is H less the distance from the top to the
    // view's lower edge.
    if (iconView())
        iconView()->setFrameOrigin({ margins.left, H - (kAlertIconSize + margins.top) });
    if (message)
        message->setFrameOrigin({ textX, H - (mh + metrics.messageTopMargin) });
    // Hangs below the message by reading its new frame, so the message must be placed first.
    if (informative && message)
        informative->setFrameOrigin({ textX, message->frame().origin.y - (ih + metrics.messageToInfoMargin) });

    // 9-11: the buttons, the separator, and the panel redisplayed.
    layoutButtons(count);
    // The separator has to be in the content before separator() searches for it on the next line.
    addSeparatorFromNib(*content);
    if (appkit::View* line = separator())
        line->setFrame(fnd::makeRect(margins.left, margins.bottom + first->frame().size.height + (aqua ? 10 : 1),
            W - (margins.right + margins.left), line->frame().size.height));
    content->setNeedsDisplay(true);
}

// The count is ignored; which buttons are placed follows from their titles alone.
void NSProAlert::layoutButtons(int)
{
    appkit::Button* first = titledButton(0);
    if (!first)
        return;
    const AlertMetricsKind kind = currentAlertMetricsKind();
    const AlertMetrics& metrics = alertMetrics(kind);
    const bantek::EdgeMargins margins = bantek::NSProAppearance::contentMarginsInWindow(window().styleMask());
    appkit::Button* second = titledButton(1);
    appkit::Button* third = titledButton(2);
    appkit::Button* help = showsHelp() ? &helpButton() : nullptr;
    appkit::Button* checkbox = hasCheckbox() ? &suppressionButton() : nullptr;
    // 1: the titled buttons sized to fit (the second also when the third is titled).
    for (appkit::Button* button : { first, third, second })
        if (button)
            button->sizeToFit();
    // This sizes the buttons to fit once more, so it has to come before the setFrame calls below.
    const double W = requiredContentWidth();
    // 2-4: the first (default) button at the right, the third left of it,
    // the second at the left edge after the help button; y and heights kept.
    const double y = first->frame().origin.y;
    const double f = std::max(first->frame().size.width, metrics.minButtonWidth);
    // With Pro metrics, W = 344, a right margin of 20 and a width of 60, x is 344 - 80 + 1 = 265.
    first->setFrame(fnd::makeRect(W - (margins.right + f) + 1, y, f, first->frame().size.height));
    if (third) {
        const double t = std::max(third->frame().size.width, metrics.minButtonWidth);
        // Measured from the first button's new origin. Continuing that example, a third button 40
        // wide is widened to 49 and lands at 265 - (49 + 7) + 2 = 211.
        third->setFrame(fnd::makeRect(first->frame().origin.x - (t + metrics.rightInterButtonWidth) + 2, y, t, third->frame().size.height));
    }
    if (second) {
        const double s = std::max(second->frame().size.width, metrics.minButtonWidth);
        // With a left margin of 20, the second button starts at 19 alone, or at 20 + 17 + 4 = 41
        // after a help button 17 wide.
        const double x = margins.left + (help ? help->frame().size.width + 4 : -1);
        second->setFrame(fnd::makeRect(x, y, s, second->frame().size.height));
    }
    // 5-6: the help button and the check box.
    if (help)
        help->setFrameOrigin({ margins.left - 1, y + 1 });
    if (checkbox) {
        // Disabled panels are tested first because they also make the kind something other than
        // Pro; in the other order the 5 could never be chosen.
        const double lift = bantek::Bantek::shouldDisableProSystemPanels() ? 5 : kind != AlertMetricsKind::Pro ? 4 : 2;
        const double x = second ? second->frame().origin.x + second->frame().size.width + 4
            : help               ? help->frame().origin.x + help->frame().size.width + 4
                                 : margins.left - 2;
        checkbox->setFrameOrigin({ x, y + lift });
    }
}

appkit::View* NSProAlert::separator()
{
    appkit::View* content = window().contentView();
    if (!content)
        return nullptr;
    // Looks at direct subviews only. The pointer is borrowed from the content view, so it should
    // not be kept across a rebuild.
    for (const auto& view : content->subviews())
        if (dynamic_cast<bantek::NSProBox*>(view.get()))
            return view.get();
    return nullptr;
}

void NSProAlert::configureHelpButton()
{
    appkit::Button& help = helpButton();
    // Makes repeated calls from buildAlertStyle and awakeFromNib harmless. It also means the size
    // chosen at the first successful call is not revised here if the metrics change later.
    if (dynamic_cast<NSProAlertCustomGlassButtonCell*>(help.cell()))
        return;
    auto cell = appkit::ClassPosing::allocate<NSProAlertCustomGlassButtonCell>();
    if (!cell || !cell->initImageCell(nullptr))
        return;
    // A control keeps its target and action in its cell, so they are saved before the cell is
    // replaced and put back on the new one.
    fnd::Object* target = help.target();
    const fnd::Selector action = help.action();
    help.setCell(cell);
    help.setTarget(target);
    help.setAction(action);
    if (currentAlertMetricsKind() != AlertMetricsKind::Pro) {
        cell->setControlSize(appkit::NSMiniControlSize);
        help.sizeToFit();
    } else {
        help.setFrameSize({ kAlertHelpButtonSide, kAlertHelpButtonSide });
    }
}

} // namespace tenebrel
