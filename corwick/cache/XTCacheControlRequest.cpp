/*
 * Builds control requests from a key and copies them; the base updatePage does nothing.
 */
#include "corwick/cache/XTCacheControlRequest.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTCacheControlRequest)

fnd::Ref<XTCacheControlRequest> XTCacheControlRequest::createWithKey(const fnd::Ref<XTCacheKey>& key)
{
    auto request = fnd::Ref<XTCacheControlRequest>::adopt(new XTCacheControlRequest());
    return request->initWithKey(key) ? request : nullptr;
}

void XTCacheControlRequest::updatePage(XTCachePage*) { }

fnd::Ref<XTCacheRequest> XTCacheControlRequest::copyRequest() const
{
    // The copy is a plain XTCacheControlRequest, so a subclass that does not override this loses
    // its updatePage in the copy.
    auto copy = fnd::Ref<XTCacheControlRequest>::adopt(new XTCacheControlRequest());
    if (!copy->initWithKey(key()))
        return nullptr;
    copy->setFlagWord(flags());
    copy->setUserContext(userContext());
    return copy;
}
