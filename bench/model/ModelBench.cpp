// The slideshow model: writing and reading the saved form of a large show
// (effect containers of slides with songs, filters and animation paths),
// and sorting and timing the keyframes of a long path, as the renderer does
// for every frame. No outside library builds this model, so the figures
// stand alone: milliseconds per save or load, nanoseconds per keyframe.

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// `containers` effect containers of four slides each, every slide with an
// asset, a song, two filters (one with a path) and a path of four keyframes.
fnd::Ref<TCMontage> makeLargeShow(int containers)
{
    auto montage = TCMontage::createFromScratch();
    auto top = fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container());
    auto serializer = montage->createSerializerContainer();
    auto layer = top->setPlugForContainer(serializer, "main");
    layer->animationPathForKey("opacity", true)->createKeyframeWithScalar(1, 0);
    for (int c = 0; c < containers; ++c) {
        auto effect = montage->createEffectContainer();
        effect->setEffectID(fnd::String("fade"));
        serializer->addPlugForContainer(effect)->setMainDuration(4);
        for (int s = 0; s < 4; ++s) {
            std::string name = std::to_string(c) + "-" + std::to_string(s);
            auto slide = effect->addSlideForAsset(montage->videoAssetForFileAtPath(fnd::String("mtg://Media/" + name + ".jpg")));
            slide->setSongForAsset(montage->audioAssetForFileAtPath(fnd::String("mtg://Audio/" + name + ".m4a")));
            auto filter = slide->addFilterWithFilterID("sepia");
            filter->setAttribute(fnd::Value(0.5), "amount");
            filter->animationPathForKey("amount", true)->createKeyframeWithScalar(0.5f, 0);
            slide->addFilterWithFilterID("blur");
            auto path = slide->animationPathForKey("position", true);
            for (int k = 0; k < 4; ++k)
                path->createKeyframeWithPoint({ double(k), double(k) }, k / 4.0);
        }
    }
    return montage;
}

void BM_SaveLargeShow(benchmark::State& state)
{
    auto montage = makeLargeShow(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        auto data = montage->data();
        bytes = data->length();
        benchmark::DoNotOptimize(data);
    }
    state.counters["slides"] = double(state.range(0) * 4);
    state.counters["bytes"] = double(bytes);
    montage->demolish();
}
BENCHMARK(BM_SaveLargeShow)->Arg(1000)->Unit(benchmark::kMillisecond);

// The imprints alone, without the encoding.
void BM_ImprintLargeShow(benchmark::State& state)
{
    auto montage = makeLargeShow(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(montage->savedFormDictionary());
    montage->demolish();
}
BENCHMARK(BM_ImprintLargeShow)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_LoadLargeShow(benchmark::State& state)
{
    auto montage = makeLargeShow(static_cast<int>(state.range(0)));
    auto data = montage->data();
    montage->demolish();
    for (auto _ : state) {
        auto back = TCMontage::createWithData(*data);
        benchmark::DoNotOptimize(back);
        state.PauseTiming();
        back->demolish();
        back = nullptr;
        state.ResumeTiming();
    }
    state.counters["slides"] = double(state.range(0) * 4);
}
BENCHMARK(BM_LoadLargeShow)->Arg(1000)->Unit(benchmark::kMillisecond);

// A slide's path of many keyframes (the owner plug is found through the
// slide's container), sorted after every edit and timed keyframe by keyframe.
void BM_OrderAndTimeKeyframes(benchmark::State& state)
{
    auto montage = makeLargeShow(1);
    auto serializer = fnd::dynamicRefCast<TCContainerSerializer>(
        fnd::dynamicRefCast<TCContainerParallelizer>(montage->rootPlug()->container())->plugForID("main")->container());
    auto slide = fnd::staticRefCast<TCContainerEffect>(serializer->plugAtIndex(0)->container())->slideAtIndex(0);
    auto path = slide->animationPathForKey("many", true);
    const int count = static_cast<int>(state.range(0));
    for (int k = 0; k < count; ++k)
        path->createKeyframeWithScalar(float(k), double((k * 7919) % count) / count, k % 2 ? 0 : 101);
    auto first = path->orderedKeyframes()->front();
    double offset = first->timeOffset();
    for (auto _ : state) {
        first->setTimeOffset(offset += 1e-9); // drops the cached order
        double sum = 0;
        for (const auto& keyframe : *path->orderedKeyframes())
            sum += path->relativeTimeForKeyframe(*keyframe);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["ns/keyframe"] = benchmark::Counter(double(state.iterations() * count),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
    montage->demolish();
}
BENCHMARK(BM_OrderAndTimeKeyframes)->Arg(10000);

} // namespace
