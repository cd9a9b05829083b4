/*
 * Stamps an object with the kernel id of the thread that runs its constructor, and later compares
 * the calling thread's id with that stamp.
 */
#include "corwick/base/XTSingleThreadedObject.hpp"

#include "fnd/ClassInfo.hpp"

#include <unistd.h>

FND_DEFINE_CLASS(XTSingleThreadedObject)

namespace {

uint32_t currentThreadID() { return static_cast<uint32_t>(::gettid()); }

} // namespace

fnd::Ref<XTSingleThreadedObject> XTSingleThreadedObject::create()
{
    return fnd::Ref<XTSingleThreadedObject>::adopt(new XTSingleThreadedObject());
}

XTSingleThreadedObject::XTSingleThreadedObject()
    : owningThread_(currentThreadID())
{
}

bool XTSingleThreadedObject::isSingleThreaded() const { return currentThreadID() == owningThread_; }
