// Installs, when the library loads, what the proxy factory asks of an
// adjustment description to work its geometry into a proxy.

#include "ostrite/core/factories/DGProxyGeometry.hpp"
#include "ostrite/pipeline/description/DGDescription.hpp"

#include "ci/Image.hpp"

namespace {

// The cast yields null when the key description is not a DGDescription, and each hook below turns
// that null into a neutral answer: rotation 0, the view size unchanged, or a null image.
const DGDescription* proxyHooksDescription(const DGKeyDescription& description)
{
    return dynamic_cast<const DGDescription*>(&description);
}

int64_t proxyHooksRotation(const DGKeyDescription& description)
{
    const DGDescription* d = proxyHooksDescription(description);
    return d ? int64_t(d->rotation()) : 0;
}

DGSize_st proxyHooksProxySize(const DGKeyDescription& description, DGSize_st viewSize, DGSize_st masterSize)
{
    const DGDescription* d = proxyHooksDescription(description);
    return d ? d->proxySizeForViewSize(viewSize, masterSize) : viewSize;
}

fnd::Ref<ci::Image> proxyHooksGeometry(const DGKeyDescription& description, const fnd::Ref<ci::Image>& image,
    DGSize_st masterSize, DGSize_st proxySize, int32_t renderType)
{
    const DGDescription* d = proxyHooksDescription(description);
    return d ? d->processImageWithGeometryWithoutRotation(image, masterSize, proxySize, renderType) : nullptr;
}

// The lambda runs while the library's statics are initialised, so no explicit call is needed; the
// bool only gives it something to initialise. Code in an earlier static initialiser may run before
// the hooks are set.
const bool gProxyGeometryHooksInstalled = [] {
    DGProxyGeometryRendering hooks;
    hooks.rotation = proxyHooksRotation;
    hooks.proxySizeForViewSize = proxyHooksProxySize;
    hooks.processImageWithGeometryWithoutRotation = proxyHooksGeometry;
    DGSetProxyGeometryRendering(hooks);
    return true;
}();

} // namespace
