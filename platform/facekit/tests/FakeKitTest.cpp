/*
 * Drives the fake face kit through its table of functions and checks that it answers from a
 * script. A test fills a script, installs it with setFakeScript and then calls the kit in the
 * order of real use: detection, points, face data, album, identification, with handles filled by
 * one step passed on to the next. The installed script is state shared between tests, so each test
 * installs its own before its first call to the kit.
 */
#include "facekit/FakeKit.hpp"
#include <gtest/gtest.h>

using namespace facekit;

TEST(FakeKit, AnswersTheScriptAndRecordsSettings)
{
    FakeScript script;
    FakeFace face;
    // The corners run top left, top right, bottom left, bottom right, so index 2 is { 10, 50 } and
    // its y of 50 tells it from index 1.
    face.corners = { OKAO_POINT { 10, 10 }, { 50, 10 }, { 10, 50 }, { 50, 50 } };
    face.confidence = 812;
    face.points[3] = { 7, 8 };
    face.pointConfidences[3] = 640;
    face.faceData = { 9, 8, 7 };
    script.faces = { face };
    script.identifyScores = { { 5, 870 }, { 6, 300 } };
    setFakeScript(script);
    const FaceKit& k = fakeKit();
    HDETECTION dt = k.CreateDetection(0);
    HDTRESULT res = k.CreateDtResult();
    HPOINTER pt = k.CreatePointer();
    HPTRESULT ptr = k.CreatePtResult();
    HFEATURE fd = k.CreateFaceData();
    ASSERT_TRUE(dt && res && pt && ptr && fd);
    EXPECT_EQ(k.SetDtFaceSizeRange(dt, 20, 1536), OKAO_NORMAL);
    EXPECT_EQ(k.SetDtDetectAngle(dt, 1), OKAO_NORMAL);
    uint8_t pixels[4] = {};
    OKAO_INT32 count = -1;
    // The result handle exists but no detection has filled it yet, which must differ from a
    // detection that found no face.
    EXPECT_EQ(k.GetDtFaceCount(res, &count), OKAO_ERR_NOTREADY);
    ASSERT_EQ(k.Detection(dt, pixels, 2, 2, res), OKAO_NORMAL);
    ASSERT_EQ(k.GetDtFaceCount(res, &count), OKAO_NORMAL);
    EXPECT_EQ(count, 1);
    OKAO_POINT c[4];
    OKAO_INT32 conf = 0;
    ASSERT_EQ(k.GetDtCorner(res, 0, &c[0], &c[1], &c[2], &c[3], &conf), OKAO_NORMAL);
    EXPECT_EQ(c[2].y, 50);
    EXPECT_EQ(conf, 812);
    EXPECT_EQ(k.GetDtCorner(res, 1, &c[0], &c[1], &c[2], &c[3], &conf), OKAO_ERR_PARAM);
    ASSERT_EQ(k.SetPtPosition(pt, res, 0), OKAO_NORMAL);
    ASSERT_EQ(k.Pointer(pt, pixels, 2, 2, ptr, nullptr), OKAO_NORMAL);
    OKAO_POINT points[OKAO_POINT_COUNT];
    OKAO_INT32 confs[OKAO_POINT_COUNT];
    ASSERT_EQ(k.GetPtPoint(ptr, points, confs), OKAO_NORMAL);
    EXPECT_EQ(points[3].y, 8);
    EXPECT_EQ(confs[3], 640);
    // The three bytes scripted for the face reach this handle by way of the point result, which
    // ties them to face 0.
    ASSERT_EQ(k.SetFaceData(fd, pixels, 2, 2, ptr), OKAO_NORMAL);
    uint32_t size = 0;
    ASSERT_EQ(k.GetFaceDataSize(fd, &size), OKAO_NORMAL);
    EXPECT_EQ(size, 3u);

    HALBUM album = k.CreateAlbum(1000, 10);
    ASSERT_TRUE(album);
    EXPECT_EQ(k.RegistAlbum(album, fd, 5, 0), OKAO_NORMAL);
    EXPECT_EQ(k.RegistAlbum(album, fd, 6, 0), OKAO_NORMAL);
    OKAO_INT32 users[20], scores[20], n = 0;
    ASSERT_EQ(k.Identify(album, fd, 20, users, scores, &n), OKAO_NORMAL);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(users[0], 5);
    EXPECT_EQ(scores[0], 870);
    // Room for one result cuts the list of two, and n reports the shortened count.
    ASSERT_EQ(k.Identify(album, fd, 1, users, scores, &n), OKAO_NORMAL);
    EXPECT_EQ(n, 1);

    FakeRecord rec = fakeRecord();
    EXPECT_EQ(rec.minFaceSize, 20);
    EXPECT_EQ(rec.maxFaceSize, 1536);
    EXPECT_EQ(rec.angle, 1);
    EXPECT_EQ(rec.detectionWidth, 2);
    // Comparing the difference from here keeps the check independent of handles held elsewhere;
    // six are deleted below.
    int live = rec.liveHandles;
    EXPECT_EQ(k.DeleteAlbum(album), OKAO_NORMAL);
    EXPECT_EQ(k.DeleteFaceData(fd), OKAO_NORMAL);
    EXPECT_EQ(k.DeletePtResult(ptr), OKAO_NORMAL);
    EXPECT_EQ(k.DeletePointer(pt), OKAO_NORMAL);
    EXPECT_EQ(k.DeleteDtResult(res), OKAO_NORMAL);
    EXPECT_EQ(k.DeleteDetection(dt), OKAO_NORMAL);
    EXPECT_EQ(fakeRecord().liveHandles, live - 6);
}

