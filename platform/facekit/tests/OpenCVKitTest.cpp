// The OpenCV kit on real photographs (skipped when they are absent).
#include "facekit/Okao.hpp"
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

// These tests run the face kit's detection, landmark, face data and album calls on real
// photographs loaded as greyscale. detectAll fills a detection result that the caller owns, and
// the landmark and face data steps then pick a face out of that result by index, so detection has
// to come first and on the same image. The checks cover landmark geometry, the direction of turned
// faces, identification scores and detection on two threads. Handles are released by explicit
// delete calls, and a photograph that is missing or can't be decoded loads as an empty matrix.
cv::Mat loadFixtureGray(const char* name)
{
    std::string path = std::string(LUM_FACE_FIXTURES) + "/" + name;
    if (!std::filesystem::exists(path))
        return {};
    return cv::imread(path, cv::IMREAD_GRAYSCALE);
}

// Declares the matrix in the test's own scope, so it can't be wrapped in a block. GTEST_SKIP
// returns from the enclosing function, so this belongs in a test body before any handle is
// created. The name must be a string literal, because it is joined to the message at compile time.
#define REQUIRE_FIXTURE(mat, name)                                                                     \
    cv::Mat mat = loadFixtureGray(name);                                                               \
    if (mat.empty())                                                                                   \
        GTEST_SKIP() << "face photograph " name " absent (scripts/fetch-face-fixtures fetches it)";

struct CvKitFace {
    // Kept in the order OKAO_GetDtCorner returns them; directionOf relies on indices 0 and 2.
    OKAO_POINT corners[4];
    OKAO_INT32 confidence;
};

// Detects faces in `gray` with the manager's settings.
std::vector<CvKitFace> detectAll(const cv::Mat& gray, OKAO_INT32 angle, HDTRESULT res)
{
    HDETECTION dt = OKAO_CreateDetection(0);
    // The checks here are EXPECT_ ones because gtest's ASSERT_ macros return void and can't be
    // used in a function that returns a value.
    EXPECT_TRUE(dt);
    // The smallest face is 4% of the shorter side, but at least 20: a side of 1000 gives 40, and a
    // side of 300 gives 12, raised to 20.
    int minSize = std::max(int(0.04 * std::min(gray.cols, gray.rows)), 20);
    EXPECT_EQ(OKAO_SetDtFaceSizeRange(dt, minSize, 1536), OKAO_NORMAL);
    EXPECT_EQ(OKAO_SetDtDetectDirection(dt, 15), OKAO_NORMAL);
    EXPECT_EQ(OKAO_SetDtDetectAngle(dt, angle), OKAO_NORMAL);
    EXPECT_EQ(OKAO_SetDtThreshold(dt, 500), OKAO_NORMAL);
    EXPECT_EQ(OKAO_SetDtPose(dt, 3), OKAO_NORMAL);
    // The detector gets a pointer, width and height but no row stride, so rows must follow each
    // other without padding. A clone is continuous; an already continuous matrix is shared, not
    // copied.
    cv::Mat packed = gray.isContinuous() ? gray : gray.clone();
    EXPECT_EQ(OKAO_Detection(dt, packed.data, packed.cols, packed.rows, res), OKAO_NORMAL);
    OKAO_INT32 count = 0;
    EXPECT_EQ(OKAO_GetDtFaceCount(res, &count), OKAO_NORMAL);
    // Clamped before the cast, since a negative count would turn into a huge size_t.
    std::vector<CvKitFace> faces(size_t(std::max(count, 0)));
    for (OKAO_INT32 i = 0; i < count; ++i) {
        CvKitFace& f = faces[size_t(i)];
        EXPECT_EQ(OKAO_GetDtCorner(res, i, &f.corners[0], &f.corners[1], &f.corners[2], &f.corners[3], &f.confidence),
            OKAO_NORMAL);
    }
    OKAO_DeleteDetection(dt);
    return faces;
}

// Tests the upright bounding box of the four corners, edges included, not the quadrilateral
// itself. With corners (5,0), (10,5), (5,10) and (0,5), the point (1,1) counts as inside.
bool insideQuad(const OKAO_POINT* q, OKAO_POINT p)
{
    int minX = std::min({ q[0].x, q[1].x, q[2].x, q[3].x }), maxX = std::max({ q[0].x, q[1].x, q[2].x, q[3].x });
    int minY = std::min({ q[0].y, q[1].y, q[2].y, q[3].y }), maxY = std::max({ q[0].y, q[1].y, q[2].y, q[3].y });
    return p.x >= minX && p.x <= maxX && p.y >= minY && p.y <= maxY;
}

