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

fnd::String TPAuthoringUtilities::styleFromOptions(const fnd::Dictionary* options)
{
    if (options) {
        fnd::Value style = options->objectForKey(fnd::Value(kTPAuthoringStyleID));
        if (style.isString() && !style.stringValue().utf8().empty())
            return style.stringValue();
    }
    return fnd::String("Classic");
}
