// The OpenCV kit's eleven facial points on the fixture portraits, against
// points marked by hand, at every quarter turn; their confidences on a clear
// and a blurred copy; the rules that map landmark fits to points.
#include "FacialPoints.hpp"
#include "LandmarkModel.hpp"
#include "facekit/Okao.hpp"
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace facekit::detail;

namespace {

struct Marked {
    double x, y;
};

// Points marked by hand on enlarged crops, in the kit's order: eye centres
// (the middle of the lids' opening), outer and inner eye corners (where the
// lids meet), nose tip, mouth corners, the middle of the lips' meeting line,
// the lowest point of the chin.
struct MarkedPortrait {
    const char* name;
    Marked points[OKAO_POINT_COUNT];
};
const MarkedPortrait kPortraits[] = {
    { "astronaut.png",
        { { 203, 101 }, { 247, 103 }, { 192, 101 }, { 213, 102 }, { 235, 103 }, { 259, 103 }, { 223, 127 },
            { 203, 140 }, { 244, 141 }, { 224, 145 }, { 222, 176 } } },
    { "230501201_1.jpg",
        { { 241, 365 }, { 363, 358 }, { 219, 366 }, { 261, 369 }, { 337, 364 }, { 389, 355 }, { 291, 438 },
            { 254, 492 }, { 358, 494 }, { 300, 494 }, { 299, 592 } } },
    { "227943776_1.jpg", // smiling, turned a little to the image's left
        { { 174, 166 }, { 237, 170 }, { 159, 165 }, { 188, 170 }, { 222, 171 }, { 252, 170 }, { 198, 209 },
            { 176, 230 }, { 236, 235 }, { 206, 239 }, { 205, 287 } } },
};

// Tolerance per point, in eye distances: tight where the point is sharply
// defined, looser for the nose tip, the mouth centre of a smiling mouth and
// a chin under a beard, which a hand places less surely.
constexpr double kTolerance[OKAO_POINT_COUNT] = { 0.15, 0.15, 0.15, 0.15, 0.15, 0.15, 0.25, 0.15, 0.15, 0.2, 0.3 };

cv::Mat loadGray(const char* name)
{
    // The fixtures come from Debian packages (scripts/fetch-face-fixtures);
    // the build fetches them before the tests.
    std::string path = std::string(LUM_FACE_FIXTURES) + "/" + name;
    cv::Mat gray = cv::imread(path, cv::IMREAD_GRAYSCALE);
    return gray.isContinuous() ? gray : gray.clone();
}

struct FoundPoints {
    OKAO_POINT points[OKAO_POINT_COUNT];
    OKAO_INT32 confidences[OKAO_POINT_COUNT];
};

// Detects the faces of `detectOn` (all four turns searched) and finds the
// points of its most confident face in `pointsOn` (the same size).
bool findPoints(const cv::Mat& detectOn, const cv::Mat& pointsOn, FoundPoints& out)
{
    HDETECTION dt = OKAO_CreateDetection(0);
    HDTRESULT res = OKAO_CreateDtResult();
    HPOINTER pt = OKAO_CreatePointer();
    HPTRESULT ptr = OKAO_CreatePtResult();
    bool ok = dt && res && pt && ptr;
    int minSize = std::max(int(0.04 * std::min(detectOn.cols, detectOn.rows)), 20);
    ok = ok && OKAO_SetDtFaceSizeRange(dt, minSize, 1536) == OKAO_NORMAL && OKAO_SetDtDetectAngle(dt, 1) == OKAO_NORMAL
        && OKAO_SetDtThreshold(dt, 500) == OKAO_NORMAL
        && OKAO_Detection(dt, detectOn.data, detectOn.cols, detectOn.rows, res) == OKAO_NORMAL;
    OKAO_INT32 count = 0, best = -1, bestConfidence = -1;
    ok = ok && OKAO_GetDtFaceCount(res, &count) == OKAO_NORMAL;
    for (OKAO_INT32 i = 0; ok && i < count; ++i) {
        OKAO_POINT c[4];
        OKAO_INT32 confidence = 0;
        ok = OKAO_GetDtCorner(res, i, &c[0], &c[1], &c[2], &c[3], &confidence) == OKAO_NORMAL;
        if (confidence > bestConfidence) {
            best = i;
            bestConfidence = confidence;
        }
    }
    ok = ok && best >= 0 && OKAO_SetPtPosition(pt, res, best) == OKAO_NORMAL
        && OKAO_Pointer(pt, pointsOn.data, pointsOn.cols, pointsOn.rows, ptr, nullptr) == OKAO_NORMAL
        && OKAO_GetPtPoint(ptr, out.points, out.confidences) == OKAO_NORMAL;
    OKAO_DeletePtResult(ptr);
    OKAO_DeletePointer(pt);
    OKAO_DeleteDtResult(res);
    OKAO_DeleteDetection(dt);
    return ok;
}

// A marked point of a W × H image in the copy turned clockwise by `turn`
// quarter turns.
Marked turned(Marked p, int turn, double width, double height)
{
    switch (turn) {
    case 1: return { height - 1 - p.y, p.x };
    case 2: return { width - 1 - p.x, height - 1 - p.y };
    case 3: return { p.y, width - 1 - p.x };
    default: return p;
    }
}

cv::Mat turnedImage(const cv::Mat& image, int turn)
{
    if (turn == 0)
        return image;
    cv::Mat out;
    cv::rotate(image, out,
        turn == 1 ? cv::ROTATE_90_CLOCKWISE : turn == 2 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
    return out;
}

double meanConfidence(const FoundPoints& found)
{
    double sum = 0;
    for (OKAO_INT32 c : found.confidences)
        sum += c;
    return sum / OKAO_POINT_COUNT;
}

} // namespace

TEST(FacialPoints, TheSystemModelLoads)
{
    // The package list installs the model: its absence is a failure here,
    // not a reason to skip.
    EXPECT_TRUE(std::filesystem::exists(defaultLandmarkModelPath())) << defaultLandmarkModelPath();
    EXPECT_NE(sharedLandmarkModel(), nullptr);
}

TEST(FacialPoints, PortraitsMatchThePointsMarkedByHandAtEveryTurn)
{
    for (const MarkedPortrait& portrait : kPortraits) {
        cv::Mat gray = loadGray(portrait.name);
        ASSERT_FALSE(gray.empty()) << portrait.name << " missing (scripts/fetch-face-fixtures fetches it)";
        const double eyeDistance = std::hypot(portrait.points[1].x - portrait.points[0].x,
            portrait.points[1].y - portrait.points[0].y);
        for (int turn = 0; turn < 4; ++turn) {
            SCOPED_TRACE(std::string(portrait.name) + " turned " + std::to_string(turn * 90));
            cv::Mat image = turnedImage(gray, turn);
            FoundPoints found;
            ASSERT_TRUE(findPoints(image, image, found));
            for (int k = 0; k < OKAO_POINT_COUNT; ++k) {
                const Marked want = turned(portrait.points[k], turn, gray.cols, gray.rows);
                const double off = std::hypot(found.points[k].x - want.x, found.points[k].y - want.y) / eyeDistance;
                EXPECT_LE(off, kTolerance[k]) << "point " << k << " at (" << found.points[k].x << ", "
                                              << found.points[k].y << "), marked (" << want.x << ", " << want.y << ")";
                EXPECT_GE(found.confidences[k], 0);
                EXPECT_LE(found.confidences[k], 1000);
                if (turn == 0)
                    std::printf("points: %s %d off %.3f confidence %d\n", portrait.name, k, off, found.confidences[k]);
            }
            // A clear frontal face: its points are trusted.
            EXPECT_GE(found.confidences[0], 700);
            EXPECT_GE(found.confidences[1], 700);
            EXPECT_GE(meanConfidence(found), 700);
        }
    }
}

TEST(FacialPoints, ABlurredCopyGetsLowerConfidences)
{
    for (const MarkedPortrait& portrait : kPortraits) {
        SCOPED_TRACE(portrait.name);
        cv::Mat gray = loadGray(portrait.name);
        ASSERT_FALSE(gray.empty());
        const double eyeDistance = std::hypot(portrait.points[1].x - portrait.points[0].x,
            portrait.points[1].y - portrait.points[0].y);
        // Blurred by 0.3 eye distances: eyes and mouth turn to smudges. The
        // face box is found on the clear copy, so that only the points differ.
        cv::Mat blurred;
        cv::GaussianBlur(gray, blurred, cv::Size(), 0.3 * eyeDistance);
        FoundPoints clear, smudged;
        ASSERT_TRUE(findPoints(gray, gray, clear));
        ASSERT_TRUE(findPoints(gray, blurred, smudged));
        std::printf("confidence: %s clear %.0f blurred %.0f\n", portrait.name, meanConfidence(clear),
            meanConfidence(smudged));
        EXPECT_LT(meanConfidence(smudged), 0.5 * meanConfidence(clear));
        EXPECT_LT(smudged.confidences[0], clear.confidences[0]);
        EXPECT_LT(smudged.confidences[1], clear.confidences[1]);
        for (int k = 0; k < OKAO_POINT_COUNT; ++k) {
            EXPECT_GE(smudged.confidences[k], 0);
            EXPECT_LE(smudged.confidences[k], 1000);
        }
    }
}

TEST(FacialPoints, ThreadsFindTheSamePointsWithOneModel)
{
    cv::Mat gray = loadGray("astronaut.png");
    ASSERT_FALSE(gray.empty());
    FoundPoints found[2];
    bool ok[2] = {};
    auto work = [&](int slot) { ok[slot] = findPoints(gray, gray, found[slot]); };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    ASSERT_TRUE(ok[0] && ok[1]);
    for (int k = 0; k < OKAO_POINT_COUNT; ++k) {
        EXPECT_EQ(found[0].points[k].x, found[1].points[k].x) << k;
        EXPECT_EQ(found[0].points[k].y, found[1].points[k].y) << k;
        EXPECT_EQ(found[0].confidences[k], found[1].confidences[k]) << k;
    }
}

TEST(FacialPoints, AMissingOrDamagedModelFileIsRefused)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    EXPECT_EQ(loadLandmarkModel((folder / "no-such-model.dat").string()), nullptr);
    const std::filesystem::path damaged = folder / "damaged-model.dat";
    {
        std::ifstream in(defaultLandmarkModelPath(), std::ios::binary);
        std::vector<char> head(4096);
        in.read(head.data(), std::streamsize(head.size()));
        std::ofstream out(damaged, std::ios::binary);
        out.write(head.data(), in.gcount()); // a model cut short
    }
    EXPECT_EQ(loadLandmarkModel(damaged.string()), nullptr);
    std::filesystem::remove(damaged);
}

