// Correlation albums over the fake kit: adding, counting, listing and
// re-keying faces, the scratch identification, the reverse check and kit failures.
#include "CorrelationHost.hpp"
#include "facekit/FakeKit.hpp"

#include <gtest/gtest.h>
#include <limits>

using frmtest::dataBytes;
using frmtest::dataFace;

namespace {

// Drives the manager's album functions against a scripted fake kit and checks the album maps, the
// kit's own counts and the printed log lines. The script is global to the fake kit, so the fixture
// installs an empty one before each test and again afterwards. Tests that need scores or failures
// install their own script before the calls it should affect. The constant is the index reported
// when no face matched.
constexpr uint64_t kNotFound = uint64_t(std::numeric_limits<int64_t>::max());

// Holds one manager and one album set per test. The manager is created on the first setScript call
// and kept by later ones, so a test can change the kit's behaviour midway without losing what was
// registered.
class CorrelationAlbums : public testing::Test {
protected:
    void SetUp() override { setScript({}); }
    void TearDown() override { facekit::setFakeScript({}); }
    void setScript(facekit::FakeScript script)
    {
        facekit::setFakeScript(script);
        if (!manager)
            manager = FaceRecognitionManager::createWithKit(facekit::fakeKit());
    }
    std::unique_ptr<FaceRecognitionManager> manager;
    CorrelationAlbumSet albums;
};

// Lists the users of a key in the order in which the map holds them, unsorted, so the expected
// vectors check that order too.
std::vector<uint64_t> usersOf(const CorrelationAlbumInfo& album, uint64_t key)
{
    std::vector<uint64_t> users;
    auto [first, last] = album.faceKeyToUserIndexMap().equal_range(key);
    for (auto it = first; it != last; ++it)
        users.push_back(it->second);
    return users;
}

} // namespace

TEST_F(CorrelationAlbums, ElevenFacesOfOneKeyFillOneUserAndOpenAnother)
{
    FaceRecognitionInfoList faces;
    for (uint32_t i = 0; i < 11; ++i) {
        // The first number selects the face data and the second is the face key, so these are
        // eleven different faces of one person.
        faces.push_back(dataFace(i, 7));
        ASSERT_TRUE(manager->_addFace(faces.back().get(), albums)) << i;
    }
    ASSERT_EQ(albums.size(), 1u);
    // The tenth face fills user 0, so the eleventh opens user 1 under the same key.
    EXPECT_EQ(usersOf(*albums[0], 7), (std::vector<uint64_t> { 0, 1 }));
    const auto& byUser = albums[0]->userIndexToFaceRecognitionInfoMap();
    EXPECT_EQ(byUser.count(0), 10u);
    ASSERT_EQ(byUser.count(1), 1u);
    EXPECT_EQ(byUser.find(1)->second.get(), faces[10].get());
    auto it = byUser.find(0);
    for (size_t slot = 0; slot < 10; ++slot, ++it) // registration order is the data-number order
        EXPECT_EQ(it->second.get(), faces[slot].get());
    // Asks the kit itself, so that the album's maps and the registered data are known to agree.
    OKAO_INT32 n = 0;
    EXPECT_EQ(facekit::fakeKit().QueryRegistUserDataNum(albums[0]->hAlbum(), 0, &n), OKAO_NORMAL);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(manager->_numberOfFacesWithFaceKey(7, albums), 11u);
    EXPECT_EQ(manager->_facesWithFaceKey(7, albums).size(), 11u);
    EXPECT_EQ(manager->_numberOfFacesWithFaceKey(8, albums), 0u);

    // A face without data is neither added nor counted; removal changes nothing.
    auto bare = FaceRecognitionInfo::create();
    // Carries the key counted below, so only its lack of data can keep it out.
    bare->setFaceKey(7);
    EXPECT_FALSE(manager->_addFace(bare.get(), albums));
    EXPECT_FALSE(manager->_removeFace(faces[0].get(), albums));
    EXPECT_EQ(manager->_numberOfFacesWithFaceKey(7, albums), 11u);
    const std::string text = albums[0]->description().str();
    EXPECT_EQ(text.rfind("<CorrelationAlbumInfo: ", 0), 0u) << text;
}

