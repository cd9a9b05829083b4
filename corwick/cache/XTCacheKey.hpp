#pragma once
// The protocols every cached object's key and every request answer to.
// XTCacheKey: a key that can be filed in a cache: equality and hash (the map
// key of the eviction policies, from fnd::Object's isEqual/hash, which an
// adopter overrides so that equal keys hash equally), sameness
// (isEqualToKey), relatedness (isSimilarToKey) and a copy. XTCacheCOWKey: the
// key of an object derived by copy-on-write from another one. XTCacheCOWing:
// a request that can make its copy-on-write request. XTCacheResponse: the
// hooks through which a request hears how it ended.
// Ownership: keys are reference-counted objects; requests and pages keep
// their own copy (copyKey), which an immutable key may answer with itself.
// Raw pointer and reference parameters of these protocols are borrowed for
// the call, never taken.
// Threads: keys are immutable once made; share freely.

#include "corwick/base/XTObject.hpp"
#include "fnd/Ref.hpp"

#include <cstdint>

class XTCacheRequest;

/// A key that can be filed in a cache. Adopters override isEqual and hash.
class XTCacheKey : public XTObject {
    FND_CLASS(XTCacheKey, XTObject)
    /// The same object is meant.
    virtual bool isEqualToKey(const XTCacheKey& other) const = 0;
    /// The key is related to `other` (the same image at another size, say).
    virtual bool isSimilarToKey(const XTCacheKey& other) const = 0;
    /// copyWithZone: an immutable key may answer itself, retained.
    virtual fnd::Ref<XTCacheKey> copyKey() const = 0;
    fnd::Ref<fnd::Object> copy() const override;

protected:
    XTCacheKey() = default;
    ~XTCacheKey() override = default;
};

/// The key of an object that can be derived by copy-on-write from another.
class XTCacheCOWKey : public XTCacheKey {
    FND_CLASS(XTCacheCOWKey, XTCacheKey)
    /// The key of the object this one derives from.
    virtual fnd::Ref<XTCacheKey> parentKey() const = 0;
    /// Tells this copy from other copies of the same parent.
    virtual uint32_t cowTag() const = 0;
    /// A new key (owned by the caller) for a fresh copy of the named object.
    virtual fnd::Ref<XTCacheKey> newCOWKey() const = 0;

protected:
    XTCacheCOWKey() = default;
    ~XTCacheCOWKey() override = default;
};

/// A request that can ask for a writable copy of what it asks for.
class XTCacheCOWing {
public:
    /// A new request (owned by the caller) for a writable copy.
    virtual fnd::Ref<XTCacheRequest> copyOnWrite() = 0;

protected:
    ~XTCacheCOWing() = default;
};

/// The hooks through which a request hears how it ended. They run on the
/// request's response thread.
class XTCacheResponse {
public:
    virtual void completedRequest(XTCacheRequest* request) = 0;
    virtual void abortedRequest(XTCacheRequest* request) = 0;

protected:
    ~XTCacheResponse() = default;
};
