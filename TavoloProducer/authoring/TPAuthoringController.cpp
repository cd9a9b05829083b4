/*
 * Gives authoring a single front: the controller owns eight step objects, and most methods here
 * hand their arguments unchanged to one of them and return its answer. Each step is built with a
 * reference to the controller, through which it can reach the shared state and the work of the
 * other steps. That state (the seed and random generator, the weighter, the cached information and
 * the authored document) outlives a single call, and cleanup() drops the part that belongs to a
 * run. Documents come in through hooks that call the one shared controller.
 */
#include "TavoloProducer/authoring/TPAuthoringController.hpp"

#include "TavoloProducer/authoring/animation/TPAnimatedSetSteps.hpp"
#include "TavoloProducer/authoring/containers/TPContainerSteps.hpp"
#include "TavoloProducer/authoring/controller/TPAuthoringPreferences.hpp"
#include "TavoloProducer/authoring/durations/TPDurationSteps.hpp"
#include "TavoloProducer/authoring/editing/TPEditingSteps.hpp"
#include "TavoloProducer/authoring/effects/TPEffectChoiceSteps.hpp"
#include "TavoloProducer/authoring/fitting/TPFittingSteps.hpp"
#include "TavoloProducer/authoring/preparation/TPPreparationSteps.hpp"
#include "TavoloProducer/authoring/reconfigure/TPReconfigureSteps.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/document/document/TPDocumentAuthoring.hpp"
#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/frames/TPFrame.hpp"

// Built on the first call, which the language makes safe between threads, and never deleted, so it
// can still be used while other statics are destroyed at exit. As there is one for the process, a
// seed or log level set for one run is still in force in the next.
TPAuthoringController& TPAuthoringController::sharedController()
{
    static TPAuthoringController* controller = new TPAuthoringController;
    return *controller;
}

// Kept apart from the controller, so it can be taken before one exists. It is recursive: a thread
// that holds it may take it again further down the same call. The methods defined in this file do
// not take it themselves, so holding it is up to their callers.
fnd::RecursiveLock& TPAuthoringLock()
{
    static fnd::RecursiveLock* lock = new fnd::RecursiveLock;
    return *lock;
}