TEST_F(CorrelationAlbums, TheThousandAndFirstKeyOpensASecondAlbum)
{
    // An album takes 1000 users: keys 0 to 999 become users 0 to 999, and key 1000 starts again as
    // user 0 of the next album.
    for (uint32_t key = 0; key < 1001; ++key) // key 0 is a key like any other
        ASSERT_TRUE(manager->_addFace(dataFace(key, key).get(), albums)) << key;
    ASSERT_EQ(albums.size(), 2u);
    EXPECT_EQ(usersOf(*albums[0], 999), (std::vector<uint64_t> { 999 }));
    EXPECT_EQ(usersOf(*albums[1], 1000), (std::vector<uint64_t> { 0 }));
    EXPECT_EQ(manager->_numberOfFacesWithFaceKey(0, albums), 1u);
    // A further face of key 3 still goes to its user in the first album.
    ASSERT_TRUE(manager->_addFace(dataFace(5000, 3).get(), albums));
    EXPECT_EQ(albums[0]->userIndexToFaceRecognitionInfoMap().count(3), 2u);
}

TEST_F(CorrelationAlbums, Rekeying)
{
    FaceRecognitionInfoList faces;
    for (uint32_t i = 0; i < 12; ++i) {
        faces.push_back(dataFace(i, i < 11 ? 4 : 9)); // key 4: users 0 and 1; key 9: user 2
        ASSERT_TRUE(manager->_addFace(faces.back().get(), albums));
    }
    // Changing a key to itself, or changing one that is not registered, reports 0 and moves
    // nothing.
    EXPECT_EQ(manager->_changeFaceKey(4, 4, albums), 0u);
    EXPECT_EQ(manager->_changeFaceKey(77, 4, albums), 0u);
    EXPECT_EQ(manager->_numberOfFacesWithFaceKey(4, albums), 11u);

    // The result counts users, not faces: key 4 had users 0 and 1, which together hold eleven
    // faces.
    EXPECT_EQ(manager->_changeFaceKey(4, 9, albums), 2u);
    EXPECT_EQ(manager->_numberOfFacesWithFaceKey(4, albums), 0u);
    EXPECT_EQ(manager->_numberOfFacesWithFaceKey(9, albums), 12u);
    // The face records must carry the new key as well, not just the album maps.
    for (const auto& f : faces)
        EXPECT_EQ(f->faceKey(), 9u);
    // The moved users follow the key's own user.
    EXPECT_EQ(usersOf(*albums[0], 9), (std::vector<uint64_t> { 2, 0, 1 }));
}

TEST_F(CorrelationAlbums, ScratchIdentification)
{
    facekit::FakeScript script;
    // Scores are looked up by the probe's data and then by the registered data, on the kit's scale
    // of 1000.
    script.faceDataScores[dataBytes(50)] = { { dataBytes(1), 300 }, { dataBytes(2), 640 }, { dataBytes(3), 610 } };
    setScript(script);
    auto probe = dataFace(50, 1);
    // The last two faces share key 12 and so one user, whose better face, 640 against 610, decides
    // the result.
    FaceRecognitionInfoList faces { dataFace(1, 11), dataFace(2, 12), dataFace(3, 12) };
    uint64_t index = 0;
    EXPECT_DOUBLE_EQ(manager->testCorrelateFace(probe.get(), faces, &index), 0.64);
    EXPECT_EQ(index, 1u); // the user of key 12

    // The face itself in the list: 1.0 and its position, without kit work.
    const int created = facekit::fakeRecord().created;
    faces.push_back(probe);
    EXPECT_EQ(manager->testCorrelateFace(probe.get(), faces, &index), 1.0);
    // In this case the index is the position in the list, not a user number.
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(facekit::fakeRecord().created, created);

    EXPECT_EQ(manager->testCorrelateFace(probe.get(), {}, &index), 0.0);
    EXPECT_EQ(index, kNotFound);
    // Reset so that the next check sees a fresh write and not the value left by the call before.
    index = 0;
    EXPECT_EQ(manager->testCorrelateFace(probe.get(), { FaceRecognitionInfo::create() }, &index), 0.0);
    EXPECT_EQ(index, kNotFound);
    EXPECT_EQ(manager->testCorrelateFace(probe.get(), { dataFace(1, 11) }, nullptr), 0.3);
}

