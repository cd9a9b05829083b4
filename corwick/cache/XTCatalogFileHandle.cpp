/*
 * Makes a handle for a catalog file, adopting the new object so that it is released if
 * initialization fails.
 */
#include "corwick/cache/XTCatalogFileHandle.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTCatalogFileHandle)

fnd::Ref<XTCatalogFileHandle> XTCatalogFileHandle::createWithFile(const fnd::Ref<XTCatalogFile>& file)
{
    auto handle = fnd::Ref<XTCatalogFileHandle>::adopt(new XTCatalogFileHandle());
    return handle->initWithObject(file) ? handle : nullptr;
}
