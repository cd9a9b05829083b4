#pragma once
// The order panel's window logic and the alert panel, headless: a small
// window model (frame, visibility, sheet parent, key state) with the order
// window's Escape rule, and ISAlertPanel, which translates its texts and
// hands them to an alert presenter that the host supplies (the real windows
// and alerts come with the toolkit; tests script the presenter).
// Ownership: a window's coordinator and sheet parent are not retained (the
// coordinator owns its window); the presenter is the host's and must outlive
// its registration.
// Threads: confined to the main thread.

#include "fnd/Bundle.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstdint>

/// The key code of Escape.
inline constexpr uint16_t ISEscapeKeyCode = 53;

/// What the order window asks of the coordinator whose panel it is.
class PressmarkWindowCoordinator {
public:
    virtual ~PressmarkWindowCoordinator() = default;
    /// YES when Escape only closes the panel at the order's present stage.
    virtual bool doesEscapeKeyJustClosePanelAtThisStage() = 0;
    /// Cancels the running order.
    virtual void cancelOrder() = 0;
};

/// The platform window's state as the order panel uses it.
class ISWindowModel : public fnd::Object {
    FND_CLASS(ISWindowModel, fnd::Object)
    static fnd::Ref<ISWindowModel> create() { return fnd::Ref<ISWindowModel>::adopt(new ISWindowModel); }
    const fnd::Rect& frame() const noexcept { return frame_; }
    void setFrame(const fnd::Rect& frame) { frame_ = frame; }
    bool isVisible() const noexcept { return visible_; }
    /// orderFront / orderOut.
    void setVisible(bool visible) { visible_ = visible; }
    bool isKeyWindow() const noexcept { return key_; }
    void makeKeyWindow() { key_ = true; }
    void resignKeyWindow() { key_ = false; }
    /// The window this one runs as a sheet of (not retained); null when none.
    ISWindowModel* sheetParent() const noexcept { return sheetParent_; }
    void beginSheetOf(ISWindowModel* parent) { sheetParent_ = parent; visible_ = true; }
    void endSheet() { sheetParent_ = nullptr; }
    /// The platform window's own key handling; counts what reaches it.
    virtual void keyDown(uint16_t keyCode) { (void)keyCode; ++keysPassedOn_; }
    /// Key events that reached the platform window's handling.
    int keysPassedOn() const noexcept { return keysPassedOn_; }
    virtual void close() { visible_ = false; key_ = false; }

protected:
    ISWindowModel() = default;

private:
    fnd::Rect frame_ {};
    ISWindowModel* sheetParent_ = nullptr;
    bool visible_ = false;
    bool key_ = false;
    int keysPassedOn_ = 0;
};

/// The order panel's window.
class PressmarkWindow final : public ISWindowModel {
    FND_CLASS(PressmarkWindow, ISWindowModel)
    /// A window with the modal-dialog flag cleared.
    static fnd::Ref<PressmarkWindow> create() { return fnd::Ref<PressmarkWindow>::adopt(new PressmarkWindow); }
    PressmarkWindowCoordinator* orderCoordinator() const noexcept { return coordinator_; }
    void setOrderCoordinator(PressmarkWindowCoordinator* coordinator) { coordinator_ = coordinator; }
    bool doesWebViewHaveModalDialogVisible() const noexcept { return modalDialog_; }
    void setDoesWebViewHaveModalDialogVisible(bool visible) { modalDialog_ = visible; }

    /// Ends the sheet the window runs in and orders it out.
    void close() override;
    /// Escape closes the panel or cancels the order, unless the page shows its
    /// own dialog; every other key goes to the platform window.
    void keyDown(uint16_t keyCode) override;

    bool worksWhenModal() const { return true; }
    bool canBecomeKeyWindow() const { return true; }
    bool acceptsFirstResponder() const { return true; }
    bool becomeFirstResponder() { return true; }
    bool resignFirstResponder() { return true; }

private:
    PressmarkWindow() = default;
    PressmarkWindowCoordinator* coordinator_ = nullptr;
    bool modalDialog_ = false;
};

/// Shows application-modal alerts for the library; the host supplies it.
class ISAlertPresenter {
public:
    virtual ~ISAlertPresenter() = default;
    /// Shows the texts literally (nil buttons are empty) and answers the
    /// button's result: 1 default, 0 alternate, -1 other.
    virtual int runModalAlert(const fnd::String& title, const fnd::String& message, const fnd::String& defaultButton,
        const fnd::String& alternateButton, const fnd::String& otherButton) = 0;
};

class ISAlertPanel {
public:
    /// Registers the presenter (null: none; alerts then answer the default, 1).
    static void setPresenter(ISAlertPresenter* presenter);
    /// Translates every non-empty text in `bundle` (null: the framework's
    /// bundle) with the default table and runs the alert; the message is shown
    /// as text, never used as a format.
    static int runAlertPanelWithTitle(const fnd::String& title, const fnd::String& message,
        const fnd::String& defaultButton, const fnd::String& alternateButton, const fnd::String& otherButton,
        const fnd::Bundle* bundle);
};
