// The correlation pass over the fake kit's scripted identification: the
// adaptive threshold, the pre-correlation's lowering, arbitration within a
// photo, the host's joins and the forbidden associations, stopping, kit
// failures and the delegate contract.
#include "CorrelationHost.hpp"
#include "facekit/FakeKit.hpp"

#include <gtest/gtest.h>
#include <vector>

using frmtest::dataBytes;
using frmtest::dataFace;

namespace {

// Drives the correlation pass from scripted photos and scores, then checks what it told the host
// and what it left in the manager. A test fills `script` through score() and lists its photos in
// the host. run() then installs the script, opens the run and performs the pass. Results are read
// from the host's recorded events, the face records themselves and the manager's albums and
// forbidden associations. The kit's script is global state, so it is emptied before and after each
// test. Table tests call SetUp() again for each case and clear `script` themselves, since SetUp()
// does not.
class CorrelationPass : public testing::Test {
protected:
    // Also called from inside tests to start over with an unused manager and host; `script` keeps
    // its entries. The manager has to come first because the host stores a reference to it.
    void SetUp() override
    {
        facekit::setFakeScript({});
        manager = FaceRecognitionManager::createWithKit(facekit::fakeKit());
        host = std::make_unique<frmtest::CorrelationHost>(*manager);
    }
    void TearDown() override { facekit::setFakeScript({}); }

    /// Probe `probe` scores `s` against registered data `registered`.
    void score(uint32_t probe, uint32_t registered, OKAO_INT32 s) { script.faceDataScores[dataBytes(probe)][dataBytes(registered)] = s; }
    // Returns false when the host's stop flag ended the pass early. The run is left open on
    // purpose: ending it empties the albums and forbidden associations that the tests read
    // afterwards.
    bool run()
    {
        // Scores and failures reach the kit here, so anything put in `script` after this call has
        // no effect on the pass.
        facekit::setFakeScript(script);
        // Faces a test registered with _addFace() beforehand must still be in the albums after
        // this call; several tests build their known people that way.
        manager->beginCorrelationWithDelegate(host.get(), nullptr);
        return manager->performCorrelationOfFacesInPhotos(nullptr, host.get(), nullptr);
    }
    // Number of registered faces under `key` in the albums of the open run; 0 once a join has
    // moved the last face away.
    uint64_t countOf(uint64_t key) { return manager->_numberOfFacesWithFaceKey(key, manager->correlationAlbums()); }

    facekit::FakeScript script;
    std::unique_ptr<FaceRecognitionManager> manager;
    std::unique_ptr<frmtest::CorrelationHost> host;
};

// Face records with equal capture moments, exposure values and histograms pre-correlate to 1.0.
void sameMoment(FaceRecognitionInfo& face)
{
    // The data object takes raw bytes, so the length is 256 × sizeof(double), not 256. Two faces
    // prepared here hold identical histograms, which the pass reports as ∂h=1.00.
    const std::vector<double> flat(256, 1.0 / 64);
    face.setImageDate(5000);
    face.setImageExposureValue(9);
    face.setFaceHistogram64Data(fnd::Data::create(flat.data(), flat.size() * sizeof(double)));
}

} // namespace

// The threshold is flat at 700 up to 50 faces, then climbs in a straight line to 800 at 250. For
// 90 faces that is 700 + (90 − 50) × 100 / 200 = 720. The expected values are whole or half
// numbers, which doubles hold exactly, so exact comparison works.
TEST(CorrelationThreshold, RisesWithThePersonsFaceCount)
{
    facekit::setFakeScript({});
    auto manager = FaceRecognitionManager::createWithKit(facekit::fakeKit());
    const std::pair<uint64_t, double> defaults[] = { { 0, 700 }, { 50, 700 }, { 51, 700.5 }, { 90, 720 }, { 249, 799.5 },
        { 250, 800 }, { 10000, 800 } };
    for (auto [n, t] : defaults)
        EXPECT_EQ(manager->correlationThresholdForFaceCount(n), t) << n;
    // A ramp of no width: standard below the count, maximum from it on.
    manager->setMaxCorrelatedFacesPerPerson(50);
    // Start and end of the ramp are now both 50, so interpolating would divide by zero. Note that
    // a count of exactly 50 gives 800 here but 700 in the default table.
    const std::pair<uint64_t, double> step[] = { { 0, 700 }, { 49, 700 }, { 50, 800 }, { 51, 800 } };
    for (auto [n, t] : step)
        EXPECT_EQ(manager->correlationThresholdForFaceCount(n), t) << n;
}

