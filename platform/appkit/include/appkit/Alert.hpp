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
// Ownership: the alert owns its panel; the modal delegate and the delegate are not retained.
// Threads: the main thread.

#include "appkit/Button.hpp"
#include "appkit/ImageView.hpp"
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
    void setMessageText(const fnd::String& text) { message_ = text; laidOut_ = false; }
    const fnd::String& informativeText() const noexcept { return informative_; }
    void setInformativeText(const fnd::String& text) { informative_ = text; laidOut_ = false; }
    AlertStyle alertStyle() const noexcept { return style_; }
    void setAlertStyle(AlertStyle style) noexcept { style_ = style; laidOut_ = false; }
    const fnd::Ref<Image>& icon() const noexcept { return icon_; }
    void setIcon(fnd::Ref<Image> icon) { icon_ = std::move(icon); laidOut_ = false; }
    bool showsSuppressionButton() const noexcept { return showsSuppression_; }
    void setShowsSuppressionButton(bool v) noexcept { showsSuppression_ = v; laidOut_ = false; }
    /// The check box under the texts (made on first use).
    Button& suppressionButton();
    bool hasSuppressionButton() const noexcept { return suppression_ != nullptr; }
    /// Replaces the check box (a subclass's own kind of button) before the layout.
    void setSuppressionButton(fnd::Ref<Button> button);
    /// The help button at the bottom left, shown when showsHelp; its click
    /// sends "alertShowHelp:" with the alert to the delegate when it answers it.
    bool showsHelp() const noexcept { return showsHelp_; }
    void setShowsHelp(bool shows);
    /// The help button (made on first use).
    Button& helpButton();
    fnd::Object* delegate() const noexcept { return delegate_; }
    void setDelegate(fnd::Object* delegate) noexcept { delegate_ = delegate; }
    /// The help button's action.
    void helpAction(fnd::Object* sender);
    /// Adds a button answering the next code (1000, 1001, ...).
    Button& addButtonWithTitle(const fnd::String& title);
    const std::vector<fnd::Ref<Button>>& buttons() const noexcept { return buttons_; }
    /// The button with `title`; null when none.
    Button* buttonWithTitle(const fnd::String& title) const;
    /// The panel (laid out on first use, and again after the texts, style,
    /// icon, buttons or check box change).
    Panel& window();
    /// Builds the panel's content for the current model: buildAlertStyle with
    /// the style, the message, the informative text and the first three titles.
    void layout();

    // The private layout that a restyled alert overrides, asked in this
    // order: buildAlertStyle, which places the buttons with layoutButtons.
    /// buildAlertStyle:title:formattedMsg:first:second:third:oldStyle:: makes
    /// the panel's content afresh (a view of frameViewClassForPanel holding
    /// the icon view, message and informative fields,
    /// the check box when shown), gives the first three buttons these titles
    /// and places them with the kit's own layoutButtons. `formattedMsg` is
    /// finished text, shown as it stands.
    virtual void buildAlertStyle(AlertStyle style, const fnd::String& title, const fnd::String& formattedMsg,
        const fnd::String& first, const fnd::String& second, const fnd::String& third, bool oldStyle);
    /// _layoutButtons:: places the buttons (the first at the right, each
    /// next one left of it) and the help button; `count` is the number the
    /// build counted.
    virtual void layoutButtons(int count);
    /// _setDontWarnMessage:: the check box's title; the alert shows its check box.
    virtual void setDontWarnMessage(const fnd::String& message);
    /// The class of the panel's frame view, the content view each build makes,
    /// which draws the panel under the parts (a plain view).
    virtual const fnd::ClassInfo& frameViewClassForPanel() const;
    /// The fields and icon view of the last build (null before it).
    TextField* messageField() const noexcept { return messageField_.get(); }
    TextField* informativeField() const noexcept { return informativeField_.get(); }
    ImageView* iconView() const noexcept { return iconView_.get(); }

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
    bool showsHelp_ = false;
    fnd::Ref<Button> help_;
    fnd::Object* delegate_ = nullptr;
    std::vector<fnd::Ref<Button>> buttons_;
    std::vector<long> codes_;
    fnd::Ref<Panel> panel_;
    fnd::Ref<TextField> messageField_, informativeField_;
    fnd::Ref<ImageView> iconView_;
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
