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
    makeProCheckbox();
    Alert::layout();
    appkit::Panel& panel = window();
    appkit::View* content = panel.contentView();
    if (!content || buttons().empty())
        return;
    const AlertMetricsKind kind = currentAlertMetricsKind();
    const AlertMetrics& metrics = alertMetrics(kind);
    const bantek::EdgeMargins margins = bantek::NSProAppearance::contentMarginsInWindow(panel.styleMask());
    const bool aqua = kind != AlertMetricsKind::Pro;
    const bool disabled = bantek::Bantek::shouldDisableProSystemPanels();

    appkit::Button* first = buttons()[0].get();
    appkit::Button* second = buttons().size() > 1 && !buttons()[1]->title().isEmpty() ? buttons()[1].get() : nullptr;
    appkit::Button* third = buttons().size() > 2 && !buttons()[2]->title().isEmpty() ? buttons()[2].get() : nullptr;
    appkit::Button* help = showsHelp() ? &helpButton() : nullptr;
    appkit::Button* checkbox = hasCheckbox() ? &suppressionButton() : nullptr;

    if (checkbox) {
        if (auto* cell = dynamic_cast<bantek::NSProButtonCell*>(checkbox->cell()))
            cell->setProButtonType(bantek::kProCheckBoxButton);
        if (bantek::Bantek::lookCongruencyForObject(checkbox) == bantek::kAquaLookCongruency)
            checkbox->cell()->setControlSize(appkit::NSMiniControlSize);
        else
            checkbox->setFont(disabled ? bantek::NSProFont::systemFontOfSize(11) : appkit::Font::boldSystemFontOfSize(9));
        checkbox->setTarget(this);
        checkbox->setAction(fnd::Selector("buttonPressed:"));
    }
    if (help)
        configureHelpButton();
    for (appkit::Button* button : { first, second, third, checkbox })
        if (button)
            button->sizeToFit();

    AlertViews views = findViews(*content, *this);
    if (aqua && views.informative)
        views.informative->setFont(bantek::NSProFont::systemFontOfSize(views.informative->font()->pointSize()));
    if (debugLayout()) {
        if (views.icon)
            views.icon->setImage(debugImage());
        for (appkit::TextField* field : { views.message, views.informative })
            if (field)
                field->setBordered(true);
    }

    AlertWidthInputs in;
    in.margins = margins;
    in.firstButtonWidth = first->frame().size.width;
    in.secondButtonWidth = second ? second->frame().size.width : 0;
    in.thirdButtonWidth = third ? third->frame().size.width : 0;
    in.showsHelp = help != nullptr;
    in.helpButtonWidth = help ? help->frame().size.width : 0;
    in.hasCheckbox = checkbox != nullptr;
    in.checkboxWidth = checkbox ? checkbox->frame().size.width : 0;
    in.buttonCount = 3 - (buttons().size() > 1 ? 0 : 1) - (buttons().size() > 2 ? 0 : 1);
    in.desiredContentWidth = appkit::Window::contentRectForFrameRect(
        fnd::makeRect(0, 0, metrics.desiredFrameWidth, 200), panel.styleMask()).size.width;
    const double W = alertRequiredContentWidth(metrics, in);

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
    // second at the left edge (after the help button); the first button's y
    // and height are kept.
    const double y = first->frame().origin.y;
    const double f = std::max(first->frame().size.width, metrics.minButtonWidth);
    first->setFrame(fnd::makeRect(W - (margins.right + f) + 1, y, f, first->frame().size.height));
    if (third) {
        const double t = std::max(third->frame().size.width, metrics.minButtonWidth);
        third->setFrame(fnd::makeRect(first->frame().origin.x - (t + metrics.rightInterButtonWidth) + 2, y, t, third->frame().size.height));
    }
    if (second) {
        const double s = std::max(second->frame().size.width, metrics.minButtonWidth);
        const double x = margins.left + (help ? help->frame().size.width + 4 : -1);
        second->setFrame(fnd::makeRect(x, y, s, second->frame().size.height));
    }
    if (help)
        help->setFrameOrigin({ margins.left - 1, y + 1 });
    if (checkbox) {
        const double lift = disabled ? 5 : aqua ? 4 : 2;
        const double x = second ? second->frame().origin.x + second->frame().size.width + 4
            : help               ? help->frame().origin.x + help->frame().size.width + 4
                                 : margins.left - 2;
        checkbox->setFrameOrigin({ x, y + lift });
    }
    addSeparatorFromNib(*content);
    if (appkit::View* line = separator())
        line->setFrame(fnd::makeRect(margins.left, margins.bottom + first->frame().size.height + (aqua ? 10 : 1),
            W - (margins.right + margins.left), line->frame().size.height));
    content->setNeedsDisplay(true);
}

appkit::View* NSProAlert::separator()
{
    appkit::View* content = window().contentView();
    if (!content)
        return nullptr;
    for (const auto& view : content->subviews())
        if (dynamic_cast<bantek::NSProBox*>(view.get()))
            return view.get();
    return nullptr;
}

void NSProAlert::addSeparatorFromNib(appkit::View& content)
{
    for (const auto& view : content.subviews())
        if (dynamic_cast<bantek::NSProBox*>(view.get()))
            return;
    fnd::Ref<appkit::ResourceBundle> kit = appkit::kitBundle();
    fnd::Ref<fnd::Error> error;
    std::vector<fnd::Value> objects;
    auto nib = kit ? appkit::Nib::nibNamed(fnd::String(kAlertPanelNibName), kit.get(), &error) : nullptr;
    if (!nib || !nib->instantiateWithOwner(this, &objects, &error)) {
        static bool logged = false; // once per process: every alert would say the same
        if (!logged)
            fnd::log("NSProAlert: no separator: the nib %@ cannot be loaded (%@)", fnd::String(kAlertPanelNibName),
                error ? error->localizedDescription() : fnd::String("no kit bundle"));
        logged = true;
        return;
    }
    for (const fnd::Value& object : objects)
        if (auto box = fnd::dynamicRefCast<bantek::NSProBox>(object.object())) {
            content.addSubview(box);
            return;
        }
}

void NSProAlert::configureHelpButton()
{
    appkit::Button& help = helpButton();
    if (dynamic_cast<NSProAlertCustomGlassButtonCell*>(help.cell()))
        return;
    auto cell = appkit::ClassPosing::allocate<NSProAlertCustomGlassButtonCell>();
    if (!cell || !cell->initImageCell(nullptr))
        return;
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