TEST(FakeKit, ScriptedFailuresAndHandleChecks)
{
    FakeScript script;
    script.failures["OKAO_CreateDetection"] = -1;
    script.failures["OKAO_SetDtThreshold"] = -42;
    setFakeScript(script);
    const FaceKit& k = fakeKit();
    EXPECT_EQ(k.CreateDetection(0), nullptr);
    // The handle is checked before the script: a null handle gives the handle error, not the
    // scripted -42.
    EXPECT_EQ(k.SetDtThreshold(nullptr, 500), OKAO_ERR_HANDLE);
    HDTRESULT res = k.CreateDtResult();
    // A handle of another kind or of the other kit is refused.
    EXPECT_EQ(k.SetDtThreshold(res, 500), OKAO_ERR_HANDLE);
    EXPECT_EQ(openCVKit().GetDtFaceCount(res, nullptr), OKAO_ERR_HANDLE);
    EXPECT_EQ(k.DeleteDtResult(res), OKAO_NORMAL);
    setFakeScript({});
}

TEST(FakeKit, IdentificationScoresEachUserByItsBestRegisteredData)
{
    FakeScript script;
    const std::vector<uint8_t> probe { 1 }, a { 2 }, b { 3 }, c { 4 };
    script.faceDataScores[probe] = { { a, 650 }, { b, 720 } };
    script.identifyScores = { { 0, 999 } }; // ignored for a listed probe
    setFakeScript(script);
    const FaceKit& k = fakeKit();
    HALBUM album = k.CreateAlbum(1000, 10);
    HFEATURE fd = k.CreateFaceData();
    ASSERT_TRUE(album && fd);
    // One handle is refilled for each registration, yet the earlier data must still score
    // afterwards, so the album has to keep its own copy of the bytes.
    auto regist = [&](const std::vector<uint8_t>& bytes, OKAO_INT32 user, OKAO_INT32 slot) {
        ASSERT_EQ(k.SetFaceDataBuffer(fd, bytes.data(), uint32_t(bytes.size())), OKAO_NORMAL);
        ASSERT_EQ(k.RegistAlbum(album, fd, user, slot), OKAO_NORMAL);
    };
    regist(c, 0, 0); // user 0: unlisted data only
    regist(a, 1, 0);
    regist(b, 1, 1); // user 1: best is 720
    regist(a, 2, 0);
    regist(a, 2, 0); // the same slot again: still one datum
    OKAO_INT32 n = -1;
    ASSERT_EQ(k.QueryRegistUserNum(album, &n), OKAO_NORMAL);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(k.QueryRegistUserDataNum(album, 1, &n), OKAO_NORMAL);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(k.QueryRegistUserDataNum(album, 2, &n), OKAO_NORMAL);
    EXPECT_EQ(n, 1);

    ASSERT_EQ(k.SetFaceDataBuffer(fd, probe.data(), uint32_t(probe.size())), OKAO_NORMAL);
    OKAO_INT32 users[20], scores[20];
    ASSERT_EQ(k.Identify(album, fd, 20, users, scores, &n), OKAO_NORMAL);
    ASSERT_EQ(n, 3);
    // Results come best first: user 1 takes the larger of 650 and 720, user 2 has 650, and user 0
    // is still listed although its data scores 0.
    EXPECT_EQ(users[0], 1);
    EXPECT_EQ(scores[0], 720);
    EXPECT_EQ(users[1], 2);
    EXPECT_EQ(scores[1], 650);
    EXPECT_EQ(users[2], 0);
    EXPECT_EQ(scores[2], 0);

    script.failures["OKAO_QueryRegistUserNum"] = -21;
    script.failures["OKAO_QueryRegistUserDataNum"] = -22;
    // Installing another script changes the answers but leaves existing handles valid, as the
    // deletions below confirm.
    setFakeScript(script);
    EXPECT_EQ(k.QueryRegistUserNum(album, &n), -21);
    EXPECT_EQ(k.QueryRegistUserDataNum(album, 1, &n), -22);
    EXPECT_EQ(k.DeleteAlbum(album), OKAO_NORMAL);
    EXPECT_EQ(k.DeleteFaceData(fd), OKAO_NORMAL);
    setFakeScript({});
}
