// DGOpenGLSession: the proxies the previews and thumbnails render from,
// asked of the engine's proxy cache.

#include "ostrite/pipeline/session/DGOpenGLSession.hpp"

#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/factories/DGProxyRequest.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/session/DGProxy.hpp"

namespace {

/// A proxy over the master and the proxy cache's image for `request`; the
/// proxy holds no image when the engine cannot answer (no caches built).
fnd::Ref<DGProxy> proxyForRequest(DGImage* masterImage, const fnd::Ref<DGProxyRequest>& request)
{
    // Without a facade or a request the image is null but a proxy is still made, so having a proxy
    // does not mean having pixels. prepareThumbnail therefore tests proxyImage() before using it.
    Ostrite* facade = Ostrite::sharedInstance();
    fnd::Ref<DGImage> image = facade && request ? facade->imageForRequest(request) : nullptr;
    return DGProxy::create(fnd::Ref<DGImage>::retain(masterImage), std::move(image));
}

} // namespace

fnd::Ref<DGProxy> DGOpenGLSession::newProxyWithoutGeometryFromMasterImage(DGImage* masterImage, DGSize_st masterSize)
{
    if (!masterImage)
        return nullptr;
    const DGSize_st size = DGProxyRequest::proxySizeForMasterSize(masterSize);
    return proxyForRequest(
        masterImage, DGProxyRequest::createWithMasterImage(fnd::Ref<DGImage>::retain(masterImage), size));
}

fnd::Ref<DGProxy> DGOpenGLSession::newProxyWithGeometryFromMasterImage(
    DGImage* masterImage, DGSize_st masterSize, DGDescription* description)
{
    if (!masterImage || !description)
        return nullptr;
    // Null here means there is no geometry to work in, and the plain proxy serves instead.
    fnd::Ref<DGMutableDescription> geometry = description->newProxyRenderDescriptionWithGeometry();
    if (!geometry) // neither crop nor straighten
        return newProxyWithoutGeometryFromMasterImage(masterImage, masterSize);
    // Sized from the cropped picture and not from the master, so a tight crop keeps its detail.
    // Rotation is left out of it, which is why prepareImage turns the size it needs before
    // comparing.
    const DGSize_st size
        = DGProxyRequest::proxySizeForMasterSize(geometry->unrotatedProcessedSizeFromMasterSize(masterSize));
    return proxyForRequest(masterImage,
        DGProxyRequest::createWithMasterImage(fnd::Ref<DGImage>::retain(masterImage), size, geometry.get()));
}

void DGOpenGLSession::updateProxyWithGeometry()
{
    // Reads and writes members that the getters guard with lock_ without taking it, so call this
    // with the lock held. Needed again when the master or the geometry of the description changes.
    proxyWithGeometry_ = newProxyWithGeometryFromMasterImage(masterImage_.get(), masterSize_, renderDescriptionCopy_.get());
}

void DGOpenGLSession::updateProxyWithoutGeometry()
{
    // Depends on the master alone, so a changed description does not call for it. The same rule
    // for lock_ applies.
    proxyWithoutGeometry_ = newProxyWithoutGeometryFromMasterImage(masterImage_.get(), masterSize_);
}

fnd::Ref<DGProxy> DGOpenGLSession::proxyWithGeometry() const
{
    // The reference is copied under the lock, so the caller's proxy stays valid when an update
    // replaces the member.
    std::lock_guard held(lock_);
    return proxyWithGeometry_;
}

fnd::Ref<DGProxy> DGOpenGLSession::proxyWithoutGeometry() const
{
    std::lock_guard held(lock_);
    return proxyWithoutGeometry_;
}
