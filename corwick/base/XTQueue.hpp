#pragma once
// XTQueue: an XTList used first-in first-out.
// Threads: confined, like XTList.

#include "corwick/base/XTList.hpp"

#include <cstdint>

class XTQueue : public XTList {
    FND_CLASS(XTQueue, XTList)
    static fnd::Ref<XTQueue> create();
    static fnd::Ref<XTQueue> createWithCapacity(uint32_t capacity);

    /// Appends at the back.
    void queue(const fnd::Ref<fnd::Object>& object) { pushBackObject(object); }
    /// Takes from the front; the reference passes to the caller.
    fnd::Ref<fnd::Object> dequeue() { return popFrontObject(); }

protected:
    explicit XTQueue(uint32_t capacity)
        : XTList(capacity)
    {
    }
    ~XTQueue() override = default;
};
