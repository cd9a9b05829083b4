/*
 * Builds a dependency object on the heap and lets a Ref adopt it.
 */
#include "corwick/base/XTDependency.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTDependency)

fnd::Ref<XTDependency> XTDependency::create(const fnd::String& name, bool optional)
{
    return fnd::Ref<XTDependency>::adopt(new XTDependency(name, optional));
}
