#pragma once
// What the style catalogue hands the producer's media services while it
// loads: the known beats of each style song (the song manager's
// storeBeats:forPath:) and the known duration facts of its file (the asset
// manager's cacheAttributes:forPath:). The media services install their
// implementation; until then the facts are kept in the style descriptions
// only.
// Threads: install from any thread; the calls run on the creating thread,
// outside any lock of the catalogue.

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"

#include <memory>

extern const char* const kTPMetaDataDuration; ///< "Duration"
extern const char* const kTPMetaDataStartTime; ///< "Start Time"
extern const char* const kTPMetaDataStopTime; ///< "Stop Time"

class TPStyleMediaServices {
public:
    virtual ~TPStyleMediaServices() = default;
    virtual void storeBeats(const fnd::Ref<fnd::Array>& beats, const fnd::String& path) = 0;
    virtual void cacheAttributes(
        const fnd::Ref<fnd::Dictionary>& attributes, const fnd::String& path)
        = 0;
};

/// Installs the services (null removes them); answers the previous ones.
std::shared_ptr<TPStyleMediaServices> TPSetStyleMediaServices(
    std::shared_ptr<TPStyleMediaServices> services);
/// The installed services, or null.
std::shared_ptr<TPStyleMediaServices> TPStyleMediaServicesInstalled();