TEST(FacialPoints, WithoutAModelTheKitStillPlacesThePointsAtLowConfidence)
{
    const MarkedPortrait& portrait = kPortraits[0];
    cv::Mat gray = loadGray(portrait.name);
    ASSERT_FALSE(gray.empty());
    const double eyeDistance = std::hypot(portrait.points[1].x - portrait.points[0].x,
        portrait.points[1].y - portrait.points[0].y);
    for (int turn : { 0, 1 }) {
        SCOPED_TRACE(turn * 90);
        cv::Mat image = turnedImage(gray, turn);
        HDETECTION dt = OKAO_CreateDetection(0);
        HDTRESULT res = OKAO_CreateDtResult();
        ASSERT_EQ(OKAO_SetDtDetectAngle(dt, 1), OKAO_NORMAL);
        ASSERT_EQ(OKAO_Detection(dt, image.data, image.cols, image.rows, res), OKAO_NORMAL);
        FacialPoints estimate, fitted;
        ASSERT_EQ(findPointsWithModel(res, 0, image.data, image.cols, image.rows, nullptr, estimate), OKAO_NORMAL);
        ASSERT_EQ(findPointsWithModel(res, 0, image.data, image.cols, image.rows, sharedLandmarkModel(), fitted),
            OKAO_NORMAL);
        for (int eye : { 0, 1 }) {
            const Marked want = turned(portrait.points[eye], turn, gray.cols, gray.rows);
            const LandmarkPoint got = estimate.points[size_t(eye)];
            EXPECT_LE(std::hypot(got.x - want.x, got.y - want.y) / eyeDistance, 0.15) << "eye " << eye;
        }
        for (int k = 0; k < OKAO_POINT_COUNT; ++k) {
            EXPECT_LE(estimate.confidences[size_t(k)], 400) << k;
            EXPECT_GT(fitted.confidences[size_t(k)], estimate.confidences[size_t(k)]) << k;
        }
        // The model's points are those the kit's own operation reports.
        FoundPoints reported;
        ASSERT_TRUE(findPoints(image, image, reported));
        for (int k = 0; k < OKAO_POINT_COUNT; ++k) {
            EXPECT_EQ(reported.points[k].x, std::lround(fitted.points[size_t(k)].x)) << k;
            EXPECT_EQ(reported.points[k].y, std::lround(fitted.points[size_t(k)].y)) << k;
        }
        EXPECT_EQ(findPointsWithModel(res, 1, image.data, image.cols, image.rows, nullptr, estimate), OKAO_ERR_PARAM);
        OKAO_DeleteDtResult(res);
        OKAO_DeleteDetection(dt);
    }
}

