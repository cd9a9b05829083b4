#pragma once
// Panel (NSPanel): a window that floats above normal windows when asked
// (level 3), may become key only when a view in it needs keys
// (becomesKeyOnlyIfNeeded), and hides when the application deactivates
// (the default for panels). A panel works when modal, so an alert's or a
// sheet's panel gets its events during a modal session.
// Threads: the main thread.

#include "appkit/Window.hpp"

namespace appkit {

class Panel : public Window {
    APPKIT_CLASS(Panel, Window)
    static fnd::Ref<Panel> create(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer,
        Screen* screen = nullptr);
    bool initWithContentRect(const fnd::Rect& contentRect, uint32_t styleMask, int backing, bool defer,
        Screen* screen) override;
    /// Also "floating", "becomesKeyOnlyIfNeeded", "worksWhenModal".
    bool initWithCoder(fnd::Coder& coder) override;
    bool isFloatingPanel() const noexcept { return floating_; }
    /// Level 3 while floating, 0 otherwise.
    void setFloatingPanel(bool floating);
    bool becomesKeyOnlyIfNeeded() const noexcept { return keyOnlyIfNeeded_; }
    void setBecomesKeyOnlyIfNeeded(bool v) noexcept { keyOnlyIfNeeded_ = v; }
    bool worksWhenModal() const override { return worksWhenModal_; }
    void setWorksWhenModal(bool v) noexcept { worksWhenModal_ = v; }
    /// With becomesKeyOnlyIfNeeded, only when the first responder takes keys.
    bool canBecomeKeyWindow() const override;
    Panel() = default;

private:
    bool floating_ = false, keyOnlyIfNeeded_ = false, worksWhenModal_ = true;
};

} // namespace appkit
