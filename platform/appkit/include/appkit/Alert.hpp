#pragma once
// Alert (NSAlert) and the alert-panel functions. An alert shows a message,
// an informative text, an icon and buttons (the first added answers 1000,
// the next 1001, 1002, ...; the first takes Return, a "Cancel" button
// Escape) in a panel, run modally (runModal: the application's modal
// session, which a host's or test's presenter may settle) or as a sheet on
// a window (beginSheetModalForWindow: the did-end selector gets the alert,
// the code and the context; the sheet is then ordered out).
// All texts are finished text: "%@" or "%d" in a message are shown as they
// stand, never expanded as a format.
// The functions answer 1 for the default button, 0 for the alternate, -1
// for the other (NSAlertDefaultReturn, NSAlertAlternateReturn, NSAlertOtherReturn).
// Alert::create() makes the class posed for "NSAlert", if any.
// Ownership: the alert owns its panel; the modal delegate is not retained.
// Threads: the main thread.

#include "appkit/Button.hpp"
#include "appkit/Panel.hpp"
#include "appkit/TextField.hpp"

#include <vector>

namespace appkit {

enum AlertStyle : int { NSWarningAlertStyle = 0, NSInformationalAlertStyle = 1, NSCriticalAlertStyle = 2 };
enum AlertReturn : long {
    NSAlertFirstButtonReturn = 1000,
    NSAlertSecondButtonReturn = 1001,
    NSAlertThirdButtonReturn = 1002,
    NSAlertDefaultReturn = 1,
    NSAlertAlternateReturn = 0,
    NSAlertOtherReturn = -1
};

/// The flat look of alert panels (points).
struct AlertLook {
    static constexpr double width = 420;
    static constexpr double margin = 20;
    static constexpr double iconSize = 64;
    static constexpr double buttonMinWidth = 82;
    static constexpr double buttonGap = 12;
    static constexpr double messageFontSize = 13;
    static constexpr double informativeFontSize = 11;
};

class Alert : public fnd::Object {
    APPKIT_CLASS(Alert, fnd::Object)
    /// An alert of the class posed for "NSAlert" (this class when none).
    static fnd::Ref<Alert> create();
    /// The alert whose panel `window` is; null when none.
    static Alert* alertForWindow(const Window& window);

    const fnd::String& messageText() const noexcept { return message_; }
    void setMessageText(const fnd::String& text) { message_ = text; }
    const fnd::String& informativeText() const noexcept { return informative_; }
    void setInformativeText(const fnd::String& text) { informative_ = text; }
    AlertStyle alertStyle() const noexcept { return style_; }
    void setAlertStyle(AlertStyle style) noexcept { style_ = style; }
    const fnd::Ref<Image>& icon() const noexcept { return icon_; }
    void setIcon(fnd::Ref<Image> icon) { icon_ = std::move(icon); }
    bool showsSuppressionButton() const noexcept { return showsSuppression_; }
    void setShowsSuppressionButton(bool v) noexcept { showsSuppression_ = v; }
    /// The check box under the texts (made on first use).
    Button& suppressionButton();
    /// Adds a button answering the next code (1000, 1001, ...).
    Button& addButtonWithTitle(const fnd::String& title);
    const std::vector<fnd::Ref<Button>>& buttons() const noexcept { return buttons_; }
    /// The button with `title`; null when none.
    Button* buttonWithTitle(const fnd::String& title) const;
    /// The panel (laid out on first use, and again when the texts or buttons change).
    Panel& window();
    /// Builds the panel's content (texts, icon, buttons) for the current model.
    virtual void layout();

    /// Runs the panel modally; the code of the button pressed (or the code a stop gave).
    virtual long runModal();
    /// Runs the panel as a sheet; the did-end selector gets (alert, code, context).
    virtual bool beginSheetModalForWindow(Window& window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
        const fnd::Value& contextInfo = {});
    /// Sets the modal delegate and its did-end selector, as a sheet request does, showing nothing.
    void setModalDelegate(fnd::Object* modalDelegate, fnd::Selector didEndSelector);
    /// didEndAlert:returnCode:contextInfo:: tells the modal delegate, through
    /// its did-end selector, that the alert ended with `code`.
    void didEndAlert(long code, const fnd::Value& contextInfo);
    /// A button's action: ends the modal session or the sheet with its code.
    virtual void buttonPressed(fnd::Object* sender);

    /// Internal: gives the next buttons these codes in place of 1000, 1001, ...
    void setButtonCodes(std::vector<long> codes) { codes_ = std::move(codes); }

    Alert() = default;
    ~Alert() override;

private:
    fnd::Ref<TextField> makeText(const fnd::String& text, double size, bool bold);
    fnd::String message_;
    fnd::String informative_;
    AlertStyle style_ = NSWarningAlertStyle;
    fnd::Ref<Image> icon_;
    bool showsSuppression_ = false;
    fnd::Ref<Button> suppression_;
    std::vector<fnd::Ref<Button>> buttons_;
    std::vector<long> codes_;
    fnd::Ref<Panel> panel_;
    bool laidOut_ = false;
    bool modal_ = false, sheet_ = false;
    fnd::Object* sheetDelegate_ = nullptr;
    fnd::Selector sheetDidEnd_;
    fnd::Value sheetContext_;
};

/// NSRunAlertPanel and its kin: finished texts; empty button titles are
/// left out, except the default, which becomes "OK". 1, 0 or -1.
long NSRunAlertPanel(const fnd::String& title, const fnd::String& message, const fnd::String& defaultButton,
    const fnd::String& alternateButton = {}, const fnd::String& otherButton = {});
long NSRunInformationalAlertPanel(const fnd::String& title, const fnd::String& message, const fnd::String& defaultButton,
    const fnd::String& alternateButton = {}, const fnd::String& otherButton = {});
long NSRunCriticalAlertPanel(const fnd::String& title, const fnd::String& message, const fnd::String& defaultButton,
    const fnd::String& alternateButton = {}, const fnd::String& otherButton = {});

} // namespace appkit
