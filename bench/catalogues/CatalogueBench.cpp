// Creation time of the catalogues over a generated library of 500 bundles
// of each kind (effects, transitions, styles), written once under $TMPDIR.

#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"
#include "fnd/Array.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Measures how long the effect, transition and style managers take to be created from bundles on
// disk, and how long one preset lookup takes on an effect manager already made. library() writes
// the bundles on its first call and hands the same root folder to every later caller. Each
// benchmark calls it before its loop, which keeps the writing out of the measured time.
constexpr int kBundles = 500;

// Returns a Value rather than a dictionary, so that calls can nest as entries of one another.
fnd::Value dictValue(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    return fnd::Value(fnd::Ref<fnd::Object>(fnd::Dictionary::create(entries)));
}

// Lays out one bundle, for example Effects/Generated7.tvlEffect/Contents/Resources, with
// `description` in EffectDescription.plist and the id as the localized name in
// LocalizedDescription.plist.
void writeBundle(const fs::path& root, const char* folder, const char* extension,
    const char* resource, const std::string& id, const fnd::Value& description)
{
    auto resources = root / folder / (id + "." + extension) / "Contents" / "Resources";
    fs::create_directories(resources);
    fnd::plist::writeFile((resources / (std::string(resource) + ".plist")).string(), description,
        fnd::plist::Format::XML, false);
    fnd::plist::writeFile((resources / "LocalizedDescription.plist").string(),
        dictValue({ { fnd::String("_LOCALIZABLE_"),
            dictValue({ { fnd::String("localizedName"), fnd::String(id) } }) } }),
        fnd::plist::Format::XML, false);
}

const std::vector<fnd::String>& library()
{
    // A static local, so the 1,500 bundles (3,000 property lists) are written once per process,
    // although the benchmark library may call a benchmark function several times.
    static const std::vector<fnd::String> roots = [] {
        // mkdtemp replaces the X's in place, so it needs a writable string. It creates the outer
        // folder only; create_directories in writeBundle makes the levels below.
        std::string pattern = (fs::temp_directory_path() / "catalogue-bench-XXXXXX").string();
        fs::path root = fs::path(::mkdtemp(pattern.data())) / "WendlowSlideshow";
        auto presets
            = dictValue({ { fnd::String("Default"), dictValue({ { fnd::String("speed"), 1 } }) },
                { fnd::String("Fast"),
                    dictValue({ { fnd::String("speed"), 2 },
                        { fnd::String("rhythmicStrength"), fnd::String("{2, 3}") } }) } });
        for (int i = 0; i < kBundles; ++i) {
            const std::string id = "Generated" + std::to_string(i);
            // The image count cycles through 1 to 4: Generated7 gets 7 % 4 + 1 = 4. The patch is
            // only named, as no .qtz file is written.
            writeBundle(root, "Effects", "tvlEffect", "EffectDescription", id,
                dictValue({ { fnd::String("numberOfImages"), i % 4 + 1 },
                    { fnd::String("presets"), presets },
                    { fnd::String("patchName"), fnd::String(id + ".qtz") } }));
            writeBundle(root, "Transitions", "tvlTransition", "TransitionDescription", id,
                dictValue({ { fnd::String("presets"), presets } }));
            writeBundle(root, "Styles", "tvlStyle", "StyleDescription", id,
                dictValue({ { fnd::String("layout"),
                    dictValue({ { fnd::String("background"),
                        dictValue({ { fnd::String("zIndex"), 0 } }) } }) } }));
        }
        return std::vector<fnd::String> { fnd::String(root.string()) };
    }();
    return roots;
}

void BM_CreateEffectCatalogue(benchmark::State& state)
{
    const auto& roots = library();
    for (auto _ : state)
        benchmark::DoNotOptimize(TPEffectManager::create(roots));
}

void BM_CreateTransitionCatalogue(benchmark::State& state)
{
    const auto& roots = library();
    for (auto _ : state)
        benchmark::DoNotOptimize(TPTransitionManager::create(roots));
}

void BM_CreateStyleCatalogue(benchmark::State& state)
{
    const auto& roots = library();
    for (auto _ : state)
        benchmark::DoNotOptimize(TPStyleManager::create(roots));
}

void BM_ResolveCachedPreset(benchmark::State& state)
{
    // Made before the loop, so each pass times just the same lookup on the same manager. Both
    // names must exist in library(): Generated7 is one of the 500 effects, and Fast is in the
    // presets they share.
    auto effects = TPEffectManager::create(library());
    for (auto _ : state)
        benchmark::DoNotOptimize(effects->attributesForEffectID("Generated7", "Fast"));
}

} // namespace

BENCHMARK(BM_CreateEffectCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateTransitionCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateStyleCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveCachedPreset);
