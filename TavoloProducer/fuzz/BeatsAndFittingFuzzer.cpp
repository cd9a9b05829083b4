// libFuzzer target of the playlist beats and the fitting steps. The bytes
// give stored beat arrays (numbers of any sign and size, not-a-number,
// infinities, values of other kinds, in any order, as the song cache and
// the styles may hold them) and the songs of a playlist with their times;
// the playlist's beat list must come out ascending and finite, from 0, with
// every song's end. Both searches run over it. Then a small layer of a
// document (empty, effect and transition containers) is fitted in
// proportion, by beats and beat-aligned, with options and, now and then, a
// raw beat array from the input. A container, effect or transition
// duration that is not finite or negative is a finding, as is a search
// answer outside the list. Then the rest of the input drives the effect
// choice (EffectChoiceFuzzing.cpp): photographs, an effect list and options
// over a fixture catalogue with descriptions of the wrong shape, written
// once per process. The process's home and caches are a temporary folder.

#include "FuzzHome.hpp"
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/fuzz/EffectChoiceFuzzing.hpp"
#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"
#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

namespace {

constexpr int kDistinctSongs = 6;
constexpr size_t kMostBeatsPerSong = 64;
constexpr size_t kMostSongs = 4;
constexpr size_t kMostContainers = 6;

fnd::String songPath(int index)
{
    return fnd::String("/fuzz/song" + std::to_string(index) + ".m4a");
}

/// A time as the input picks it: plain seconds, or any double.
double timeFrom(FuzzedDataProvider& in)
{
    return in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(-5, 120)
                            : in.ConsumeFloatingPoint<double>();
}

fnd::Value beatFrom(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        return fnd::Value(in.ConsumeRandomLengthString(4));
    case 1:
        return fnd::Value(in.ConsumeBool());
    case 2:
        return fnd::Value(in.ConsumeIntegral<int32_t>());
    default:
        return fnd::Value(timeFrom(in));
    }
}

void storeBeatsFrom(FuzzedDataProvider& in, TPSongManager& songs)
{
    for (int n = in.ConsumeIntegralInRange<int>(0, kDistinctSongs); n > 0; --n) {
        std::vector<fnd::Value> beats;
        for (size_t k = in.ConsumeIntegralInRange<size_t>(0, kMostBeatsPerSong); k > 0; --k)
            beats.push_back(beatFrom(in));
        songs.storeBeats(fnd::Array::create(std::move(beats)),
            songPath(in.ConsumeIntegralInRange<int>(0, kDistinctSongs - 1)));
    }
}

fnd::Ref<TPAudioPlaylist> playlistFrom(FuzzedDataProvider& in)
{
    auto playlist = TPAudioPlaylist::audioPlaylist();
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, kMostSongs); n > 0; --n) {
        auto song
            = TPSong::songWithPath(songPath(in.ConsumeIntegralInRange<int>(0, kDistinctSongs - 1)));
        song->setStartTime(timeFrom(in));
        song->setDuration(timeFrom(in));
        playlist->addSong(song);
    }
    return playlist;
}

void checkList(const std::vector<double>& list)
{
    if (list.empty() || list.front() != 0)
        __builtin_trap();
    for (size_t i = 0; i < list.size(); ++i)
        if (!std::isfinite(list[i]) || (i > 0 && list[i] < list[i - 1]))
            __builtin_trap();
}

void search(
    FuzzedDataProvider& in, TPAuthoringController& authoring, const std::vector<double>& beats)
{
    for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0 && !beats.empty(); --n) {
        const double time = timeFrom(in);
        int64_t index = -5;
        const double beat = authoring.findClosestBeatForTime(time, beats, &index);
        if (index != -5
            && (index < 0 || size_t(index) >= beats.size() || beats[size_t(index)] != beat))
            __builtin_trap();
        const size_t location = in.ConsumeIntegralInRange<size_t>(0, beats.size() + 2);
        const size_t length = in.ConsumeBool()
            ? in.ConsumeIntegralInRange<size_t>(0, beats.size() + 2)
            : in.ConsumeIntegral<size_t>();
        const size_t found = authoring.indexOfBeatWithTimestamp(time, beats, { location, length });
        if (length > 0 && found != fnd::kNotFound && found >= beats.size())
            __builtin_trap();
    }
}

