/*
 * Builds the handle on a page through initWithPage, which a subclass may override, and passes
 * cancelling and describing straight to that page, so both need a handle that was made with one.
 */
#include "corwick/cache/XTCachePageRef.hpp"

#include "corwick/messaging/XTMessage.hpp"
#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTCachePageRef)

fnd::Ref<XTCachePageRef> XTCachePageRef::createWithPage(const fnd::Ref<XTCachePage>& page)
{
    auto ref = fnd::Ref<XTCachePageRef>::adopt(new XTCachePageRef());
    return ref->initWithPage(page) ? ref : nullptr;
}

bool XTCachePageRef::initWithPage(const fnd::Ref<XTCachePage>& page) { return initWithObject(page); }

void XTCachePageRef::cancelFulfillment() { page()->setFulfillmentMessage(nullptr); }

fnd::String XTCachePageRef::descriptionWithPrefix(const fnd::String& prefix) const
{
    return page()->descriptionWithPrefix(prefix);
}
