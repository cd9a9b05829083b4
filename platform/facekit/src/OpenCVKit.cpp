// The OpenCV kit: Haar-cascade detection (upright and, on request, at the
// three other quarter turns), facial points from the 68-point landmark model
// checked against the eye cascade (estimated from the eyes when the model is
// missing), LBP face data, albums and chi-square identification.
#include "FaceData.hpp"
#include "FacialPoints.hpp"
#include "Handles.hpp"
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

namespace {

using namespace facekit::detail;

// The trailing slash matters: file names are appended to this directly.
constexpr const char* kCascadeFolder = "/usr/share/opencv4/haarcascades/";
// Limit on an image's width and height and on the largest face size a caller may set. cvRounded
// derives its clamp from it too, so changing it also changes the coordinates reported for points
// outside the image.
constexpr OKAO_INT32 kMaxImageSide = 65536;

// Identification score of a chi-square distance d: 1000 ÷ (1 + (d ÷ D)^4)
// with D = 45, where the score is 500.
constexpr double kScoreMidDistance = 45.0;

// The two classifiers shared by all handles of this kit. `loaded` is written once, while
// cvCascades() initialises, so later reads need no lock; the searches themselves do, and both
// classifiers share the one mutex.
struct CvCascades {
    cv::CascadeClassifier face;
    cv::CascadeClassifier eye;
    bool loaded = false;
    std::mutex use; // CascadeClassifier keeps scratch state: one search at a time
};

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Clang announces the thread sanitizer through __has_feature, GCC through __SANITIZE_THREAD__. The
// __has_feature test is nested because a compiler without that operator could not parse it in a
// combined condition.
#define FACEKIT_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define FACEKIT_UNDER_TSAN 1
#endif

// Loads the cascades on the first call. Initialisation of a function-local static is thread-safe,
// so simultaneous first callers wait for one load. A failed load is remembered in `loaded` and not
// tried again, and the object is not freed, so it stays valid while the process exits.
CvCascades& cvCascades()
{
    static CvCascades* cascades = [] {
#ifdef FACEKIT_UNDER_TSAN
        // OpenCV's worker pool is not instrumented, so the race detector cannot
        // see how it hands results back: in such builds it works on the caller's
        // thread.
        cv::setNumThreads(0);
#endif
        auto* c = new CvCascades;
        try {
            // True only when both files load. If the face cascade fails, the eye cascade is not
            // even tried.
            c->loaded = c->face.load(std::string(kCascadeFolder) + "haarcascade_frontalface_alt2.xml")
                && c->eye.load(std::string(kCascadeFolder) + "haarcascade_eye.xml");
        } catch (const cv::Exception&) {
            c->loaded = false;
        }
        return c;
    }();
    return *cascades;
}

struct CvPoint2 {
    double x = 0, y = 0;
};

// A point of an image turned clockwise by `turn` quarter turns, back in the
// unturned image of `width` × `height`.
CvPoint2 cvUnturn(CvPoint2 p, int turn, double width, double height)
{
    // The mask reduces the turn modulo 4. Example: a 100 × 50 image turned once clockwise is 50 ×
    // 100, and its corner (0, 0) comes from (0, 50), the old bottom left. Coordinates are pixel
    // edges, not pixel indexes, so the mirror is height - x without a further minus one.
    switch (turn & 3) {
    case 1: return { p.y, height - p.x };
    case 2: return { width - p.x, height - p.y };
    case 3: return { width - p.y, p.x };
    default: return p;
    }
}

// A detected face in coordinates of the unturned image. The corner names follow the upright face,
// not the picture: in a 100 × 50 image at turn 1, a box at (10, 20) of side 30 has its top left at
// (20, 40) and its top right at (20, 10), so its top edge runs upwards in the image.
struct CvFace {
    std::array<CvPoint2, 4> corners; // top left, top right, bottom left, bottom right
    int32_t confidence = 0;
    int turn = 0;
};

// Settings for cvDetect. Sizes are in pixels, and the setter keeps 1 ≤ minSize ≤ maxSize. As in
// the records below, kKit and kKind are what handleAs compares before it casts, so each record
// type needs its own kind.
struct CvDetection final : OkaoHandleRecord {
    static constexpr OkaoKitId kKit = OkaoKitId::OpenCV;
    static constexpr OkaoKind kKind = OkaoKind::Detection;
    CvDetection() : OkaoHandleRecord(kKit, kKind) { }
    int32_t minSize = 20, maxSize = 8192, direction = 15, angle = 0, threshold = 500, pose = 3;
};
// `done` tells "no face found" (true, with an empty list) from "no finished detection" (false);
// readers must test it before they use `faces`.
struct CvDtResult final : OkaoHandleRecord {
    static constexpr OkaoKitId kKit = OkaoKitId::OpenCV;
    static constexpr OkaoKind kKind = OkaoKind::DtResult;
    CvDtResult() : OkaoHandleRecord(kKit, kKind) { }
    bool done = false;
    std::vector<CvFace> faces;
};
// Holds its own copy of the chosen face, so the detection result may be reused or deleted before
// OKAO_Pointer runs.
struct CvPointer final : OkaoHandleRecord {
    static constexpr OkaoKitId kKit = OkaoKitId::OpenCV;
    static constexpr OkaoKind kKind = OkaoKind::Pointer;
    CvPointer() : OkaoHandleRecord(kKit, kKind) { }
    std::optional<CvFace> face;
    int32_t mode = 0;
};
// Points are kept as unrounded image coordinates. OKAO_GetPtPoint rounds them for the caller,
// while OKAO_SetFaceData reads the exact eye positions from here.
struct CvPtResult final : OkaoHandleRecord {
    static constexpr OkaoKitId kKit = OkaoKitId::OpenCV;
    static constexpr OkaoKind kKind = OkaoKind::PtResult;
    CvPtResult() : OkaoHandleRecord(kKit, kKind) { }
    bool done = false;
    std::array<CvPoint2, OKAO_POINT_COUNT> points {};
    std::array<int32_t, OKAO_POINT_COUNT> confidences {};
};
struct CvFaceData final : OkaoHandleRecord {
    static constexpr OkaoKitId kKit = OkaoKitId::OpenCV;
    static constexpr OkaoKind kKind = OkaoKind::FaceData;
    CvFaceData() : OkaoHandleRecord(kKit, kKind) { }
    std::vector<uint8_t> counts; // empty until computed or loaded
};
// A table of fixed size, with its slot vectors created up front. The data of user u in slot s is
// at u × maxData + s, so with maxData 10, user 3 and slot 2 share index 32. The product is taken
// in size_t so that it is not computed in 32-bit int.
struct CvAlbum final : OkaoHandleRecord {
    static constexpr OkaoKitId kKit = OkaoKitId::OpenCV;
    static constexpr OkaoKind kKind = OkaoKind::Album;
    CvAlbum(int32_t users, int32_t perUser)
        : OkaoHandleRecord(kKit, kKind), maxUsers(users), maxData(perUser), slots(size_t(users) * size_t(perUser))
    {
    }
    int32_t maxUsers, maxData;
    std::vector<std::vector<uint8_t>> slots; // user-major; empty = free
};

// Turns exceptions into result codes, so that none leaves an operation's body: a failed allocation
// becomes OKAO_ERR_MEMORY, anything else, cv::Exception included, OKAO_ERR_INTERNAL. What the body
// had already written stays written, so bodies set their `done` flag last.
template<class F>
OKAO_INT32 cvGuarded(F&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return OKAO_ERR_MEMORY;
    } catch (...) {
        return OKAO_ERR_INTERNAL;
    }
}

