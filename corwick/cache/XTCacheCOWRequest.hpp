#pragma once
// XTCacheCOWRequest: asks for a writable copy of what its source request asks
// for. Its key is the source key's newCOWKey; its flags start as the source's.
// It delegates to its source request: delegateRequest() answers the source,
// so XTCacheRequestAs<T> reaches the source's class, and selectors registered
// on the source's class are answered by the source (respondsToSelector and
// perform consult the own class first, then the source).
// The source cache is the cache that holds the object to copy from; it is
// kept as an XTObject and read as the cache class by the copy-on-write factory.
// Ownership: the request retains its source cache and owns a copy of its source request.
// Threads: as XTCacheRequest.

#include "corwick/cache/XTCacheKey.hpp"
#include "corwick/cache/XTCacheRequest.hpp"

class XTCache;

class XTCacheCOWRequest : public XTCacheRequest, public XTCacheCOWing {
    FND_CLASS(XTCacheCOWRequest, XTCacheRequest)
    /// initWithRequest:cache: null when the source is null or its key does not
    /// adopt XTCacheCOWKey (such a request cannot be copied on write).
    static fnd::Ref<XTCacheCOWRequest> createWithRequest(
        const fnd::Ref<XTCacheRequest>& source, const fnd::Ref<XTObject>& sourceCache);

    const fnd::Ref<XTCacheRequest>& sourceRequest() const noexcept { return sourceRequest_; }
    /// The source cache as the cache class (complete where it is called).
    template<class C = XTCache>
    C* sourceCache() const
    {
        return static_cast<C*>(sourceCache_.get());
    }
    const fnd::Ref<XTObject>& sourceCacheObject() const noexcept { return sourceCache_; }
    void setSourceCache(const fnd::Ref<XTObject>& cache) { sourceCache_ = cache; }

    /// A new copy-on-write request on the receiver, with no cache.
    fnd::Ref<XTCacheRequest> copyOnWrite() override;
    /// The same key, the same source cache, a copy of the source request; flags 0.
    fnd::Ref<XTCacheRequest> copyRequest() const override;
    XTCacheRequest* delegateRequest() const override { return sourceRequest_.get(); }

    bool respondsToSelector(fnd::Selector selector) const override;
    fnd::Value perform(fnd::Selector selector, std::span<const fnd::Value> arguments = {}) override;

protected:
    XTCacheCOWRequest() = default;
    ~XTCacheCOWRequest() override = default;
    virtual bool initWithRequest(const fnd::Ref<XTCacheRequest>& source, const fnd::Ref<XTObject>& sourceCache);

private:
    fnd::Ref<XTObject> sourceCache_;
    fnd::Ref<XTCacheRequest> sourceRequest_;
};
