#pragma once
// XTObject: the base of the core services' objects. On top of fnd::Object's
// reference count it carries a pin count: a holder pins an object to keep what
// the pin protects (decided by the callers that test isPinned, the caches) and
// unpins it when done. XTReferenced is the protocol of pinnable objects; an
// XTHandle (newHandle) holds one pin for its whole life.
// Ownership: pins do not retain; a holder that pins also keeps a reference.
// In this header and every header of the base folder, a raw pointer
// parameter is borrowed for the call, never taken: the caller keeps the
// object alive. Where a pointer is kept or a node changes hands (the nodes
// XTDoubleLinkList links), the member says so.
// Threads: pin, unpin and isPinned are atomic (full barrier) and safe from any
// thread; the rest follows each subclass's rule.

#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <cstdint>

class XTHandle;

/// The protocol of objects that can be pinned.
class XTReferenced {
public:
    virtual void pin() = 0;
    /// The pin count after the decrement.
    virtual int32_t unpin() = 0;
    virtual bool isPinned() const = 0;
    /// A new handle that pins this object for the handle's life.
    virtual fnd::Ref<XTHandle> newHandle() = 0;

protected:
    ~XTReferenced() = default;
};

class XTObject : public fnd::Object, public XTReferenced {
    FND_CLASS(XTObject, fnd::Object)
    static fnd::Ref<XTObject> create();

    /// Adds 1 to the pin count.
    void pin() override;
    /// Subtracts 1 and answers the new count. An unpin without a matching pin
    /// is refused and logged: the count never goes below 0, so a holder that
    /// unpins twice cannot make an object pinned by others look unpinned.
    int32_t unpin() override;
    bool isPinned() const override { return pinCount_.load(std::memory_order_seq_cst) > 0; }
    fnd::Ref<XTHandle> newHandle() override;
    /// The present pin count.
    int32_t pinCount() const noexcept { return pinCount_.load(std::memory_order_seq_cst); }

    /// "<prefix><XTObject: 0x... (pins)>".
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    /// descriptionWithPrefix("").
    fnd::String description() const override;

protected:
    XTObject() = default;
    ~XTObject() override = default;

private:
    std::atomic<int32_t> pinCount_ { 0 };
};
