#pragma once
// The fixture style library of the whole-run tests and the authoring
// benchmark, written at test time into an effect-library root (the user
// root of the test's home):
// - the style "Journey" (version "1.0"), shown chronologically and edited
//   container by container (reorder mode 1), whose layout
//   has two layers: "photos" (z index 0, the main layer: four image presets
//   of one to three drop zones, two weighted transitions, the loop
//   transition "Cube/Soft", the export transition "Dissolve" of 2 s, two
//   frames, two slide filters with an effect-filter likelihood of 0.5, the
//   outro "FadeOut", durations of 4 s per effect and 1 s per transition,
//   minima of 2 s and 0.5 s, pan and zoom on half the slides) and "strip"
//   (z index 1: a one-image inset preset, matched to the main layer's
//   duration); one title layout on the main layer, "Title" over a "Ken/Slow"
//   background;
// - the effect bundles the layout names, with their drop zones ("image%d"
//   aspect ratios), phases and minima, and the filler "JustASlide";
// - the transition bundles "Wipe", "Cube" and "Dissolve" (beat strength 0,
//   so a snapped transition is kept only within 0.1 s), the filter bundle
//   "Tone" and the frame bundles "Thin" and "Wide", each with a version.
// The catalogues are released afterwards so that their next use reads it.
// No test framework is needed: failures are reported through the result.
// Threads: the caller's; no catalogue may be in use on another thread.

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/filters/TPFilterManager.hpp"
#include "TavoloProducer/catalogues/frames/TPFrameManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/PropertyList.hpp"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

