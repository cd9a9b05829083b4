#pragma once
// The per-thread hand-over of XTThread (private to the threads' sources):
// the synchronous replies handed to a waiting thread, the synchronous
// requests posted to it while it waits (handled on it at once), and the mark
// that its loop has ended (later messages are answered, not queued).
// Threads: everything under `mutex`; `changed` is notified on every hand-over.

#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTThread.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

struct XTThread::Handover {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<fnd::Ref<XTMessage>> replies;
    std::deque<fnd::Ref<XTMessage>> requests;
    int waiting = 0;           // nesting depth of waitForSynchReply
    bool closed = false;       // the loop has ended
    bool replyPortValid = true; // false once a run-loop thread released its reply channel
    bool loopActive = false;   // a loop was launched and has not ended
};
