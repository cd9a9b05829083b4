// A preparation pass over thirty photographs, as an authoring run makes it:
// the photographs are the fixture files (scripts/fetch-photo-fixtures) or,
// where those are absent, photographs written here by imageio; their capture
// dates, keywords and places come from a table spanning three years and are
// given as document facts, their sizes are read from the files, and the
// faces the face library finds in the two face photographs are given as
// their "ROI Rectangles". The pass files the photographs into clusters,
// rates and orders them, builds their region records, draws a fixture
// style's effect list through the weighter and logs at levels 1 to 3; the
// same seed gives the same order and the same draws.
#include "AuthoringDocumentFixture.hpp"
#include "PhotoFixtures.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "testing/LogCapture.hpp"

#include "fnd/Clock.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace {

using namespace authtest;
using namespace phototest;

/// The fixture style: one image layer whose effect list names five presets.
constexpr const char* kPresets[] = { "Ken/Slow", "Grid/Four", "Single", "Pair/Default", "Wide/Band" };
/// What each preset's drop zones hold (the catalogue's facts, stated here).
const int64_t kZones[][5] = {
    // numOfImages, landscape, portrait, square, wideLandscape
    { 1, 1, 0, 0, 0 }, { 4, 2, 2, 0, 0 }, { 1, 0, 1, 0, 0 }, { 2, 1, 1, 0, 0 }, { 3, 0, 0, 1, 2 }
};

class AuthoringPass : public AuthoredDocument {
protected:
    void SetUp() override
    {
        AuthoredDocument::SetUp();
        auto presets = fnd::Array::createMutable();
        for (const char* id : kPresets)
            presets->addObject(Value(id));
        writeStyle("Travel", {}, Value(presets));
        ASSERT_FALSE(generated_.path().empty());
        ASSERT_NO_FATAL_FAILURE(
            loadPhotographs(LUM_PHOTO_FIXTURES, generated_.path(), photos_, fixturesPresent_));
        // The facts, without a resolution: the sizes are read from the files.
        for (size_t i = 0; i < kPhotos; ++i) {
            give({ factsOf(i, photos_[i]) });
            paths_.emplace_back(photos_[i].path);
        }

        document_->setStyleID(String("Travel"));
        options_ = optionsWithOrder(0);
    }

    static fnd::Ref<fnd::Dictionary> optionsWithOrder(int order)
    {
        return fnd::Dictionary::create({ { Value(kTPAuthoringStyleID), Value("Travel") },
            { Value(kTPAuthoringImageOrderingMode), Value(order) } });
    }

    /// The style's effect list in the weighter: weights from the likelihoods.
    void loadEffectList()
    {
        auto& weighter = authoring_.effectWeighter();
        weighter.clearAllItems();
        const auto list = TPAuthoringUtilities::effectListFromOptions(options_.get());
        ASSERT_TRUE(list);
        ASSERT_EQ(list->count(), std::size(kPresets));
        for (size_t i = 0; i < list->count(); ++i) {
            const auto entry = (*list)[i].asDictionary();
            ASSERT_TRUE(entry);
            const double likelihood = entry->objectForKey(Value("likelihood")).doubleValue();
            const int64_t* zones = kZones[i];
            weighter.addItem(entry->objectForKey(Value("presetID")), std::llround(likelihood * 100),
                fnd::Dictionary::create({ { Value("numOfImages"), Value(zones[0]) },
                    { Value("landscape"), Value(zones[1]) }, { Value("portrait"), Value(zones[2]) },
                    { Value("square"), Value(zones[3]) }, { Value("wideLandscape"), Value(zones[4]) } }));
        }
    }

    struct Pass {
        std::vector<std::string> randomOrder, clusterOrder;
        std::vector<size_t> draws;
    };

