#pragma once
// The order panel's window and the alert panel on the application kit.
// ISWindowModel is a kit window with the calls the order panel makes of it
// (frame, ordering front and out, key state, running as a sheet of another
// window through the kit's sheets); PressmarkWindow adds the order window's
// Escape rule. ISAlertPanel translates its texts and runs the kit's modal
// alert panel, which shows them as finished text (never as a format). A
// host or a test may answer the panels through an ISAlertPresenter, which
// the kit's modal presenter then asks.
// Ownership: a window's coordinator is not retained (the coordinator owns
// its window and clears the link when it goes); the kit's application keeps
// a sheet's session; the presenter is the host's and must outlive its
// registration.
// Threads: confined to the main thread, like every kit window.

#include "appkit/Event.hpp"
#include "appkit/Window.hpp"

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

/// A titled kit window with the order panel's calls.
class ISWindowModel : public appkit::Window {
    APPKIT_CLASS(ISWindowModel, appkit::Window)
    /// A hidden titled window (no frame yet).
    static fnd::Ref<ISWindowModel> create();

    using appkit::Window::setFrame;
    void setFrame(const fnd::Rect& frame) { appkit::Window::setFrame(frame, false); }
    /// orderFront / orderOut.
    void setVisible(bool visible);
    /// Gives up the key state (nothing when the window is not key).
    void resignKeyWindow();
    /// The window this one runs as a sheet of; null when none.
    ISWindowModel* sheetParent() const;
    /// Attaches the window as a sheet of `parent` and orders it front.
    void beginSheetOf(ISWindowModel* parent);
    /// Detaches the window from its parent (nothing when it is no sheet).
    void endSheet();

    /// The platform window's own key handling; counts what reaches it.
    void keyDown(appkit::Event& event) override;
    /// A key-down event of the key code, handled as the window handles keys.
    void keyDown(uint16_t keyCode);
    /// Key events that reached the platform window's handling.
    int keysPassedOn() const noexcept { return keysPassedOn_; }

    ISWindowModel() = default;

protected:
    /// The kit window's initialisation, titled, of `frame` (content less the title bar).
    bool initWithFrame(const fnd::Rect& frame);

private:
    int keysPassedOn_ = 0;
};

/// The order panel's window.
class PressmarkWindow final : public ISWindowModel {
    APPKIT_CLASS(PressmarkWindow, ISWindowModel)
    /// A window with the modal-dialog flag cleared.
    static fnd::Ref<PressmarkWindow> create();
    PressmarkWindowCoordinator* orderCoordinator() const noexcept { return coordinator_; }
    void setOrderCoordinator(PressmarkWindowCoordinator* coordinator) { coordinator_ = coordinator; }
    bool doesWebViewHaveModalDialogVisible() const noexcept { return modalDialog_; }
    void setDoesWebViewHaveModalDialogVisible(bool visible) { modalDialog_ = visible; }

    /// Ends the sheet the window runs in and orders it out.
    void close() override;
    /// Escape closes the panel or cancels the order, unless the page shows its
    /// own dialog; every other key goes to the platform window.
    using ISWindowModel::keyDown;
    void keyDown(appkit::Event& event) override;

    bool worksWhenModal() const override { return true; }
    bool canBecomeKeyWindow() const override { return true; }
    bool acceptsFirstResponder() override { return true; }
    bool becomeFirstResponder() override { return true; }
    bool resignFirstResponder() override { return true; }

    PressmarkWindow() = default;

private:
    PressmarkWindowCoordinator* coordinator_ = nullptr;
    bool modalDialog_ = false;
};

/// Answers the library's alert panels in place of a person (a host's
/// automation, the tests); the kit's modal presenter asks it.
class ISAlertPresenter {
public:
    virtual ~ISAlertPresenter() = default;
    /// The translated texts as the panel shows them (empty buttons are left
    /// out of the panel, an empty default shows "OK"); answers the button
    /// pressed: 1 default, 0 alternate, -1 other.
    virtual int runModalAlert(const fnd::String& title, const fnd::String& message, const fnd::String& defaultButton,
        const fnd::String& alternateButton, const fnd::String& otherButton) = 0;
};

class ISAlertPanel {
public:
    /// Registers the presenter as the kit's modal presenter (null: none; the
    /// panels then wait for a person's answer).
    static void setPresenter(ISAlertPresenter* presenter);
    /// Translates every non-empty text in `bundle` (null: the framework's
    /// bundle) with the default table and runs the kit's alert panel; the
    /// message is shown as text, never used as a format. 1, 0 or -1.
    static int runAlertPanelWithTitle(const fnd::String& title, const fnd::String& message,
        const fnd::String& defaultButton, const fnd::String& alternateButton, const fnd::String& otherButton,
        const fnd::Bundle* bundle);
};
