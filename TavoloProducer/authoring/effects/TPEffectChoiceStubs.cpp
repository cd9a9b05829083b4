// Placeholder bodies until the effect choice is built.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"

// Gives each of the controller's effect-choice operations a fixed answer that is empty, not found
// or false, whatever it is asked, and leaves the weighter as it was.
fnd::Ref<fnd::Array> TPAuthoringController::effectsForImages(const std::vector<fnd::String>&, const fnd::Dictionary*)
{
    return fnd::Array::createMutable();
}
void TPAuthoringController::populateWeighterWithEffects(TPWeighter&, const fnd::Array&) { }
// triesToFind is not written here, so a caller that reads it must set it first.
std::optional<fnd::String> TPAuthoringController::findEffectIDInWeighter(
    TPWeighter&, const std::vector<fnd::String>&, int64_t, int64_t, int64_t*)
{
    return std::nullopt;
}
size_t TPAuthoringController::bestCountFromClusterForEffectWithImages(
    const std::vector<fnd::String>&, int64_t, TPWeighter&, int64_t*)
{
    return fnd::kNotFound;
}
bool TPAuthoringController::determineIfSlideDisplayesForTheWholeDurationForEffect(
    const fnd::String&, const fnd::String&, int64_t)
{
    return false;
}
