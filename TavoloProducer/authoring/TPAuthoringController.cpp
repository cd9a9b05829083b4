#include "TavoloProducer/authoring/TPAuthoringController.hpp"

#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"

TPAuthoringController& TPAuthoringController::sharedController()
{
    static TPAuthoringController controller;
    return controller;
}

uint64_t TPAuthoringController::authorDocument(TPDocument& document, const fnd::Ref<fnd::Dictionary>&)
{
    TPMontageLock lock(document.montage().get());
    return 0;
}

void TPAuthoringController::upgradeDocument(TPDocument& document, const fnd::Ref<fnd::Dictionary>&)
{
    TPMontageLock lock(document.montage().get());
}

void TPAuthoringController::createAnimatedSetsInLayer(TPLayer&, const fnd::Ref<fnd::Dictionary>&) { }

void TPAuthoringController::setSeed(uint64_t seed)
{
    mSeed = seed;
    mRunRandom.reseed(static_cast<uint32_t>(seed));
}

void TPAuthoringController::cleanup() { mCachedROIInformation = nullptr; }
