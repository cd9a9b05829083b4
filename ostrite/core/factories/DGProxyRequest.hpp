#pragma once
// DGProxyRequest: asks the proxy cache for a reduced copy of a master image,
// optionally with the geometry of an adjustment description worked in. Its
// key is a DGProxyKey of the master's image key, the proxy size, the
// description (or none) and the master's format. The request is untiled and
// synchronous, never purgable. The proxy factory renders it.
// Ownership: the request owns its master image (a copy made with
// copyRequest carries none). Getters of borrowed pointers say so.
// Threads: as DGImageRequest; the master is set at creation only.

#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

class DGImage;
class DGKeyDescription;

class DGProxyRequest final : public DGImageRequest, public DGRAWProxyProtocol {
    FND_CLASS(DGProxyRequest, DGImageRequest)
    /// initWithKey:masterImage: nil without a key or a master; otherwise an
    /// untiled, synchronous image request for the key keeping the master.
    static fnd::Ref<DGProxyRequest> createWithKey(const fnd::Ref<XTCacheKey>& key, fnd::Ref<DGImage> masterImage);
    /// initWithMasterImage:proxySize:proxyDescription: the proxy key of the
    /// image key of the master's provider's request (nil without one).
    static fnd::Ref<DGProxyRequest> createWithMasterImage(
        fnd::Ref<DGImage> masterImage, DGSize_st proxySize, const DGKeyDescription* proxyDescription);
    /// initWithMasterImage:proxySize: no description.
    static fnd::Ref<DGProxyRequest> createWithMasterImage(fnd::Ref<DGImage> masterImage, DGSize_st proxySize);

    /// Borrowed; null for a copy.
    DGImage* masterImage() const noexcept { return masterImage_.get(); }
    /// Always NO.
    bool isPurgable() const override { return false; }
    /// The key's description copy (borrowed); null without geometry.
    const DGKeyDescription* geometryDescription() const;
    bool includesGeometry() const;
    /// The request of the master's provider when it is a cached or an
    /// image-backed provider (borrowed); else null.
    DGImageRequest* masterRequest() const;
    /// Those of the master request when it adopts DGRAWProxyProtocol; else
    /// the zero size and NO.
    DGSize_st originalMasterSize() override;
    bool isRAW() override;

    /// The proxy factory's size rule and maximum.
    static DGSize_st proxySizeForMasterSize(DGSize_st masterSize);
    static void setMaxProxySize(DGSize_st size);
    static DGSize_st maxProxySize();

    /// The image-request copy: no master image.
    fnd::Ref<XTCacheRequest> copyRequest() const override;
    /// "%@<DGProxyRequest:%p Master Image:%@\n%@>".
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

private:
    DGProxyRequest();
    ~DGProxyRequest() override;
    using DGImageRequest::initWithKey;

    fnd::Ref<DGImage> masterImage_;
};