// The photo face scores against the person's first record, while the second record alone can share
// its moment. With 719 the threshold of 720 is missed, unless the second record's pre-correlation
// lowers it to 600. The match is then reported with the second record, though the score came from
// the first.
TEST_F(CorrelationPass, CandidateAgainstThePersonsThreshold)
{
    const struct {
        const char* name;
        OKAO_INT32 score;
        bool exif; // the photo face and the person's second record share their moment
        // A function rather than a pointer, because the person's records are created inside the
        // loop. The lambdas cast to const so that their return type fits this pointer type
        // exactly.
        const FaceRecognitionInfo* (*accepted)(const FaceRecognitionInfoList&); // null: none
        const char* fragment;
    } cases[] = {
        { "720 reaches 720", 720, false, [](const FaceRecognitionInfoList& p) { return (const FaceRecognitionInfo*)p[0].get(); },
            " {no EXIF} {OKAO match ≥ 720}" },
        { "719 without pre-correlation", 719, false, nullptr, "" },
        { "719 lowered by the second record", 719, true,
            [](const FaceRecognitionInfoList& p) { return (const FaceRecognitionInfo*)p[1].get(); },
            " {∂ev=|9.00-9.00|} {∂h=1.00} {OKAO match ≥ 600}" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a new manager the 90 faces of the previous case would stay registered under key
        // 100 and raise the threshold: 180 faces would need 765.
        SetUp();
        script = {};
        // A person of 90 faces (threshold 720); the photo face scores against the first one.
        FaceRecognitionInfoList person;
        for (uint32_t id = 1; id <= 90; ++id) {
            person.push_back(dataFace(id, 100, id));
            if (id == 2 && c.exif)
                sameMoment(*person.back());
            ASSERT_TRUE(manager->_addFace(person.back().get(), manager->correlationAlbums()));
        }
        // Key 200 below is not zero, so the host leaves it alone, and the photo face counts as a
        // different person from key 100.
        score(500, 1, c.score);
        auto face = dataFace(500, 200, 777);
        if (c.exif)
            sameMoment(*face);
        host->photos = { { face } };
        EXPECT_TRUE(run());
        const auto joins = host->named("makeFace");
        const auto logged = host->named("logCorrelate");
        if (c.accepted) {
            const FaceRecognitionInfo* expected = c.accepted(person);
            ASSERT_EQ(joins.size(), 1u);
            // The known person's record is the one offered for joining and the photo's face is the
            // target, so the default join moves the person to key 200.
            EXPECT_EQ(joins[0].face, expected);
            EXPECT_EQ(joins[0].other, face.get());
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].face, expected);
            // Kit scores are integers up to the thousands; the delegate and the face record get
            // them divided by 1000, so 719 arrives as 0.719.
            EXPECT_DOUBLE_EQ(logged[0].score, c.score / 1000.0);
            EXPECT_EQ(logged[0].debug, c.fragment);
        } else {
            EXPECT_TRUE(joins.empty());
            EXPECT_TRUE(logged.empty());
        }
        // The best correlated face is the candidate's first record either way.
        EXPECT_EQ(face->bestCorrelatedFace(), person[0].get());
        EXPECT_DOUBLE_EQ(face->faceBestCorrelationScore(), c.score / 1000.0);
    }
}

