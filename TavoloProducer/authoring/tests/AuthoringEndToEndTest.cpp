// The authoring run end to end, over the fixture style library, thirty
// photographs with their facts (capture dates, keywords, places, the faces
// the face library finds) and songs written by sox at test time, analysed
// through the song manager:
// - the layer steps as the run calls them (effects, drop zones, containers,
//   durations, transitions, filters, frames, the fit to the audio and the
//   beat alignment): container starts on beats, layers as long as the song,
//   one seed one show;
// - a host's whole run (applyStyle), the package saved with its media and
//   opened again, an edit, export and playback preparation, saved and
//   opened the same.
#include "AuthoringDocumentFixture.hpp"
#include "AuthoringStyleFixture.hpp"
#include "PhotoFixtures.hpp"
#include "ShowChecks.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "TavoloProducer/document/tests/ProducerTestHost.hpp"
#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "ToolFixtures.hpp"
#include "fnd/URL.hpp"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <set>

namespace {

using namespace authtest;
using namespace phototest;
using namespace showcheck;
using U = TPAuthoringUtilities;
namespace sf = stylefixture;

constexpr std::chrono::seconds kAnalysisWait { 240 };

/// A song of `clicks` clicks at 120 beats per minute (0.5 s apart), over a
/// tone when `tone`, written by sox.
bool writeSong(const fs::path& path, int clicks, bool tone)
{
    const std::string click = tone ? path.string() + ".click.wav" : path.string();
    if (!mediatest::runCommand("sox -n -r 44100 -c 2 " + mediatest::shellQuoted(click)
            + " synth 0.02 sine 1000 pad 0 0.48 repeat " + std::to_string(clicks - 1)))
        return false;
    if (!tone)
        return true;
    const std::string under = path.string() + ".tone.wav";
    return mediatest::runCommand("sox -n -r 44100 -c 2 " + mediatest::shellQuoted(under) + " synth "
               + std::to_string(clicks * 0.5) + " sine 220 vol 0.3")
        && mediatest::runCommand("sox -m " + mediatest::shellQuoted(click) + " "
            + mediatest::shellQuoted(under) + " " + mediatest::shellQuoted(path.string()));
}

fnd::Ref<fnd::Dictionary> mutableCopy(const fnd::Ref<fnd::Dictionary>& options)
{
    return fnd::dynamicRefCast<fnd::Dictionary>(options->mutableCopy());
}

/// The layers and the beat list of a run's layer steps.
struct Layers {
    std::vector<fnd::Ref<TPLayer>> layers;
    std::vector<double> beats;
    double audio = 0;
};

class AuthoringEndToEnd : public AuthoredDocument {
protected:
    void SetUp() override
    {
        AuthoredDocument::SetUp();
        TPSongManager::releaseSharedManager();
        ASSERT_TRUE(sf::writeStyleLibrary(user_));
        ASSERT_FALSE(scratch_.path().empty());
        ASSERT_NO_FATAL_FAILURE(
            loadPhotographs(LUM_PHOTO_FIXTURES, scratch_.path(), photos_, fixtures_));
    }
    void TearDown() override
    {
        EXPECT_TRUE(authoring_.waitForBeatAnalysis(kAnalysisWait));
        EXPECT_TRUE(TPAuthoringController::sharedController().waitForBeatAnalysis(kAnalysisWait));
        AuthoredDocument::TearDown();
        TPSongManager::releaseSharedManager();
    }

    /// The photographs' facts, paths and `song` given to `document`.
    void fill(TPDocument& document, const std::string& song)
    {
        std::vector<String> paths;
        for (size_t i = 0; i < photos_.size(); ++i) {
            document.setPropertiesForMediaPath(
                factsOf(factsOf(i, photos_[i])), String(photos_[i].path));
            paths.emplace_back(photos_[i].path);
        }
        document.setVideoPaths(paths);
        document.setAudioPaths({ String(song) });
    }

