/*
 * Builds the chain of grouping policies by walking to its end, and gives a group its page
 * dictionary.
 */
#include "corwick/cache/XTCacheGroupingPolicy.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTCacheGroupingPolicy)
FND_DEFINE_CLASS(XTCacheGroup)

fnd::Ref<XTCacheGroupingPolicy> XTCacheGroupingPolicy::create()
{
    return fnd::Ref<XTCacheGroupingPolicy>::adopt(new XTCacheGroupingPolicy());
}

void XTCacheGroupingPolicy::addSuccessor(const fnd::Ref<XTCacheGroupingPolicy>& policy)
{
    if (!policy || policy.get() == this)
        return;
    // Found by walking from this link, so an added policy may bring a chain of its own.
    XTCacheGroupingPolicy* last = this;
    while (last->successor_)
        last = last->successor_.get();
    last->successor_ = policy;
}

fnd::Ref<XTCacheGroup> XTCacheGroup::create()
{
    return fnd::Ref<XTCacheGroup>::adopt(new XTCacheGroup());
}

XTCacheGroup::XTCacheGroup()
    : pages_(fnd::Dictionary::createMutable())
{
}
