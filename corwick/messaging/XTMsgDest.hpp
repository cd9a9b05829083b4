#pragma once
// The protocols of message destinations.
// XTMsgDest: anything that accepts a message with postMessage (queues,
// subscriptions, threads). XTThreadProtocol: a thread that sends messages on
// behalf of its caller (through the hub), filling in what the message lacks
// of its reply routing. The messaging classes never include the thread
// classes: they reach threads through these protocols, XTPortQueueDelegate
// and the lookups that the threads install at start-up.
// These are interfaces without a reference count of their own: the objects
// that adopt them are fnd::Objects, held by Ref<fnd::Object> and reached
// through dynamic_cast.
// Threads: each adopter states its own rule; a thread's postMessage is safe
// from any thread.

#include "fnd/Object.hpp"
#include "fnd/Selector.hpp"
#include "fnd/String.hpp"

class XTMessage;

class XTMsgDest {
public:
    virtual void postMessage(const fnd::Ref<XTMessage>& message) = 0;

protected:
    ~XTMsgDest() = default;
};

// The reply target of an asynchronous request whose replies must not be
// lost: a reply that cannot reach its thread (the thread's loop had ended,
// or ended with the reply still queued) is handed to the target on the
// thread where that was found, so whoever waits on the request still hears.
// The adopter's handler is safe from any thread.
class XTUndeliveredReplyTarget {
public:
    virtual void handleUndeliveredReply(const fnd::Ref<XTMessage>& reply) = 0;

protected:
    ~XTUndeliveredReplyTarget() = default;
};

class XTThreadProtocol : public XTMsgDest {
public:
    /// Sends the message; the thread becomes its reply thread, and the reply
    /// target and selector are set where the message has none.
    virtual void sendMessage(const fnd::Ref<XTMessage>& message,
        const fnd::Ref<fnd::Object>& replyTarget, fnd::Selector replySelector)
        = 0;
    /// The thread's name, for descriptions; empty unless the adopter has one.
    virtual fnd::String name() const { return fnd::String(); }

protected:
    ~XTThreadProtocol() = default;
};
