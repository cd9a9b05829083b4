// Alerts: the panel's layout, modal runs and sheets.

#include "appkit/Alert.hpp"

#include "appkit/Application.hpp"
#include "appkit/Image.hpp"
#include "appkit/ImageView.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>

namespace appkit {
namespace {

/// The panel of an alert, which knows its alert.
class AlertPanel final : public Panel {
    // The pointer below is not retained. Alert::window() sets it and the alert's destructor clears
    // it, so a panel that outlives its alert leads back to nothing.
    APPKIT_CLASS(AlertPanel, Panel)
    Alert* alert = nullptr;
};

// Ties the selector names that the buttons carry as actions to the C++ methods. An action
// performed with no arguments arrives as a null sender, which buttonPressed treats as the first
// button.
void setUpAlert(fnd::ClassBuilder<Alert>& c)
{
    c.method("buttonPressed:", [](Alert& alert, std::span<const fnd::Value> args) {
        alert.buttonPressed(args.empty() ? nullptr : args[0].objectPointer());
        return fnd::Value();
    });
    c.method("helpAction:", [](Alert& alert, std::span<const fnd::Value> args) {
        alert.helpAction(args.empty() ? nullptr : args[0].objectPointer());
        return fnd::Value();
    });
    c.property("messageText", &Alert::messageText, &Alert::setMessageText);
    c.property("informativeText", &Alert::informativeText, &Alert::setInformativeText);
}

} // namespace
} // namespace appkit

APPKIT_DEFINE_CLASS(appkit::AlertPanel, "KitAlertPanel", nullptr)
APPKIT_DEFINE_CLASS(appkit::Alert, "NSAlert", appkit::setUpAlert)

