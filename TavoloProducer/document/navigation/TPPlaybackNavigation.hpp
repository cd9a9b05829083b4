#pragma once
// Playback navigation: stepping a playback view through its show by effect
// container, jumping to the title, and playing one container to a stop
// time. Free functions over TPPlaybackView (the model library's
// TCPlaybackView, which the renderer's TRTavoloView implements), whose
// document is the producer's TPDocument (any other kind counts as none).
//
// Playing to a stop time runs a watcher (on the caller's thread, or on a
// thread of its own holding a reference to the view) that polls the view every 1/60 s,
// woken early by the bail flag. It ends without pausing when the view stops
// playing, the bail flag is raised, or a later move began; once the time
// has passed the stop time it pauses the view if the view was not playing
// before the move.

#include "TavoloProducer/document/navigation/TPPlaybackView.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <vector>

class TPDocument;

namespace tpnavigation {

/// The view's time modulo the show's duration (the time itself for a show of no length).
double relativeTime(const TPPlaybackView& view);
double relativeTimeForBackgroundAudio(const TPPlaybackView& view);
/// Looping mode 2: the time modulo the layer's time in plus duration; else relativeTime.
double relativeTimeForLayer(const TPPlaybackView& view, const TPLayer& layer);
std::vector<fnd::Ref<TPEffectContainer>> displayedEffectContainers(const TPPlaybackView& view);

/// Start offset -1 jumps to the container's start + 0.00001 + stop offset;
/// otherwise plays from `startOffset` before its start and stops once the
/// time passes that stop time (blocking: on this thread).
void moveToEffectContainer(TPPlaybackView& view, const TPEffectContainer& container, double startOffset,
    double stopOffset, bool blocking);
void moveToNextEffectContainer(TPPlaybackView& view);
void moveToPreviousEffectContainer(TPPlaybackView& view);
void moveToTitleSlide(TPPlaybackView& view);

// Internal.
/// The view's document as the producer's document, held for the caller; null when it is none or another kind.
fnd::Ref<TPDocument> documentOf(const TPPlaybackView& view);
int64_t mainLayerIndex(const TPDocument& document);
fnd::Ref<TPEffectContainer> firstEffectContainer(const TPDocument& document);
fnd::Ref<TPEffectContainer> effectContainerForTime(TPDocument& document, double time);
fnd::Ref<TPEffectContainer> currentEffectContainer(const TPPlaybackView& view);
/// Polls until the time passes `stopTime`; pauses unless the view was playing.
void watchTime(TPPlaybackView& view, double stopTime, bool wasPlaying, uint64_t generation);

} // namespace tpnavigation
