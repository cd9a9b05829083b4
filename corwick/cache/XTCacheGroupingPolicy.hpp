#pragma once
// XTCacheGroupingPolicy: a link of a cache's grouping chain, and XTCacheGroup,
// a set of pages by key. Both are holders: the cache keeps the chain but
// never consults it.
// Ownership: a policy retains its successor; a group retains its dictionary.
// Threads: confined to the thread that builds the cache.

#include "corwick/base/XTObject.hpp"
#include "fnd/Dictionary.hpp"

class XTCacheGroupingPolicy : public XTObject {
    FND_CLASS(XTCacheGroupingPolicy, XTObject)
    static fnd::Ref<XTCacheGroupingPolicy> create();
    const fnd::Ref<XTCacheGroupingPolicy>& successor() const noexcept { return successor_; }
    /// Appends at the end of the chain.
    void addSuccessor(const fnd::Ref<XTCacheGroupingPolicy>& policy);

protected:
    XTCacheGroupingPolicy() = default;
    ~XTCacheGroupingPolicy() override = default;

private:
    fnd::Ref<XTCacheGroupingPolicy> successor_;
};

class XTCacheGroup : public XTObject {
    FND_CLASS(XTCacheGroup, XTObject)
    static fnd::Ref<XTCacheGroup> create();
    /// The group's pages by key (mutable).
    const fnd::Ref<fnd::Dictionary>& pages() const noexcept { return pages_; }

protected:
    XTCacheGroup();
    ~XTCacheGroup() override = default;

private:
    fnd::Ref<fnd::Dictionary> pages_;
};
