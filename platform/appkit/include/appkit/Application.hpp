#pragma once
// Application (NSApplication): the shared application object on the main
// run loop: its windows, key and main window, activation, actions sent
// along the responder chains, an event queue (posted events are delivered
// by a run-loop source in the common modes, or taken by
// nextEventMatchingMask), modal sessions and termination.
// runModalForWindow runs the modal-panel mode until stopModal,
// stopModalWithCode or abortModal; meanwhile events for other windows are
// dropped unless those windows work when modal. A modal presenter (set by a
// host or a test) is called at the start of every session and may settle it
// at once. Nothing reads a device: events come only from postEvent.
// The windows, key and main window are the window registry's
// (src/windows/WindowRegistry.hpp), which the windows keep themselves.
// Ownership: the window list does not retain windows (a window leaves it
// when it ends); the delegate is not retained.
// Threads: the main thread, except the window list, the key and main
// windows and postEvent (any thread).

#include "appkit/Event.hpp"
#include "appkit/Responder.hpp"
#include "fnd/Date.hpp"
#include "fnd/RunLoopMode.hpp"
#include "fnd/Selector.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace appkit {

class Window;

inline constexpr std::string_view NSApplicationWillTerminateNotification = "NSApplicationWillTerminateNotification";
inline constexpr std::string_view NSApplicationWillBecomeActiveNotification = "NSApplicationWillBecomeActiveNotification";
inline constexpr std::string_view NSApplicationDidBecomeActiveNotification = "NSApplicationDidBecomeActiveNotification";
inline constexpr std::string_view NSApplicationWillResignActiveNotification = "NSApplicationWillResignActiveNotification";
inline constexpr std::string_view NSApplicationDidResignActiveNotification = "NSApplicationDidResignActiveNotification";

enum ModalResponse : long {
    NSModalResponseStop = -1000,
    NSModalResponseAbort = -1001,
    NSModalResponseContinue = -1002
};

class Application final : public Responder {
    FND_CLASS(Application, Responder)
    static Application& sharedApplication();

    std::vector<fnd::Ref<Window>> windows() const;
    Window* windowWithWindowNumber(long number) const;
    Window* keyWindow() const noexcept;
    Window* mainWindow() const noexcept;
    bool isActive() const noexcept { return active_; }
    void activateIgnoringOtherApps(bool flag);
    void deactivate();
    Responder* delegate() const noexcept { return delegate_; }
    void setDelegate(Responder* delegate) noexcept { delegate_ = delegate; }

    /// The target `action` goes to: `target` when it has the action, else the
    /// key window's chain, the main window's chain, the application, its delegate.
    Responder* targetForAction(fnd::Selector action, Responder* target = nullptr, fnd::Object* sender = nullptr) const;
    /// Sends `action` with `sender`; false when no target has it.
    bool sendAction(fnd::Selector action, Responder* target, fnd::Object* sender);

    /// Delivers an event to its window (dropped while another window is modal, unless it works when modal).
    void sendEvent(Event& event);
    /// Queues an event (at the front with atStart) and signals the delivery source.
    void postEvent(fnd::Ref<Event> event, bool atStart);
    /// The first queued event whose type is in `mask`, running the loop in
    /// `mode` until `untilDate`; removed from the queue when `dequeue`; null when none came.
    fnd::Ref<Event> nextEventMatchingMask(uint64_t mask, fnd::Date untilDate, const fnd::RunLoopMode& mode, bool dequeue);
    /// How long a tracking loop waits for its next event (10 s unless set; finite and above 0).
    double trackingLimit() const noexcept { return trackingLimit_; }
    void setTrackingLimit(double seconds) noexcept;
    /// A tracking loop's next left-mouse drag or up, in the event-tracking
    /// mode. When none comes within the limit the loop is ended as if the mouse
    /// went up at `location` in `window`: one log line and a mouse-up there.
    fnd::Ref<Event> nextTrackingEvent(const Window& window, fnd::Point location);
    /// Events waiting in the queue.
    size_t queuedEventCount() const;
    /// Delivers every queued event now (the loop's source does the same).
    void dispatchQueuedEvents();

    using ModalPresenter = std::function<void(Window&)>;
    /// Called at the start of every modal session; null removes it.
    void setModalPresenter(ModalPresenter presenter);
    long runModalForWindow(Window& window);
    void stopModal();
    void stopModalWithCode(long code);
    void abortModal();
    Window* modalWindow() const noexcept { return modal_.empty() ? nullptr : modal_.back().window; }

    // Sheets (never blocking; src/alerts/Sheets.cpp).
    /// Attaches `sheet` to `window` at its top and makes it key; returns at
    /// once. False (and a log line) when either already has a sheet or the
    /// sheet is the window.
    bool beginSheet(Window& sheet, Window& window, fnd::Object* modalDelegate, fnd::Selector didEndSelector,
        const fnd::Value& contextInfo = {});
    /// As beginSheet, with a C++ handler in place of the delegate's selector.
    bool beginSheet(Window& sheet, Window& window, std::function<void(Window& sheet, long returnCode)> didEnd);
    /// Detaches the sheet and, before returning, sends the did-end selector
    /// with the sheet, the code and the context (the sheet is not ordered
    /// out: that is the delegate's part). False when `sheet` is no sheet.
    bool endSheet(Window& sheet, long returnCode = 0);
    /// The sheet attached to `window`, or the window a sheet is attached to; null when none.
    Window* attachedSheet(const Window& window) const;
    Window* sheetParent(const Window& sheet) const;

    /// Posts "NSApplicationWillTerminateNotification", then calls the termination handler (none: nothing more).
    void terminate(fnd::Object* sender = nullptr);
    void setTerminationHandler(std::function<void()> handler) { terminationHandler_ = std::move(handler); }

    // Internal: the key and main windows (a window sets them as it becomes one).
    void setKeyWindow(Window* window);
    void setMainWindow(Window* window);

private:
    Application();
    struct ModalSession {
        Window* window;
        bool stopped = false;
        long code = NSModalResponseStop;
    };
    bool active_ = false;
    Responder* delegate_ = nullptr;
    mutable std::mutex queueMutex_; // guards queue_
    std::deque<fnd::Ref<Event>> queue_;
    fnd::Ref<fnd::Object> source_;
    std::vector<ModalSession> modal_;
    ModalPresenter presenter_;
    double trackingLimit_ = 10;
    struct SheetSession;
    std::vector<std::shared_ptr<SheetSession>> sheets_;
    std::function<void()> terminationHandler_;
};

} // namespace appkit
