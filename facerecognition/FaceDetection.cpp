// The detection pass: per photo, a grey copy of the host's image, the kit's
// faces and points, and for full analysis the features, thumbnail and
// measurements of each face, reported through the delegate.
#include "facerecognition/FRMConsoleLog.hpp"
#include "facerecognition/FaceMeasurements.hpp"
#include "facerecognition/FaceRecognitionManager.hpp"

#include "fnd/AutoreleasePool.hpp"
#include <cmath>
#include <mutex>
#include <new>

namespace {

// Runs the kit over a host's photos and turns what it finds into face records. Control goes from
// the collection loop to one photo, where the host's image is fetched and the kit lock taken, then
// to the pass on the pixels, which sets up the kit, detects, and works through the faces one after
// another. Detection, point and feature handles are members reused from face to face, so a result
// must be read before the next kit call overwrites it, and the lock must be held throughout. Kit
// failures end one photo's pass or one face's analysis and are never thrown.
constexpr uint64_t kOptionFullAnalysis = 0x1;
constexpr uint64_t kOptionRotatedFaces = 0x10;
constexpr uint64_t kOptionLargeImages = 0x20;
constexpr int kDetectionPhase = 1;

// The point (x, y) of the grey image, w × h pixels, through the host's transform of unit positions.
cg::Point toHost(const cg::AffineTransform& t, double x, double y, double w, double h)
{
    // Dividing by the grey size first makes the result independent of how far the photo was scaled
    // down. With a pure scale of m11 = 4000 and m22 = 3000, pixel (1024, 768) of a 2048 × 1536
    // copy becomes (0.5, 0.5) and then (2000, 1500).
    const double u = x / w, v = y / h;
    return { t.m11 * u + t.m21 * v + t.tX, t.m12 * u + t.m22 * v + t.tY };
}

// The turn of thumbnails and sharpness crops for a face at `angle` degrees.
double turnForAngle(double angle)
{
    const double magnitude = std::fabs(angle);
    // Quarter turns only: 45 still gives 0 and 135 still gives 90. The sign is reversed to undo
    // the face's own angle, so 60 gives -90, and -170 gives 180.
    double turn = magnitude <= 45 ? 0 : magnitude <= 135 ? 90 : 180;
    return angle > 0 ? -turn : turn;
}

fnd::String rectText(const cg::Rect& r)
{
    return fnd::format("{%01.02lf,%01.02lf,%01.02lfx%01.02lf}", r.origin.x, r.origin.y, r.size.width, r.size.height);
}

// Lets a double be printed with %lu: 7.9 becomes 7. Zero, negative, NaN and infinite values become
// 0, since converting NaN, infinity or -1 to an unsigned integer is undefined.
uint64_t truncated(double v) { return v > 0 && std::isfinite(v) ? uint64_t(v) : 0; }

} // namespace

// Without a delegate nothing happens at all; otherwise the start and end calls are paired, even
// for an empty collection or after an abort.
void FaceRecognitionManager::detectFacesInPhotos(void* photos, uint64_t options, FaceRecognitionDelegate* delegate,
    void* context)
{
    if (!delegate)
        return;
    delegate->faceRecognitionDidStart(this, kDetectionPhase, context);
    const uint64_t count = delegate->numberOfPhotos(photos, this, kDetectionPhase, context);
    bool abort = false;
    for (uint64_t i = 0; i < count && !abort; ++i) {
        // Fresh for each index, so one photo's information cannot reach the next. It is passed on
        // by address because the image request may still change it, and releasePhoto gets the
        // final value.
        void* userInfo = nullptr;
        if (void* photo = delegate->photoAtIndex(i, photos, &userInfo, this, kDetectionPhase, context)) {
            detectFacesInPhoto(photo, &userInfo, options, delegate, context);
            delegate->releasePhoto(photo, userInfo, this, kDetectionPhase, context);
        }
        // Also reached for skipped photos, so progress covers each index visited. An abort set
        // here takes effect at the loop test, after the current photo has been released.
        delegate->faceRecognitionProcessedItemAtIndex(i, count, kDetectionPhase, &abort, this, context);
    }
    delegate->faceRecognitionDidEnd(this, kDetectionPhase, context);
}

