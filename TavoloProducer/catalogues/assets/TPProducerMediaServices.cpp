// The producer's media services as the style catalogue reaches them: the
// known beats of a style's songs go to the shared song manager (memory
// only) and their duration facts to the shared asset manager's cache. The
// services are installed when the library loads, so that they are there
// before any style catalogue is made; the managers are made on first use.
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleMediaServices.hpp"

namespace {

class ProducerMediaServices final : public TPStyleMediaServices {
public:
    void storeBeats(const fnd::Ref<fnd::Array>& beats, const fnd::String& path) override
    {
        TPSongManager::sharedManager()->storeBeats(beats, path);
    }
    void cacheAttributes(const fnd::Ref<fnd::Dictionary>& attributes, const fnd::String& path) override
    {
        if (attributes)
            TPAssetManager::sharedManager()->cacheAttributes(*attributes, path);
    }
};

// The services' table is constant-initialised, so it is there before this runs.
const bool installed = [] {
    TPSetStyleMediaServices(std::make_shared<ProducerMediaServices>());
    return true;
}();

} // namespace
