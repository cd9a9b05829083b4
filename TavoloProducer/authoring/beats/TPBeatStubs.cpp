// Placeholder bodies until the playlist beats are built.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"

std::optional<std::vector<double>> TPAuthoringController::beatsForAudioPlaylist(TPAudioPlaylist&, const fnd::Dictionary*)
{
    return std::nullopt;
}
// The time plays no part in the result and the index pointer is never written: beats 2 and 4 give
// 2 whatever the time, so a caller must set its index beforehand.
double TPAuthoringController::findClosestBeatForTime(double, const std::vector<double>& beats, int64_t*)
{
    return beats.empty() ? 0 : beats.front();
}
size_t TPAuthoringController::indexOfBeatWithTimestamp(double, const std::vector<double>&, const fnd::Range&)
{
    return fnd::kNotFound;
}
void TPAuthoringController::createBeatsThreaded(const fnd::Ref<fnd::Dictionary>&, const std::vector<fnd::String>&) { }
// True at once, since createBeatsThreaded above starts no thread.
bool TPAuthoringController::waitForBeatAnalysis(std::chrono::milliseconds) { return true; }
