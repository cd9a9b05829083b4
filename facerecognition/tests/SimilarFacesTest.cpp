// The similar-faces run over the fake kit: seeds and the adjusted threshold,
// exclusions, one find per photo, joining the seeds, ordering, stopping and
// kit failures.
#include "CorrelationHost.hpp"
#include "facekit/FakeKit.hpp"

#include <gtest/gtest.h>
#include <vector>

using frmtest::dataBytes;
using frmtest::dataFace;

namespace {

constexpr uint64_t kSeedKey = 1, kCandidateKey = 2;

// Gives each test a fresh manager and host with one seed person who has a single face. The script
// member is filled by the test and has no effect on the kit until open() or search() installs it.
class SimilarFaces : public testing::Test {
protected:
    void SetUp() override
    {
        // The script is installed outside the manager, so it is reset here and again in TearDown
        // to keep one test's scores and failures from reaching the next.
        facekit::setFakeScript({});
        manager = FaceRecognitionManager::createWithKit(facekit::fakeKit());
        host = std::make_unique<frmtest::CorrelationHost>(*manager);
        // The arguments are the number its face data is made from, its face key and its owning
        // photo; an optional fourth tells apart faces of one photo.
        seed = dataFace(1, kSeedKey, 1);
        host->recent[kSeedKey] = { seed };
    }
    void TearDown() override { facekit::setFakeScript({}); }

    /// Candidate face data `probe` scores `s` against the seed's data.
    void score(uint32_t probe, OKAO_INT32 s, uint32_t registered = 1)
    {
        // The candidate's data is the outer key and the seed's the inner one, so a score holds for
        // that direction only. Scores are in thousandths: 600 here is read back as 0.6.
        script.faceDataScores[dataBytes(probe)][dataBytes(registered)] = s;
    }
    // Starts the run and then adds the seed person, with the script already in place for both
    // steps.
    void open()
    {
        facekit::setFakeScript(script);
        manager->beginSimilarFacesWithDelegate(host.get(), nullptr);
        manager->similarFacesAddSeedFaceKey(kSeedKey, nullptr, host.get(), nullptr);
    }
    MatchInfoList search(std::vector<uint64_t> keys = { kCandidateKey })
    {
        // Installed again so that scores or failures added after open() take effect.
        facekit::setFakeScript(script);
        // The result is optional: no value differs from an empty list, and the check below
        // requires a list even where a test expects no finds.
        auto found = manager->similarFacesWithKeys(keys, nullptr, host.get(), nullptr);
        EXPECT_TRUE(found);
        return found.value_or(MatchInfoList {});
    }

    facekit::FakeScript script;
    std::unique_ptr<FaceRecognitionManager> manager;
    std::unique_ptr<frmtest::CorrelationHost> host;
    fnd::Ref<FaceRecognitionInfo> seed;
};

} // namespace

TEST_F(SimilarFaces, WithoutSeedsNothingIsAsked)
{
    manager->beginSimilarFacesWithDelegate(host.get(), nullptr);
    // Drops the events of the opening call, so that the check below sees those of the search
    // alone.
    host->events.clear();
    EXPECT_FALSE(manager->similarFacesWithKeys({ kCandidateKey }, nullptr, host.get(), nullptr));
    EXPECT_TRUE(host->events.empty());
}

TEST_F(SimilarFaces, SeedPeopleAndTheAdjustedThreshold)
{
    const struct {
        uint64_t faces, initialKeys;
        size_t seeds;
        double threshold;
    } cases[] = {
        { 300, 12, 12, 425.0 }, // more than 250 recent faces: one per initial key
        { 10, 10, 10, 400.0 },
        { 40, 21, 40, 450.0 },
        { 300, 101, 101, 550.0 },
        { 300, 300, 300, 550.0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.faces) + " faces over " + std::to_string(c.initialKeys) + " keys");
        // Run by hand for a new manager and host, since seeds and events of the previous case
        // would otherwise add to this one.
        SetUp();
        FaceRecognitionInfoList faces;
        for (uint64_t i = 0; i < c.faces; ++i) {
            // Each face gets its own data number and its own photo, so none can be dropped as a
            // duplicate or a sibling.
            faces.push_back(dataFace(uint32_t(100 + i), kSeedKey, 100 + i));
            // Spreads the faces evenly over the initial keys: 300 faces over 12 keys give 25 each,
            // and faces 0 to 11 are the first of their keys. That case keeps 12 seeds, while 40
            // faces over 21 keys stay under the limit and all 40 are kept.
            faces.back()->setInitialFaceKey(i % c.initialKeys);
        }
        host->recent[kSeedKey] = faces;
        manager->beginSimilarFacesWithDelegate(host.get(), nullptr);
        manager->similarFacesAddSeedFaceKey(kSeedKey, nullptr, host.get(), nullptr);
        EXPECT_EQ(manager->similarFacesAdjustedTestThreshold(), c.threshold);
        EXPECT_EQ(manager->seedFaces().size(), c.seeds);
        EXPECT_EQ(manager->_numberOfFacesWithFaceKey(kSeedKey, manager->seedCorrelationAlbums()), c.seeds);
        // Newest first: the first face used is the oldest seed.
        EXPECT_EQ(manager->seedFaces().back().get(), faces[0].get());
        const auto asked = host->named("recentFaces");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].score, 0); // count 0 for a seed key
        // The same person again adds no face twice.
        manager->similarFacesAddSeedFaceKey(kSeedKey, nullptr, host.get(), nullptr);
        EXPECT_EQ(manager->seedFaces().size(), c.seeds);
    }
}

