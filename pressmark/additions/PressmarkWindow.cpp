// Order window and alert panel (see PressmarkWindow.hpp).

#include "pressmark/additions/PressmarkWindow.hpp"

#include "pressmark/additions/ISSystemHelpers.hpp"

#include "fnd/ClassInfo.hpp"

using namespace fnd;

FND_DEFINE_CLASS(ISWindowModel)
FND_DEFINE_CLASS(PressmarkWindow)

void PressmarkWindow::close()
{
    endSheet();
    ISWindowModel::close();
}

void PressmarkWindow::keyDown(uint16_t keyCode)
{
    if (keyCode != ISEscapeKeyCode || modalDialog_ || !coordinator_) {
        ISWindowModel::keyDown(keyCode);
        return;
    }
    if (coordinator_->doesEscapeKeyJustClosePanelAtThisStage())
        close();
    else
        coordinator_->cancelOrder();
}

namespace {
ISAlertPresenter* gISAlertPresenter = nullptr;
} // namespace

void ISAlertPanel::setPresenter(ISAlertPresenter* presenter)
{
    gISAlertPresenter = presenter;
}

int ISAlertPanel::runAlertPanelWithTitle(const String& title, const String& message, const String& defaultButton,
    const String& alternateButton, const String& otherButton, const Bundle* bundle)
{
    auto translate = [bundle](const String& text) {
        return text.isEmpty() ? text : ISLocalizedStringFromTableInBundle(text, String(), bundle);
    };
    if (!gISAlertPresenter)
        return 1;
    return gISAlertPresenter->runModalAlert(translate(title), translate(message), translate(defaultButton),
        translate(alternateButton), translate(otherButton));
}
