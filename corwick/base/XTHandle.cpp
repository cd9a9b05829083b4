/*
 * Ties an object's pin to a handle's lifetime: the factories build an empty handle, run an
 * initialiser that may refuse, and return null on refusal. The destructor undoes the pin taken in
 * initWithObject.
 */
#include "corwick/base/XTHandle.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

FND_DEFINE_CLASS(XTHandle)

fnd::Ref<XTHandle> XTHandle::create(const fnd::Ref<XTObject>& object)
{
    auto handle = fnd::Ref<XTHandle>::adopt(new XTHandle());
    // On refusal the local reference drops the unfinished handle, whose destructor then runs with
    // no object held.
    return handle->initWithObject(object) ? handle : nullptr;
}

fnd::Ref<XTHandle> XTHandle::create()
{
    auto handle = fnd::Ref<XTHandle>::adopt(new XTHandle());
    return handle->init() ? handle : nullptr;
}

bool XTHandle::initWithObject(const fnd::Ref<XTObject>& object)
{
    if (!object)
        return false;
    refObject_ = object;
    refObject_->pin();
    return true;
}

bool XTHandle::init() { return false; }

XTHandle::~XTHandle()
{
    // A refused handle never pinned anything. Members are destroyed after this body, so the object
    // is still retained while it is unpinned.
    if (refObject_)
        refObject_->unpin();
}

fnd::Ref<fnd::Object> XTHandle::copy() const
{
    return fnd::Ref<fnd::Object>::retain(const_cast<XTHandle*>(this));
}

fnd::String XTHandle::descriptionWithPrefix(const fnd::String& prefix) const
{
    fnd::String inner = refObject_ ? refObject_->descriptionWithPrefix(prefix + fnd::String("\t"))
                                   : fnd::String("(null)");
    return fnd::format(
        "%@<XTHandle: %p Referenced Object:\n%@>", prefix, static_cast<const void*>(this), inner);
}

fnd::String XTHandle::description() const { return descriptionWithPrefix(fnd::String()); }
