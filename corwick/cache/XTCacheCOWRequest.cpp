/*
 * Wraps a copy of another request under a fresh copy-on-write key and passes on selectors its own
 * class does not answer. As copyOnWrite wraps the receiver, requests can nest, and copying and
 * selector lookup then descend level by level.
 */
#include "corwick/cache/XTCacheCOWRequest.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Value.hpp"

FND_DEFINE_CLASS(XTCacheCOWRequest)

fnd::Ref<XTCacheCOWRequest> XTCacheCOWRequest::createWithRequest(
    const fnd::Ref<XTCacheRequest>& source, const fnd::Ref<XTObject>& sourceCache)
{
    auto request = fnd::Ref<XTCacheCOWRequest>::adopt(new XTCacheCOWRequest());
    return request->initWithRequest(source, sourceCache) ? request : nullptr;
}

bool XTCacheCOWRequest::initWithRequest(
    const fnd::Ref<XTCacheRequest>& source, const fnd::Ref<XTObject>& sourceCache)
{
    if (!source)
        return false;
    auto sourceKey = source->key();
    auto* cowKey = dynamic_cast<XTCacheCOWKey*>(sourceKey.get());
    if (!cowKey)
        return false;
    if (!initWithKey(cowKey->newCOWKey()))
        return false;
    setFlagWord(source->flags());
    // May be null; the copy-on-write factory then refuses the request until setSourceCache
    // supplies one.
    sourceCache_ = sourceCache;
    // A private copy, because the factory switches its synchronous flag during a fill, which must
    // not show on the caller's request.
    sourceRequest_ = source->copyRequest();
    return static_cast<bool>(sourceRequest_);
}

fnd::Ref<XTCacheRequest> XTCacheCOWRequest::copyOnWrite()
{
    return createWithRequest(fnd::Ref<XTCacheRequest>::retain(this), nullptr);
}

fnd::Ref<XTCacheRequest> XTCacheCOWRequest::copyRequest() const
{
    auto copy = fnd::Ref<XTCacheCOWRequest>::adopt(new XTCacheCOWRequest());
    // Reuses the key instead of making a new one, so the copy asks for the same object.
    if (!copy->initWithKey(key()))
        return nullptr;
    copy->sourceCache_ = sourceCache_;
    copy->sourceRequest_ = sourceRequest_ ? sourceRequest_->copyRequest() : nullptr;
    return copy;
}

bool XTCacheCOWRequest::respondsToSelector(fnd::Selector selector) const
{
    return XTCacheRequest::respondsToSelector(selector)
        || (sourceRequest_ && sourceRequest_->respondsToSelector(selector));
}

fnd::Value XTCacheCOWRequest::perform(fnd::Selector selector, std::span<const fnd::Value> arguments)
{
    // When neither side responds, the base's perform gets the call.
    if (!XTCacheRequest::respondsToSelector(selector) && sourceRequest_
        && sourceRequest_->respondsToSelector(selector))
        return sourceRequest_->perform(selector, arguments);
    return XTCacheRequest::perform(selector, arguments);
}