fnd::Ref<TPLayer> layerFrom(FuzzedDataProvider& in, TPDocument& document)
{
    auto layer = TPLayer::layer();
    document.addLayer(layer);
    std::vector<fnd::Ref<TPEffectContainer>> containers;
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, kMostContainers); n > 0; --n) {
        auto container = TPEffectContainer::effectContainer();
        if (in.ConsumeBool()) {
            container->setDuration(in.ConsumeFloatingPointInRange<double>(0, 30));
        } else {
            auto effect
                = TPEffect::effectWithEffectID(fnd::String(in.ConsumeBool() ? "Slide" : "Outro"));
            effect->setPhaseInDuration(
                in.ConsumeBool() ? 0 : in.ConsumeFloatingPointInRange<double>(0, 5));
            effect->setMainDuration(in.ConsumeFloatingPointInRange<double>(0, 30));
            effect->setPhaseOutDuration(
                in.ConsumeBool() ? 0 : in.ConsumeFloatingPointInRange<double>(0, 5));
            container->addEffect(effect);
        }
        if (in.ConsumeBool()) {
            auto transition = TPTransition::transitionWithTransitionID(fnd::String("Dissolve"));
            transition->setDuration(in.ConsumeFloatingPointInRange<double>(0, 10));
            container->setTransition(transition);
        }
        containers.push_back(container);
    }
    layer->addEffectContainers(containers);
    return layer;
}

fnd::Ref<fnd::Dictionary> optionsFrom(FuzzedDataProvider& in, double playlistDuration)
{
    auto options = fnd::Dictionary::createMutable();
    const double audio = in.ConsumeBool() ? playlistDuration : timeFrom(in);
    options->setObject(fnd::Value(audio), fnd::Value(kTPAuthoringAudioDuration));
    options->setObject(
        fnd::Value(in.ConsumeIntegralInRange<int>(0, 2)), fnd::Value(kTPAuthoringAudioScalingMode));
    options->setObject(
        fnd::Value(in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(0, 5) : timeFrom(in)),
        fnd::Value(kTPAuthoringMinimumEffectDuration));
    options->setObject(
        fnd::Value(in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(0, 2) : timeFrom(in)),
        fnd::Value(kTPAuthoringMinimumTransitionDuration));
    options->setObject(
        fnd::Value(in.ConsumeBool()), fnd::Value(kTPAuthoringMatchPhasesWithTransition));
    options->setObject(
        fnd::Value(in.ConsumeBool()), fnd::Value(kTPAuthoringLockTransitionDuration));
    options->setObject(fnd::Value(in.ConsumeBool()), fnd::Value(kTPAuthoringScaleOutroEffect));
    options->setObject(fnd::Value("Outro/Slow"), fnd::Value(kTPAuthoringOutroEffectID));
    return options;
}

bool sound(double seconds) { return std::isfinite(seconds) && seconds >= 0; }

void checkLayer(const TPLayer& layer)
{
    if (!std::isfinite(layer.duration()))
        __builtin_trap();
    for (const auto& container : layer.effectContainers()) {
        if (!sound(container->duration()) || !std::isfinite(container->startTime()))
            __builtin_trap();
        if (container->transition() && !sound(container->transition()->duration()))
            __builtin_trap();
        for (const auto& effect : container->effects())
            if (!sound(effect->phaseInDuration()) || !sound(effect->mainDuration())
                || !sound(effect->phaseOutDuration()))
                __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    producerfuzz::useTemporaryHome("beats-fitting-fuzzer");
    // Missing catalogues and skipped alignments are logged; the lines are of no use here.
    fnd::setLogSinkForTesting([](std::string_view) {});
    effectfuzz::writeCatalogue();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider in(bytes, size);
    TPSongManager::releaseSharedManager();
    const auto songs = TPSongManager::sharedManager();
    storeBeatsFrom(in, *songs);

    TPAuthoringController authoring;
    authoring.setBeatWaitDeadline(std::chrono::milliseconds(0));
    const auto playlist = playlistFrom(in);
    const auto list = authoring.beatsForAudioPlaylist(*playlist, nullptr);
    std::vector<double> beats;
    if (list) {
        checkList(*list);
        beats = *list;
    }
    if (!list || in.ConsumeBool()) {
        // A raw array, as a caller might pass: the steps must stay sound with it too.
        beats.clear();
        for (size_t k = in.ConsumeIntegralInRange<size_t>(0, kMostBeatsPerSong); k > 0; --k)
            beats.push_back(timeFrom(in));
        if (in.ConsumeBool())
            std::sort(beats.begin(), beats.end());
    }
    search(in, authoring, beats);

    auto document = TPDocument::document();
    if (in.ConsumeBool())
        document->setDocumentAttribute(fnd::Value(false), "enforceSafeTiming");
    authoring.setAuthoredDocument(document.get());
    const auto layer = layerFrom(in, *document);
    const auto options = optionsFrom(in, playlist->duration());
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        authoring.scaleLayerToMatchAudio(*layer, options.get());
        break;
    case 1:
        authoring.scaleLayerToMatchAudioWithBeats(*layer, beats, options.get());
        break;
    case 2:
        authoring.beatAlignEffectContainers(layer->effectContainers(), beats, options.get());
        break;
    default:
        authoring.beatAlignLayer(*layer, beats, options.get());
        break;
    }
    checkLayer(*layer);
    authoring.beatAlignLayer(*layer, beats, options.get());
    checkLayer(*layer);

    authoring.setAuthoredDocument(nullptr);
    document->close();

    effectfuzz::chooseEffects(in, authoring);
    fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
    return 0;
}
