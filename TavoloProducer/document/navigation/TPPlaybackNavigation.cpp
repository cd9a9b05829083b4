/*
 * Works out where a playback view stands in its show and moves it from there. The queries take the
 * view's document and time, wrap the time to a length or pick the effect container shown,
 * favouring the style's main layer. The moves turn a container into a time and either jump there
 * or play up to it under a polling watcher. Each move first takes a generation number from the
 * view, by which an older watcher notices that it has been overtaken. No state is kept here; it
 * all lives in the view and the document.
 */
#include "TavoloProducer/document/navigation/TPPlaybackNavigation.hpp"

#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"

#include <cmath>
#include <thread>

namespace tpnavigation {

namespace {

// Added to a container's start so that the time falls just inside it and not on the border with
// the one before.
constexpr double kPastStart = 0.00001;
constexpr std::chrono::nanoseconds kPollStep { 1'000'000'000 / 60 };

double modulo(double time, double length)
{
    // Time 25 in a length of 10 gives 5, and time 10 gives 0. fmod keeps the sign of the time, so
    // a negative time stays negative; the length test avoids a division by zero.
    return length > 0 ? std::fmod(time, length) : time;
}

fnd::Ref<TPEffectContainer> preferMainLayer(const std::vector<fnd::Ref<TPEffectContainer>>& shown, const TPDocument& document)
{
    // Containers of several layers can be shown at once. The main layer's wins, else the first
    // shown, and null means that nothing is shown.
    const int64_t main = mainLayerIndex(document);
    const TPLayer* layer = main >= 0 ? document.layers()[static_cast<size_t>(main)].get() : nullptr;
    for (const auto& container : shown)
        if (container->parentLayer() == layer)
            return container;
    return shown.empty() ? nullptr : shown.front();
}

} // namespace

fnd::Ref<TPDocument> documentOf(const TPPlaybackView& view)
{
    std::shared_ptr<TCPlaybackDocument> shown = view.document();
    // The local shared pointer ends with this function, so the caller gets a reference of its own
    // that keeps the document alive.
    return fnd::Ref<TPDocument>::retain(dynamic_cast<TPDocument*>(shown.get()));
}

double relativeTime(const TPPlaybackView& view)
{
    auto document = documentOf(view);
    return document ? modulo(view.time(), document->duration()) : view.time();
}

double relativeTimeForBackgroundAudio(const TPPlaybackView& view)
{
    auto document = documentOf(view);
    auto playlist = document ? document->audioPlaylist() : nullptr;
    return playlist ? modulo(view.time(), playlist->duration()) : view.time();
}

double relativeTimeForLayer(const TPPlaybackView& view, const TPLayer& layer)
{
    auto document = documentOf(view);
    if (document && document->loopingMode() == 2)
        return modulo(view.time(), layer.timeIn() + layer.duration());
    return relativeTime(view);
}

std::vector<fnd::Ref<TPEffectContainer>> displayedEffectContainers(const TPPlaybackView& view)
{
    auto document = documentOf(view);
    return document ? TPUtilities::effectContainersForTimeInDocument(view.time(), *document) : std::vector<fnd::Ref<TPEffectContainer>> {};
}

int64_t mainLayerIndex(const TPDocument& document)
{
    const int64_t count = static_cast<int64_t>(document.layers().size());
    const auto style = document.styleID();
    const int64_t index = style ? TPStyleManager::sharedManager()->indexOfMainLayerForStyleID(*style) : 0;
    // An index outside the layers falls back to the last one: 5 among 3 layers gives 2. Without
    // layers the result is -1, which callers must test before indexing.
    return index >= 0 && index < count ? index : count - 1;
}

fnd::Ref<TPEffectContainer> firstEffectContainer(const TPDocument& document)
{
    const int64_t main = mainLayerIndex(document);
    if (main < 0)
        return nullptr;
    const auto& containers = document.layers()[static_cast<size_t>(main)]->effectContainers();
    return containers.empty() ? nullptr : containers.front();
}

fnd::Ref<TPEffectContainer> effectContainerForTime(TPDocument& document, double time)
{
    return preferMainLayer(TPUtilities::effectContainersForTimeInDocument(time, document), document);
}

fnd::Ref<TPEffectContainer> currentEffectContainer(const TPPlaybackView& view)
{
    auto document = documentOf(view);
    if (!document)
        return nullptr;
    // Tries what is shown now, then the main layer's first container, then whatever is shown at
    // time 0.
    if (auto shown = preferMainLayer(displayedEffectContainers(view), *document))
        return shown;
    if (auto first = firstEffectContainer(*document))
        return first;
    return effectContainerForTime(*document, 0);
}

void watchTime(TPPlaybackView& view, double stopTime, bool wasPlaying, uint64_t generation)
{
    // Reaching the stop time exactly is not enough; the time has to pass it. If it already has,
    // the loop is skipped and the pause decided at once.
    while (stopTime >= view.time()) {
        if (!view.isPlaying() || view.bailTimeWatcher() || !view.isCurrentMove(generation))
            return;
        view.waitForPoll(kPollStep);
    }
    // The generation is tested again because a later move may have begun since the last poll, and
    // its playback must not be paused.
    if (!wasPlaying && view.isCurrentMove(generation))
        view.pause();
}

void moveToEffectContainer(TPPlaybackView& view, const TPEffectContainer& container, double startOffset,
    double stopOffset, bool blocking)
{
    const double start = container.startTime();
    const double stopTime = (start + kPastStart) + stopOffset;
    // Taken before the time changes, so that a watcher from an earlier move is out of date before
    // it can see the new time and pause the view.
    const uint64_t generation = view.beginMove();
    // Exactly -1 is the mark for a jump, not an offset of minus one second. A jump starts no
    // watcher and leaves the view playing or paused as it was.
    if (startOffset == -1) {
        view.setTime(stopTime);
        return;
    }
    view.setTime(start - startOffset);
    // Must be read before play(), since the watcher uses it to decide whether to pause at the end.
    const bool wasPlaying = view.isPlaying();
    if (!wasPlaying)
        view.play();
    // A flag still raised from before would end the new watcher at its first poll.
    view.setBailTimeWatcher(false);
    if (blocking) {
        watchTime(view, stopTime, wasPlaying, generation);
        return;
    }
    // The watcher's thread holds the view for as long as it runs.
    std::thread([&view, held = fnd::Ref<fnd::Object>::retain(&view.playbackViewObject()), stopTime, wasPlaying,
                    generation] { watchTime(view, stopTime, wasPlaying, generation); })
        .detach();
}

namespace {

void moveBy(TPPlaybackView& view, int step)
{
    auto current = currentEffectContainer(view);
    TPLayer* layer = current ? current->parentLayer() : nullptr;
    if (!layer || layer->effectContainers().empty())
        return;
    const auto& containers = layer->effectContainers();
    const int64_t count = static_cast<int64_t>(containers.size());
    // Steps wrap around: among 4 containers, next from 3 gives 0 and previous from 0 gives 3. An
    // index of -1 leads to the first or the last container, so `next` is always a valid position.
    const int64_t index = current->index();
    int64_t next;
    if (step > 0)
        next = index >= 0 && index < count - 1 ? index + 1 : 0;
    else
        next = index >= 1 && index <= count ? index - 1 : count - 1;
    const auto& target = containers[static_cast<size_t>(next)];
    // Lands just after the target's intro transition: a start of 20 with a transition of 1.5 gives
    // 21.50001.
    moveToEffectContainer(view, *target, -1, target->introTransitionDuration(), false);
}

} // namespace

void moveToNextEffectContainer(TPPlaybackView& view) { moveBy(view, 1); }
void moveToPreviousEffectContainer(TPPlaybackView& view) { moveBy(view, -1); }

void moveToTitleSlide(TPPlaybackView& view)
{
    auto document = documentOf(view);
    auto title = document ? document->titleEffect() : nullptr;
    // Without a title effect or its identifier the view stays where it is.
    if (!title || !title->effectID())
        return;
    auto effects = TPEffectManager::sharedManager();
    const fnd::String& id = *title->effectID();
    // The catalogue's poster time refers to the effect's default length, so it is scaled to the
    // title's real one: poster 4 of length 10 in a title lasting 5 gives 2.
    const double poster = effects->defaultPosterFrameTimeForEffectID(id, title->presetID());
    const double length = effects->defaultMainDurationForEffectID(id) + effects->defaultPhaseInDurationForEffectID(id)
        + effects->defaultPhaseOutDurationForEffectID(id);
    // A catalogue entry of no length gives the poster time unscaled.
    view.setTime(length > 0 ? poster * (title->fullDuration() / length) : poster);
}

} // namespace tpnavigation