    /// One pass with `seed`: the random and cluster orders, the records of
    /// the cluster order, and effect draws until every photograph is shown.
    Pass pass(uint64_t seed)
    {
        Pass out;
        authoring_.setSeed(seed);
        out.randomOrder = plain(authoring_.orderImages(paths_, optionsWithOrder(3).get()));

        authoring_.setAuthoring(true);
        authoring_.setupClustersWithPaths(paths_, options_.get());
        const auto ordered = authoring_.orderImages(paths_, options_.get());
        out.clusterOrder = plain(ordered);
        auto clusters = TPClusterController::sharedController();
        authoring_.findUsableClustersForUserDefinedSlideOrderPresentation(
            ordered, clusters->clustersBasedOnOrderedPaths(ordered));
        authoring_.cacheROIInformationForImages(ordered, options_.get());

        loadEffectList();
        auto& weighter = authoring_.effectWeighter();
        for (size_t shown = 0; shown < ordered.size();) {
            const size_t index = weighter.getRandomIndex();
            if (index == fnd::kNotFound) {
                ADD_FAILURE() << "the effect list drew nothing";
                break;
            }
            out.draws.push_back(index);
            weighter.increaseUsageCountOfObjectAtIndex(index);
            const int64_t images
                = weighter.allConstraints()[index]->objectForKey(Value("numOfImages")).integerValue();
            // The shapes the preset is handed, counted as the drop-zone sort counts them.
            for (int64_t k = 0; k < images && shown < ordered.size(); ++k, ++shown) {
                const auto record = authoring_.roiInformationForPath(ordered[shown]);
                const bool landscape = record->objectForKey(Value("aspectRatio")).floatValue() > 1;
                authoring_.increaseStatistic(landscape ? "numOfLandscapes" : "numOfPortraits");
            }
        }
        authoring_.setAuthoring(false);
        authoring_.cleanupClusters();
        return out;
    }

