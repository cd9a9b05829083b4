#pragma once
// XTWorker: the object that does the work of work orders on a thread of its
// own. The job controller sends it one object message (category 0xEFF) per
// step of the worker protocol and waits for each answer; the base class
// subscribes to every step on its thread, answers each with a neutral
// default and builds batches from the work order's items, so a subclass
// overrides only the steps it needs. Every request must be answered exactly
// once (reply, replyWithPayload or an error reply).
// A subclass that answers progress requests itself registers
// "progressRequest:" in its class's method table; the base class has none,
// and the controller then calls progressForWorkOrder on its own thread.
// It also helps workers that await answers of their own with reply time-outs
// carried by a cron job ("Import Timeout Cron").
// Ownership: retains its thread; the thread's subscriptions retain the
// worker until shutdown, which every owner calls before letting it go.
// Threads: the handlers run on the worker's thread; setThread and shutdown
// on the owner's thread; progressForWorkOrder on the controller's thread.

#include "corwick/base/XTObject.hpp"
#include "corwick/jobs/XTJCProgressProtocol.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "fnd/Dictionary.hpp"

#include <cstdint>
#include <string_view>

class XTCronJob;
class XTThread;
class XTWorkOrder;

inline constexpr std::string_view kXTW_TimeoutReasonKey = "KMImport_TimeoutReason";
inline constexpr std::string_view kXTW_TimeoutSenderKey = "KMImport_Sender";
inline constexpr std::string_view kXTW_TimeoutCronKey = "KMImport_TimeoutCron";
inline constexpr std::string_view kXTW_TimeoutCronName = "Import Timeout Cron";

class XTWorker : public XTObject, public XTJCProgressProtocol {
    FND_CLASS(XTWorker, XTObject)
    /// init: no thread.
    static fnd::Ref<XTWorker> create();
    /// initWithThread:.
    static fnd::Ref<XTWorker> createWithThread(const fnd::Ref<XTThread>& thread);

    /// Moves the subscriptions from the old thread to the new one.
    void setThread(const fnd::Ref<XTThread>& thread);
    const fnd::Ref<XTThread>& thread() const noexcept { return thread_; }
    /// setThread(null): drops every subscription.
    void shutdown();

    // Default step handlers (each takes the request).
    virtual void beginWork(const fnd::Ref<XTMessage>& request);
    /// Builds the next batch from the work order's items.
    virtual void createBatch(const fnd::Ref<XTMessage>& request);
    virtual void beginBatch(const fnd::Ref<XTMessage>& request);
    virtual void performJob(const fnd::Ref<XTMessage>& request);
    virtual void endBatch(const fnd::Ref<XTMessage>& request);
    virtual void endWork(const fnd::Ref<XTMessage>& request);
    virtual void suspendWork(const fnd::Ref<XTMessage>& request);
    virtual void resumeWork(const fnd::Ref<XTMessage>& request);
    /// Answers {"shouldCancel": YES}.
    virtual void shouldCancel(const fnd::Ref<XTMessage>& request);
    virtual void cancelWork(const fnd::Ref<XTMessage>& request);
    virtual void hadError(const fnd::Ref<XTMessage>& request);

    /// The default progress computation (aggregates children in format 3).
    float progressForWorkOrder(XTWorkOrder* workOrder, uint32_t progressStringFormat, bool aggregate) override;

    // Reply time-outs.
    /// Prepares a reply to `message` carrying the reason and sender, and sets
    /// `cron` to send it once after `seconds`. The caller
    /// registers the cron job.
    void setTimeout(double seconds, const fnd::Ref<XTMessage>& message, const fnd::Value& failure,
        const fnd::Value& sender, const fnd::Ref<XTCronJob>& cron);
    /// The same with a new cron job, which it answers.
    fnd::Ref<XTCronJob> setTimeout(
        double seconds, const fnd::Ref<XTMessage>& message, const fnd::Value& failure, const fnd::Value& sender);
    /// {"Error": reason, "Sender": sender} when the reply is a pending time-out; else null.
    fnd::Ref<fnd::Dictionary> checkTimeoutForReply(const fnd::Ref<XTMessage>& reply) const;

protected:
    XTWorker();
    ~XTWorker() override;
    /// Subscribes the handlers on the thread, then addOtherSubscriptionsForThread.
    void addSubscriptions();
    /// A hook for subclasses' own subscriptions; does nothing here.
    virtual void addOtherSubscriptionsForThread(const fnd::Ref<XTThread>& thread) { (void)thread; }

private:
    fnd::Ref<XTThread> thread_;
};
