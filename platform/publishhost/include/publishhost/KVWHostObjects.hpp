#pragma once
// The host's photo, rendition, photo-share and operation objects as the
// publishing plug-ins use them. The host implements them; plug-ins only call.
// Ownership: the host owns these objects; plug-ins hold Refs where the
// contract says they retain, plain pointers otherwise (the parent operation).
// Threads: the host calls a plug-in from one thread at a time, and the
// plug-in calls these objects from that thread (or the one it hands work to).

#include "fnd/Error.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>

/// A photo of the host's library (no protocol name in the contract).
class KVWHostPhoto : public fnd::Object {
public:
    ~KVWHostPhoto() override;
    virtual fnd::Value informationForKey(const fnd::String& key) const = 0;
    /// Nil removes the entry.
    virtual void setInformation(const fnd::Value& value, const fnd::String& key) = 0;
    virtual fnd::String UID() const = 0;
    virtual fnd::String sourceUID() const = 0;
    virtual fnd::String publicationUID() const = 0;
    virtual void setPublicationUID(const fnd::String& uid) = 0;
    virtual int64_t propertiesVersion() const = 0;
    virtual int64_t contentVersion() const = 0;
    virtual bool isMovie() const = 0;
    virtual double movieDuration() const = 0;
    virtual fnd::String originalFilePath() const = 0;
};

/// A rendition of a photo as a file.
class KVWHostRendition : public fnd::Object {
public:
    ~KVWHostRendition() override;
    virtual fnd::String path() const = 0;
    /// Pixels.
    virtual fnd::Size imageSize() const = 0;
};

/// The album's share record.
class KVWPhotoShare : public fnd::Object {
public:
    ~KVWPhotoShare() override;
    virtual int64_t propertiesVersion() const = 0;
    virtual void setPropertiesVersion(int64_t version) = 0;
};

/// The host's running publish operation.
class KVWHostOperation : public fnd::Object {
public:
    ~KVWHostOperation() override;
    /// 2: read the published album only, publish nothing.
    virtual int64_t operationMode() const = 0;
    virtual void sendProgressNotification() = 0;
    virtual fnd::Ref<fnd::Error> error() const = 0;
    virtual void setError(const fnd::Ref<fnd::Error>& error) = 0;
};