    /// The lines of a pass logged at `level`, 1.25 seconds long on the manual clock.
    std::vector<std::string> loggedPass(int64_t level, uint64_t seed, Pass* result = nullptr)
    {
        fnd::ManualClock clock(fnd::Date(5000));
        lumtest::LogCapture capture;
        authoring_.setLogLevel(level);
        authoring_.startLogging();
        Pass done = pass(seed);
        clock.advance(1.25);
        authoring_.finishLogging();
        if (result)
            *result = done;
        std::vector<std::string> lines;
        for (auto line : capture.lines()) {
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            // Only the report's lines (skipped assets and the like are not).
            if (line.rfind("WendlowSlideshow Authoring:", 0) == 0 || line.rfind("Quick Stats:", 0) == 0
                || line.rfind(" - ", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    }

    TemporaryFolder generated_ { "authoring-pass" };
    bool fixturesPresent_ = false;
    std::vector<Photograph> photos_;
    std::vector<String> paths_;
    fnd::Ref<fnd::Dictionary> options_;
};

TEST_F(AuthoringPass, FilesRatesAndOrdersThePhotographsIntoClusters)
{
    authoring_.setupClustersWithPaths(paths_, options_.get());
    auto clusters = TPClusterController::sharedController();
    EXPECT_EQ(clusters->allSlides().size(), kPhotos);
    EXPECT_EQ(clusters->clustersOfCategory("yearClusters").size(), 3u);
    const auto prioritised = clusters->orderedAndPrioritizedSlideClusters();
    ASSERT_FALSE(prioritised.empty());
    ASSERT_NE(prioritised.front(), clusters->allSlidesCluster()) << "some cluster qualifies";
    for (size_t i = 1; i < prioritised.size(); ++i)
        EXPECT_GE(prioritised[i - 1]->rating, prioritised[i]->rating);

    authoring_.setAuthoring(true);
    const auto ordered = plain(authoring_.orderImages(paths_, options_.get()));
    // Every photograph once; the best cluster's photographs first, together, in their order.
    const auto given = plain(paths_);
    EXPECT_EQ(std::multiset<std::string>(ordered.begin(), ordered.end()),
        std::multiset<std::string>(given.begin(), given.end()));
    const auto& best = prioritised.front()->allSlides();
    ASSERT_LE(best.size(), ordered.size());
    for (size_t i = 0; i < best.size(); ++i)
        EXPECT_EQ(ordered[i], best[i]->path.str());
    authoring_.setAuthoring(false);

    // Chronological order follows the table, which is oldest first.
    EXPECT_EQ(plain(authoring_.chronologicalListOfFiles(paths_)), plain(paths_));
}

TEST_F(AuthoringPass, RecordsTheShapesReadFromTheFilesAndTheFacesFound)
{
    authoring_.cacheROIInformationForImages(paths_, options_.get());
    for (const Photograph& photo : photos_) {
        SCOPED_TRACE(photo.path);
        const auto record = authoring_.roiInformationForPath(String(photo.path));
        ASSERT_TRUE(record);
        // The shape of the resolution the asset manager reads from the file;
        // a file may state its camera's size from before a resize (leuvenA.jpg
        // says 3264 x 2448 and holds 751 x 563), so the decoded shape is near.
        const fnd::Size stated = document_->resolutionForPath(String(photo.path));
        const float shape = static_cast<float>(stated.width / stated.height);
        EXPECT_EQ(record->objectForKey(Value("imageAspectRatio")).floatValue(), shape);
        EXPECT_NEAR(shape, photo.size.width / photo.size.height, 1e-3 * shape);
        EXPECT_EQ(record->objectForKey(Value("roiCount")).integerValue(), int64_t(photo.faces.size()));
        if (photo.facePhotograph)
            EXPECT_GE(photo.faces.size(), 1u) << "the face library finds the face";
        if (photo.faces.size() <= 1)
            EXPECT_EQ(record->objectForKey(Value("aspectRatio")).floatValue(), shape);
        for (const fnd::Rect& face : photo.faces) {
            EXPECT_GT(face.size.width, 0);
            EXPECT_GT(face.size.height, 0);
            EXPECT_GE(face.origin.x, 0);
            EXPECT_LE(face.origin.x + face.size.width, 1.0 + 1e-9);
        }
        EXPECT_TRUE(std::isfinite(record->objectForKey(Value("aspectRatio")).floatValue()));
    }
}

TEST_F(AuthoringPass, LogsEachLevelAndRepeatsWithTheSameSeed)
{
    const uint64_t seed = 0x9E3779B97F4A7C15ull; // above 32 bits: printed in full
    const std::string summary
        = "WendlowSlideshow Authoring: Seed #: 11400714819323198485, Style ID: Travel, Time Taken: 1.25000";

    Pass first, second, third;
    EXPECT_EQ(loggedPass(1, seed, &first), std::vector<std::string> { summary });

    const auto two = loggedPass(2, seed, &second);
    ASSERT_EQ(two.size(), 5u);
    EXPECT_EQ(two[0], summary);
    EXPECT_EQ(two[1], "Quick Stats:");
    const int64_t landscapes = authoring_.statistic("numOfLandscapes");
    const int64_t portraits = authoring_.statistic("numOfPortraits");
    EXPECT_EQ(landscapes + portraits, int64_t(kPhotos));
    EXPECT_EQ(two[2],
        " - Images: 30 Count, " + std::to_string(landscapes) + " Landscapes, " + std::to_string(portraits)
            + " Portraits, Including 0 Movies");
    EXPECT_EQ(two[3], " - Drop Zones: 0 Landscapes, 0 Portraits, 0 Squares");
    EXPECT_EQ(two[4], " - Wrong Aspect Ratio Placement: 0 Landscapes, 0 Portraits");

    const auto three = loggedPass(3, seed, &third);
    ASSERT_EQ(three.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(three.begin(), three.begin() + 5), two);
    EXPECT_EQ(three[5], " - Default Travel Dropzones: 4 Landscapes, 4 Portraits, 1 Squares");
    std::map<size_t, int64_t> used;
    for (size_t index : third.draws)
        ++used[index];
    for (size_t i = 0; i < std::size(kPresets); ++i)
        EXPECT_EQ(three[6 + i], " - " + std::string(kPresets[i]) + " : " + std::to_string(used[i]));

    // The same seed: the same orders and draws, whatever the level.
    for (const Pass* again : { &second, &third }) {
        EXPECT_EQ(again->randomOrder, first.randomOrder);
        EXPECT_EQ(again->clusterOrder, first.clusterOrder);
        EXPECT_EQ(again->draws, first.draws);
    }
    EXPECT_NE(first.randomOrder, plain(paths_)) << "the random order moves photographs";
    const Pass other = pass(seed + 1);
    EXPECT_NE(other.randomOrder, first.randomOrder);
    EXPECT_EQ(other.clusterOrder, first.clusterOrder) << "the cluster order draws nothing";
}

} // namespace
