#pragma once
// XTHandle: keeps one pinnable object retained and pinned for exactly as long
// as the handle lives; the handle unpins and releases it when it goes. A
// handle always holds an object and never changes, so a copy is the handle
// itself. Subclasses (page references, catalog-file handles) chain to
// initWithObject.
// Ownership: the handle holds a reference and one pin on its object.
// Threads: immutable once made; share freely. Pinning is atomic.

#include "corwick/base/XTObject.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

class XTHandle : public fnd::Object {
    FND_CLASS(XTHandle, fnd::Object)
    /// A handle on `object`; null when there is no object.
    static fnd::Ref<XTHandle> create(const fnd::Ref<XTObject>& object);
    /// A handle without an object cannot exist: always null.
    static fnd::Ref<XTHandle> create();

    /// The held object.
    const fnd::Ref<XTObject>& object() const noexcept { return refObject_; }

    /// The same handle with one more reference.
    fnd::Ref<fnd::Object> copy() const override;
    /// "<prefix><XTHandle: 0x... Referenced Object:\n<object's description with prefix + tab>>".
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override;

protected:
    XTHandle() = default;
    ~XTHandle() override;
    /// Retains and pins the object; false (nothing held) for a null object.
    virtual bool initWithObject(const fnd::Ref<XTObject>& object);
    /// Refuses: a handle always holds an object.
    virtual bool init();

private:
    fnd::Ref<XTObject> refObject_;
};