namespace {

// The document reaches authoring through these hooks, installed while the
// library loads (before any document exists).
const bool kDocumentHooksInstalled = [] {
    // The hooks are given by position: authoring, upgrading, the lock. Installing them creates
    // neither the controller nor the lock; each is made when first asked for, so this initializer
    // does not run the controller's constructor, which reads preferences, while the library loads.
    TPInstallDocumentAuthoringHooks({
        [](TPDocument& document, const fnd::Ref<fnd::Dictionary>& options) {
            // The answer goes back to the document, so the hook must keep its return; upgrading
            // has none to pass on.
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

// The steps receive *this while the controller is still under construction. A step's constructor
// may store the reference but must not call through it, since other members may not exist yet.
// Members are initialised in the order the class declares them, whatever the order of this list.
TPAuthoringController::TPAuthoringController()
    : mDurations(std::make_unique<TPDurationSteps>(*this))
    , mFitting(std::make_unique<TPFittingSteps>(*this))
    , mEditingSteps(std::make_unique<TPEditingSteps>(*this))
    , mContainerSteps(std::make_unique<TPContainerSteps>(*this))
    , mPreparationSteps(std::make_unique<TPPreparationSteps>(*this))
    , mReconfigureSteps(std::make_unique<TPReconfigureSteps>(*this))
    , mAnimatedSetSteps(std::make_unique<TPAnimatedSetSteps>(*this))
    , mEffectChoiceSteps(std::make_unique<TPEffectChoiceSteps>(*this))
{
    // Read once per controller. The shared one is not rebuilt, so a preference changed later takes
    // effect only through another setLogLevel call.
    setLogLevel(TPAuthoringLogLevelFromPreferences());
}
// Defined where the step headers are included: unique_ptr must see a complete type to delete it,
// and with forward declarations alone this would not compile.
TPAuthoringController::~TPAuthoringController() = default;

// mSeed keeps all 64 bits, but the generator gets the low 32, so seeds that differ only above them
// draw the same numbers: 0x100000001 and 1 both reseed with 1. Setting the same seed again reseeds
// as well.
void TPAuthoringController::setSeed(uint64_t seed)
{
    mSeed = seed;
    mRunRandom.reseed(static_cast<uint32_t>(seed));
}

// Takes a reference of its own from a bare pointer. The document is then held until another call
// replaces it or cleanup() lets it go, so a run that ends without cleanup() keeps it alive.
void TPAuthoringController::setAuthoredDocument(TPDocument* document)
{
    mAuthoredDocument = fnd::Ref<TPDocument>::retain(document);
}

// Drops what a run has gathered. The seed, the generator and the log level are not set back here,
// so a run that must be repeatable calls setSeed first instead of relying on cleanup().
void TPAuthoringController::cleanup()
{
    // A static call: this cache belongs to the utilities class, not to this controller.
    TPAuthoringUtilities::clearCache();
    cleanupClusters();
    mWeighter.clearAllItems();
    mCachedROIInformation = nullptr;
    // Released last, since this may be the final reference and destroy the document; what was
    // gathered from it is gone by then.
    mAuthoredDocument = nullptr;
}

// Durations.
void TPAuthoringController::scaleDurationsInLayer(TPLayer& layer, const fnd::Dictionary* options)
{
    // The options are a bare pointer that is neither retained nor tested here. They must live
    // until the call returns, and what null means is left to the step.
    mDurations->scaleDurationsInLayer(layer, options);
}

// The list is const but holds references: a step can change the containers themselves, though not
// which ones are in the list. The same holds for the lists of layers below.
void TPAuthoringController::scaleDurationsInEffectContainers(
    const std::vector<fnd::Ref<TPEffectContainer>>& containers, const fnd::Dictionary* options)
{
    mDurations->scaleDurationsInEffectContainers(containers, options);
}

void TPAuthoringController::matchDurationsForLayers(
    const std::vector<fnd::Ref<TPLayer>>& layers, const fnd::Dictionary* options)
{
    mDurations->matchDurationsForLayers(layers, options);
}

void TPAuthoringController::fillDurationsForLayers(
    const std::vector<fnd::Ref<TPLayer>>& layers, const fnd::Dictionary* options)
{
    mDurations->fillDurationsForLayers(layers, options);
}

void TPAuthoringController::checkForOffsetsForLayers(
    const std::vector<fnd::Ref<TPLayer>>& layers, const fnd::Dictionary* options)
{
    mDurations->checkForOffsetsForLayers(layers, options);
}

// Fitting to the soundtrack.
void TPAuthoringController::scaleLayerToMatchAudio(TPLayer& layer, const fnd::Dictionary* options)
{
    mFitting->scaleLayerToMatchAudio(layer, options);
}

// The beats go on as they come; their order, their range and an empty list are not checked at this
// level.
void TPAuthoringController::scaleLayerToMatchAudioWithBeats(
    TPLayer& layer, const std::vector<double>& beats, const fnd::Dictionary* options)
{
    mFitting->scaleLayerToMatchAudioWithBeats(layer, beats, options);
}

void TPAuthoringController::beatAlignLayer(
    TPLayer& layer, const std::vector<double>& beats, const fnd::Dictionary* options)
{
    mFitting->beatAlignLayer(layer, beats, options);
}

void TPAuthoringController::beatAlignEffectContainers(
    const std::vector<fnd::Ref<TPEffectContainer>>& containers, const std::vector<double>& beats,
    const fnd::Dictionary* options)
{
    mFitting->beatAlignEffectContainers(containers, beats, options);
}

// effects/.
fnd::Ref<fnd::Array> TPAuthoringController::effectsForImages(
    const std::vector<fnd::String>& paths, const fnd::Dictionary* options)
{
    return mEffectChoiceSteps->effectsForImages(paths, options);
}

// The answer is optional, so finding no identifier stays distinct from finding an empty one. The
// out pointer is forwarded as it is, null included.
std::optional<fnd::String> TPAuthoringController::findEffectIDInWeighter(TPWeighter& weighter,
    const std::vector<fnd::String>& paths, int64_t startingIndex, int64_t count,
    int64_t* triesToFind)
{
    return mEffectChoiceSteps->findEffectIDInWeighter(
        weighter, paths, startingIndex, count, triesToFind);
}

// The count comes back unsigned while startIndex is signed. Cast before comparing the two: -1
// converted to size_t becomes the largest value and passes for a huge index.
size_t TPAuthoringController::bestCountFromClusterForEffectWithImages(
    const std::vector<fnd::String>& paths, int64_t startIndex, TPWeighter& weighter,
    int64_t* usedIndex)
{
    return mEffectChoiceSteps->bestCountFromClusterForEffectWithImages(
        paths, startIndex, weighter, usedIndex);
}

// Works on the weighter it is given, which need not be the controller's own. cleanup() clears only
// mWeighter, so a caller that brings another one empties it itself.
void TPAuthoringController::populateWeighterWithEffects(
    TPWeighter& weighter, const fnd::Array& effects)
{
    mEffectChoiceSteps->populateWeighterWithEffects(weighter, effects);
}

bool TPAuthoringController::determineIfSlideDisplayesForTheWholeDurationForEffect(
    const fnd::String& effectID, const fnd::String& presetID, int64_t dropZoneIndex)
{
    return mEffectChoiceSteps->determineIfSlideDisplayesForTheWholeDurationForEffect(
        effectID, presetID, dropZoneIndex);
}

// animation/.
void TPAuthoringController::createAnimatedSetsInLayer(
    TPLayer& layer, const fnd::Ref<fnd::Dictionary>& options)
{
    // Here the options come as a counted reference instead of a bare pointer, so a step can keep
    // the dictionary beyond the call.
    mAnimatedSetSteps->createAnimatedSetsInLayer(layer, options);
}

// reconfigure/.
void TPAuthoringController::configureFiltersInDocument(
    TPDocument& document, const fnd::Dictionary* options)
{
    // The document is the one passed in, not mAuthoredDocument; nothing here checks that the two
    // are the same.
    mReconfigureSteps->configureFiltersInDocument(document, options);
}

void TPAuthoringController::configureTransitionsInDocument(
    TPDocument& document, const fnd::Dictionary* options)
{
    mReconfigureSteps->configureTransitionsInDocument(document, options);
}

// preparation/.
bool TPAuthoringController::prepareDocumentForExport(
    TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    // Export preparation returns a result for the caller to test; preparation for playback returns
    // none.
    return mPreparationSteps->prepareDocumentForExport(document, options);
}

void TPAuthoringController::prepareDocumentForPlayback(
    TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    mPreparationSteps->prepareDocumentForPlayback(document, options);
}

// containers/.
std::vector<fnd::Ref<TPFilter>> TPAuthoringController::filtersForLayerFromOptions(
    const fnd::Dictionary* options)
{
    return mContainerSteps->filtersForLayerFromOptions(options);
}

// Alone among the three filter methods this one can return no list at all, which is different from
// an empty list. Test the optional before reading it; replacing it by an empty vector would lose
// that difference.
std::optional<std::vector<fnd::Ref<TPFilter>>> TPAuthoringController::filtersForEffectFromOptions(
    const fnd::Dictionary* options)
{
    return mContainerSteps->filtersForEffectFromOptions(options);
}

std::vector<fnd::Ref<TPFilter>> TPAuthoringController::filtersForSlideFromOptions(
    const fnd::Dictionary* options)
{
    return mContainerSteps->filtersForSlideFromOptions(options);
}

fnd::Ref<TPFrame> TPAuthoringController::frameFromOptions(const fnd::Dictionary* options)
{
    return mContainerSteps->frameFromOptions(options);
}

fnd::Ref<TPTransition> TPAuthoringController::loopTransitionFromOptions(
    const fnd::Dictionary* options)
{
    return mContainerSteps->loopTransitionFromOptions(options);
}

fnd::Ref<TPTransition> TPAuthoringController::exportTransitionFromOptions(
    const fnd::Dictionary* options)
{
    return mContainerSteps->exportTransitionFromOptions(options);
}

fnd::Ref<fnd::Dictionary> TPAuthoringController::createEffectToTransitionMapWithOptions(
    const fnd::Dictionary* options)
{
    return mContainerSteps->createEffectToTransitionMapWithOptions(options);
}

void TPAuthoringController::populateWeighterWithTransitions(
    TPWeighter& weighter, const fnd::Array& transitions)
{
    mContainerSteps->populateWeighterWithTransitions(weighter, transitions);
}

fnd::Ref<TPAudioPlaylist> TPAuthoringController::createAudioPlayListFromAudioPaths(
    const std::vector<fnd::String>& audioPaths, const fnd::Dictionary* options)
{
    return mContainerSteps->createAudioPlayListFromAudioPaths(audioPaths, options);
}

// The caller's paths are const and keep their order; the result is a separate vector of numbers.
std::vector<int64_t> TPAuthoringController::sortImagePathsToAspectRatiosInEffectPresetID(
    const std::vector<fnd::String>& paths, const fnd::String& presetID,
    const fnd::Dictionary* options)
{
    return mContainerSteps->sortImagePathsToAspectRatiosInEffectPresetID(paths, presetID, options);
}

// The effects come by reference and so must exist, even if the array is empty; only the options
// can be null.
std::vector<fnd::Ref<TPEffectContainer>> TPAuthoringController::effectContainersWithImages(
    const std::vector<fnd::String>& paths, const fnd::Array& effects,
    const fnd::Dictionary* options)
{
    return mContainerSteps->effectContainersWithImages(paths, effects, options);
}

fnd::Ref<TPLayer> TPAuthoringController::createLayerWithImages(
    const std::vector<fnd::String>& paths, const fnd::Array& effects,
    const fnd::Dictionary* options)
{
    return mContainerSteps->createLayerWithImages(paths, effects, options);
}

// editing/.
void TPAuthoringController::moveSlidesFromIndicies(const fnd::IndexSet& indexes, int64_t toIndex,
    TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    mEditingSteps->moveSlidesFromIndicies(indexes, toIndex, document, options);
}

// atIndex is signed and goes on unchecked, so a negative or too large position reaches the step as
// it is.
void TPAuthoringController::insertVideoPaths(const std::vector<fnd::String>& paths, int64_t atIndex,
    TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    mEditingSteps->insertVideoPaths(paths, atIndex, document, options);
}

void TPAuthoringController::removeSlidesAtIndicies(
    const fnd::IndexSet& indexes, TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    mEditingSteps->removeSlidesAtIndicies(indexes, document, options);
}

int64_t TPAuthoringController::numberOfSlidesForOutroInLayer(
    TPLayer& layer, const fnd::Dictionary* options)
{
    return mEditingSteps->numberOfSlidesForOutroInLayer(layer, options);
}

int64_t TPAuthoringController::countOfEmptyContainersInIntroOfLayer(
    TPLayer& layer, const fnd::Dictionary* options)
{
    return mEditingSteps->countOfEmptyContainersInIntroOfLayer(layer, options);
}

void TPAuthoringController::checkForEmptyLayersInDocument(TPDocument& document)
{
    mEditingSteps->checkForEmptyLayersInDocument(document);
}

// Layer and document are separate arguments, and nothing here checks that the layer belongs to
// that document; the caller has to pass a matching pair.
void TPAuthoringController::addVideoPathsToEndOfLayer(const std::vector<fnd::String>& paths,
    TPLayer& layer, TPDocument& document, const fnd::Dictionary* options)
{
    mEditingSteps->addVideoPathsToEndOfLayer(paths, layer, document, options);
}

void TPAuthoringController::reorderImagesInDocument(
    TPDocument& document, const fnd::Dictionary* options)
{
    mEditingSteps->reorderImagesInDocument(document, options);
}

// The returned reference may be the only one left once the effect is out of the document. Keep it
// for readdTitleEffect; letting it go can destroy the effect.
fnd::Ref<TPEffect> TPAuthoringController::grabAndRemoveTitleEffectFromDocument(
    TPDocument& document, const fnd::Dictionary* options)
{
    return mEditingSteps->grabAndRemoveTitleEffectFromDocument(document, options);
}

void TPAuthoringController::readdTitleEffect(
    const fnd::Ref<TPEffect>& effect, TPDocument& document, const fnd::Dictionary* options)
{
    mEditingSteps->readdTitleEffect(effect, document, options);
}
