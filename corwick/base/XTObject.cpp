/*
 * Counts pins in one atomic integer, apart from the reference count, and shows that number in the
 * object's description.
 */
#include "corwick/base/XTObject.hpp"

#include "corwick/base/XTHandle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"

FND_DEFINE_CLASS(XTObject)

fnd::Ref<XTObject> XTObject::create() { return fnd::Ref<XTObject>::adopt(new XTObject()); }

void XTObject::pin() { pinCount_.fetch_add(1, std::memory_order_seq_cst); }

int32_t XTObject::unpin()
{
    int32_t count = pinCount_.load(std::memory_order_seq_cst);
    // A failed exchange reloads count, so the test against zero runs again on the fresh value. If
    // two threads unpin at 1, one answers 0; the other then sees 0, logs and answers 0 too.
    while (count > 0) {
        if (pinCount_.compare_exchange_weak(count, count - 1, std::memory_order_seq_cst))
            return count - 1;
    }
    fnd::log("unpin of an object that is not pinned: %@", descriptionWithPrefix(fnd::String()));
    return count;
}

fnd::Ref<XTHandle> XTObject::newHandle()
{
    return XTHandle::create(fnd::Ref<XTObject>::retain(this));
}

fnd::String XTObject::descriptionWithPrefix(const fnd::String& prefix) const
{
    return fnd::format("%@<XTObject: %p (%qu)>", prefix, static_cast<const void*>(this),
        static_cast<uint64_t>(static_cast<int64_t>(pinCount())));
}

fnd::String XTObject::description() const { return descriptionWithPrefix(fnd::String()); }