TEST_F(SimilarFaces, WeakCandidateIsExcludedForTheRun)
{
    auto weak = dataFace(20, kCandidateKey, 20), later = dataFace(21, kCandidateKey, 21);
    // The first face's 30 rules out the whole person, so the 900 of the face after it yields no
    // find. The order of the two in the recent list matters.
    score(20, 30);
    score(21, 900);
    host->recent[kCandidateKey] = { weak, later };
    auto other = dataFace(30, 3, 30);
    score(30, 450);
    host->recent[3] = { other };
    open();
    auto found = search({ kCandidateKey, 3 });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->face().get(), other.get());
    EXPECT_TRUE(manager->excludedFaceKeys().count(kCandidateKey));
    // The excluded person's key is still reported as processed, just like the one with a find.
    EXPECT_EQ(host->named("processed").size(), 2u);
    EXPECT_EQ(host->named("processed")[1].phase, 5);
    // A later call skips the excluded person's faces altogether.
    host->events.clear();
    EXPECT_TRUE(search({ kCandidateKey }).empty());
    EXPECT_TRUE(host->named("added").empty());
}

TEST_F(SimilarFaces, OneFindPerPhoto)
{
    const struct {
        const char* name;
        OKAO_INT32 first, second;
        bool replaced;
    } cases[] = {
        { "second higher", 500, 600, true },
        { "second lower", 600, 500, false },
        { "equal", 600, 600, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // SetUp doesn't touch the script member, so the scores of the previous case are cleared
        // here.
        script = {};
        // Both faces belong to photo 7, at positions 0 and 1, so they compete for one find.
        auto first = dataFace(20, kCandidateKey, 7, 0), second = dataFace(21, kCandidateKey, 7, 1);
        score(20, c.first);
        score(21, c.second);
        // The third face is in a photo of its own and has no scripted score; it must not turn up
        // among the finds.
        host->recent[kCandidateKey] = { first, second, dataFace(22, kCandidateKey, 8) };
        open();
        auto found = search();
        ASSERT_EQ(found.size(), 1u);
        // Only a strictly higher score replaces the first find; on a tie at 600 the first face
        // stays.
        EXPECT_EQ(found[0]->face().get(), c.replaced ? second.get() : first.get());
        EXPECT_DOUBLE_EQ(found[0]->OKAOScore(), std::max(c.first, c.second) / 1000.0);
        EXPECT_EQ(found[0]->nbSiblings(), 2);
        const auto added = host->named("added");
        ASSERT_EQ(added.size(), 1u);
        // The first face is announced as added in all three cases; a better sibling is reported
        // afterwards through a separate "replaced" event that names both faces.
        EXPECT_EQ(added[0].face, first.get());
        EXPECT_EQ(added[0].other, seed.get());
        const auto replaced = host->named("replaced");
        ASSERT_EQ(replaced.size(), c.replaced ? 1u : 0u);
        if (c.replaced) {
            EXPECT_EQ(replaced[0].face, first.get());
            EXPECT_EQ(replaced[0].other, second.get());
            EXPECT_DOUBLE_EQ(replaced[0].score, 0.6);
        }
    }
}

TEST_F(SimilarFaces, StrongFaceJoinsTheSeedsAndResultsComeBestFirst)
{
    auto strong = dataFace(20, kCandidateKey, 7, 0), sibling = dataFace(21, kCandidateKey, 7, 1);
    auto fair = dataFace(22, kCandidateKey, 8), good = dataFace(23, kCandidateKey, 9);
    // At 850 this face is strong enough to become a seed itself. It comes first in the recent
    // list, so the faces after it are compared with it as well.
    score(20, 850);
    // The sibling would top the results with 990 if it were compared, so its absence shows that a
    // photo whose face has joined is passed over.
    score(21, 990);
    score(22, 420);
    score(23, 700);
    // The joined face's data answers too: face 23 scores 790 against it (and so stays out of the seeds).
    score(23, 790, 20);
    host->recent[kCandidateKey] = { strong, sibling, fair, good };
    open();
    const fnd::Ref<fnd::Object> criteria = FaceRecognitionInfo::create(); // any object: ignored
    facekit::setFakeScript(script);
    // Called directly because search() passes no criteria.
    auto found = manager->similarFacesWithKeys({ kCandidateKey }, criteria.get(), host.get(), nullptr);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 3u); // the strong face's sibling is skipped
    EXPECT_EQ((*found)[0]->face().get(), strong.get());
    EXPECT_EQ((*found)[1]->face().get(), good.get());
    // The better of the two seeds counts: 790 against the joined face beats 700 against the
    // original one. The order is therefore 0.85, 0.79, 0.42.
    EXPECT_DOUBLE_EQ((*found)[1]->score(), 0.79);
    EXPECT_EQ((*found)[2]->face().get(), fair.get());
    EXPECT_TRUE(host->named("replaced").empty());
    // Joined under the oldest seed's person, with its own key given back.
    EXPECT_EQ(strong->faceKey(), kCandidateKey);
    ASSERT_EQ(manager->seedFaces().size(), 2u);
    EXPECT_EQ(manager->seedFaces().front().get(), strong.get());
    EXPECT_EQ(manager->_numberOfFacesWithFaceKey(kSeedKey, manager->seedCorrelationAlbums()), 2u);
    // The event names the original seed even for face 23, whose best score came from the joined
    // face.
    for (const auto& e : host->named("added"))
        EXPECT_EQ(e.other, seed.get());
}

