// Proxy requests: reduced copies of master images.

#include "ostrite/core/factories/DGProxyRequest.hpp"

#include "ostrite/core/factories/DGProxyFactory.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGProxyKey.hpp"
#include "ostrite/core/providers/DGCachedImageProvider.hpp"
#include "ostrite/core/image/DGImageBackedImageProvider.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

// Builds cache requests that name a reduced copy of a master image and answers questions about
// that master. Creation from a master runs from its provider to that provider's request, its image
// key, a proxy key and finally createWithKey, and a missing link yields null. The geometry getters
// read the request's key, while the RAW getters look through the master image. The size functions
// pass straight to the proxy factory.
FND_DEFINE_CLASS(DGProxyRequest)

DGProxyRequest::DGProxyRequest() = default;
DGProxyRequest::~DGProxyRequest() = default;

fnd::Ref<DGProxyRequest> DGProxyRequest::createWithKey(const fnd::Ref<XTCacheKey>& key, fnd::Ref<DGImage> masterImage)
{
    // The null key test also serves createWithMasterImage, which passes on its new proxy key
    // without checking it.
    if (!key || !masterImage)
        return nullptr;
    auto request = fnd::Ref<DGProxyRequest>::adopt(new DGProxyRequest());
    if (!request->initWithKey(key))
        return nullptr;
    request->masterImage_ = std::move(masterImage);
    request->setCanTile(false);
    request->setIsSynchronous(true);
    return request;
}

namespace {

// The request behind a master image's provider, for the two provider kinds that have one.
DGImageRequest* proxyMasterRequestOf(DGImage* master)
{
    // A null master gives a null provider, both casts then give null, and the function falls
    // through to its null return. The result is not retained, so the master must outlive its use.
    DGImageProvider* provider = master ? master->provider().get() : nullptr;
    if (auto* cached = dynamic_cast<DGCachedImageProvider*>(provider))
        return cached->request().get();
    if (auto* backed = dynamic_cast<DGImageBackedImageProvider*>(provider))
        return backed->request().get();
    return nullptr;
}

} // namespace

fnd::Ref<DGProxyRequest> DGProxyRequest::createWithMasterImage(
    fnd::Ref<DGImage> masterImage, DGSize_st proxySize, const DGKeyDescription* proxyDescription)
{
    DGImageRequest* master = proxyMasterRequestOf(masterImage.get());
    fnd::Ref<DGImageKey> masterKey = master ? master->imageKey() : nullptr;
    if (!masterKey)
        return nullptr;
    // The format is read from masterImage here, before the next statement moves the reference
    // away; the two must stay in this order.
    fnd::Ref<DGProxyKey> key
        = DGProxyKey::createWithMasterKey(masterKey.get(), proxySize, proxyDescription, masterImage->format());
    return createWithKey(key, std::move(masterImage));
}

fnd::Ref<DGProxyRequest> DGProxyRequest::createWithMasterImage(fnd::Ref<DGImage> masterImage, DGSize_st proxySize)
{
    return createWithMasterImage(std::move(masterImage), proxySize, nullptr);
}

const DGKeyDescription* DGProxyRequest::geometryDescription() const
{
    // createWithKey accepts any cache key, so the key need not be a DGProxyKey; the cast then
    // gives null and the request reports no geometry.
    auto* key = dynamic_cast<const DGProxyKey*>(imageKey().get());
    return key ? key->geometryDescription() : nullptr;
}

bool DGProxyRequest::includesGeometry() const
{
    auto* key = dynamic_cast<const DGProxyKey*>(imageKey().get());
    return key && key->includesGeometry();
}

DGImageRequest* DGProxyRequest::masterRequest() const { return proxyMasterRequestOf(masterImage_.get()); }

DGSize_st DGProxyRequest::originalMasterSize()
{
    // This casts sideways from the image request to a protocol it may also adopt. DGProxyRequest
    // adopts it too, so when the master is itself a proxy the question travels on to that proxy's
    // own master.
    auto* raw = dynamic_cast<DGRAWProxyProtocol*>(masterRequest());
    return raw ? raw->originalMasterSize() : DGZeroSize;
}

bool DGProxyRequest::isRAW()
{
    auto* raw = dynamic_cast<DGRAWProxyProtocol*>(masterRequest());
    return raw && raw->isRAW();
}

DGSize_st DGProxyRequest::proxySizeForMasterSize(DGSize_st masterSize)
{
    return DGProxyFactory::proxySizeForMasterSize(masterSize);
}

void DGProxyRequest::setMaxProxySize(DGSize_st size) { DGProxyFactory::setMaxProxySize(size); }

DGSize_st DGProxyRequest::maxProxySize() { return DGProxyFactory::maxProxySize(); }

fnd::Ref<XTCacheRequest> DGProxyRequest::copyRequest() const
{
    // Only the base part is copied, so masterRequest() on the copy is null, originalMasterSize()
    // is zero and isRAW() is false, while the geometry getters depend on the copied key.
    auto copy = fnd::Ref<DGProxyRequest>::adopt(new DGProxyRequest());
    return copy->initCopyOfRequest(*this) ? copy : nullptr;
}

fnd::String DGProxyRequest::descriptionWithPrefix(const fnd::String& prefix) const
{
    return fnd::format("%@<DGProxyRequest:%p Master Image:%@\n%@>", prefix, static_cast<const void*>(this),
        masterImage_ ? masterImage_->descriptionWithPrefix(fnd::format("%@\t", prefix)) : fnd::String("(null)"),
        DGImageRequest::descriptionWithPrefix(fnd::format("%@\t\t", prefix)));
}