namespace stylefixture {

namespace fs = std::filesystem;
using fnd::String;
using fnd::Value;

inline constexpr const char* kStyle = "Journey";
inline constexpr const char* kMainLayer = "photos";
inline constexpr const char* kSecondLayer = "strip";
/// The catalogue's beat strength of every fixture transition.
inline constexpr double kBeatStrength = 0;
/// Tolerance of a beat-snapped transition: 0.1 + 0.4 x beat strength.
inline constexpr double kBeatTolerance = 0.1 + 0.4 * kBeatStrength;
inline constexpr double kMinimumTransitionDuration = 0.5;
/// The catalogue minimum of every image effect.
inline constexpr double kMinimumEffectDuration = 2;
/// The layer's minimum effect duration, the floor of the last container's
/// correction after the fit by whole beats.
inline constexpr double kLayerMinimumEffectDuration = 1;
inline constexpr double kExportTransitionDuration = 2;
inline constexpr const char* kTitle = "Journey";

inline Value dict(std::initializer_list<std::pair<Value, Value>> entries)
{
    return Value(fnd::Ref<fnd::Object>(fnd::Dictionary::create(entries)));
}
inline Value list(std::initializer_list<Value> values)
{
    return Value(fnd::Ref<fnd::Object>(fnd::Array::create(values)));
}

/// <root>/<kind folder>/<id>.<ext> with its description, an empty localized
/// description and an Info.plist carrying `version`.
inline bool writeBundle(const fs::path& root, const TCEffectLibraryBundleKind& kind,
    const std::string& id, const Value& description, const std::string& version)
{
    const auto bundle = root / kind.folder / (id + "." + kind.extension);
    const auto resources = bundle / "Contents" / "Resources";
    std::error_code error;
    fs::create_directories(resources, error);
    if (error)
        return false;
    const auto write = [](const fs::path& path, const Value& value) {
        return fnd::plist::writeFile(path.string(), value, fnd::plist::Format::XML, false);
    };
    return write(resources / (std::string(kind.descriptionResource) + ".plist"), description)
        && write(resources / "LocalizedDescription.plist",
            dict({ { String("_LOCALIZABLE_"), dict({}) } }))
        && write(bundle / "Contents" / "Info.plist",
            dict({ { String("CFBundleVersion"), String(version) } }));
}

/// Drop zones of the given aspect ratios ("image0", "image1", ...).
inline Value dropZones(std::initializer_list<double> ratios)
{
    auto zones = fnd::Dictionary::createMutable();
    int index = 0;
    for (double ratio : ratios)
        zones->setObject(Value(float(ratio)), String::format("image%d", index++));
    return Value(fnd::Ref<fnd::Object>(zones));
}

/// An image effect of `ratios` drop zones with its phases (seconds) and presets.
inline Value imageEffect(std::initializer_list<double> ratios, double in, double main, double out,
    std::initializer_list<const char*> presets = { "Default" })
{
    auto described = fnd::Dictionary::createMutable();
    for (const char* preset : presets)
        described->setObject(
            dict({ { String("attributes"), dict({ { String("amount"), 1 } }) } }), String(preset));
    return dict({ { String("numberOfImages"), int64_t(ratios.size()) },
        { String("imageAspectRatios"), dropZones(ratios) }, { String("phaseInDuration"), in },
        { String("mainDuration"), main }, { String("phaseOutDuration"), out },
        { String("minimumEffectDuration"), kMinimumEffectDuration },
        { String("presets"), Value(fnd::Ref<fnd::Object>(described)) } });
}

/// The style's main-layer description.
inline Value mainLayer()
{
    const auto weighted = [](const char* preset, int64_t likelihood) {
        return dict(
            { { String("presetID"), String(preset) }, { String("likelihood"), likelihood } });
    };
    return dict({ { String("zIndex"), 0 }, { String("hasImages"), true },
        { String("type"), String("serial") },
        { String("effectPresets"),
            list({ weighted("Ken/Slow", 3), weighted("Portrait/Default", 2),
                weighted("Pair/Default", 2), weighted("Trio/Default", 1) }) },
        { String("transitionPresets"),
            list({ weighted("Wipe/Left", 2), weighted("Cube/Soft", 1) }) },
        { String("loopTransition"), String("Cube/Soft") },
        { String("exportTransition"), String("Dissolve") },
        { String("exportTransitionDuration"), kExportTransitionDuration },
        { String("frames"), list({ String("Thin"), String("Wide") }) },
        { String("slideFramesCriteria"), list({ String("Thin"), String("Wide") }) },
        { String("filterPresets"), list({ String("Tone/Warm"), String("Tone/Cool") }) },
        { String("slideFilterPresetCriteria"), list({ String("any") }) },
        { String("filterLikelihood"), 0.5 }, { String("outroEffect"), String("FadeOut") },
        { String("recommendedEffectDuration"), 4.0 },
        { String("recommendedTransitionDuration"), 1.0 },
        { String("minimumTransitionDuration"), kMinimumTransitionDuration },
        { String("minimumEffectDuration"), kLayerMinimumEffectDuration },
        { String("autoGlidezoomLikelihood"), 0.5 }, { String("autoGlidezoomLevel"), 1 } });
}

/// The second layer: an inset showing every photograph again, as long as the main layer.
inline Value secondLayer()
{
    return dict({ { String("zIndex"), 1 }, { String("hasImages"), true },
        { String("type"), String("serial") },
        { String("effectPresets"), list({ String("Corner/Default") }) },
        { String("matchDuration"), String(kMainLayer) }, { String("size"), String("{0.6, 0.6}") },
        { String("recommendedEffectDuration"), 6.0 }, { String("autoGlidezoomLikelihood"), 0.0 } });
}

/// Writes the style library under `root` and releases the catalogues.
inline bool writeStyleLibrary(const fs::path& root)
{
    using Kind = TCEffectLibrary;
    bool ok = true;
    // Effects: landscape, portrait, pair, trio, inset, title and filler.
    ok = ok
        && writeBundle(root, Kind::kEffects, "Ken",
            imageEffect({ 1.5 }, 1, 2, 1, { "Slow", "Default" }), "2.1");
    ok = ok && writeBundle(root, Kind::kEffects, "Portrait", imageEffect({ 0.75 }, 1, 2, 1), "1.0");
    ok = ok
        && writeBundle(root, Kind::kEffects, "Pair", imageEffect({ 1.5, 0.75 }, 1, 3, 1), "1.0");
    ok = ok
        && writeBundle(
            root, Kind::kEffects, "Trio", imageEffect({ 1.5, 0.75, 1.5 }, 1, 4, 1), "1.3");
    ok = ok
        && writeBundle(root, Kind::kEffects, "Corner", imageEffect({ 1.0 }, 0.5, 4, 0.5), "1.0");
    ok = ok
        && writeBundle(root, Kind::kEffects, "JustASlide", imageEffect({ 1.6 }, 0, 3, 0), "1.0");
    ok = ok
        && writeBundle(root, Kind::kEffects, "Title",
            dict({ { String("numberOfTexts"), 1 }, { String("phaseInDuration"), 0.5 },
                { String("mainDuration"), 2.0 }, { String("phaseOutDuration"), 0.5 },
                { String("presets"),
                    dict({ { String("Default"),
                        dict({ { String("attributes"),
                            dict({ { String("textSettings"),
                                list({ dict({ { String("title"), String(kTitle) },
                                    { String("fontName"), String("DejaVuSans") },
                                    { String("fontSize"), 48 },
                                    { String("fontColor"),
                                        String("1 1 1 1") } }) }) } }) } }) } }) } }),
            "1.0");
    // Transitions, the filter and the frames.
    const auto transition = [](const char* preset, double duration) {
        return dict({ { String("presets"), dict({ { String(preset), dict({}) } }) },
            { String("duration"), duration }, { String("beatStrength"), float(kBeatStrength) } });
    };
    ok = ok && writeBundle(root, Kind::kTransitions, "Wipe", transition("Left", 1.0), "3.0");
    ok = ok && writeBundle(root, Kind::kTransitions, "Cube", transition("Soft", 1.2), "1.1");
    ok = ok && writeBundle(root, Kind::kTransitions, "Dissolve", transition("Default", 1.0), "1.0");
    ok = ok
        && writeBundle(root, Kind::kFilters, "Tone",
            dict({ { String("presets"),
                dict(
                    { { String("Warm"),
                          dict({ { String("attributes"), dict({ { String("amount"), 0.6 } }) } }) },
                        { String("Cool"),
                            dict({ { String("attributes"),
                                dict({ { String("amount"), 0.3 } }) } }) } }) } }),
            "1.0");
    ok = ok
        && writeBundle(root, Kind::kFrames, "Thin",
            dict({ { String("tags"), list({ String("border") }) } }), "1.0");
    ok = ok
        && writeBundle(root, Kind::kFrames, "Wide",
            dict({ { String("tags"), list({ String("border") }) } }), "1.2");
    // The style.
    ok = ok
        && writeBundle(root, Kind::kStyles, kStyle,
            dict({ { String("mainLayer"), String(kMainLayer) },
                { String("mediaPresentationOrder"), String("chronological") },
                { String("reorderMode"), 1 },
                { String("backgroundColor"), String("0.1 0.1 0.1 1") },
                { String("titleEffects"),
                    list({ dict({ { String("presetID"), String("Title/Default") },
                        { String("layer"), String(kMainLayer) },
                        { String("backgroundEffect"), String("Ken/Slow") },
                        { String("likelihood"), 1 } }) }) },
                { String("layout"),
                    dict({ { String(kMainLayer), mainLayer() },
                        { String(kSecondLayer), secondLayer() } }) } }),
            "1.0");
    TPStyleManager::releaseSharedManager();
    TPEffectManager::releaseSharedManager();
    TPTransitionManager::releaseSharedManager();
    TPFilterManager::releaseSharedManager();
    TPFrameManager::releaseSharedManager();
    return ok;
}

/// The options of a run in the fixture style: the seed, audio scaling
/// mode 1 and the songs' beats analysed by the run, the title's text.
inline fnd::Ref<fnd::Dictionary> runOptions(uint64_t seed)
{
    return fnd::Dictionary::create({ { Value(kTPAuthoringStyleID), Value(kStyle) },
        { Value(kTPAuthoringSeed), Value(seed) }, { Value(kTPAuthoringAudioScalingMode), Value(1) },
        { Value(kTPAuthoringCreateBeats), Value(true) },
        { Value(kTPAuthoringTitleStrings), list({ String(kTitle) }) } });
}

} // namespace stylefixture