// Checks the pointer and the sides only. The buffer's length cannot be checked here: the caller
// must provide width × height bytes, in rows without padding, because the operations wrap it with
// a row step of `width`.
bool cvImageArgsOk(const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height)
{
    return gray && width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide;
}

// Kit confidence of a detection found by n overlapping cascade windows:
// 1000 × n ÷ (n + 12), so 12 windows give 500 (clear frontal faces give 20
// and more, stray boxes a handful).
int32_t cvConfidence(int neighbours)
{
    if (neighbours <= 0)
        return 0;
    // Grows with n but flattens towards 1000: 4 windows give 250, 12 give 500, 20 give 625. The
    // division is done in double, since an integer one would truncate before rounding.
    return int32_t(std::lround(1000.0 * neighbours / (neighbours + 12.0)));
}

// The mean of the four corners, which does not depend on how the face is turned.
CvPoint2 cvCentre(const CvFace& f)
{
    CvPoint2 c;
    for (const auto& p : f.corners) {
        c.x += p.x / 4;
        c.y += p.y / 4;
    }
    return c;
}

// Length of the top edge from corner 0 to corner 1. Taking the distance rather than a difference
// in x keeps it right for quarter turns, where that edge is vertical in the image.
double cvSide(const CvFace& f)
{
    return std::hypot(f.corners[1].x - f.corners[0].x, f.corners[1].y - f.corners[0].y);
}

