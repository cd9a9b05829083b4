#include "TavoloProducer/authoring/TPAuthoringController.hpp"

#include "TavoloProducer/authoring/controller/TPAuthoringPreferences.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/document/document/TPDocumentAuthoring.hpp"

TPAuthoringController& TPAuthoringController::sharedController()
{
    static TPAuthoringController* controller = new TPAuthoringController;
    return *controller;
}

fnd::RecursiveLock& TPAuthoringLock()
{
    static fnd::RecursiveLock* lock = new fnd::RecursiveLock;
    return *lock;
}

namespace {

// The document reaches authoring through these hooks, installed while the
// library loads (before any document exists).
const bool kDocumentHooksInstalled = [] {
    TPInstallDocumentAuthoringHooks({
        [](TPDocument& document, const fnd::Ref<fnd::Dictionary>& options) {
            return TPAuthoringController::sharedController().authorDocument(document, options);
        },
        [](TPDocument& document, const fnd::Ref<fnd::Dictionary>& options) {
            TPAuthoringController::sharedController().upgradeDocument(document, options);
        },
        []() -> fnd::RecursiveLock& { return TPAuthoringLock(); },
    });
    return true;
}();

} // namespace

TPAuthoringController::TPAuthoringController() { setLogLevel(TPAuthoringLogLevelFromPreferences()); }
TPAuthoringController::~TPAuthoringController() = default;

void TPAuthoringController::setSeed(uint64_t seed)
{
    mSeed = seed;
    mRunRandom.reseed(static_cast<uint32_t>(seed));
}

void TPAuthoringController::setAuthoredDocument(TPDocument* document)
{
    mAuthoredDocument = fnd::Ref<TPDocument>::retain(document);
}

void TPAuthoringController::cleanup()
{
    TPAuthoringUtilities::clearCache();
    cleanupClusters();
    mWeighter.clearAllItems();
    mCachedROIInformation = nullptr;
    mAuthoredDocument = nullptr;
}