namespace appkit {

fnd::Ref<Alert> Alert::create()
{
    return ClassPosing::allocate<Alert>();
}

// Null for a window that is not an alert's panel, and also for a panel whose alert is already
// gone.
Alert* Alert::alertForWindow(const Window& window)
{
    auto* panel = dynamic_cast<const AlertPanel*>(&window);
    return panel ? panel->alert : nullptr;
}

Alert::~Alert()
{
    // The panel and buttons are reference counted and may be held elsewhere after this, so each
    // path back to the alert is cut here. Otherwise a late click would reach a destroyed object.
    if (auto* panel = dynamic_cast<AlertPanel*>(panel_.get()))
        panel->alert = nullptr;
    for (auto& b : buttons_)
        b->setTarget(nullptr);
    if (help_)
        help_->setTarget(nullptr);
    // Nothing here points the check box at the alert, and setSuppressionButton may bring in a
    // button with a target of its own, so only a target that is this alert is cleared.
    if (suppression_ && suppression_->target() == this)
        suppression_->setTarget(nullptr);
}

// Makes the check box on first use. Making it does not show it: buildAlertStyle adds it only while
// showsSuppression_ is set.
Button& Alert::suppressionButton()
{
    if (!suppression_) {
        suppression_ = Button::create(fnd::makeRect(0, 0, 200, 18));
        suppression_->setButtonType(NSSwitchButton);
        suppression_->setTitle(fnd::String("Do not show this message again"));
    }
    return *suppression_;
}

// Null is allowed: the next call of suppressionButton() then makes the default one again. Clearing
// laidOut_ makes the next window() rebuild the panel.
void Alert::setSuppressionButton(fnd::Ref<Button> button)
{
    suppression_ = std::move(button);
    laidOut_ = false;
}

void Alert::setShowsHelp(bool shows)
{
    showsHelp_ = shows;
    laidOut_ = false;
}

// Made on first use, as a square of the push button height, and then kept, so rebuilding the panel
// reuses the same button.
Button& Alert::helpButton()
{
    if (!help_) {
        help_ = Button::create(fnd::makeRect(0, 0, ButtonLook::pushHeight, ButtonLook::pushHeight));
        help_->setTitle(fnd::String("?"));
        help_->setTarget(this);
        help_->setAction(fnd::Selector("helpAction:"));
    }
    return *help_;
}

// Without a delegate that answers alertShowHelp: the click does nothing. The argument holds a
// reference to the alert, so the alert outlives the call even if the delegate drops its own.
void Alert::helpAction(fnd::Object*)
{
    const fnd::Selector showHelp("alertShowHelp:");
    if (delegate_ && delegate_->respondsToSelector(showHelp)) {
        const fnd::Value arguments[] = { fnd::Value(fnd::Ref<Alert>::retain(this)) };
        delegate_->perform(showHelp, arguments);
    }
}

Button& Alert::addButtonWithTitle(const fnd::String& title)
{
    auto button = Button::create(fnd::makeRect(0, 0, AlertLook::buttonMinWidth, ButtonLook::pushHeight));
    button->setTitle(title);
    const size_t index = buttons_.size();
    // The tag is the code the alert ends with, fixed at this moment, so button codes must be set
    // before the buttons are added. With two codes set, the buttons at index 0 and 1 take them and
    // the one at index 2 gets NSAlertFirstButtonReturn + 2.
    button->setTag(index < codes_.size() ? codes_[index] : NSAlertFirstButtonReturn + long(index));
    button->setTarget(this);
    button->setAction(fnd::Selector("buttonPressed:"));
    // Return goes to the first button whatever its title. Escape goes to a later button only if
    // its title is exactly "Cancel", so a translated title gets no key here.
    if (index == 0)
        button->setKeyEquivalent(fnd::String("\r"));
    else if (title == "Cancel")
        button->setKeyEquivalent(fnd::String("\x1b"));
    buttons_.push_back(button);
    laidOut_ = false;
    return *button;
}

// Titles need not be unique; the button added first wins.
Button* Alert::buttonWithTitle(const fnd::String& title) const
{
    for (const auto& b : buttons_)
        if (b->title() == title)
            return b.get();
    return nullptr;
}

fnd::Ref<TextField> Alert::makeText(const fnd::String& text, double size, bool bold)
{
    // What the panel's width leaves after both margins, the icon and the 16 point gap beside it.
    // buildAlertStyle places the texts at the matching x, so the two sums must change together.
    const double width = AlertLook::width - 2 * AlertLook::margin - AlertLook::iconSize - 16;
    auto field = TextField::labelWithString(text, fnd::makeRect(0, 0, width, 17));
    field->setFont(bold ? Font::boldSystemFontOfSize(size) : Font::systemFontOfSize(size));
    field->cell()->setWraps(true);
    field->sizeToFit();
    return field;
}

// Makes the panel once and lays it out again whenever a setter has cleared laidOut_. The panel_
// member is set before layout() is called, because layout() calls back here when there is no
// panel.
Panel& Alert::window()
{
    if (!panel_) {
        auto panel = fnd::make<AlertPanel>();
        panel->initWithContentRect(fnd::makeRect(0, 0, AlertLook::width, 120), NSTitledWindowMask, 2, false, nullptr);
        panel->alert = this;
        // The alert's own reference keeps the panel, so closing it must not give up one more.
        panel->setReleasedWhenClosed(false);
        panel_ = panel;
    }
    if (!laidOut_)
        layout();
    return *panel_;
}

void Alert::layout()
{
    if (!panel_) {
        window();
        return;
    }
    // Adding the default button, or a build that calls setDontWarnMessage, clears this flag again,
    // which is why it is set a second time at the end.
    laidOut_ = true;
    // A panel without buttons would give the user nothing to end it with.
    if (buttons_.empty())
        addButtonWithTitle(fnd::String("OK"));
    auto titleOf = [this](size_t i) { return i < buttons_.size() ? buttons_[i]->title() : fnd::String(); };
    buildAlertStyle(style_, message_, informative_, titleOf(0), titleOf(1), titleOf(2), false);
    laidOut_ = true; // what the build itself set up (a subclass's check box) is built
}

// Builds a fresh content view on each call but reuses the button objects, so pointers to them stay
// good over a new layout. Only the first three titles are taken from the arguments; later buttons
// keep theirs.
void Alert::buildAlertStyle(AlertStyle style, const fnd::String& title, const fnd::String& formattedMsg,
    const fnd::String& first, const fnd::String& second, const fnd::String& third, bool)
{
    if (!panel_)
        return;
    style_ = style;
    for (size_t i = 0; i < buttons_.size() && i < 3; ++i)
        buttons_[i]->setTitle(i == 0 ? first : i == 1 ? second : third);
    // A subclass may name another class for the content view. If that class does not give a View,
    // or its initializer fails, a plain View takes its place.
    auto content = fnd::dynamicRefCast<View>(ClassPosing::allocate(frameViewClassForPanel()));
    if (!content || !content->initWithFrame(fnd::makeRect(0, 0, AlertLook::width, 120)))
        content = View::create(fnd::makeRect(0, 0, AlertLook::width, 120));
    const double m = AlertLook::margin;
    const double textX = m + AlertLook::iconSize + 16;
    // Texts from the top down (laid out in a flipped sense, placed afterwards).
    messageField_ = makeText(title, AlertLook::messageFontSize, true);
    informativeField_ = formattedMsg.isEmpty() ? nullptr : makeText(formattedMsg, AlertLook::informativeFontSize, false);
    std::vector<fnd::Ref<View>> column { messageField_ };
    if (informativeField_)
        column.push_back(informativeField_);
    if (showsSuppression_)
        column.push_back(fnd::Ref<View>::retain(&suppressionButton()));
    // Each text counts its height plus 8, so texts 17 and 34 high need 25 + 42 = 67. The icon's
    // size is the least the body takes. The three margins lie above the body, between body and
    // buttons, and below the buttons.
    double textHeight = 0;
    for (const auto& v : column)
        textHeight += v->frame().size.height + 8;
    const double bodyHeight = std::max(AlertLook::iconSize, textHeight);
    const double height = std::ceil(m + bodyHeight + m + ButtonLook::pushHeight + m);
    content->setFrameSize({ AlertLook::width, height });
    // The y axis points up, so y starts at the top margin and each view's height is taken off
    // before it is placed. Were the height 200 and the margin 20, a message 17 high would sit at y
    // 163 and the next view's top at 155.
    double y = height - m;
    for (const auto& v : column) {
        y -= v->frame().size.height;
        v->setFrameOrigin({ textX, y });
        content->addSubview(v);
        y -= 8;
    }
    iconView_ = ImageView::create(fnd::makeRect(m, height - m - AlertLook::iconSize, AlertLook::iconSize, AlertLook::iconSize));
    iconView_->setImage(icon_);
    content->addSubview(iconView_);
    for (const auto& b : buttons_)
        content->addSubview(b);
    if (showsHelp_)
        content->addSubview(fnd::Ref<View>::retain(&helpButton()));
    panel_->setContentSize({ AlertLook::width, height });
    panel_->setContentView(content);
    // The qualified name runs this class's own button layout, even if a subclass has another.
    Alert::layoutButtons(int(buttons_.size()));
}

const fnd::ClassInfo& Alert::frameViewClassForPanel() const { return View::staticClass(); }

void Alert::layoutButtons(int)
{
    // From the right: the first added is the rightmost.
    const double m = AlertLook::margin;
    // The right edge moves left by each button's width and the gap. From an edge of 400, with
    // widths of 80 and a gap of 12, the buttons start at x 320 and 228. A title wider than the
    // minimum widens its button.
    double right = AlertLook::width - m;
    for (const auto& b : buttons_) {
        b->sizeToFit();
        const double w = std::max(AlertLook::buttonMinWidth, b->frame().size.width);
        b->setFrame(fnd::makeRect(right - w, m, w, ButtonLook::pushHeight));
        right -= w + AlertLook::buttonGap;
    }
    if (showsHelp_)
        helpButton().setFrameOrigin({ m, m });
}

void Alert::setDontWarnMessage(const fnd::String& message)
{
    suppressionButton().setTitle(message);
    setShowsSuppressionButton(true);
    // The new title may change the height of the text column, so the panel must be built again
    // even if the check box was already showing.
    laidOut_ = false;
}

long Alert::runModal()
{
    Panel& panel = window();
    // A handler may drop the last outside reference during the run, and modal_ is still written
    // afterwards.
    fnd::Ref<Alert> keep = fnd::Ref<Alert>::retain(this);
    modal_ = true;
    const long code = Application::sharedApplication().runModalForWindow(panel);
    modal_ = false;
    // The panel is hidden, not closed, so the same alert can be run again.
    panel.orderOut(nullptr);
    return code;
}

// Returns at once; the answer comes later through didEndAlert. The handler holds a reference to
// the alert, so the caller may drop its own while the sheet is up. A refused sheet destroys the
// handler and that reference with it.
bool Alert::beginSheetModalForWindow(Window& parent, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
    const fnd::Value& contextInfo)
{
    Panel& panel = window();
    sheetDelegate_ = modalDelegate;
    sheetDidEnd_ = didEndSelector;
    sheetContext_ = contextInfo;
    fnd::Ref<Alert> keep = fnd::Ref<Alert>::retain(this);
    const bool begun = Application::sharedApplication().beginSheet(panel, parent, [keep](Window& sheet, long code) {
        Alert& alert = *keep;
        // Cleared before the delegate is told, so a button pressed from within the did-end call no
        // longer tries to end this sheet. The panel is taken off the screen after that call.
        alert.sheet_ = false;
        alert.didEndAlert(code, alert.sheetContext_);
        sheet.orderOut(nullptr);
    });
    sheet_ = begun;
    return begun;
}

// Both are read only when the sheet ends, so they may be replaced while it is showing. The context
// given at the start stays.
void Alert::setModalDelegate(fnd::Object* modalDelegate, fnd::Selector didEndSelector)
{
    sheetDelegate_ = modalDelegate;
    sheetDidEnd_ = didEndSelector;
}

// Sends the alert, the code and the context, in that order. A missing delegate, an empty selector
// or a delegate that does not answer it makes this a silent no-op.
void Alert::didEndAlert(long code, const fnd::Value& contextInfo)
{
    if (sheetDelegate_ && sheetDidEnd_ && sheetDelegate_->respondsToSelector(sheetDidEnd_)) {
        const fnd::Value arguments[] = { fnd::Value(fnd::Ref<Alert>::retain(this)), fnd::Value(int64_t(code)), contextInfo };
        sheetDelegate_->perform(sheetDidEnd_, arguments);
    }
}

void Alert::buttonPressed(fnd::Object* sender)
{
    auto* button = dynamic_cast<Button*>(sender);
    const long code = button ? button->tag() : NSAlertFirstButtonReturn;
    Application& app = Application::sharedApplication();
    // stopModalWithCode ends the innermost session, so it is called only when that session is this
    // alert's. With another modal window on top, the press must not end that one. An alert that is
    // neither modal nor a sheet ignores the press.
    if (modal_ && panel_ && app.modalWindow() == panel_.get())
        app.stopModalWithCode(code);
    else if (sheet_ && panel_)
        app.endSheet(*panel_, code);
}

namespace {
long runPanel(AlertStyle style, const fnd::String& title, const fnd::String& message, const fnd::String& defaultButton,
    const fnd::String& alternateButton, const fnd::String& otherButton)
{
    auto alert = Alert::create();
    alert->setAlertStyle(style);
    alert->setMessageText(title);
    alert->setInformativeText(message); // finished text, never a format
    // Codes go by position, so the second one depends on whether there is an alternate button.
    // With only a default and an other button, the other is at index 1 and must answer
    // NSAlertOtherReturn; with all three, index 1 is the alternate. They are set before the
    // buttons, whose tags are fixed when added.
    alert->setButtonCodes({ NSAlertDefaultReturn, alternateButton.isEmpty() ? NSAlertOtherReturn : NSAlertAlternateReturn,
        NSAlertOtherReturn });
    alert->addButtonWithTitle(defaultButton.isEmpty() ? fnd::String("OK") : defaultButton);
    if (!alternateButton.isEmpty())
        alert->addButtonWithTitle(alternateButton);
    if (!otherButton.isEmpty())
        alert->addButtonWithTitle(otherButton);
    return alert->runModal();
}
} // namespace

long NSRunAlertPanel(const fnd::String& title, const fnd::String& message, const fnd::String& defaultButton,
    const fnd::String& alternateButton, const fnd::String& otherButton)
{
    return runPanel(NSWarningAlertStyle, title, message, defaultButton, alternateButton, otherButton);
}

long NSRunInformationalAlertPanel(const fnd::String& title, const fnd::String& message, const fnd::String& defaultButton,
    const fnd::String& alternateButton, const fnd::String& otherButton)
{
    return runPanel(NSInformationalAlertStyle, title, message, defaultButton, alternateButton, otherButton);
}

long NSRunCriticalAlertPanel(const fnd::String& title, const fnd::String& message, const fnd::String& defaultButton,
    const fnd::String& alternateButton, const fnd::String& otherButton)
{
    return runPanel(NSCriticalAlertStyle, title, message, defaultButton, alternateButton, otherButton);
}

} // namespace appkit
