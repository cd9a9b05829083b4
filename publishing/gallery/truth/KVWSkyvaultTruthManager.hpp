#pragma once
// KVWSkyvaultTruthManager: the gallery plug-in's one-at-a-time worker for
// storage requests (listing reads, property patches of one and of many
// resources, overlays). Requests are core-services messages of the named
// category "KVWSkyvaultTruthManager" (tasks 1-4, KVWSkyvaultTruthKeys.hpp),
// taken on the general thread, served in the order they arrived, one at a
// time, by a KVWSkyvaultTruthDelegate on a run-loop worker thread of its own
// ("KVWSkyvaultTruthManager", priority 1), and answered with the delegate's
// reply. The worker exists only while a request is in flight or waiting.
// Senders wait on their own core-services thread (never the general thread
// or the worker: only those threads can produce the answer).
// Ownership: the singleton lives for the process; it owns the in-flight
// delegates and the waiting requests.
// Threads: the set, the list and the worker reference are touched only on
// the general thread (no lock); the singleton and the category are made
// under a mutex on first use.

#include "publishing/gallery/truth/KVWSkyvaultTruthDelegate.hpp"
#include "publishing/gallery/truth/KVWSkyvaultTruthKeys.hpp"

#include <chrono>
#include <deque>
#include <vector>

class KVWSkyvaultTruthManager final : public fnd::Object {
    FND_CLASS(KVWSkyvaultTruthManager, fnd::Object)
    /// The singleton, made (and subscribed on the general thread) on first call.
    static KVWSkyvaultTruthManager* truthManager();
    /// The number of the category "KVWSkyvaultTruthManager".
    static uint32_t messageCategory();
    /// Where reads find their URLs; the shared utilities by default.
    static void setUtilities(KVWNimbrelUtilsImpl* utilities);

    void processRequest(const fnd::Ref<XTMessage>& message);
    void taskComplete(const fnd::Ref<XTMessage>& reply);
    void _processRequestMsg(const fnd::Ref<XTMessage>& message);

    /// Waits until the last worker started has wholly ended (it stops once
    /// idle); true at once when none was started. For an unloading host and
    /// for tests; any thread but the general thread.
    static bool waitForWorkerEnd(std::chrono::milliseconds limit);
    /// The worker thread, or null while idle (general thread only; tests).
    const fnd::Ref<XTThread>& workerThread() const { return worker_; }

private:
    KVWSkyvaultTruthManager() = default;

    std::vector<fnd::Ref<KVWSkyvaultTruthDelegate>> inFlightMsgs;
    std::deque<fnd::Ref<XTMessage>> waitingMsgs;
    fnd::Ref<XTThread> worker_;
};

/// A request message of the manager's category for one of tasks 1-4.
fnd::Ref<XTMessage> KVWSkyvaultTruthRequest(KVWSkyvaultTruthTask task);
/// Sends a request synchronously from the current core-services thread; the
/// message then holds the reply's payload. False, with a log line and
/// nothing sent, off a core-services thread or on the general or worker
/// thread, where the wait could never end.
bool KVWSkyvaultTruthSendSynchronously(const fnd::Ref<XTMessage>& message);
/// A payload value of a message (nil when absent).
fnd::Value KVWSkyvaultTruthPayloadValue(const XTMessage& message, std::string_view key);