// The best candidate is stored on the face even when no join is proposed. 590 beats 550 but is
// below every threshold, so B is only remembered. In the last case B scores 900 but already has
// the face's key 2, so there is nothing to join. A score of 0 is not recorded as a best at all.
TEST_F(CorrelationPass, RejectedCandidatesStillRecordTheBest)
{
    const struct {
        const char* name;
        uint64_t faceKey;
        OKAO_INT32 scoreA, scoreB;
        int best; // 0 none, 1 face A, 2 face B
    } cases[] = {
        { "all below 600", 300, 550, 590, 2 },
        { "all zero", 300, 0, 0, 0 },
        { "own person", 2, 550, 900, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        script = {};
        auto a = dataFace(1, 1, 1), b = dataFace(2, 2, 2);
        ASSERT_TRUE(manager->_addFace(a.get(), manager->correlationAlbums()));
        ASSERT_TRUE(manager->_addFace(b.get(), manager->correlationAlbums()));
        score(9, 1, c.scoreA);
        score(9, 2, c.scoreB);
        auto face = dataFace(9, c.faceKey, 9);
        host->photos = { { face } };
        EXPECT_TRUE(run());
        EXPECT_TRUE(host->named("makeFace").empty());
        const FaceRecognitionInfo* best = c.best == 1 ? a.get() : c.best == 2 ? b.get() : nullptr;
        EXPECT_EQ(face->bestCorrelatedFace(), best);
        EXPECT_DOUBLE_EQ(face->faceBestCorrelationScore(), c.best ? std::max(c.scoreA, c.scoreB) / 1000.0 : 0.0);
    }
}

// Both faces of the second photo pass the threshold of 700 against the same earlier face. Joining
// it to both would make them one person, so a single proposal goes out, for the higher score. A
// later face has to score strictly higher to take the claim: at 760 each, the first keeps it.
TEST_F(CorrelationPass, TwoFacesOfAPhotoClaimingOneEarlierFace)
{
    const struct {
        const char* name;
        OKAO_INT32 first, second;
        int winner; // 1 the photo's first face, 2 its second
    } cases[] = {
        { "second higher", 750, 780, 2 },
        { "first higher", 780, 750, 1 },
        { "equal: the first keeps it", 760, 760, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        script = {};
        auto earlier = dataFace(1, 0, 1);
        auto first = dataFace(10, 0, 2, 0), second = dataFace(11, 0, 2, 1);
        score(10, 1, c.first);
        score(11, 1, c.second);
        host->photos = { { earlier }, { first, second } };
        EXPECT_TRUE(run());
        const auto joins = host->named("makeFace");
        ASSERT_EQ(joins.size(), 1u);
        EXPECT_EQ(joins[0].face, earlier.get());
        EXPECT_EQ(joins[0].other, c.winner == 1 ? first.get() : second.get());
        // The loser still names the earlier face as its best.
        EXPECT_EQ(first->bestCorrelatedFace(), earlier.get());
        EXPECT_EQ(second->bestCorrelatedFace(), earlier.get());
        // Both faces are completed and registered, in the delegate's order.
        const auto completed = host->named("completed");
        // Entry 0 belongs to the earlier face's own photo, so the two faces of the second photo
        // are entries 1 and 2.
        ASSERT_EQ(completed.size(), 3u);
        EXPECT_EQ(completed[1].face, first.get());
        EXPECT_EQ(completed[2].face, second.get());
        // The host gave 1000, 1001 and 1002. The default join moves the earlier face to the
        // winner's key, and the loser keeps its own.
        EXPECT_NE(first->faceKey(), second->faceKey());
    }
}

TEST_F(CorrelationPass, FacesOfOnePhotoNeverMatchEachOther)
{
    auto a = dataFace(1, 0, 1, 0), b = dataFace(2, 0, 1, 1), single = dataFace(3, 0, 2);
    // Scores are looked up by probe first and registered data second, so both directions are
    // scripted. Whichever face were compared with the other, 950 would be enough for a join.
    score(1, 2, 950);
    score(2, 1, 950);
    host->photos = { { a, b }, { single } };
    EXPECT_TRUE(run());
    EXPECT_TRUE(host->named("makeFace").empty());
    EXPECT_EQ(countOf(a->faceKey()), 1u);
    EXPECT_EQ(countOf(b->faceKey()), 1u);
    // The two-face photo forbids its pair; the single face forbids nothing.
    EXPECT_EQ(manager->forbiddenAssociations().associations(),
        (std::vector<FaceKeySet> { { a->faceKey(), b->faceKey() }, { single->faceKey() } }));
    EXPECT_TRUE(manager->forbiddenAssociations().testAssociationWithFaceKey(a->faceKey(), b->faceKey()));
    EXPECT_FALSE(manager->forbiddenAssociations().testAssociationWithFaceKey(single->faceKey(), a->faceKey()));
}

// The earlier face shares its photo with `other`, so those two may not be one person. When the
// host joins, the earlier face's count and that restriction must both move to the new key. When it
// refuses, the callback returns the earlier face's unchanged key and nothing may move.
TEST_F(CorrelationPass, JoinsMoveKeysOnlyWhenTheHostJoins)
{
    for (bool joins : { true, false }) {
        SCOPED_TRACE(joins ? "joined" : "refused");
        SetUp();
        script = {};
        auto earlier = dataFace(1, 0, 1, 0), other = dataFace(2, 0, 1, 1), face = dataFace(3, 0, 2);
        score(3, 1, 900);
        host->photos = { { earlier, other }, { face } };
        if (!joins)
            host->answer = [](FaceRecognitionInfo* f, FaceRecognitionInfo*) { return f->faceKey(); };
        EXPECT_TRUE(run());
        ASSERT_EQ(host->named("makeFace").size(), 1u);
        // A new host numbers keyless faces from 1000 in photo order, so these constants depend on
        // the order of the photos above.
        const uint64_t e = 1000, x = 1001, f = 1002; // the keys the host gave
        const ForbiddenAssociationsInfo& forbidden = manager->forbiddenAssociations();
        if (joins) {
            EXPECT_EQ(countOf(e), 0u);
            EXPECT_EQ(countOf(f), 2u);
            EXPECT_EQ(earlier->faceKey(), f);
            // The pair (1000, 1001) has become (1002, 1001). If the old key stayed in the
            // association, a later face could bring `other` into the same person.
            EXPECT_TRUE(forbidden.testAssociationWithFaceKey(f, x));
            EXPECT_FALSE(forbidden.testAssociationWithFaceKey(e, x));
        } else {
            // A refused join leaves both people and their associations apart.
            EXPECT_EQ(countOf(e), 1u);
            EXPECT_EQ(countOf(f), 1u);
            EXPECT_EQ(earlier->faceKey(), e);
            EXPECT_TRUE(forbidden.testAssociationWithFaceKey(e, x));
            EXPECT_FALSE(forbidden.testAssociationWithFaceKey(f, x));
        }
    }
}

TEST_F(CorrelationPass, ForbiddenPairIsNotProposed)
{
    // The host already knows the third photo's face as the second face's person.
    auto earlier = dataFace(1, 0, 1, 0), other = dataFace(2, 0, 1, 1), known = dataFace(3, 1001, 2);
    score(3, 1, 900);
    // The first photo's faces get 1000 and 1001, which makes that pair forbidden. The second
    // photo's face already carries 1001 and scores 900 against key 1000, so a join would merge the
    // two people seen together.
    host->photos = { { earlier, other }, { known } };
    EXPECT_TRUE(run());
    EXPECT_TRUE(host->named("makeFace").empty());
    EXPECT_EQ(host->named("logCorrelate").size(), 1u); // matched, not proposed
}

// The callback changes the photo face's key from 1001 to 1000 during makeFace. The pass has to
// register the face under the key it holds afterwards; using the one read before the call would
// leave a count of 1 under 1001.
TEST_F(CorrelationPass, FaceTakesTheKeyTheHostGaveItWhileDeciding)
{
    auto earlier = dataFace(1, 0, 1), face = dataFace(2, 0, 2);
    score(2, 1, 900);
    host->photos = { { earlier }, { face } };
    // The host joins the other way: the photo face takes the earlier face's key.
    host->answer = [](FaceRecognitionInfo* f, FaceRecognitionInfo* known) {
        known->setFaceKey(f->faceKey());
        return f->faceKey();
    };
    EXPECT_TRUE(run());
    EXPECT_EQ(face->faceKey(), 1000u);
    EXPECT_EQ(countOf(1000), 2u);
    EXPECT_EQ(countOf(1001), 0u);
}

TEST_F(CorrelationPass, StopMissingPhotosAndFacesWithoutData)
{
    auto bare = FaceRecognitionInfo::create();
    bare->setOwner(1);
    host->photos = { { dataFace(1, 0, 0) }, {}, { bare }, { dataFace(2, 0, 3) } };
    host->missingPhotos = { 1 };
    host->stopAtIndex = 2;
    EXPECT_FALSE(run());
    // Index 1 has no photo but still reports progress, so indexes 0, 1 and 2 are counted. Index 3
    // is not requested after the stop.
    EXPECT_EQ(host->named("processed").size(), 3u);
    EXPECT_EQ(host->named("photoAtIndex").size(), 3u);
    const auto released = host->named("releasePhoto");
    ASSERT_EQ(released.size(), 2u); // not for the missing photo
    EXPECT_EQ(released[1].index, 2u);
    // The face without data is completed but not registered.
    EXPECT_EQ(host->named("completed").size(), 2u);
    // The host did assign this face a key, so the zero means it was not registered, not that an
    // empty key was looked up.
    EXPECT_EQ(countOf(bare->faceKey()), 0u);
    EXPECT_EQ(countOf(1000), 1u);

    // Stopping at the first progress call processes exactly one index.
    SetUp();
    host->photos = { { dataFace(1) }, { dataFace(2) } };
    // The stop flag is read after an index is finished, so photo 0 goes through completely before
    // the pass returns false.
    host->stopAtIndex = 0;
    EXPECT_FALSE(run());
    EXPECT_EQ(host->named("photoAtIndex").size(), 1u);
    EXPECT_EQ(host->named("processed").size(), 1u);
}

TEST_F(CorrelationPass, DelegateContractAndTheRunsEnd)
{
    auto earlier = dataFace(1, 0, 1), face = dataFace(2, 0, 2);
    score(2, 1, 900);
    host->photos = { { earlier }, { face } };
    host->checkLock = true;
    int context = 0;
    // run() passes a null context, so its steps are spelled out here to hand over a real one.
    facekit::setFakeScript(script);
    manager->beginCorrelationWithDelegate(host.get(), &context);
    EXPECT_TRUE(manager->performCorrelationOfFacesInPhotos(nullptr, host.get(), &context));
    std::vector<std::string> names;
    for (const auto& e : host->events) {
        names.push_back(e.name);
        EXPECT_EQ(e.thread, std::this_thread::get_id()) << e.name;
        // With checkLock set, every recorded call notes whether the kit lock was held. Only the
        // start notice, among these, comes without it, so the other callbacks run while the lock
        // is taken.
        EXPECT_EQ(e.lockHeld, e.name != "didStart") << e.name;
    }
    // Within a photo the order is fixed: a match is logged before it is proposed, a face is
    // completed after the proposal, and the photo is released before progress is reported. The
    // first photo has no known faces to match, hence its shorter sequence.
    const std::vector<std::string> expected { "didStart", "numberOfPhotos", "photoAtIndex", "facesOfPhoto", "completed",
        "releasePhoto", "processed", "photoAtIndex", "facesOfPhoto", "logCorrelate", "makeFace", "completed",
        "releasePhoto", "processed" };
    EXPECT_EQ(names, expected);
    EXPECT_EQ(host->events[0].phase, 2);
    EXPECT_EQ(host->named("processed")[1].phase, 3);

    // A second pass of the run sees the first one's faces; closing forgets them.
    EXPECT_EQ(countOf(face->faceKey()), 2u);
    // Emptied so that the closing call can be checked by itself; like the start notice, it arrives
    // without the lock.
    host->events.clear();
    manager->endCorrelationWithDelegate(host.get(), &context);
    ASSERT_EQ(host->events.size(), 1u);
    EXPECT_EQ(host->events[0].name, "didEnd");
    EXPECT_FALSE(host->events[0].lockHeld);
    EXPECT_EQ(host->events[0].phase, 2);
    EXPECT_TRUE(manager->correlationAlbums().empty());
    EXPECT_TRUE(manager->forbiddenAssociations().associations().empty());
}

// A score of 900 would normally join the two faces. With the kit call failing, the pass logs the
// error, treats the comparison as no match, still completes the face and returns true.
TEST_F(CorrelationPass, KitFailuresCountAsNoMatch)
{
    const struct {
        const char* operation;
        const char* logLine;
    } cases[] = {
        { "OKAO_Identify", "Face\t\tMatching\t3\tOKAO_Identify(" },
        { "OKAO_SetFaceDataBuffer", "Face\t\tMatching\t3\tOKAO_SetFaceDataBuffer3(" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        SetUp();
        script = {};
        auto earlier = dataFace(1, 0, 1), face = dataFace(2, 0, 2);
        // The failure is not yet installed at this point, since run() does that, so registering
        // the known face is unaffected.
        ASSERT_TRUE(manager->_addFace(earlier.get(), manager->correlationAlbums()));
        score(2, 1, 900);
        script.failures[c.operation] = -5;
        host->photos = { { face } };
        testing::internal::CaptureStdout();
        EXPECT_TRUE(run());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.logLine), std::string::npos) << out;
        EXPECT_NE(out.find("failed with -5\n\n"), std::string::npos) << out;
        EXPECT_TRUE(host->named("makeFace").empty());
        EXPECT_EQ(host->named("completed").size(), 1u);
    }
}