// Returns the number of records made, rejected ones included, or -1 when there is no delegate or
// no image. A kit failure before the face loop gives 0, the same as a photo without faces.
int64_t FaceRecognitionManager::detectFacesInPhoto(void* photo, void** userInfo, uint64_t options,
    FaceRecognitionDelegate* delegate, void* context)
{
    if (!delegate)
        return -1;
    fnd::AutoreleasePool pool;
    void* localInfo = nullptr;
    // A caller that passes no slot still needs one, because the host may store information during
    // the image request and expects it back in the later calls.
    void** info = userInfo ? userInfo : &localInfo;
    const double maxDimension = (options & kOptionLargeImages) ? 8192 : 2048;
    fnd::Ref<cg::Image> image = delegate->getCGImageOfPhoto(photo, info, maxDimension, this, context);
    int64_t count = -1;
    std::optional<FaceRecognitionInfoList> faces;
    if (image) {
        // The lock covers the kit work only. It is dropped before the image is released and the
        // results are written, but the delegate calls made inside the pass run with it held.
        std::lock_guard guard(*OKAOLock_);
        faces = detectFacesInCGImage(*image, photo, *info, maxDimension, options, delegate, context);
        count = int64_t(faces->size());
    }
    delegate->releaseCGImage(image.get(), photo, *info, this, context);
    // A null list tells the host that no image was obtained; an empty list means there was an
    // image but no record came of it.
    delegate->writeDetectionAndThumbnailInfoOfFaces(faces ? &*faces : nullptr, photo, *info, this, context);
    return count;
}

// Loads the settings of the next detection into the kit handles and stops at the first refusal,
// upon which the caller gives up on the photo. It takes no lock itself, so the caller must hold
// it.
bool FaceRecognitionManager::setupForAdvancedDetectionWithMinDimension(double minDimension, double maxDimension,
    uint64_t options)
{
    OKAO_INT32 code = kit_.SetDtFaceSizeRange(hDT_, OKAO_INT32(minDimension), OKAO_INT32(maxDimension));
    if (code != OKAO_NORMAL) {
        FRMConsoleLog("Face", "Detecting", "OKAO_SetDtFaceSizeRange() failed with %ld", int64_t(code));
        return false;
    }
    if ((code = kit_.SetDtDetectDirection(hDT_, 15)) != OKAO_NORMAL) {
        FRMConsoleLog("Face", "Detecting", "OKAO_SetDtDetectDirection() failed with %ld", int64_t(code));
        return false;
    }
    // Either option is enough to turn the angle setting on: large images are searched for rotated
    // faces even when 0x10 is not set.
    const bool rotated = options & (kOptionRotatedFaces | kOptionLargeImages);
    if ((code = kit_.SetDtDetectAngle(hDT_, rotated ? 1 : 0)) != OKAO_NORMAL) {
        FRMConsoleLog("Face", "Detecting", "OKAO_SetDtDetectAngle() failed with %ld", int64_t(code));
        return false;
    }
    const double threshold = detectionThreshold();
    // The bound of 2e9 lies below the 32-bit limit of 2147483647, so the conversion cannot
    // overflow. NaN, infinite or larger values are replaced by -1 instead.
    const OKAO_INT32 kitThreshold = std::isfinite(threshold) && std::fabs(threshold) < 2e9 ? OKAO_INT32(threshold) : -1;
    if ((code = kit_.SetDtThreshold(hDT_, kitThreshold)) != OKAO_NORMAL) {
        FRMConsoleLog("Face", "Detecting", "OKAO_SetDtThreshold() failed with %ld", int64_t(code));
        return false;
    }
    if ((code = kit_.SetDtPose(hDT_, 3)) != OKAO_NORMAL) {
        FRMConsoleLog("Face", "Detecting", "OKAO_SetDtPose() failed with %ld", int64_t(code));
        return false;
    }
    if ((code = kit_.SetPtMode(hPT_, 0)) != OKAO_NORMAL) {
        FRMConsoleLog("Face", "Detecting", "OKAO_SetPtMode() failed with %ld", int64_t(code));
        return false;
    }
    return true;
}

