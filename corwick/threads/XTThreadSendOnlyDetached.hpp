#pragma once
// XTThreadSendOnlyDetached: a thread that runs one call and stops. The call
// travels as an object message (task 1) addressed to the thread itself; its
// handler turns the selector name into a method of the target's registered
// method table, calls it (with the object when one is given), and stops the
// thread, which ends in state 6. While the call runs the thread may send
// messages and wait for synchronous replies; any other message posted to it
// is refused (answered with 0x30050005 when its sender wants an answer).
// Ownership: as XTThread; the detached-call message retains the target.
// Threads: as XTThread.

#include "corwick/threads/XTThread.hpp"

#include <string_view>

inline constexpr std::string_view kXTT_DetachedSelectorKey = "XTT_DetachedSelector";
inline constexpr std::string_view kXTT_DetachedTargetKey = "XTT_DetachedTarget";
inline constexpr std::string_view kXTT_DetachedObjectKey = "XTT_DetachedObject";

class XTThreadSendOnlyDetached : public XTThread {
    FND_CLASS(XTThreadSendOnlyDetached, XTThread)
    /// initWithQueue: with no queue (type 0).
    static fnd::Ref<XTThreadSendOnlyDetached> create();

    /// Subscribes the handler, starts the thread and sends it the call.
    void detachForSelector(fnd::Selector selector, const fnd::Ref<fnd::Object>& toTarget,
        const fnd::Value& withObject = {});
    void _detachedMessageHandler(const fnd::Ref<XTMessage>& message);
    void postMessage(const fnd::Ref<XTMessage>& message) override;
    /// Clearing while an OS thread is set first drops every subscription of this thread.
    void setOSThread(const fnd::Ref<fnd::Thread>& thread) override;

protected:
    XTThreadSendOnlyDetached();
    ~XTThreadSendOnlyDetached() override = default;
};