TEST(FacialPoints, WithoutTheModelThePointsComeFromTheEyesWithLowConfidences)
{
    const CascadeEye both[2] = { { true, { 100, 100 } }, { true, { 140, 100 } } };
    const FacialPoints estimate = pointsFromEyes(both);
    EXPECT_DOUBLE_EQ(estimate.points[0].x, 100);
    EXPECT_DOUBLE_EQ(estimate.points[1].x, 140);
    EXPECT_DOUBLE_EQ(estimate.points[10].y, 160); // chin 1.5 eye distances below the eyes
    EXPECT_LT(estimate.points[7].x, estimate.points[8].x);
    for (int k = 0; k < OKAO_POINT_COUNT; ++k)
        EXPECT_LE(estimate.confidences[k], 400) << k;
    const CascadeEye one[2] = { { true, { 100, 100 } }, { false, { 140, 100 } } };
    const FacialPoints guessed = pointsFromEyes(one);
    EXPECT_GT(guessed.confidences[0], guessed.confidences[1]);
    EXPECT_LT(guessed.confidences[6], estimate.confidences[6]);
}

TEST(FacialPoints, ConfidenceFollowsTheSpreadOfTheFitsAndTheCascadeEyes)
{
    // A face whose eyes lie 100 pixels apart; five fits.
    Landmarks68 base {};
    for (int i = 36; i < 42; ++i)
        base[size_t(i)] = { 100, 100 };
    for (int i = 42; i < 48; ++i)
        base[size_t(i)] = { 200, 100 };
    base[30] = { 150, 150 };
    std::vector<Landmarks68> fits(kFitBoxCount, base);
    // The nose tip moves by 3 pixels (0.03 eye distances) in two of the fits,
    // each way: its spread is 3 × √(2/5) pixels around an unchanged mean.
    fits[1][30].x += 3;
    fits[2][30].x -= 3;
    const CascadeEye agreeing[2] = { { true, { 100, 100 } }, { true, { 200, 100 } } };
    FacialPoints points = pointsFromFits(fits, agreeing);
    EXPECT_DOUBLE_EQ(points.points[6].x, 150);
    EXPECT_EQ(points.confidences[0], 1000);
    EXPECT_EQ(points.confidences[10], 1000); // the chin did not move
    const double spread = 0.03 * std::sqrt(0.4) / 0.03;
    EXPECT_EQ(points.confidences[6], std::lround(1000 / (1 + spread * spread)));
    // The cascade's eye 25 pixels away halves the eye's confidence; no
    // cascade eye multiplies it by 0.6.
    const CascadeEye apart[2] = { { true, { 100, 125 } }, { false, {} } };
    points = pointsFromFits(fits, apart);
    EXPECT_EQ(points.confidences[0], 500);
    EXPECT_EQ(points.confidences[1], 600);
}
