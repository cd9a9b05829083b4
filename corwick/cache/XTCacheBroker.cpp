/*
 * Forwards a cache's requests to one factory and links brokers into a chain. Request methods
 * answer for this link alone; only addSuccessor and shutdown walk on to the successors.
 */
#include "corwick/cache/XTCacheBroker.hpp"

#include "fnd/ClassInfo.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCacheFactory.hpp"
#include "corwick/cache/XTCachePage.hpp"

FND_DEFINE_CLASS(XTCacheBroker)

fnd::Ref<XTCacheBroker> XTCacheBroker::createWithFactory(const fnd::Ref<XTCacheFactory>& factory)
{
    // The forwarding methods use factory_ unchecked, so a null one is turned away here.
    if (!factory)
        return nullptr;
    return fnd::Ref<XTCacheBroker>::adopt(new XTCacheBroker(factory));
}

XTCacheBroker::XTCacheBroker(const fnd::Ref<XTCacheFactory>& factory)
    : factory_(factory)
{
}

XTCacheBroker::~XTCacheBroker() = default;

fnd::Ref<XTCacheBroker> XTCacheBroker::successor() const
{
    std::lock_guard guard(mutex_);
    return successor_;
}

void XTCacheBroker::addSuccessor(const fnd::Ref<XTCacheBroker>& broker)
{
    // Checked again at each link, so in a chain A, B, C adding B stops at B and changes nothing.
    if (!broker || broker.get() == this)
        return;
    fnd::Ref<XTCacheBroker> next;
    {
        std::lock_guard guard(mutex_);
        if (!successor_) {
            successor_ = broker;
            return;
        }
        next = successor_;
    }
    // Called after this link's lock is released, so the walk holds one broker mutex at a time.
    next->addSuccessor(broker);
}

bool XTCacheBroker::canHandleRequest(XTCacheRequest* request) const
{
    return factory_->canHandleRequest(request);
}

fnd::Ref<XTCachePage> XTCacheBroker::newCachePageForRequest(XTCacheRequest* request)
{
    return factory_->newCachePageForRequest(request);
}

bool XTCacheBroker::cacheStore(XTCacheStore* store, XTCacheRequest* fulfillRequest, XTCachePageRef* intoPageRef)
{
    return factory_->cache(cache(), store, fulfillRequest, intoPageRef);
}

void XTCacheBroker::shutdown()
{
    factory_->shutdown(cache());
    if (fnd::Ref<XTCacheBroker> next = successor())
        next->shutdown();
}
