#pragma once
// XTSingleThreadedObject: an XTObject that remembers the thread that made it,
// for classes whose instances belong to one thread.
// Threads: confined to the owning thread; isSingleThreaded may be asked from
// any thread.

#include "corwick/base/XTObject.hpp"

#include <cstdint>

class XTSingleThreadedObject : public XTObject {
    FND_CLASS(XTSingleThreadedObject, XTObject)
    static fnd::Ref<XTSingleThreadedObject> create();

    /// The calling thread is the one that made the object.
    bool isSingleThreaded() const;
    /// Checks nothing; kept for the classes that call it.
    void assertSingleThreaded() const { }
    /// Kernel thread id of the thread that made the object.
    uint32_t owningThread() const noexcept { return owningThread_; }

protected:
    XTSingleThreadedObject();
    ~XTSingleThreadedObject() override = default;

private:
    uint32_t owningThread_;
};