// Needs a delegate that is not null, as it is used unchecked. Returns one record for each face the
// kit counted, including those whose analysis failed; callers must look at the rejected mark and
// the flags, not just at the list's length.
FaceRecognitionInfoList FaceRecognitionManager::detectFacesInCGImage(const cg::Image& image, void* photo,
    void* userInfo, double maxDimension, uint64_t options, FaceRecognitionDelegate* delegate, void* context)
{
    // detectFacesInPhoto already holds this lock on the same thread, so it has to be one that a
    // thread can take twice.
    std::lock_guard guard(*OKAOLock_);
    FaceRecognitionInfoList faces;
    // Two sizes are in play: W × H is the host's image, from which thumbnails and crops are cut,
    // while w × h below is the grey copy in which the kit's coordinates are given. Unit rectangles
    // link the two.
    const double W = double(image.width()), H = double(image.height());
    // Zeros stand for missing values: if the host leaves any of them so, the exposure value comes
    // out as 0.
    double shutter = 0, aperture = 0, iso = 0;
    const std::optional<fnd::Date> date
        = delegate->getDateOriginalOfPhoto(photo, userInfo, &shutter, &aperture, &iso, this, context);

    // Declared outside the block because the kit reads these bytes for each face, long after the
    // grey image object itself has been dropped.
    fnd::Ref<fnd::Data> gray;
    size_t w = 0, h = 0;
    {
        auto grayImage = useCGForDownscalingAndGrayConversion()
            ? fastMakeGrayCGImageOfMaxDimensionUsingCG(maxDimension, &image, &gray)
            : fastMakeGrayCGImageOfMaxDimensionUsingCI(maxDimension, &image, &gray);
        if (!grayImage || !gray)
            return faces;
        w = grayImage->width();
        h = grayImage->height();
    }
    const double dw = double(w), dh = double(h);
    // The smallest face is 4 percent of the shorter side but at least 20 pixels: a 2048 × 1536
    // copy gives 61.44, a 400 × 300 copy gives 12 and so 20. The upper limit follows the requested
    // maximum, not the copy's real size: 1536 for 2048.
    const double minFace = std::max(0.04 * std::min(dw, dh), 20.0);
    const double maxFace = 0.75 * maxDimension;
    if (!setupForAdvancedDetectionWithMinDimension(minFace, maxFace, options))
        return faces;
    OKAO_INT32 code = kit_.Detection(hDT_, gray->bytes(), OKAO_INT32(w), OKAO_INT32(h), hDtResult_);
    if (code != OKAO_NORMAL) {
        FRMConsoleLog("Face", "Detecting", "OKAO_Detection(%08p,data=%lu-bytes %08p,%lux%lu) failed with %ld",
            static_cast<const void*>(hDT_), uint64_t(gray->length()), static_cast<const void*>(gray->bytes()),
            uint64_t(w), uint64_t(h), int64_t(code));
        return faces;
    }
    OKAO_INT32 count = 0;
    if ((code = kit_.GetDtFaceCount(hDtResult_, &count)) != OKAO_NORMAL) {
        FRMConsoleLog("Face", "Detecting", "OKAO_GetDtFaceCount() failed with %ld", int64_t(code));
        return faces;
    }
    if (count <= 0) {
        std::string debug = fnd::format(" {%lux%lu}", uint64_t(w), uint64_t(h)).str();
        // The single log call for a photo without faces, with a null face; the kit failures above
        // return without it.
        delegate->logDetectFace(nullptr, photo, debug, this, context);
        return faces;
    }

    // Faces within 45 degrees of upright met so far in the loop, the current one included. What it
    // decides therefore depends on the order in which the kit lists the faces.
    uint64_t upright = 0;
    for (OKAO_INT32 k = 0; k < count; ++k) {
        std::string debug;
        auto face = FaceRecognitionInfo::create();
        face->setFaceIndex(uint64_t(k));
        face->setDetectionImageWidth(dw);
        face->setDetectionImageHeight(dh);
        face->setMultifaceImage(count > 1);
        // Rejected until proven good: the record joins the list before any kit call, so each
        // `continue` below leaves a rejected face behind and list positions stay equal to face
        // indexes.
        face->setRejected(true);
        faces.push_back(face);

        OKAO_POINT corner[4] {};
        OKAO_INT32 confidence = 0;
        if ((code = kit_.GetDtCorner(hDtResult_, k, &corner[0], &corner[1], &corner[2], &corner[3], &confidence))
            != OKAO_NORMAL) {
            face->setFaceFlags(1);
            FRMConsoleLog("Face", "Detecting", "OKAO_GetDtCorner(#%lu) failed with %ld", uint64_t(k), int64_t(code));
            continue;
        }
        // The kit counts confidence in thousandths: 850 becomes 0.85. The point confidences below
        // are scaled in the same way.
        face->setFaceConfidence(confidence / 1000.0);
        const cg::Point pixel[4] = { { double(corner[0].x), double(corner[0].y) },
            { double(corner[1].x), double(corner[1].y) }, { double(corner[2].x), double(corner[2].y) },
            { double(corner[3].x), double(corner[3].y) } };
        face->setFaceTopLeft(pixel[0]);
        face->setFaceTopRight(pixel[1]);
        face->setFaceBottomLeft(pixel[2]);
        face->setFaceBottomRight(pixel[3]);
        // Measured on grey pixels, before the host's transform, which could mirror or stretch the
        // corners and so change the angle.
        const double angle = frm::detail::faceDirectionAngle(pixel[0], pixel[2]);
        face->setFaceDirectionAngle(angle);
        if (std::fabs(angle) <= 45)
            ++upright;
        // The corners of a turned face do not form an upright rectangle, and the kit's top left
        // need not be the leftmost point, so the box is taken over all four.
        double minX = pixel[0].x, maxX = minX, minY = pixel[0].y, maxY = minY;
        for (const auto& p : pixel) {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
        cg::Rect unit { { minX / dw, minY / dh }, {} };
        // The size is the far edge in unit terms less the origin: x from 512 to 1024 in a copy
        // 2048 wide gives origin 0.25 and width 0.25.
        unit.size = { maxX / dw - unit.origin.x, maxY / dh - unit.origin.y };
        face->setFaceUnitRect(unit);
        debug += fnd::format(" {%lux%lu, tile=%lux%lu [%lu..%lu] @ %@}", uint64_t(w), uint64_t(h),
            truncated(dw * unit.size.width), truncated(dh * unit.size.height), truncated(minFace), truncated(maxFace),
            rectText(unit))
                     .str();
        const cg::AffineTransform transform
            = delegate->transformForProvidedImageSpaceToOriginalImageOfPhoto(photo, userInfo, this, context);
        // Replaces the pixel corners stored above with host coordinates. The unit rectangle and
        // the angle stay tied to the grey copy.
        face->setFaceTopLeft(toHost(transform, pixel[0].x, pixel[0].y, dw, dh));
        face->setFaceTopRight(toHost(transform, pixel[1].x, pixel[1].y, dw, dh));
        face->setFaceBottomLeft(toHost(transform, pixel[2].x, pixel[2].y, dw, dh));
        face->setFaceBottomRight(toHost(transform, pixel[3].x, pixel[3].y, dw, dh));

        // Once an upright face has been met, one turned by 135 degrees or more is taken for a
        // false hit. It keeps its corners and box but gets flag 2 and skips the point search; with
        // no upright face before it, it is analysed like the others.
        if (upright != 0 && std::fabs(angle) >= 135) {
            face->setFaceFlags(2);
            debug += " {up side down}";
            delegate->logDetectFace(face.get(), photo, debug, this, context);
            continue;
        }

        OKAO_POINT points[OKAO_POINT_COUNT] {};
        OKAO_INT32 pointConfidences[OKAO_POINT_COUNT] {};
        // These three calls build on each other: the face is chosen from the detection result, its
        // points are searched in the grey pixels, and the points are then read out. The point
        // result also feeds SetFaceData below, so it must still belong to this face there.
        if ((code = kit_.SetPtPosition(hPT_, hDtResult_, k)) != OKAO_NORMAL) {
            face->setFaceFlags(1);
            FRMConsoleLog("Face", "Detecting", "OKAO_SetPtPosition(#%lu) failed with %ld", uint64_t(k), int64_t(code));
            continue;
        }
        if ((code = kit_.Pointer(hPT_, gray->bytes(), OKAO_INT32(w), OKAO_INT32(h), hPtResult_, nullptr))
            != OKAO_NORMAL) {
            face->setFaceFlags(1);
            FRMConsoleLog("Face", "Detecting", "OKAO_Pointer(#%lu) failed with %ld", uint64_t(k), int64_t(code));
            continue;
        }
        if ((code = kit_.GetPtPoint(hPtResult_, points, pointConfidences)) != OKAO_NORMAL) {
            face->setFaceFlags(1);
            FRMConsoleLog("Face", "Detecting", "OKAO_GetPtPoint(#%lu) failed with %ld", uint64_t(k), int64_t(code));
            continue;
        }
        cg::Point locations[OKAO_POINT_COUNT];
        double confidences[OKAO_POINT_COUNT];
        for (int i = 0; i < OKAO_POINT_COUNT; ++i) {
            locations[i] = toHost(transform, double(points[i].x), double(points[i].y), dw, dh);
            confidences[i] = pointConfidences[i] / 1000.0;
        }
        face->setFaceFeatureLocations(locations);
        face->setFaceFeatureConfidences(confidences);

        // Without full analysis a face is accepted as soon as its points are known. The host's
        // validateFace is not asked, and no features, thumbnail, sharpness or histogram are set.
        if (!(options & kOptionFullAnalysis)) {
            face->setRejected(false);
            face->setFaceFlags(0);
            delegate->logDetectFace(face.get(), photo, debug, this, context);
            continue;
        }

        bool analysed = true;
        // Failure here goes into the debug text rather than the console, and the face still
        // reaches the final logDetectFace call. The failures further down log to the console and
        // leave the face at once.
        if ((code = kit_.SetFaceData(hFR_, gray->bytes(), OKAO_INT32(w), OKAO_INT32(h), hPtResult_)) != OKAO_NORMAL) {
            face->setFaceFlags(1);
            debug += fnd::format(" {OKAO_SetFaceData(%08p,data=%lu-bytes %08p,%lux%lu) failed with %ld}",
                static_cast<const void*>(hFR_), uint64_t(gray->length()), static_cast<const void*>(gray->bytes()),
                uint64_t(w), uint64_t(h), int64_t(code))
                         .str();
            analysed = false;
        } else {
            // The kit names the size first, then fills a buffer of that size. The record gets the
            // bytes only after both calls succeed, so it never holds a half-filled block.
            uint32_t size = 0;
            if ((code = kit_.GetFaceDataSize(hFR_, &size)) != OKAO_NORMAL) {
                face->setFaceFlags(1);
                FRMConsoleLog("Face", "Detecting", "OKAO_GetFaceDataSize(%08p,#%lu) failed with %ld",
                    static_cast<const void*>(hFR_), uint64_t(k), int64_t(code));
                continue;
            }
            std::vector<uint8_t> bytes;
            try {
                bytes.resize(size);
            } catch (const std::bad_alloc&) {
                // Running out of memory costs this face only; the loop goes on with the next.
                face->setFaceFlags(1);
                FRMConsoleLog("Face", "Detecting", "malloc(#%lu,%lu) failed", uint64_t(k), uint64_t(size));
                continue;
            }
            if ((code = kit_.GetFaceData(hFR_, bytes.data(), size)) != OKAO_NORMAL) {
                face->setFaceFlags(1);
                FRMConsoleLog("Face", "Detecting", "OKAO_GetFaceData(%08p,#%lu) failed with %ld",
                    static_cast<const void*>(hFR_), uint64_t(k), int64_t(code));
                continue;
            }
            face->setFaceData(fnd::Data::create(std::move(bytes)));
        }

        if (analysed) {
            int32_t pinned = 0;
            const cg::Rect padded = paddedUnitRectFromUnitRect(unit, 0.6, cg::Size {}, &pinned, nullptr);
            face->setFacePaddedUnitRect(padded);
            face->setFaceThumbnailPosition(pinned);
            const double turn = turnForAngle(angle);
            // The unit rectangle is scaled by the host image's size, so the thumbnail is cut from
            // the larger original and not from the grey copy. rectIntegral widens the result to
            // whole pixels.
            const cg::Rect r = cg::rectIntegral(
                { { padded.origin.x * W, padded.origin.y * H }, { padded.size.width * W, padded.size.height * H } });
            // The thumbnail is square, with the shorter side measured from the same origin: a 300
            // × 260 box is cut as 260 × 260, losing 40 pixels at the right.
            const double side = std::min(r.size.width, r.size.height);
            fnd::Ref<fnd::Data> thumbnailPixels;
            auto thumbnail = makeCGImageOfMaxDimension(240, true, turn, true, 1, false, &image,
                { r.origin, { side, side } }, nullptr, nullptr, &thumbnailPixels);
            face->setFaceThumbnailImage(thumbnail);
            face->setFaceThumbnailImageData(thumbnailPixels);

            // Sharpness uses the unpadded box, so that background around the face has less
            // influence on the measure.
            const cg::Rect s = cg::rectIntegral(
                { { unit.origin.x * W, unit.origin.y * H }, { unit.size.width * W, unit.size.height * H } });
            fnd::Ref<fnd::Data> cropPixels;
            auto crop = makeCGImageOfMaxDimension(240, false, turn, false, 0, false, &image, s, nullptr, nullptr,
                &cropPixels);
            // The measure takes the pixels as tight rows of one byte each; a crop that could not
            // be made counts as sharpness 0.
            face->setFaceSharpness(crop && cropPixels
                    ? frm::detail::calculateSharpnessFromGrayBitmap(cropPixels->bytes(), crop->width(), crop->height())
                    : 0);
            face->setImageDate(date ? date->timeIntervalSinceReferenceDate() : 0);
            // Aperture comes first here, whereas the delegate call above fills the shutter time
            // first; all are doubles, so a swap would compile unnoticed.
            face->setImageExposureValue(frm::detail::calculateExposureValue(aperture, shutter, iso));
            // A lone face gets the histogram of the whole photo. With several faces each gets that
            // of its own thumbnail, and none is set if the thumbnail is missing.
            if (count == 1)
                face->setFaceHistogram64Data(frm::detail::calculateNormalizedHistogram64FromCGImage(*this, &image));
            else if (thumbnail && thumbnailPixels)
                face->setFaceHistogram64Data(frm::detail::calculateNormalizedHistogram64FromARGBBitmap(
                    thumbnailPixels->bytes(), thumbnail->width(), thumbnail->height()));

            // The host decides last, when the measurements are in the record, and may add to the
            // debug text before it is logged. Its answer alone clears the rejected mark in full
            // analysis.
            const bool accepted = delegate->validateFace(face.get(), photo, userInfo, this, context, debug);
            face->setRejected(!accepted);
            if (accepted)
                face->setFaceFlags(0);
        }
        delegate->logDetectFace(face.get(), photo, debug, this, context);
    }
    return faces;
}