// Searches the image at one or four turns, drops boxes below the threshold, maps the rest back to
// the unturned image, merges repeats and sorts them. The result is filled only at the end.
OKAO_INT32 cvDetect(CvDetection& det, const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height, CvDtResult& res)
{
    CvCascades& cascades = cvCascades();
    // Reset before anything can fail, so that an error or an exception leaves the result "not
    // ready" instead of showing the faces of an earlier image.
    res.done = false;
    res.faces.clear();
    if (!cascades.loaded)
        return OKAO_ERR_NOCASCADE;
    // Wraps the caller's pixels without copying them, so they must stay valid during the call. The
    // const_cast is there because cv::Mat takes a non-const pointer; the pixels are only read.
    cv::Mat image(height, width, CV_8UC1, const_cast<uint8_t*>(gray), size_t(width));
    std::vector<CvFace> found;
    // With the angle option on, the whole search runs four times, so the work grows about
    // fourfold.
    int turns = det.angle ? 4 : 1;
    for (int turn = 0; turn < turns; ++turn) {
        cv::Mat turned;
        // The assignment shares the pixels; only real turns allocate a new image.
        if (turn == 0)
            turned = image;
        else
            cv::rotate(image, turned,
                turn == 1 ? cv::ROTATE_90_CLOCKWISE : turn == 2 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
        std::vector<cv::Rect> boxes;
        std::vector<int> neighbours;
        {
            // Held for one search and released before the next turn, so that other threads can
            // search in between and the rotation runs outside the lock.
            std::lock_guard<std::mutex> hold(cascades.use);
            // Steps the window size by a factor of 1.1 and groups overlapping hits. `neighbours`
            // receives the number of hits behind each box, from which the confidence is made.
            cascades.face.detectMultiScale(turned, boxes, neighbours, 1.1, 3, 0, cv::Size(det.minSize, det.minSize),
                cv::Size(det.maxSize, det.maxSize));
        }
        for (size_t i = 0; i < boxes.size(); ++i) {
            // A box without a count gets confidence 0 and so passes only when the threshold is 0.
            int32_t confidence = cvConfidence(i < neighbours.size() ? neighbours[i] : 0);
            if (confidence < det.threshold)
                continue;
            const cv::Rect& b = boxes[i];
            CvFace face;
            face.turn = turn;
            face.confidence = confidence;
            CvPoint2 box[4] = { { double(b.x), double(b.y) }, { double(b.x + b.width), double(b.y) },
                { double(b.x), double(b.y + b.height) }, { double(b.x + b.width), double(b.y + b.height) } };
            // cvUnturn needs the size of the original image, not that of `turned`, whose sides are
            // swapped at turns 1 and 3.
            for (int k = 0; k < 4; ++k)
                face.corners[size_t(k)] = cvUnturn(box[k], turn, width, height);
            found.push_back(face);
        }
    }
    // One face seen at several turns is kept once, at its best confidence.
    std::vector<CvFace> kept;
    // Two boxes count as one face when their centres are closer than half the smaller side: with
    // sides 100 and 80, closer than 40 pixels. Each box is compared with those kept so far, and a
    // stronger one takes over the place of the weaker. On equal confidence the earlier one stays,
    // which favours the lower turn.
    for (const CvFace& face : found) {
        CvPoint2 c = cvCentre(face);
        auto same = std::find_if(kept.begin(), kept.end(), [&](const CvFace& k) {
            CvPoint2 d = cvCentre(k);
            return std::hypot(c.x - d.x, c.y - d.y) < 0.5 * std::min(cvSide(face), cvSide(k));
        });
        if (same == kept.end())
            kept.push_back(face);
        else if (face.confidence > same->confidence)
            *same = face;
    }
    // Upright faces come first, then by turn; within a turn from top to bottom, then left to
    // right. The face index used by the other operations is the position in this order.
    std::stable_sort(kept.begin(), kept.end(), [](const CvFace& a, const CvFace& b) {
        if (a.turn != b.turn)
            return a.turn < b.turn;
        CvPoint2 ca = cvCentre(a), cb = cvCentre(b);
        // Compared exactly, without a tolerance: treating nearly level faces as equal would break
        // the consistent ordering that the sort requires.
        if (ca.y != cb.y)
            return ca.y < cb.y;
        return ca.x < cb.x;
    });
    res.faces = std::move(kept);
    res.done = true;
    return OKAO_NORMAL;
}

// Rounds to whole pixels for the caller. Points may lie outside the image, so negative values are
// kept; the clamp limits them to -65536 to 131072, which fits the 32-bit result.
OKAO_POINT cvRounded(CvPoint2 p)
{
    auto clampToInt = [](double v) {
        // Tested first because rounding a NaN or an infinity to an integer has no defined value.
        if (!std::isfinite(v))
            return int32_t(0);
        return int32_t(std::clamp(std::lround(v), long(-kMaxImageSide), long(2 * kMaxImageSide)));
    };
    return { clampToInt(p.x), clampToInt(p.y) };
}

// A point of the unturned image of `width` × `height`, in the image turned
// clockwise by `turn` quarter turns (the inverse of cvUnturn).
CvPoint2 cvTurn(CvPoint2 p, int turn, double width, double height)
{
    // Must stay the exact inverse of cvUnturn, case by case. In a 100 × 50 image at turn 1, (0,
    // 50) goes to (0, 0), and cvUnturn takes (0, 0) back to (0, 50).
    switch (turn & 3) {
    case 1: return { height - p.y, p.x };
    case 2: return { width - p.x, height - p.y };
    case 3: return { p.y, width - p.x };
    default: return p;
    }
}

// Side, in pixels, to which a face box is scaled before its points are
// found: small faces are enlarged so that the landmarks' whole-pixel results
// stay fine against the face, large ones reduced to bound the work.
constexpr double kUprightFaceSide = 256;
// Margin kept around the face box, as a fraction of its side: the landmark
// fit reads pixels beyond the box (the chin lies near its lower edge).
constexpr double kUprightMargin = 0.3;

// The face of a detection turned upright, with a margin, scaled so that its
// box side is kUprightFaceSide, and the way back to image coordinates.
struct CvUprightFace {
    cv::Mat pixels; // continuous 8-bit grey; empty when the box lies outside the image
    double x0 = 0, y0 = 0; // crop origin in the image
    double cropWidth = 0, cropHeight = 0; // crop size, unturned
    double scale = 1; // upright pixels per image pixel
    int turn = 0;
    double left = 0, top = 0, right = 0, bottom = 0; // face box, upright pixels
    double sideInImage = 0; // face box side in image pixels

    // Undoes the steps of cvUprightFace in reverse order: scale, turn, crop origin. The scale must
    // go first, because cropWidth and cropHeight are in unscaled pixels. Example: at scale 2, turn
    // 0 and crop origin (10, 0), the point (40, 60) becomes (20, 30) and then (30, 30).
    CvPoint2 toImage(CvPoint2 p) const
    {
        CvPoint2 q = cvUnturn({ p.x / scale, p.y / scale }, turn, cropWidth, cropHeight);
        return { q.x + x0, q.y + y0 };
    }
};

// Cuts the face and its margin out of the image, turns the cut upright and scales it. The geometry
// fields are filled even when there are no pixels to cut, so that points can still be estimated
// and mapped back.
CvUprightFace cvUprightFace(const cv::Mat& image, const CvFace& face)
{
    // Start values beyond any real coordinate, so that the first corner replaces them. All four
    // corners are scanned because the turn decides which of them is the smallest in x or y.
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const auto& p : face.corners) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    CvUprightFace up;
    up.turn = face.turn;
    // At least one pixel, so that the scale computed from it below stays finite.
    up.sideInImage = std::max(maxX - minX, 1.0);
    const double margin = kUprightMargin * up.sideInImage;
    // Rounded outwards and then cut to the image: a box from 100 to 200 with a margin of 30 gives
    // 70 to 230. A box wholly outside ends with equal edges, an empty crop.
    int x0 = std::clamp(int(std::floor(minX - margin)), 0, image.cols);
    int y0 = std::clamp(int(std::floor(minY - margin)), 0, image.rows);
    int x1 = std::clamp(int(std::ceil(maxX + margin)), 0, image.cols);
    int y1 = std::clamp(int(std::ceil(maxY + margin)), 0, image.rows);
    up.x0 = x0;
    up.y0 = y0;
    up.cropWidth = std::max(x1 - x0, 0);
    up.cropHeight = std::max(y1 - y0, 0);
    up.scale = kUprightFaceSide / up.sideInImage;
    // Moves two opposite corners into the crop and turns them. After a turn either may be the left
    // or the upper one, hence the min and max below. Continuing the example: 100 to 200 in a crop
    // starting at 70 is 30 to 130, and at scale 2.56 it is 76.8 to 332.8, a side of 256.
    CvPoint2 a = cvTurn({ minX - x0, minY - y0 }, face.turn, up.cropWidth, up.cropHeight);
    CvPoint2 b = cvTurn({ maxX - x0, maxY - y0 }, face.turn, up.cropWidth, up.cropHeight);
    up.left = std::min(a.x, b.x) * up.scale;
    up.right = std::max(a.x, b.x) * up.scale;
    up.top = std::min(a.y, b.y) * up.scale;
    up.bottom = std::max(a.y, b.y) * up.scale;
    // Leaves `pixels` empty, which cvCascadeEyes and cvFindPoints take as a sign to work from the
    // box alone.
    if (x1 <= x0 || y1 <= y0)
        return up;
    cv::Mat crop = image(cv::Rect(x0, y0, x1 - x0, y1 - y0));
    cv::Mat turned;
    if (face.turn == 0)
        turned = crop;
    else
        cv::rotate(crop, turned,
            face.turn == 1 ? cv::ROTATE_90_CLOCKWISE : face.turn == 2 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
    // At least 1 × 1, because cv::resize refuses an empty size. A strip one pixel wide from a face
    // of side 1000 would otherwise round 0.256 down to 0.
    cv::Size size(std::max(1, int(std::lround(turned.cols * up.scale))),
        std::max(1, int(std::lround(turned.rows * up.scale))));
    // Area averaging avoids aliasing when the face is reduced; linear interpolation is used when
    // it is enlarged.
    cv::resize(turned, up.pixels, size, 0, 0, up.scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    if (!up.pixels.isContinuous())
        up.pixels = up.pixels.clone();
    return up;
}

// Eye centres of an upright face (image left first), upright pixels: those
// the eye cascade found, marked found; a missing one mirrored from the other
// across the box's vertical axis, or both at their usual place in the box.
void cvCascadeEyes(const CvUprightFace& up, CascadeEye eyes[2])
{
    // The usual places are set first, so every early return leaves usable centres with `found`
    // false. In a box from 76.8 to 332.8 the eyes are put at x = 153.6 and 256.
    const double fw = up.right - up.left, fh = up.bottom - up.top;
    eyes[0] = { false, { up.left + 0.3 * fw, up.top + 0.38 * fh } };
    eyes[1] = { false, { up.left + 0.7 * fw, up.top + 0.38 * fh } };
    // Only the upper 60 % of the box is searched, which keeps the mouth out. The intersection with
    // the image also makes the region empty when there are no pixels.
    const cv::Rect upper = cv::Rect(int(std::lround(up.left)), int(std::lround(up.top)), int(fw), int(fh * 0.6))
        & cv::Rect(0, 0, up.pixels.cols, up.pixels.rows);
    // Measured in image pixels, since enlarging a tiny face adds no detail for the cascade to
    // find. This return also covers the empty image, which must not reach the search.
    if (up.sideInImage < 24 || upper.width < 24 || upper.height < 12)
        return;
    std::vector<cv::Rect> boxes;
    int minEye = std::max(6, int(fw / 10));
    {
        // Whether the cascades loaded is not tested here; OKAO_Pointer and findPointsWithModel
        // check it before they get this far.
        CvCascades& cascades = cvCascades();
        std::lock_guard<std::mutex> hold(cascades.use);
        cascades.eye.detectMultiScale(up.pixels(upper), boxes, 1.1, 3, 0, cv::Size(minEye, minEye),
            cv::Size(int(fw / 2), int(fw / 2)));
    }
    double best[2] = { 1e300, 1e300 };
    for (const cv::Rect& b : boxes) {
        // Boxes are relative to the searched region, so its origin is added to get back to upright
        // pixels.
        LandmarkPoint c { upper.x + b.x + b.width / 2.0, upper.y + b.y + b.height / 2.0 };
        int side = c.x < up.left + fw / 2 ? 0 : 1;
        double d = std::hypot(c.x - eyes[side].centre.x, c.y - eyes[side].centre.y);
        if (d < best[side] && d < 0.25 * fw) {
            best[side] = d;
            eyes[side] = { true, c };
        }
    }
    // Exactly one eye was found: the other is mirrored at the same height. In a box from 76.8 to
    // 332.8, an eye at x = 150 puts its partner at 259.6. Its `found` stays false, so later steps
    // can tell it from a seen one.
    if (eyes[0].found != eyes[1].found) {
        int missing = eyes[0].found ? 1 : 0;
        const LandmarkPoint seen = eyes[1 - missing].centre;
        eyes[missing].centre = { up.left + up.right - seen.x, seen.y };
    }
}

// The eleven points of a face, image coordinates: from the landmark model
// fitted on the face box and on four shifted copies (FacialPoints.hpp), or,
// without a model, from the eye centres alone.
FacialPoints cvFindPoints(const cv::Mat& image, const CvFace& face, const LandmarkModel* model)
{
    // From here to the final loop all positions are in upright pixels, the space shared by the
    // eyes, the fit boxes and the landmarks.
    const CvUprightFace up = cvUprightFace(image, face);
    CascadeEye eyes[2];
    cvCascadeEyes(up, eyes);
    std::vector<Landmarks68> fits;
    if (model && !up.pixels.empty()) {
        // The model was trained on boxes smaller than the cascade's and set
        // lower on the face.
        const double side = up.right - up.left, cx = (up.left + up.right) / 2, cy = (up.top + up.bottom) / 2;
        // For the usual side of 256 the fit box has a side of 217.6 and its centre lies 15.36
        // pixels lower.
        const double fitSide = 0.85 * side, fitY = cy + 0.06 * side;
        const LandmarkBox box { cx - fitSide / 2, fitY - fitSide / 2, cx + fitSide / 2, fitY + fitSide / 2 };
        // A fit that fails is left out and the others still count; the eye estimate is used only
        // when none succeeds.
        for (const LandmarkBox& shifted : fitBoxes(box)) {
            Landmarks68 fit;
            if (fitLandmarks(*model, up.pixels.ptr<uint8_t>(0), up.pixels.cols, up.pixels.rows, up.pixels.step[0],
                    shifted, fit))
                fits.push_back(fit);
        }
    }
    FacialPoints found = fits.empty() ? pointsFromEyes(eyes) : pointsFromFits(fits, eyes);
    // Only positions need mapping back to the image; the confidences stay as they are.
    for (LandmarkPoint& p : found.points) {
        const CvPoint2 q = up.toImage({ p.x, p.y });
        p = { q.x, q.y };
    }
    return found;
}

// The eye-aligned 82 × 82 crop, equalised, and its LBP counts.
std::vector<uint8_t> cvFeatures(const cv::Mat& image, CvPoint2 left, CvPoint2 right)
{
    constexpr int side = kFaceCropSide + 2;
    // An affine map needs three point pairs, but there are only two eyes. The third is the eye
    // line turned by a quarter and set at the left eye: eyes at (100, 100) and (140, 100) give
    // (100, 140). With `to` built the same way, the map can only rotate, scale evenly and shift,
    // so the face is not skewed.
    cv::Point2f from[3] = { { float(left.x), float(left.y) }, { float(right.x), float(right.y) },
        { float(left.x - (right.y - left.y)), float(left.y + (right.x - left.x)) } };
    // Where the eyes land in every crop: for a side of 82, at x = 22.55 and 59.45 and y = 28.7.
    // Face data made with other values would no longer line up with data saved before.
    const float lx = 0.275f * side, rx = 0.725f * side, ey = 0.35f * side;
    cv::Point2f to[3] = { { lx, ey }, { rx, ey }, { lx, ey + (rx - lx) } };
    cv::Mat warp = cv::getAffineTransform(from, to);
    cv::Mat crop;
    // Where the crop reaches beyond the image, the edge pixels are repeated, so that no artificial
    // black border enters the features.
    cv::warpAffine(image, crop, warp, cv::Size(side, side), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::Mat equalised;
    // Spreads the grey levels over the full range, which reduces the effect of lighting and
    // contrast.
    cv::equalizeHist(crop, equalised);
    // lbpCounts gets a bare pointer without a row step, so the rows must follow each other without
    // gaps.
    cv::Mat packed = equalised.isContinuous() ? equalised : equalised.clone();
    return lbpCounts(packed.ptr<uint8_t>(0));
}

// --- operations ----------------------------------------------------------

OKAO_INT32 cvVersion(uint8_t* major, uint8_t* minor)
{
    if (!major || !minor)
        return OKAO_ERR_PARAM;
    *major = 1;
    *minor = 0;
    return OKAO_NORMAL;
}

template<class T>
T* cvCreate() noexcept
{
    // Answers null when memory runs out, which is how the Create operations report failure.
    return new (std::nothrow) T;
}

} // namespace

OKAO_INT32 OKAO_GetDtVersion(uint8_t* major, uint8_t* minor) { return cvVersion(major, minor); }
OKAO_INT32 OKAO_GetPtVersion(uint8_t* major, uint8_t* minor) { return cvVersion(major, minor); }
OKAO_INT32 OKAO_GetFrVersion(uint8_t* major, uint8_t* minor) { return cvVersion(major, minor); }
HDETECTION OKAO_CreateDetection(OKAO_INT32 mode) { return mode == 0 ? cvCreate<CvDetection>() : nullptr; }
HDTRESULT OKAO_CreateDtResult() { return cvCreate<CvDtResult>(); }
HPOINTER OKAO_CreatePointer() { return cvCreate<CvPointer>(); }
HPTRESULT OKAO_CreatePtResult() { return cvCreate<CvPtResult>(); }
HFEATURE OKAO_CreateFaceData() { return cvCreate<CvFaceData>(); }
OKAO_INT32 OKAO_DeleteDetection(HDETECTION h) { return deleteHandle<CvDetection>(h); }
OKAO_INT32 OKAO_DeleteDtResult(HDTRESULT h) { return deleteHandle<CvDtResult>(h); }
OKAO_INT32 OKAO_DeletePointer(HPOINTER h) { return deleteHandle<CvPointer>(h); }
OKAO_INT32 OKAO_DeletePtResult(HPTRESULT h) { return deleteHandle<CvPtResult>(h); }
OKAO_INT32 OKAO_DeleteFaceData(HFEATURE h) { return deleteHandle<CvFaceData>(h); }

OKAO_INT32 OKAO_SetDtFaceSizeRange(HDETECTION h, OKAO_INT32 minSize, OKAO_INT32 maxSize)
{
    auto* det = handleAs<CvDetection>(h);
    if (!det)
        return OKAO_ERR_HANDLE;
    // Both limits are checked before either is stored, so a refused call leaves the previous range
    // whole.
    if (minSize < 1 || maxSize < minSize || maxSize > kMaxImageSide)
        return OKAO_ERR_PARAM;
    det->minSize = minSize;
    det->maxSize = maxSize;
    return OKAO_NORMAL;
}

OKAO_INT32 OKAO_SetDtDetectDirection(HDETECTION h, OKAO_INT32 direction)
{
    auto* det = handleAs<CvDetection>(h);
    if (!det)
        return OKAO_ERR_HANDLE;
    det->direction = direction;
    return OKAO_NORMAL;
}

OKAO_INT32 OKAO_SetDtDetectAngle(HDETECTION h, OKAO_INT32 angle)
{
    auto* det = handleAs<CvDetection>(h);
    if (!det)
        return OKAO_ERR_HANDLE;
    if (angle != 0 && angle != 1)
        return OKAO_ERR_PARAM;
    det->angle = angle;
    return OKAO_NORMAL;
}

OKAO_INT32 OKAO_SetDtThreshold(HDETECTION h, OKAO_INT32 threshold)
{
    auto* det = handleAs<CvDetection>(h);
    if (!det)
        return OKAO_ERR_HANDLE;
    if (threshold < 0 || threshold > 1000)
        return OKAO_ERR_PARAM;
    det->threshold = threshold;
    return OKAO_NORMAL;
}

OKAO_INT32 OKAO_SetDtPose(HDETECTION h, OKAO_INT32 pose)
{
    auto* det = handleAs<CvDetection>(h);
    if (!det)
        return OKAO_ERR_HANDLE;
    det->pose = pose;
    return OKAO_NORMAL;
}

OKAO_INT32 OKAO_SetPtMode(HPOINTER h, OKAO_INT32 mode)
{
    auto* pt = handleAs<CvPointer>(h);
    if (!pt)
        return OKAO_ERR_HANDLE;
    pt->mode = mode;
    return OKAO_NORMAL;
}

OKAO_INT32 OKAO_Detection(HDETECTION h, const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height, HDTRESULT r)
{
    // handleAs also refuses null, so this one test covers missing, foreign and wrong-kind handles.
    // It comes before the other checks, so a bad handle is reported first.
    auto* det = handleAs<CvDetection>(h);
    auto* res = handleAs<CvDtResult>(r);
    if (!det || !res)
        return OKAO_ERR_HANDLE;
    if (!cvImageArgsOk(gray, width, height))
        return OKAO_ERR_PARAM;
    return cvGuarded([&] { return cvDetect(*det, gray, width, height, *res); });
}

OKAO_INT32 OKAO_GetDtFaceCount(HDTRESULT r, OKAO_INT32* count)
{
    auto* res = handleAs<CvDtResult>(r);
    if (!res)
        return OKAO_ERR_HANDLE;
    if (!count)
        return OKAO_ERR_PARAM;
    // A finished detection without faces passes here and reports a count of 0 with OKAO_NORMAL.
    if (!res->done)
        return OKAO_ERR_NOTREADY;
    *count = OKAO_INT32(res->faces.size());
    return OKAO_NORMAL;
}

OKAO_INT32 OKAO_GetDtCorner(HDTRESULT r, OKAO_INT32 index, OKAO_POINT* topLeft, OKAO_POINT* topRight,
    OKAO_POINT* bottomLeft, OKAO_POINT* bottomRight, OKAO_INT32* confidence)
{
    auto* res = handleAs<CvDtResult>(r);
    if (!res)
        return OKAO_ERR_HANDLE;
    if (!res->done)
        return OKAO_ERR_NOTREADY;
    // The index counts from 0. All outputs are required and are written only after every check has
    // passed, so a refused call changes none of them.
    if (index < 0 || size_t(index) >= res->faces.size() || !topLeft || !topRight || !bottomLeft || !bottomRight
        || !confidence)
        return OKAO_ERR_PARAM;
    const CvFace& f = res->faces[size_t(index)];
    *topLeft = cvRounded(f.corners[0]);
    *topRight = cvRounded(f.corners[1]);
    *bottomLeft = cvRounded(f.corners[2]);
    *bottomRight = cvRounded(f.corners[3]);
    *confidence = f.confidence;
    return OKAO_NORMAL;
}

OKAO_INT32 OKAO_SetPtPosition(HPOINTER p, HDTRESULT r, OKAO_INT32 index)
{
    auto* pt = handleAs<CvPointer>(p);
    auto* res = handleAs<CvDtResult>(r);
    if (!pt || !res)
        return OKAO_ERR_HANDLE;
    if (!res->done)
        return OKAO_ERR_NOTREADY;
    if (index < 0 || size_t(index) >= res->faces.size())
        return OKAO_ERR_PARAM;
    // A copy, not a reference: a later detection into the same result does not change the face
    // chosen here.
    pt->face = res->faces[size_t(index)];
    return OKAO_NORMAL;
}

OKAO_INT32 OKAO_Pointer(HPOINTER p, const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height, HPTRESULT r,
    OKAO_INT32* unused)
{
    auto* pt = handleAs<CvPointer>(p);
    auto* res = handleAs<CvPtResult>(r);
    if (!pt || !res)
        return OKAO_ERR_HANDLE;
    if (!cvImageArgsOk(gray, width, height))
        return OKAO_ERR_PARAM;
    // OKAO_SetPtPosition must have succeeded on this handle first. The face stays set afterwards,
    // so the call can be repeated.
    if (!pt->face)
        return OKAO_ERR_NOTREADY;
    // Required even when the landmark model is present, because cvFindPoints always runs the eye
    // cascade too.
    if (!cvCascades().loaded)
        return OKAO_ERR_NOCASCADE;
    // From here on the old points are given up, and a failure below leaves the result "not ready".
    // The refusals above leave an earlier result as it was.
    res->done = false;
    if (unused)
        *unused = 0;
    return cvGuarded([&] {
        cv::Mat image(height, width, CV_8UC1, const_cast<uint8_t*>(gray), size_t(width));
        // The face's corners are applied to this image as they stand, so it must be the picture
        // they were detected in. A null model is allowed and selects the estimate from the eyes.
        const FacialPoints found = cvFindPoints(image, *pt->face, sharedLandmarkModel());
        for (int k = 0; k < OKAO_POINT_COUNT; ++k) {
            res->points[size_t(k)] = { found.points[size_t(k)].x, found.points[size_t(k)].y };
            res->confidences[size_t(k)] = found.confidences[size_t(k)];
        }
        res->done = true;
        return OKAO_NORMAL;
    });
}

OKAO_INT32 OKAO_GetPtPoint(HPTRESULT r, OKAO_POINT points[OKAO_POINT_COUNT], OKAO_INT32 confidences[OKAO_POINT_COUNT])
{
    auto* res = handleAs<CvPtResult>(r);
    if (!res)
        return OKAO_ERR_HANDLE;
    if (!points || !confidences)
        return OKAO_ERR_PARAM;
    if (!res->done)
        return OKAO_ERR_NOTREADY;
    for (int i = 0; i < OKAO_POINT_COUNT; ++i) {
        points[i] = cvRounded(res->points[size_t(i)]);
        confidences[i] = res->confidences[size_t(i)];
    }
    return OKAO_NORMAL;
}

OKAO_INT32 OKAO_SetFaceData(HFEATURE f, const uint8_t* gray, OKAO_INT32 width, OKAO_INT32 height, HPTRESULT r)
{
    auto* fd = handleAs<CvFaceData>(f);
    auto* res = handleAs<CvPtResult>(r);
    if (!fd || !res)
        return OKAO_ERR_HANDLE;
    if (!cvImageArgsOk(gray, width, height))
        return OKAO_ERR_PARAM;
    if (!res->done)
        return OKAO_ERR_NOTREADY;
    // Points 0 and 1 serve as the two eyes that align the crop.
    CvPoint2 left = res->points[0], right = res->points[1];
    // Eyes less than a pixel apart give no usable direction or scale, and coinciding ones would
    // leave cvFeatures without a solvable affine map.
    if (std::hypot(right.x - left.x, right.y - left.y) < 1)
        return OKAO_ERR_PARAM;
    // Cleared first, so that if the computation fails the handle is empty and not left with the
    // features of an earlier face.
    fd->counts.clear();
    return cvGuarded([&] {
        cv::Mat image(height, width, CV_8UC1, const_cast<uint8_t*>(gray), size_t(width));
        fd->counts = cvFeatures(image, left, right);
        return OKAO_NORMAL;
    });
}

OKAO_INT32 OKAO_GetFaceDataSize(HFEATURE f, uint32_t* size)
{
    auto* fd = handleAs<CvFaceData>(f);
    if (!fd)
        return OKAO_ERR_HANDLE;
    if (!size)
        return OKAO_ERR_PARAM;
    if (fd->counts.empty())
        return OKAO_ERR_NOTREADY;
    *size = uint32_t(kFaceDataSize);
    return OKAO_NORMAL;
}

OKAO_INT32 OKAO_GetFaceData(HFEATURE f, uint8_t* buffer, uint32_t size)
{
    auto* fd = handleAs<CvFaceData>(f);
    if (!fd)
        return OKAO_ERR_HANDLE;
    if (fd->counts.empty())
        return OKAO_ERR_NOTREADY;
    // A larger buffer is accepted; only the encoded bytes are written to its start.
    if (!buffer || size < kFaceDataSize)
        return OKAO_ERR_PARAM;
    return cvGuarded([&] {
        std::vector<uint8_t> bytes = encodeFaceData(fd->counts);
        std::copy(bytes.begin(), bytes.end(), buffer);
        return OKAO_NORMAL;
    });
}

OKAO_INT32 OKAO_SetFaceDataBuffer(HFEATURE f, const uint8_t* bytes, uint32_t size)
{
    auto* fd = handleAs<CvFaceData>(f);
    if (!fd)
        return OKAO_ERR_HANDLE;
    return cvGuarded([&] {
        auto counts = decodeFaceData(bytes, size);
        // Refused data leaves the counts already in the handle untouched, since they are replaced
        // only after decoding succeeds.
        if (!counts)
            return OKAO_ERR_DATA;
        fd->counts = std::move(*counts);
        return OKAO_NORMAL;
    });
}

HALBUM OKAO_CreateAlbum(OKAO_INT32 maxUsers, OKAO_INT32 maxDataPerUser)
{
    if (maxUsers < 1 || maxUsers > OKAO_MAX_USERS || maxDataPerUser < 1 || maxDataPerUser > OKAO_MAX_USER_DATA)
        return nullptr;
    // cvCreate would not do here: the constructor allocates the slots and can throw even when the
    // record itself was allocated.
    try {
        return new CvAlbum(maxUsers, maxDataPerUser);
    } catch (...) {
        return nullptr;
    }
}

OKAO_INT32 OKAO_DeleteAlbum(HALBUM h) { return deleteHandle<CvAlbum>(h); }

OKAO_INT32 OKAO_RegistAlbum(HALBUM a, HFEATURE f, OKAO_INT32 user, OKAO_INT32 slot)
{
    auto* album = handleAs<CvAlbum>(a);
    auto* fd = handleAs<CvFaceData>(f);
    if (!album || !fd)
        return OKAO_ERR_HANDLE;
    if (user < 0 || user >= album->maxUsers || slot < 0 || slot >= album->maxData)
        return OKAO_ERR_PARAM;
    if (fd->counts.empty())
        return OKAO_ERR_NOTREADY;
    return cvGuarded([&] {
        // Overwrites whatever the slot held. The album keeps its own copy, so the face data handle
        // may be reused or deleted afterwards.
        album->slots[size_t(user) * size_t(album->maxData) + size_t(slot)] = fd->counts;
        return OKAO_NORMAL;
    });
}

OKAO_INT32 OKAO_QueryRegistUserNum(HALBUM a, OKAO_INT32* count)
{
    auto* album = handleAs<CvAlbum>(a);
    if (!album)
        return OKAO_ERR_HANDLE;
    if (!count)
        return OKAO_ERR_PARAM;
    OKAO_INT32 users = 0;
    for (int32_t u = 0; u < album->maxUsers; ++u) {
        auto first = album->slots.begin() + ptrdiff_t(u) * album->maxData;
        // Adds 1 for a user with at least one filled slot, however many there are;
        // OKAO_QueryRegistUserDataNum counts the slots themselves.
        users += std::any_of(first, first + album->maxData, [](const auto& s) { return !s.empty(); });
    }
    *count = users;
    return OKAO_NORMAL;
}

OKAO_INT32 OKAO_QueryRegistUserDataNum(HALBUM a, OKAO_INT32 user, OKAO_INT32* count)
{
    auto* album = handleAs<CvAlbum>(a);
    if (!album)
        return OKAO_ERR_HANDLE;
    if (!count || user < 0 || user >= album->maxUsers)
        return OKAO_ERR_PARAM;
    auto first = album->slots.begin() + ptrdiff_t(user) * album->maxData;
    *count = OKAO_INT32(std::count_if(first, first + album->maxData, [](const auto& s) { return !s.empty(); }));
    return OKAO_NORMAL;
}

OKAO_INT32 OKAO_Identify(HALBUM a, HFEATURE f, OKAO_INT32 maxResults, OKAO_INT32* users, OKAO_INT32* scores,
    OKAO_INT32* count)
{
    auto* album = handleAs<CvAlbum>(a);
    auto* fd = handleAs<CvFaceData>(f);
    if (!album || !fd)
        return OKAO_ERR_HANDLE;
    // `users` and `scores` must each have room for maxResults entries; that cannot be checked
    // here.
    if (maxResults < 1 || !users || !scores || !count)
        return OKAO_ERR_PARAM;
    if (fd->counts.empty())
        return OKAO_ERR_NOTREADY;
    return cvGuarded([&] {
        std::vector<std::pair<int32_t, int32_t>> best; // score, user
        for (int32_t u = 0; u < album->maxUsers; ++u) {
            // Distances are not negative, so -1 marks a user with no data yet. Such users are left
            // out of the ranking instead of getting a score of 0.
            double nearest = -1;
            for (int32_t s = 0; s < album->maxData; ++s) {
                const auto& slot = album->slots[size_t(u) * size_t(album->maxData) + size_t(s)];
                if (slot.empty())
                    continue;
                double d = chiSquareDistance(fd->counts, slot);
                // A user is judged by the closest of the stored samples, so one poor sample does
                // not lower the score.
                if (nearest < 0 || d < nearest)
                    nearest = d;
            }
            if (nearest >= 0)
                best.emplace_back(facekit::scoreForDistance(nearest), u);
        }
        // Sorted by the rounded score, highest first. Users with equal scores keep their ascending
        // order, because the sort is stable and they were added by number.
        std::stable_sort(best.begin(), best.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
        // May be fewer than asked for; an empty album gives 0 results and still OKAO_NORMAL.
        OKAO_INT32 n = OKAO_INT32(std::min(best.size(), size_t(maxResults)));
        for (OKAO_INT32 i = 0; i < n; ++i) {
            users[i] = best[size_t(i)].second;
            scores[i] = best[size_t(i)].first;
        }
        *count = n;
        return OKAO_NORMAL;
    });
}

namespace facekit::detail {

// Takes the same path as OKAO_Pointer, but straight from a detection result and with a model of
// the caller's choice, null included. `out` is assigned only once the points are complete.
OKAO_INT32 findPointsWithModel(HDTRESULT r, OKAO_INT32 index, const uint8_t* gray, OKAO_INT32 width,
    OKAO_INT32 height, const LandmarkModel* model, FacialPoints& out) noexcept
{
    auto* res = handleAs<CvDtResult>(r);
    if (!res)
        return OKAO_ERR_HANDLE;
    if (!cvImageArgsOk(gray, width, height))
        return OKAO_ERR_PARAM;
    if (!res->done)
        return OKAO_ERR_NOTREADY;
    if (index < 0 || size_t(index) >= res->faces.size())
        return OKAO_ERR_PARAM;
    if (!cvCascades().loaded)
        return OKAO_ERR_NOCASCADE;
    return cvGuarded([&] {
        cv::Mat image(height, width, CV_8UC1, const_cast<uint8_t*>(gray), size_t(width));
        out = cvFindPoints(image, res->faces[size_t(index)], model);
        return OKAO_NORMAL;
    });
}

} // namespace facekit::detail

namespace facekit {

int32_t scoreForDistance(double distance) noexcept
{
    // Written as a negated test so that NaN, for which every comparison is false, gives 0 as
    // negative distances do.
    if (!(distance >= 0))
        return 0;
    double r = distance / kScoreMidDistance;
    // The fourth power keeps near matches high and drops quickly past the middle: 0 gives 1000,
    // 22.5 gives 941, 45 gives 500 and 90 gives 59.
    return int32_t(std::lround(1000.0 / (1.0 + r * r * r * r)));
}

const FaceKit& openCVKit() noexcept
{
    // Filled by position, so the order must match the members of FaceKit. Several neighbours, such
    // as the threshold and pose setters, have the same signature, and swapping them would still
    // compile.
    static const FaceKit kit { OKAO_GetDtVersion, OKAO_GetPtVersion, OKAO_GetFrVersion, OKAO_CreateDetection,
        OKAO_CreateDtResult, OKAO_CreatePointer, OKAO_CreatePtResult, OKAO_CreateFaceData, OKAO_DeleteDetection,
        OKAO_DeleteDtResult, OKAO_DeletePointer, OKAO_DeletePtResult, OKAO_DeleteFaceData, OKAO_SetDtFaceSizeRange,
        OKAO_SetDtDetectDirection, OKAO_SetDtDetectAngle, OKAO_SetDtThreshold, OKAO_SetDtPose, OKAO_SetPtMode,
        OKAO_Detection, OKAO_GetDtFaceCount, OKAO_GetDtCorner, OKAO_SetPtPosition, OKAO_Pointer, OKAO_GetPtPoint,
        OKAO_SetFaceData, OKAO_GetFaceDataSize, OKAO_GetFaceData, OKAO_SetFaceDataBuffer, OKAO_CreateAlbum,
        OKAO_DeleteAlbum, OKAO_RegistAlbum, OKAO_QueryRegistUserNum, OKAO_QueryRegistUserDataNum, OKAO_Identify };
    return kit;
}

} // namespace facekit
