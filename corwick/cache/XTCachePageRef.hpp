#pragma once
// XTCachePageRef: the handle through which callers hold a cache page. Making
// one retains and pins the page; freeing it unpins and releases it, so a page
// is pinned while a reference exists (and is then never evicted or freed).
// A copy is the same reference. Page classes make references with
// newCachePageRef, normally through a reference subclass's initWithPage.
// Ownership: the reference holds one reference and one pin on its page.
// Threads: immutable; share freely.

#include "corwick/base/XTHandle.hpp"
#include "corwick/cache/XTCachePage.hpp"

class XTCachePageRef : public XTHandle {
    FND_CLASS(XTCachePageRef, XTHandle)
    /// initWithPage: null for a null page.
    static fnd::Ref<XTCachePageRef> createWithPage(const fnd::Ref<XTCachePage>& page);

    XTCachePage* page() const noexcept { return static_cast<XTCachePage*>(object().get()); }
    bool isReady() const { return page()->isReady(); }
    bool isRequested() const { return page()->isRequested(); }
    bool isModified() const { return page()->isModified(); }
    bool isInterpolated() const { return page()->isInterpolated(); }
    /// Clears the page's fulfilment message.
    void cancelFulfillment();
    /// The page's description.
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    XTCachePageRef() = default;
    ~XTCachePageRef() override = default;
    /// The handle initialiser on the page.
    virtual bool initWithPage(const fnd::Ref<XTCachePage>& page);
};