// Face data of the face at `index` (its points found first), or empty.
std::vector<uint8_t> faceDataOf(const cv::Mat& gray, HDTRESULT res, OKAO_INT32 index)
{
    HPOINTER pt = OKAO_CreatePointer();
    HPTRESULT ptr = OKAO_CreatePtResult();
    HFEATURE fd = OKAO_CreateFaceData();
    std::vector<uint8_t> bytes;
    cv::Mat packed = gray.isContinuous() ? gray : gray.clone();
    uint32_t size = 0;
    // Each step needs the one before it, and the chain stops at the first failure. The bytes then
    // stay empty, and control still reaches the deletes below.
    if (OKAO_SetPtPosition(pt, res, index) == OKAO_NORMAL
        && OKAO_Pointer(pt, packed.data, packed.cols, packed.rows, ptr, nullptr) == OKAO_NORMAL
        && OKAO_SetFaceData(fd, packed.data, packed.cols, packed.rows, ptr) == OKAO_NORMAL
        && OKAO_GetFaceDataSize(fd, &size) == OKAO_NORMAL) {
        bytes.resize(size);
        if (OKAO_GetFaceData(fd, bytes.data(), size) != OKAO_NORMAL)
            bytes.clear();
    }
    OKAO_DeleteFaceData(fd);
    OKAO_DeletePtResult(ptr);
    OKAO_DeletePointer(pt);
    return bytes;
}

// Angle in degrees of the edge from corner 0 to corner 2, with 0 meaning corner 2 is straight
// below corner 0. From (10,10) to (10,50) it is atan2(0, 40) = 0; from (50,10) to (10,10) it is
// atan2(40, 0) = 90.
double directionOf(const CvKitFace& f)
{
    double x0 = f.corners[0].x, y0 = f.corners[0].y, x1 = f.corners[2].x, y1 = f.corners[2].y;
    return std::atan2(x0 - x1, y1 - y0) * 180 / M_PI;
}

} // namespace

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FACEKIT_TEST_TSAN 1
#endif
#endif
#if defined(FACEKIT_TEST_TSAN) || defined(__SANITIZE_THREAD__)
// The image codecs OpenCV loads for reading the photographs, and the thread
// pool (TBB) its filters run on, are not instrumented: reports from inside
// them are not ours (both sides of a report in the pool's own frames).
extern "C" const char* __tsan_default_suppressions()
{
    // One suppression per line, as type:pattern. The sanitizer runtime looks this function up by
    // name, hence the C linkage.
    return "deadlock:libgdal.so\nrace:libgdal.so\nrace:libtbb.so\n";
}
#endif

TEST(OpenCVKit, PortraitGivesOneFaceWithBothEyes)
{
    REQUIRE_FIXTURE(gray, "astronaut.png");
    HDTRESULT res = OKAO_CreateDtResult();
    std::vector<CvKitFace> faces = detectAll(gray, 0, res);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_GE(faces[0].confidence, 500);
    HPOINTER pt = OKAO_CreatePointer();
    HPTRESULT ptr = OKAO_CreatePtResult();
    ASSERT_EQ(OKAO_SetPtPosition(pt, res, 0), OKAO_NORMAL);
    ASSERT_EQ(OKAO_Pointer(pt, gray.data, gray.cols, gray.rows, ptr, nullptr), OKAO_NORMAL);
    OKAO_POINT points[OKAO_POINT_COUNT];
    OKAO_INT32 confs[OKAO_POINT_COUNT];
    ASSERT_EQ(OKAO_GetPtPoint(ptr, points, confs), OKAO_NORMAL);
    for (int eye = 0; eye < 2; ++eye) {
        EXPECT_GE(confs[eye], 800) << "eye " << eye;
        EXPECT_TRUE(insideQuad(faces[0].corners, points[eye])) << "eye " << eye;
    }
    // Image coordinates: x grows to the right and y downwards, so a larger y is lower in the
    // picture.
    EXPECT_LT(points[0].x, points[1].x);
    EXPECT_GT(points[10].y, points[6].y); // chin below the nose
    OKAO_DeletePtResult(ptr);
    OKAO_DeletePointer(pt);
    OKAO_DeleteDtResult(res);
}

TEST(OpenCVKit, AngleSearchFindsTheTurnedCopySecond)
{
    REQUIRE_FIXTURE(gray, "astronaut.png");
    cv::Mat turned;
    cv::rotate(gray, turned, cv::ROTATE_180);
    cv::Mat composite;
    // A half turn keeps the width and height, so the two halves join row for row. The turned face
    // lies at x values from gray.cols on, which the corner check below uses.
    cv::hconcat(gray, turned, composite);
    HDTRESULT res = OKAO_CreateDtResult();
    std::vector<CvKitFace> upright = detectAll(composite, 0, res);
    EXPECT_EQ(upright.size(), 1u);
    std::vector<CvKitFace> faces = detectAll(composite, 1, res);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_NEAR(directionOf(faces[0]), 0, 1);
    // The absolute value is taken because 180 and -180 are the same direction.
    EXPECT_NEAR(std::fabs(directionOf(faces[1])), 180, 1);
    EXPECT_GT(faces[1].corners[0].x, gray.cols);
    // Quarter turns read about ±90.
    cv::Mat quarter;
    cv::rotate(gray, quarter, cv::ROTATE_90_CLOCKWISE);
    faces = detectAll(quarter, 1, res);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_NEAR(std::fabs(directionOf(faces[0])), 90, 1);
    OKAO_DeleteDtResult(res);
}

