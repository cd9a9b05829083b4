// The version record: the catalogue versions of the style's effects,
// transitions and frames, the style's own and the authoring logic's.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/frames/TPFrameManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"
#include "fnd/Set.hpp"

#include <functional>

namespace {

/// ID → version for every string ID of `ids` whose version `versionOf` knows.
fnd::Ref<fnd::Dictionary> versionsOf(
    const fnd::Set* ids, const std::function<fnd::Value(const fnd::String&)>& versionOf)
{
    // A null set gives an empty dictionary, not null, so the record has its three version maps
    // even for a style that lists nothing.
    auto versions = fnd::Dictionary::createMutable();
    if (ids)
        for (const fnd::Value& id : *ids)
            if (id.isString())
                if (const fnd::Value version = versionOf(id.stringValue()); version.hasValue())
                    versions->setObject(version, id);
    return versions;
}

} // namespace

// Builds a new record from the current catalogues and leaves storing it to the caller;
// authorDocument puts it under kTPDocumentAuthoringVersions.
fnd::Ref<fnd::Dictionary> TPAuthoringController::collectVersionInformationFromStyle(
    const fnd::String& styleID)
{
    const auto styles = TPStyleManager::sharedManager();
    const auto effects = TPEffectManager::sharedManager();
    const auto transitions = TPTransitionManager::sharedManager();
    const auto frames = TPFrameManager::sharedManager();
    auto record = fnd::Dictionary::createMutable();
    // The lambdas capture the managers by reference, which holds because versionsOf calls them
    // before it returns and keeps nothing.
    record->setObject(fnd::Value(versionsOf(styles->effectIDsForStyleID(styleID).get(),
                          [&](const fnd::String& id) { return effects->versionOfEffectID(id); })),
        fnd::Value("effectVersions"));
    record->setObject(
        fnd::Value(versionsOf(styles->transitionsForStyleID(styleID).get(),
            [&](const fnd::String& id) { return transitions->versionOfTransitionID(id); })),
        fnd::Value("transitionVersions"));
    record->setObject(fnd::Value(versionsOf(styles->framesForStyleID(styleID).get(),
                          [&](const fnd::String& id) { return frames->versionOfFrameID(id); })),
        fnd::Value("frameVersions"));
    // The key is missing when the catalogue has no version for the style, so a reader must allow
    // for that.
    if (const fnd::Value version = styles->versionOfStyleID(styleID); version.hasValue())
        record->setObject(version, fnd::Value("styleVersion"));
    // upgradeDocument reads this key to decide whether older content needs changing, and
    // afterwards writes the same constant, so key and number type must stay in step there.
    record->setObject(fnd::Value(kAuthoringVersion), fnd::Value("authoringVersion"));
    return record;
}