TEST_F(CorrelationAlbums, ReverseCheckLeavesOutThePerson)
{
    facekit::FakeScript script;
    // Against itself and its own person the probe would score highest.
    script.faceDataScores[dataBytes(50)]
        = { { dataBytes(50), 1000 }, { dataBytes(1), 990 }, { dataBytes(2), 699 }, { dataBytes(3), 700 } };
    setScript(script);
    frmtest::CorrelationHost host(*manager);
    auto probe = dataFace(50, 1);
    FaceRecognitionInfoList same { probe, dataFace(1, 1), dataFace(2, 2), dataFace(3, 3) };
    // Key 1 is the probe's own person, so its scores of 1000 and 990 must not count. Of the others
    // 700 beats 699, which gives 0.7.
    EXPECT_DOUBLE_EQ(manager->_matchFace(probe.get(), same, &host, nullptr), 0.7);
    auto logged = host.named("logCorrelate");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].face, probe.get());
    EXPECT_EQ(logged[0].debug, " {reverse pass}");
    EXPECT_DOUBLE_EQ(logged[0].score, 0.7);

    host.events.clear();
    // Without the third face the best score left is 699, which falls just short: the result is 0.0
    // and the host hears nothing.
    EXPECT_EQ(manager->_matchFace(probe.get(), { probe, dataFace(1, 1), dataFace(2, 2) }, &host, nullptr), 0.0);
    EXPECT_TRUE(host.events.empty());
}

TEST_F(CorrelationAlbums, KitFailuresAreLoggedAndKeepWhatWasRegistered)
{
    // Each row makes one kit call fail. The query for the number of users is tested with a face of
    // a new key, the other calls with a second face of the key already registered.
    const struct {
        const char* operation;
        const char* logStart; // the line up to its first argument
        bool newKey; // the failing face opens a new user
    } cases[] = {
        { "OKAO_QueryRegistUserDataNum", "Face\t\tMatching\t3\tOKAO_QueryRegistUserDataNum(", false },
        { "OKAO_QueryRegistUserNum", "Face\t\tMatching\t3\tOKAO_QueryRegistUserNum(", true },
        { "OKAO_CreateFaceData", "Face\t\tMatching\t3\tOKAO_CreateFaceData() failed", false },
        { "OKAO_SetFaceDataBuffer", "Face\t\tMatching\t3\tOKAO_SetFaceDataBuffer1(", false },
        { "OKAO_RegistAlbum", "Face\t\tMatching\t3\tOKAO_RegistAlbum(", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        setScript({});
        CorrelationAlbumSet set;
        // Registered while the kit still works, so that there is something for the failing call to
        // leave intact.
        ASSERT_TRUE(manager->_addFace(dataFace(1, 5).get(), set));
        facekit::FakeScript failing;
        failing.failures[c.operation] = -42;
        setScript(failing);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(manager->_addFace(dataFace(2, c.newKey ? 6 : 5).get(), set));
        const std::string out = testing::internal::GetCapturedStdout();
        // Searching backwards from position 0 makes this a test of how the output starts.
        EXPECT_EQ(out.rfind(c.logStart, 0), 0u) << out;
        // The line for this call carries no error code, so there is none to look for.
        if (std::string(c.operation) != "OKAO_CreateFaceData") {
            EXPECT_NE(out.find(") failed with -42\n\n"), std::string::npos) << out;
        }
        // The failed face leaves no trace under either key, and the first one is still counted.
        EXPECT_EQ(manager->_numberOfFacesWithFaceKey(5, set), 1u);
        EXPECT_EQ(manager->_numberOfFacesWithFaceKey(6, set), 0u);
    }
}

TEST_F(CorrelationAlbums, QueryFailuresAnswerNothing)
{
    const struct {
        const char* operation;
        const char* logLine;
    } cases[] = {
        { "OKAO_CreateFaceData", "Face\t\tTesting\t3\tOKAO_CreateFaceData() failed\n\n" },
        { "OKAO_SetFaceDataBuffer", "Face\t\tTesting\t3\tOKAO_SetFaceDataBuffer2(" },
        { "OKAO_Identify", "Face\t\tTesting\t3\tOKAO_Identify(" },
    };
    auto probe = dataFace(50, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        facekit::FakeScript script;
        // A score of 900 is on offer, so the 0.0 expected below can only come from the failing
        // call.
        script.identifyScores = { { 0, 900 } };
        script.failures[c.operation] = -9;
        setScript(script);
        // Starts at a valid index, so the test notices if the failing path does not write the
        // not-found value.
        uint64_t index = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(manager->testCorrelateFace(probe.get(), { dataFace(1, 2) }, &index), 0.0);
        const std::string out = testing::internal::GetCapturedStdout();
        // The line may stand anywhere in the output, so other log lines around it do not fail the
        // case.
        EXPECT_NE(out.find(c.logLine), std::string::npos) << out;
        EXPECT_EQ(index, kNotFound);
    }
}
