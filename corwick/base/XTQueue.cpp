/*
 * Builds queues with XTList's default block size or a given one; the caller receives the first
 * reference.
 */
#include "corwick/base/XTQueue.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTQueue)

fnd::Ref<XTQueue> XTQueue::create()
{
    return fnd::Ref<XTQueue>::adopt(new XTQueue(kDefaultCapacity));
}

fnd::Ref<XTQueue> XTQueue::createWithCapacity(uint32_t capacity)
{
    return fnd::Ref<XTQueue>::adopt(new XTQueue(capacity));
}
