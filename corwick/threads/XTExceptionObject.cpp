/*
 * Makes the object form of an exception; adopt takes over new's first reference.
 */
#include "corwick/threads/XTExceptionObject.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTExceptionObject)

fnd::Ref<XTExceptionObject> XTExceptionObject::create(const fnd::Exception& exception)
{
    return fnd::Ref<XTExceptionObject>::adopt(new XTExceptionObject(exception));
}
