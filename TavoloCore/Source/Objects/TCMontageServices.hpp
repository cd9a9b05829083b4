#pragma once
// TCMontageServices: what a model object asks of the montage it points back
// to: the asset and container registries, the base folder of "mtg://" paths
// and the host's path delegate. TCMontage (Montage/) implements it; the
// classes below Montage/ name the montage only through it, so that no folder
// includes the one above it for the back link.
// An object's back link is the opaque TCMontage* of TCObject::montage();
// TCMontageServices::of turns it into this interface (it is defined with
// TCMontage, the only class that can make the conversion).
// Ownership: the montage is not retained (see TCObject).
// Threads: as TCMontage states: the registries, the base path and the
// delegate are safe from any thread.

#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <optional>

class TCAsset;
class TCAssetAudio;
class TCAssetPathDelegate;
class TCAssetVideo;
class TCContainer;
class TCMontage;

class TCMontageServices {
public:
    /// The services of an object's montage link; null for null.
    static TCMontageServices* of(TCMontage* montage) noexcept;

    /// The video asset with the id, else the audio asset with it, else null.
    virtual fnd::Ref<TCAsset> assetForObjectID(const fnd::String& objectID) const = 0;
    virtual fnd::Ref<TCAssetVideo> videoAssetForObjectID(const fnd::String& objectID) const = 0;
    virtual fnd::Ref<TCAssetAudio> audioAssetForObjectID(const fnd::String& objectID) const = 0;
    /// The registered container with the id, or null (while the saved form is
    /// read, made from its entry).
    virtual fnd::Ref<TCContainer> containerForObjectID(const fnd::String& objectID) = 0;
    /// Drops the registry's reference to the container (which may free it).
    virtual void forgetAboutContainer(TCContainer& container) = 0;
    /// Registers a container of this montage under its object id again.
    virtual void registerContainer(TCContainer& container) = 0;
    /// The folder against which "mtg://" paths resolve.
    virtual std::optional<fnd::String> basePath() const = 0;
    /// The host's path delegate; not retained.
    virtual TCAssetPathDelegate* assetPathDelegate() const noexcept = 0;

protected:
    ~TCMontageServices() = default;
};