TEST_F(SimilarFaces, SkippedFacesStopAndKitFailures)
{
    // Neither face can be found: one shares the seed's photo, which outweighs its score of 900,
    // and the other has a key but no face data.
    auto samePhotoAsSeed = dataFace(20, kCandidateKey, seed->owner(), 3), bare = FaceRecognitionInfo::create();
    bare->setFaceKey(kCandidateKey);
    auto excluded = dataFace(21, 5, 21);
    score(20, 900);
    score(21, 900);
    host->recent[kCandidateKey] = { samePhotoAsSeed, bare };
    host->recent[5] = { excluded };
    facekit::setFakeScript(script);
    manager->beginSimilarFacesWithDelegate(host.get(), nullptr);
    // Person 5 is ruled out when the seed is added, so the 900 scripted for that face has no
    // effect on the later search.
    const FaceKeySet exclude { 5 };
    manager->similarFacesAddSeedFaceKey(kSeedKey, &exclude, host.get(), nullptr);
    // Indices count from 0, so keys 2 and 5 are processed and key 6 is not reached.
    host->stopAtIndex = 1;
    EXPECT_TRUE(search({ kCandidateKey, 5, 6 }).empty());
    EXPECT_EQ(host->named("processed").size(), 2u); // stopped after the second key
    EXPECT_EQ(host->named("recentFaces").back().score, 250); // maxCorrelatedFacesPerPerson

    const struct {
        const char* operation;
        const char* logLine;
    } cases[] = {
        { "OKAO_CreateFaceData", "Face\t\tTesting \t3\tOKAO_CreateFaceData() failed\n\n" },
        { "OKAO_SetFaceDataBuffer", "Face\t\tTesting \t3\tOKAO_SetFaceDataBuffer4(" },
        { "OKAO_Identify", "Face\t\tTesting \t3\tOKAO_Identify(" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        SetUp();
        script = {};
        score(20, 900);
        host->recent[kCandidateKey] = { dataFace(20, kCandidateKey, 20) };
        open();
        // Set after open(), so the seed is added with a working kit and the failure strikes during
        // the search, which installs the changed script.
        script.failures[c.operation] = -3;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(search().empty());
        const std::string out = testing::internal::GetCapturedStdout();
        // rfind with position 0 matches at the very start only, so this is a prefix test; return
        // codes and further lines may follow.
        EXPECT_EQ(out.rfind(c.logLine, 0), 0u) << out;
        // A key whose comparison failed is still reported as processed.
        EXPECT_EQ(host->named("processed").size(), 1u);
    }

    // Closing the run forgets the seeds and their albums.
    manager->endSimilarFacesWithDelegate(host.get(), nullptr);
    // This is the manager of the last failure case, as SetUp replaced the earlier ones.
    EXPECT_TRUE(manager->seedFaces().empty());
    EXPECT_TRUE(manager->seedCorrelationAlbums().empty());
    EXPECT_TRUE(manager->excludedFaceKeys().empty());
    EXPECT_EQ(host->events.back().name, "didEnd");
    EXPECT_EQ(host->events.back().phase, 5);
}