TEST(OpenCVKit, IdentificationSeparatesVariantsFromAnotherFace)
{
    REQUIRE_FIXTURE(gray, "astronaut.png");
    REQUIRE_FIXTURE(other, "messi5.jpg");
    HDTRESULT res = OKAO_CreateDtResult();
    ASSERT_EQ(detectAll(gray, 0, res).size(), 1u);
    std::vector<uint8_t> original = faceDataOf(gray, res, 0);
    ASSERT_FALSE(original.empty());

    HFEATURE fd = OKAO_CreateFaceData();
    HALBUM album = OKAO_CreateAlbum(1000, 10);
    ASSERT_EQ(OKAO_SetFaceDataBuffer(fd, original.data(), uint32_t(original.size())), OKAO_NORMAL);
    // Registration must come before the first scoreOf call, which loads other bytes into the same
    // fd.
    ASSERT_EQ(OKAO_RegistAlbum(album, fd, 7, 0), OKAO_NORMAL);
    auto scoreOf = [&](const std::vector<uint8_t>& bytes) {
        OKAO_INT32 users[1], scores[1], n = 0;
        EXPECT_EQ(OKAO_SetFaceDataBuffer(fd, bytes.data(), uint32_t(bytes.size())), OKAO_NORMAL);
        EXPECT_EQ(OKAO_Identify(album, fd, 1, users, scores, &n), OKAO_NORMAL);
        // No match gives -1, which fails the variants' lower bound but passes the other face's
        // upper bound.
        return n == 1 ? scores[0] : -1;
    };

    std::vector<uint8_t> jpeg;
    cv::imencode(".jpg", gray, jpeg, { cv::IMWRITE_JPEG_QUALITY, 60 });
    cv::Mat reencoded = cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE);
    cv::Mat rescaled;
    cv::resize(gray, rescaled, cv::Size(), 0.75, 0.75, cv::INTER_AREA);
    cv::Mat brighter;
    // Adds 30 to each pixel and saturates, so 240 becomes 255.
    gray.convertTo(brighter, -1, 1.0, 30);
    struct Variant {
        const char* name;
        cv::Mat image;
    } variants[] = { { "re-encoded", reencoded }, { "rescaled", rescaled }, { "brighter", brighter } };
    for (const Variant& v : variants) {
        // Each detection reuses res, so the face data must be taken from this same image before
        // the next pass.
        ASSERT_EQ(detectAll(v.image, 0, res).size(), 1u) << v.name;
        int score = scoreOf(faceDataOf(v.image, res, 0));
        std::printf("calibration: %s %d\n", v.name, score);
        EXPECT_GT(score, 800) << v.name;
    }
    // The other photograph: its face is the most confident box.
    std::vector<CvKitFace> faces = detectAll(other, 0, res);
    ASSERT_GE(faces.size(), 1u);
    // Positions in faces match indices in res, so best can be passed on directly. On a tie the
    // earlier box stays.
    OKAO_INT32 best = 0;
    for (size_t i = 1; i < faces.size(); ++i)
        if (faces[i].confidence > faces[size_t(best)].confidence)
            best = OKAO_INT32(i);
    int otherScore = scoreOf(faceDataOf(other, res, best));
    std::printf("calibration: other face %d (%zu boxes)\n", otherScore, faces.size());
    EXPECT_LT(otherScore, 600);

    // Foreign bytes are refused with a code.
    std::vector<uint8_t> foreign(original.size(), 0);
    // The buffer has the length of real face data, so the refusal can't be down to size.
    EXPECT_EQ(OKAO_SetFaceDataBuffer(fd, foreign.data(), uint32_t(foreign.size())), OKAO_ERR_DATA);
    OKAO_DeleteAlbum(album);
    OKAO_DeleteFaceData(fd);
    OKAO_DeleteDtResult(res);
}

TEST(OpenCVKit, DetectorsOnTwoThreadsShareTheCascades)
{
    REQUIRE_FIXTURE(gray, "astronaut.png");
    // Each thread writes only its own slot and has its own result handle, so no lock is needed;
    // the joins come before the reads.
    size_t counts[2] = {};
    auto work = [&](size_t slot) {
        HDTRESULT res = OKAO_CreateDtResult();
        counts[slot] = detectAll(gray, 0, res).size();
        OKAO_DeleteDtResult(res);
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[1], 1u);
}
