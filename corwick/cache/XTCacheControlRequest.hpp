#pragma once
// XTCacheControlRequest: carries an administrative operation to the page its
// key names. A store's administrative path looks the page up and sends it to
// updatePage, which subclasses override.
// Ownership and threads: as XTCacheRequest.

#include "corwick/cache/XTCacheRequest.hpp"

class XTCachePage;

class XTCacheControlRequest : public XTCacheRequest {
    FND_CLASS(XTCacheControlRequest, XTCacheRequest)
    static fnd::Ref<XTCacheControlRequest> createWithKey(const fnd::Ref<XTCacheKey>& key);

    /// Hook: act on the page of the key (borrowed for the call). Empty here.
    virtual void updatePage(XTCachePage* page);
    fnd::Ref<XTCacheRequest> copyRequest() const override;

protected:
    XTCacheControlRequest() = default;
    ~XTCacheControlRequest() override = default;
};