    /// The layer steps of a run, as the run calls them between the
    /// soundtrack and the crops, under the montage lock.
    Layers authorLayers(TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
    {
        Layers out;
        TPMontageLock lock(document.montage().get());
        authoring_.setAuthoredDocument(&document);
        authoring_.setSeed(U::randomSeedFromOptions(options.get()));
        auto work = mutableCopy(options);
        U::cacheOptions(work.get());
        auto playlist
            = authoring_.createAudioPlayListFromAudioPaths(document.audioPaths(), work.get());
        document.setAudioPlaylist(playlist);
        authoring_.createBeatsThreaded(work, document.audioPaths());
        out.audio = playlist->duration();
        work->setObject(Value(out.audio), Value(kTPAuthoringAudioDuration));
        authoring_.setAuthoring(true);
        for (int64_t i = 0; i < U::numberOfLayersFromOptions(work.get()); ++i) {
            U::updateCacheToLayerIndex(i);
            const auto ordered = authoring_.orderImages(document.videoPaths(), work.get());
            const auto effects = authoring_.effectsForImages(ordered, work.get());
            if (!effects || effects->count() == 0)
                continue;
            auto layer = authoring_.createLayerWithImages(ordered, *effects, work.get());
            layer->setAudioPriority(i + 10);
            out.layers.push_back(layer);
            authoring_.checkForOffsetsForLayers(out.layers, work.get());
            authoring_.scaleDurationsInLayer(*layer, work.get());
            if (auto beats = authoring_.beatsForAudioPlaylist(*playlist, work.get())) {
                out.beats = *beats;
                authoring_.beatAlignLayer(*layer, *beats, work.get());
            }
        }
        document.removeAllLayers();
        document.addLayers(out.layers);
        authoring_.matchDurationsForLayers(out.layers, work.get());
        authoring_.fillDurationsForLayers(out.layers, work.get());
        authoring_.checkForOffsetsForLayers(out.layers, work.get());
        authoring_.setAuthoring(false);
        authoring_.cleanup();
        return out;
    }

    /// The photograph `path` is; null when none.
    const Photograph* photographAt(const std::string& path) const
    {
        for (const auto& photo : photos_)
            if (fs::weakly_canonical(photo.path) == fs::weakly_canonical(path))
                return &photo;
        return nullptr;
    }

    /// Each photograph exactly once among the slides of `layer`.
    void expectEachPhotographOnce(const TPLayer& layer)
    {
        std::multiset<std::string> shown;
        for (const auto& slide : slidesOf(layer))
            shown.insert(fs::weakly_canonical(slide->path()->str()).string());
        for (const auto& photo : photos_)
            EXPECT_EQ(shown.count(fs::weakly_canonical(photo.path).string()), 1u) << photo.path;
        EXPECT_EQ(shown.size(), photos_.size());
    }

    /// The photograph whose file holds the bytes of `path` (a copy in a
    /// package's media); null when none.
    const Photograph* photographWithContentOf(const std::string& path)
    {
        if (contents_.empty())
            for (const auto& photo : photos_)
                contents_.emplace(contentOf(photo.path), &photo);
        const auto found = contents_.find(contentOf(path));
        return found == contents_.end() ? nullptr : found->second;
    }
    static std::string contentOf(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    TemporaryFolder scratch_ { "authoring-end-to-end" };
    std::map<std::string, const Photograph*> contents_;
    bool fixtures_ = false;
    std::vector<Photograph> photos_;
};

/// The aspect-ratio class of a photograph: landscape or portrait.
bool isLandscape(const Photograph& photo) { return photo.size.width > photo.size.height; }

TEST_F(AuthoringEndToEnd, LayersAreBuiltFittedToTheSongAndAlignedToItsBeats)
{
    const fs::path song = scratch_ / "click.wav";
    ASSERT_TRUE(writeSong(song, 80, false)) << "sox is needed";
    fill(*document_, song.string());
    const auto options = sf::runOptions(42);
    const Layers run = authorLayers(*document_, options);

    ASSERT_EQ(run.layers.size(), 2u);
    EXPECT_NEAR(run.audio, 40, 0.05);
    // The analysed click track: about two beats a second, from 0 to the song's end.
    ASSERT_GT(run.beats.size(), 60u);
    EXPECT_EQ(run.beats.front(), 0);
    EXPECT_NEAR(run.beats.back(), run.audio, 0.05);
    const TPLayer& main = *run.layers[0];
    const TPLayer& strip = *run.layers[1];
    EXPECT_EQ(text(main.layerID()), sf::kMainLayer);
    EXPECT_EQ(text(strip.layerID()), sf::kSecondLayer);
    EXPECT_EQ(main.audioPriority(), 10);
    EXPECT_EQ(strip.audioPriority(), 11);
    expectEachPhotographOnce(main);
    expectEachPhotographOnce(strip);

    // Both layers end with the song; the main layer's containers start on beats.
    for (const auto& layer : run.layers) {
        SCOPED_TRACE(text(layer->layerID()));
        EXPECT_NEAR(layer->timeIn() + layer->duration(), run.audio, 0.1);
        expectSoundDurations(*layer);
    }
    expectContainersOnBeats(main, run.beats, sf::kBeatTolerance);

    // The title over its background first, the fade-out last with the loop transition.
    const auto& containers = main.effectContainers();
    ASSERT_GE(containers.size(), 4u);
    ASSERT_EQ(containers.front()->countOfEffects(), 2u);
    EXPECT_EQ(text(containers.front()->effects()[0]->effectID()), "Ken");
    EXPECT_EQ(containers.front()->effects()[0]->presetID().str(), "Slow");
    const auto& title = containers.front()->effects()[1];
    EXPECT_EQ(text(title->effectID()), "Title");
    ASSERT_EQ(title->texts().size(), 1u);
    EXPECT_EQ(title->texts()[0]->attributedString()->string().str(), sf::kTitle);
    const auto& fade = containers.back();
    EXPECT_EQ(fade->countOfEffects(), 0u);
    ASSERT_TRUE(fade->transition());
    EXPECT_EQ(text(fade->transition()->transitionID()), "Cube");
    ASSERT_TRUE(containers[containers.size() - 2]->transition());
    EXPECT_EQ(text(containers[containers.size() - 2]->transition()->transitionID()), "Dissolve");

    const std::set<std::string> presets
        = { "Ken", "Portrait", "Pair", "Trio", "Title", "JustASlide" };
    const size_t effectFilters = containers.front()->countOfFilters();
    EXPECT_LE(effectFilters, 1u);
    for (size_t c = 0; c < containers.size(); ++c) {
        SCOPED_TRACE("container " + std::to_string(c));
        const auto& container = containers[c];
        // One effect-filter draw for the layer: every container carries its copy, or none does.
        EXPECT_EQ(container->countOfFilters(), effectFilters);
        if (c + 2 < containers.size()) {
            ASSERT_TRUE(container->transition());
            const std::string id = text(container->transition()->transitionID());
            EXPECT_TRUE(id == "Wipe" || id == "Cube") << id;
            EXPECT_GE(container->transition()->duration(), sf::kMinimumTransitionDuration - 1e-9);
        }
        if (container->countOfEffects() > 0)
            EXPECT_GE(container->duration(), sf::kMinimumEffectDuration - 1e-6);
        for (const auto& effect : container->effects()) {
            EXPECT_EQ(presets.count(text(effect->effectID())), 1u) << text(effect->effectID());
            // Frames and one slide filter on every slide of the main layer.
            for (const auto& slide : effect->slides()) {
                ASSERT_TRUE(slide->frame());
                const std::string frame = text(slide->frame()->frameID());
                EXPECT_TRUE(frame == "Thin" || frame == "Wide") << frame;
                ASSERT_EQ(slide->filters().size(), 1u);
                EXPECT_EQ(text(slide->filters()[0]->filterID()), "Tone");
            }
            // Drop zones: where the shapes of an effect's photographs match
            // its zones, each zone holds a photograph of its shape.
            static const std::map<std::string, std::vector<bool>> zones
                = { { "Pair", { true, false } }, { "Trio", { true, false, true } } };
            const auto found = zones.find(text(effect->effectID()));
            if (found == zones.end())
                continue;
            std::vector<const Photograph*> shown;
            for (const auto& slide : effect->slides())
                shown.push_back(photographAt(slide->path()->str()));
            ASSERT_EQ(shown.size(), found->second.size());
            if (std::any_of(shown.begin(), shown.end(),
                    [](const Photograph* p) { return !p || !p->faces.empty(); }))
                continue; // regions steer the shape of a face photograph
            const auto landscapes = std::count_if(
                shown.begin(), shown.end(), [](const Photograph* p) { return isLandscape(*p); });
            if (landscapes != std::count(found->second.begin(), found->second.end(), true))
                continue;
            for (size_t z = 0; z < shown.size(); ++z)
                EXPECT_EQ(isLandscape(*shown[z]), found->second[z])
                    << "zone " << z << " of " << text(effect->effectID());
        }
    }
    // The inset layer: no transitions, frames or filters of its own.
    for (const auto& slide : slidesOf(strip)) {
        EXPECT_FALSE(slide->frame());
        EXPECT_TRUE(slide->filters().empty());
    }

    // Seed 42 again: the same montage data (apart from the model's own draws).
    const std::string data = montageText(*document_);
    ASSERT_FALSE(data.empty());
    auto again = TPDocument::document();
    fill(*again, song.string());
    authorLayers(*again, options);
    EXPECT_TRUE(montageText(*again) == data) << "the two montages differ";
    EXPECT_EQ(showSummary(*document_), showSummary(*again));
    again->close();
}

// The host's run: a new document with an undo manager, the photographs
// with their capture dates and faces, the style, a 45-s song (clicks at 120
// beats per minute over a tone), audio scaling mode 1 and seed 42.
TEST_F(AuthoringEndToEnd, AHostAuthorsSavesOpensEditsAndPreparesTheShow)
{
    const fs::path song = scratch_ / "song.wav";
    ASSERT_TRUE(writeSong(song, 90, true)) << "sox is needed";
    auto& controller = TPAuthoringController::sharedController();
    const auto options = sf::runOptions(42);
    const auto authored = [&](ProducerTestHost& host) {
        fill(*host.doc, song.string());
        host.doc->setDocumentAttribute(Value(options), kTPDocumentAuthoringOptions);
        EXPECT_EQ(host.doc->applyStyle(String(sf::kStyle)), 42u);
    };
    ProducerTestHost first;
    authored(first);
    const double audio = first.doc->audioPlaylist()->duration();
    EXPECT_NEAR(audio, 45, 0.05);
    const auto beats = controller.beatsForAudioPlaylist(*first.doc->audioPlaylist(), options.get());
    ASSERT_TRUE(beats);
    ASSERT_GT(beats->size(), 80u);

    // Seed 42 again: the same montage data (apart from the model's own draws).
    {
        ProducerTestHost second;
        authored(second);
        EXPECT_TRUE(montageText(*second.doc) == montageText(*first.doc))
            << "the two montages differ";
        EXPECT_EQ(showSummary(*second.doc), showSummary(*first.doc));
    }
    std::vector<double> fitted;
    ASSERT_EQ(first.doc->mainLayers().size(), 1u);
    for (const auto& container : first.doc->mainLayers()[0]->effectContainers())
        fitted.push_back(container->transition() ? container->transition()->duration() : 0);

    // Saved with the media, opened in a fresh document.
    const fs::path package = scratch_ / "Journey.mtge";
    first.doc->setPreserveMedia(true);
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(first.doc->saveToURL(*fnd::URL::fileURLWithPath(String(package.string())),
        String(TPDocument::kPackageType), appkit::NSSaveOperation, &error));
    ProducerTestHost reader;
    ASSERT_TRUE(reader.doc->readFromURL(*fnd::URL::fileURLWithPath(String(package.string())),
        String(TPDocument::kPackageType), &error));
    const auto version
        = reader.doc->documentAttributeForKey(kTPDocumentAuthoringVersions).asDictionary();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->objectForKey(Value("authoringVersion")).floatValue(), 0.03f);
    ASSERT_EQ(reader.doc->mainLayers().size(), 1u);
    const TPLayer& main = *reader.doc->mainLayers()[0];
    EXPECT_EQ(main.zIndex(), 0);
    // The package keeps the layers' IDs (the style layout's keys).
    ASSERT_EQ(reader.doc->layers().size(), first.doc->layers().size());
    for (size_t l = 0; l < first.doc->layers().size(); ++l) {
        const auto& authoredID = first.doc->layers()[l]->layerID();
        ASSERT_TRUE(authoredID) << "layer " << l;
        EXPECT_EQ(text(reader.doc->layers()[l]->layerID()), text(authoredID)) << "layer " << l;
    }

    // Each photograph by one main-layer slide, showing its copy in "Media".
    const std::string media = fs::weakly_canonical(package / "Media").string() + "/";
    std::map<const Photograph*, int> shown;
    for (const auto& slide : slidesOf(main)) {
        const std::string file = fileOf(*slide);
        EXPECT_EQ(file.rfind(media, 0), 0u) << file;
        const Photograph* photo = photographWithContentOf(file);
        ASSERT_TRUE(photo) << file;
        ++shown[photo];
    }
    EXPECT_EQ(shown.size(), photos_.size());
    for (const auto& [photo, count] : shown)
        EXPECT_EQ(count, 1) << photo->path;

    // The show lasts the song (its copy in the package read as the song it
    // is); containers start on its beats with the fitted transitions.
    EXPECT_NEAR(reader.doc->audioPlaylist()->duration(), audio, 1e-6);
    EXPECT_NEAR(reader.doc->videoDuration(), audio, 0.1);
    expectContainersOnBeats(main, *beats, sf::kBeatTolerance);
    ASSERT_EQ(main.countOfEffectContainers(), fitted.size());
    for (size_t c = 0; c < fitted.size(); ++c) {
        const auto& transition = main.effectContainers()[c]->transition();
        EXPECT_NEAR(transition ? transition->duration() : 0, fitted[c], 1e-6) << "container " << c;
    }
    for (const auto& layer : reader.doc->layers())
        expectSoundDurations(*layer);

    // The face photographs' slides are cropped around their faces, in both layers.
    size_t faceSlides = 0;
    for (const auto& slide : reader.doc->allSlides())
        if (const Photograph* photo = photographWithContentOf(fileOf(*slide));
            photo && photo->facePhotograph) {
            SCOPED_TRACE(photo->path);
            expectCropAroundFaces(*slide, photo->faces, 0.1);
            // The package copy answers the photograph's regions.
            const auto regions = reader.doc->regionsOfInterestForPath(*slide->path());
            EXPECT_EQ(regions ? regions->count() : 0u, photo->faces.size());
            ++faceSlides;
        }
    EXPECT_EQ(faceSlides, 2 * kFacePhotographs.size());

    // An edit: three photographs inserted, a container moved, two one-photograph containers
    // removed.
    std::vector<Photograph> added(3);
    std::vector<String> inserted;
    for (size_t k = 0; k < added.size(); ++k) {
        ASSERT_NO_FATAL_FAILURE(
            extraPhotograph(k, LUM_PHOTO_FIXTURES, scratch_.path(), fixtures_, added[k]));
        Photo facts { added[k].path, "2024-01-0" + std::to_string(k + 1) + " 12:00" };
        facts.resolution = std::nullopt; // read from the file
        reader.doc->setPropertiesForMediaPath(factsOf(facts), String(added[k].path));
        inserted.emplace_back(added[k].path);
    }
    controller.insertVideoPaths(inserted, 4, *reader.doc, nullptr);
    controller.moveSlidesFromIndicies(fnd::IndexSet { 2 }, 6, *reader.doc, nullptr);
    std::vector<std::string> removed;
    fnd::IndexSet single;
    {
        const auto& containers = reader.doc->mainLayers()[0]->effectContainers();
        for (size_t c = 1; c + 1 < containers.size() && single.count() < 2; ++c) {
            const auto slides = containers[c]->countOfEffects() == 1
                ? containers[c]->effects()[0]->slides()
                : std::vector<fnd::Ref<TPSlide>> {};
            if (slides.size() == 1
                && std::find(inserted.begin(), inserted.end(), *slides[0]->path())
                    == inserted.end()) {
                single.addIndex(c); // the first container has effects: indices count from it
                removed.push_back(fileOf(*slides[0]));
            }
        }
    }
    ASSERT_EQ(single.count(), 2u);
    controller.removeSlidesAtIndicies(single, *reader.doc, nullptr);
    std::multiset<std::string> after;
    for (const auto& slide : slidesOf(*reader.doc->mainLayers()[0]))
        after.insert(fileOf(*slide));
    EXPECT_EQ(after.size(), photos_.size() + added.size() - removed.size());
    for (const auto& photo : added)
        EXPECT_EQ(after.count(fs::weakly_canonical(photo.path).string()), 1u) << photo.path;
    for (const auto& file : removed)
        EXPECT_EQ(after.count(file), 0u) << file;
    // The media paths follow the main layer's slides, each once.
    const auto listed = reader.doc->videoPaths();
    EXPECT_EQ(listed.size(), after.size());
    EXPECT_EQ(std::set<String>(listed.begin(), listed.end()).size(), listed.size());

    // Export, then playback preparation: the export container comes and goes.
    ASSERT_TRUE(controller.prepareDocumentForExport(*reader.doc, nullptr));
    EXPECT_TRUE(reader.doc->documentAttributeForKey(kTPDocumentPreparedForExport).boolValue());
    {
        const auto& containers = reader.doc->mainLayers()[0]->effectContainers();
        ASSERT_GE(containers.size(), 2u);
        EXPECT_EQ(containers.back()->countOfEffects(), 0u);
        EXPECT_NEAR(containers.back()->duration(), sf::kExportTransitionDuration, 1e-6);
        ASSERT_TRUE(containers[containers.size() - 2]->transition());
        EXPECT_EQ(
            text(containers[containers.size() - 2]->transition()->transitionID()), "Dissolve");
    }
    const size_t exported = reader.doc->mainLayers()[0]->countOfEffectContainers();
    controller.prepareDocumentForPlayback(*reader.doc, nullptr);
    EXPECT_FALSE(reader.doc->documentAttributeForKey(kTPDocumentPreparedForExport).boolValue());
    const TPLayer& played = *reader.doc->mainLayers()[0];
    EXPECT_EQ(played.countOfEffectContainers(), exported - 1);
    ASSERT_TRUE(played.effectContainers().back()->transition());
    EXPECT_EQ(text(played.effectContainers().back()->transition()->transitionID()), "Cube");
    // Fitted to the song again: the package's copy of the song answers the
    // original's stored beats.
    const auto copiedBeats
        = controller.beatsForAudioPlaylist(*reader.doc->audioPlaylist(), options.get());
    ASSERT_TRUE(copiedBeats);
    EXPECT_EQ(*copiedBeats, *beats);
    EXPECT_NEAR(reader.doc->videoDuration(), audio, 0.1);
    for (const auto& layer : reader.doc->layers())
        expectSoundDurations(*layer);

    // Saved and opened again: the same show.
    ASSERT_TRUE(reader.doc->saveToURL(*fnd::URL::fileURLWithPath(String(package.string())),
        String(TPDocument::kPackageType), appkit::NSSaveOperation, &error));
    const std::string saved = showSummary(*reader.doc);
    ProducerTestHost reopened;
    ASSERT_TRUE(reopened.doc->readFromURL(*fnd::URL::fileURLWithPath(String(package.string())),
        String(TPDocument::kPackageType), &error));
    EXPECT_EQ(showSummary(*reopened.doc), saved);
    EXPECT_TRUE(montageText(*reopened.doc) == montageText(*reader.doc))
        << "the reopened montage differs";
}

} // namespace
