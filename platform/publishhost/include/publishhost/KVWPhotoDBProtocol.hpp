#pragma once
// The host's album database as the publishing plug-ins use it.
// Ownership: the host owns albums; plug-ins retain the ones they keep.
// Threads: as the host objects (KVWHostObjects.hpp).

#include "publishhost/KVWHostObjects.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"

#include <vector>

namespace xml { class Element; }
class KVWPublishServiceProtocol;

class KVWPhotoDBProtocol : public fnd::Object {
public:
    ~KVWPhotoDBProtocol() override;
    /// Mutable, never null.
    virtual fnd::Ref<fnd::Dictionary> photoDBLocalProperties() = 0;
    virtual fnd::Ref<fnd::Dictionary> photoDBExportedProperties() = 0;
    /// Null when absent.
    virtual fnd::Ref<KVWHostPhoto> photoWithUID(const fnd::String& uid) = 0;
    virtual fnd::Ref<KVWHostPhoto> photoWithPublicationUID(const fnd::String& uid) = 0;
    virtual std::vector<fnd::Ref<KVWHostPhoto>> allPhotos() = 0;
    /// Null ends the update.
    virtual void setCurrentPhotoBeingUpdated(KVWHostPhoto* photo) = 0;
    /// A rendition whose path is a rendered file; null on failure.
    virtual fnd::Ref<KVWHostRendition> refForPhoto(KVWHostPhoto& photo, uint32_t format, double quality, fnd::Size maxDimensions) = 0;
    /// Pixels.
    virtual fnd::Size sizeOfPhoto(KVWHostPhoto& photo) = 0;
    /// The path of a sprite image file, empty on failure.
    virtual fnd::String prepareSpriteForPhotos(const std::vector<fnd::Ref<KVWHostPhoto>>& photos, double qualityValue, fnd::Size maxDimensions) = 0;
    virtual void save() = 0;
    virtual int64_t version() = 0;
    /// Fills the album from entries, asking the service's
    /// photoPropertiesFromXML per element; may throw fnd::Exception.
    virtual bool loadPhotos(const std::vector<fnd::Ref<xml::Element>>& elements, KVWPublishServiceProtocol& service, const fnd::String& downloadedAtURL) = 0;
    virtual void setPublishServerSetUID(const fnd::String& uid) = 0;
    virtual void setIsLive(bool live) = 0;
    virtual void markDiffBagChangedToState(int64_t state, KVWHostPhoto& photo) = 0;
    virtual fnd::Ref<KVWPhotoShare> photoShare() = 0;
};
