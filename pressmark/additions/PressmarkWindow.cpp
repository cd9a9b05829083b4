// Order window and alert panel on the application kit (see PressmarkWindow.hpp).

#include "pressmark/additions/PressmarkWindow.hpp"

#include "pressmark/additions/ISSystemHelpers.hpp"

#include "appkit/Alert.hpp"
#include "appkit/Application.hpp"
#include "appkit/Button.hpp"
#include "appkit/ClassPosing.hpp"

#include <vector>

using namespace fnd;

// Turns sheet calls, key events and alert requests into calls on the kit's shared application
// object. A bare key code is wrapped in an event and dispatched virtually, so an order window
// applies its Escape rule before the kit sees the key. An alert's translated texts stay on a stack
// while its panel runs; the presenter hook, called during that run, reads the top entry and
// answers by clicking a button or stopping the modal session.
APPKIT_DEFINE_CLASS(ISWindowModel, "ISWindowModel", nullptr)
APPKIT_DEFINE_CLASS(PressmarkWindow, "PressmarkWindow", nullptr)

Ref<ISWindowModel> ISWindowModel::create()
{
    auto window = appkit::ClassPosing::allocate<ISWindowModel>();
    // Allocation goes through ClassPosing, then the empty frame initialises the window; a failure
    // in either step gives null, so no half-initialised window gets out.
    return window && window->initWithFrame({}) ? window : nullptr;
}

bool ISWindowModel::initWithFrame(const Rect& frame)
{
    // The frame includes the title bar while the kit takes a content rectangle, so conversion and
    // initialisation must share one style mask.
    const uint32_t style = appkit::NSTitledWindowMask | appkit::NSClosableWindowMask;
    return initWithContentRect(contentRectForFrameRect(frame, style), style, appkit::NSBackingStoreBuffered, true, nullptr);
}

void ISWindowModel::setVisible(bool visible)
{
    if (visible)
        orderFront(nullptr);
    else
        orderOut(nullptr);
}

void ISWindowModel::resignKeyWindow()
{
    appkit::Application& application = appkit::Application::sharedApplication();
    if (application.keyWindow() == this)
        application.setKeyWindow(nullptr);
}

ISWindowModel* ISWindowModel::sheetParent() const
{
    // Null also when the parent is a window of another class; beginSheetOf() takes only
    // ISWindowModel parents, so endSheet() can find the sheets begun there.
    return dynamic_cast<ISWindowModel*>(appkit::Application::sharedApplication().sheetParent(*this));
}

void ISWindowModel::beginSheetOf(ISWindowModel* parent)
{
    if (!parent)
        return;
    appkit::Application::sharedApplication().beginSheet(*this, *parent, [](appkit::Window&, long) { });
    orderFront(nullptr);
}

void ISWindowModel::endSheet()
{
    if (sheetParent())
        appkit::Application::sharedApplication().endSheet(*this);
}

void ISWindowModel::keyDown(appkit::Event& event)
{
    ++keysPassedOn_;
    appkit::Window::keyDown(event);
}

void ISWindowModel::keyDown(uint16_t keyCode)
{
    const String characters(keyCode == ISEscapeKeyCode ? "\x1b" : "");
    Ref<appkit::Event> event = appkit::Event::keyEventWithType(appkit::NSKeyDown, {}, 0, 0, windowNumber(), nullptr,
        characters, characters, false, keyCode);
    keyDown(*event);
}

Ref<PressmarkWindow> PressmarkWindow::create()
{
    auto window = appkit::ClassPosing::allocate<PressmarkWindow>();
    return window && window->initWithFrame({}) ? window : nullptr;
}

void PressmarkWindow::close()
{
    // Detached first because the application, not the window, keeps the sheet's session.
    endSheet();
    ISWindowModel::close();
}

void PressmarkWindow::keyDown(appkit::Event& event)
{
    // Without a coordinator there is nobody to ask, so Escape is then passed on like an ordinary
    // key.
    if (event.keyCode() != ISEscapeKeyCode || modalDialog_ || !coordinator_) {
        ISWindowModel::keyDown(event);
        return;
    }
    if (coordinator_->doesEscapeKeyJustClosePanelAtThisStage())
        close();
    else
        coordinator_->cancelOrder();
}

namespace {

// The texts of the panels being run (nested panels stack), for the presenter.
struct AlertTexts {
    String title, message, defaultButton, alternateButton, otherButton;
};

std::vector<AlertTexts>& runningAlerts()
{
    static std::vector<AlertTexts> texts; // main thread only
    return texts;
}

// Presses the panel's button for the presenter's answer, or stops the
// session with it when the panel has no such button.
void answerPanel(appkit::Window& window, ISAlertPresenter& presenter)
{
    appkit::Alert* alert = appkit::Alert::alertForWindow(window);
    if (!alert || runningAlerts().empty())
        return;
    // A copy, because a presenter that opens another panel pushes onto the vector and may move its
    // elements.
    const AlertTexts texts = runningAlerts().back();
    const int answer = presenter.runModalAlert(
        texts.title, texts.message, texts.defaultButton, texts.alternateButton, texts.otherButton);
    const auto& buttons = alert->buttons();
    // The size stands for "no such button". Empty buttons are absent from the panel, so positions
    // shift: answer -1 means index 1 without an alternate and index 2 with one. Answer 0 without
    // an alternate keeps the size and stops the session with code 0.
    size_t index = buttons.size();
    if (answer == 1)
        index = 0;
    else if (answer == 0 && !texts.alternateButton.isEmpty())
        index = 1;
    else if (answer == -1 && !texts.otherButton.isEmpty())
        index = texts.alternateButton.isEmpty() ? 1 : 2;
    if (index < buttons.size())
        buttons[index]->performClick();
    else
        appkit::Application::sharedApplication().stopModalWithCode(answer);
}

} // namespace

void ISAlertPanel::setPresenter(ISAlertPresenter* presenter)
{
    appkit::Application& application = appkit::Application::sharedApplication();
    if (!presenter) {
        application.setModalPresenter(nullptr);
        return;
    }
    application.setModalPresenter([presenter](appkit::Window& window) { answerPanel(window, *presenter); });
}

int ISAlertPanel::runAlertPanelWithTitle(const String& title, const String& message, const String& defaultButton,
    const String& alternateButton, const String& otherButton, const Bundle* bundle)
{
    auto translate = [bundle](const String& text) {
        return text.isEmpty() ? text : ISLocalizedStringFromTableInBundle(text, String(), bundle);
    };
    AlertTexts texts { translate(title), translate(message), translate(defaultButton), translate(alternateButton),
        translate(otherButton) };
    // Pushed before the call because the presenter is asked while the panel runs; the pop
    // afterwards makes an outer panel's texts the top entry again.
    runningAlerts().push_back(texts);
    const long answer = appkit::NSRunAlertPanel(
        texts.title, texts.message, texts.defaultButton, texts.alternateButton, texts.otherButton);
    runningAlerts().pop_back();
    return int(answer);
}
