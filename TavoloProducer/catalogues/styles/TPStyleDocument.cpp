/*
 * Defines the document attribute keys and holds the one process-wide factory that demo documents
 * come from. Installing swaps the factory under a lock and hands back the old one, so a caller can
 * restore it later.
 */
#include "TavoloProducer/catalogues/styles/TPStyleDocument.hpp"

#include <mutex>
#include <utility>

const char* const kTPDocumentAuthoringOptions = "authoringOptions";
const char* const kTPAuthoringStyleID = "kTPAuthoringStyleID";
const char* const kTPAuthoringAssetKeyDelegate = "kTPAuthoringAssetKeyDelegate";
const char* const kTPAuthoringUseTitleEffect = "kTPAuthoringUseTitleEffect";
const char* const kTPAuthoringUseDefaultAudio = "kTPAuthoringUseDefaultAudio";
const char* const kTPAuthoringSaveVersionInformation = "kTPAuthoringSaveVersionInformation";
const char* const kTPAuthoringMovieVolume = "kTPAuthoringMovieVolume";

namespace {

std::mutex sFactoryLock;
TPStyleDocumentFactory sFactory; // guarded by sFactoryLock

} // namespace

TPStyleDocumentFactory TPSetStyleDocumentFactory(TPStyleDocumentFactory factory)
{
    std::lock_guard guard(sFactoryLock);
    return std::exchange(sFactory, std::move(factory));
}

std::shared_ptr<TPStyleDocument> TPMakeStyleDocument()
{
    // The factory is copied under the lock but called after its release, so a factory that itself
    // calls TPSetStyleDocumentFactory or TPMakeStyleDocument does not deadlock on the
    // non-recursive mutex.
    TPStyleDocumentFactory factory;
    {
        std::lock_guard guard(sFactoryLock);
        factory = sFactory;
    }
    return factory ? factory() : nullptr;
}
