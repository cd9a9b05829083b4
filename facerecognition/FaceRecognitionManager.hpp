#pragma once
// FaceRecognitionManager: the face library's entry point. One shared instance
// per process holds the face kit's handles, the tuning settings, the reusable
// grey drawing context, the albums and forbidden associations of a
// correlation run, the seeds of a similar-faces run and the recursive kit lock
// that serialises all kit work. Photos, images and metadata come in through
// the host's delegate and face records go back through it; the manager keeps
// faces only from the opening to the closing of a run.
// Options word of a detection request: 0x1 full analysis of each face
// (features, thumbnail, measurements, the host's validation); 0x10 or 0x20
// also search rotated faces; 0x20 asks for images of up to 8192 pixels on the
// longer side instead of 2048.
// Correlation and similar faces: scores and thresholds are on the kit's scale
// 0-1000; scores handed to the host and kept in records are divided by 1000.
// Diagnostic texts are appended to the caller's string (none when null).
// Ownership: the shared instance lives to the end of the process; kit handles
// and the grey context belong to the manager; images handed out are Refs.
// Run albums hold references to the host's face records until the run closes;
// bestCorrelatedFace, which correlation sets, is a plain pointer: the host
// must keep the named record alive while it uses it.
// Threads: thread-safe. Kit work, the grey context and the run state are used
// only under the kit lock (the forbidden associations have a lock of their
// own); settings are atomics read and written without it; delegate calls made
// under the lock run on the caller's thread with the lock held.
#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "cg/Geometry.hpp"
#include "cg/Image.hpp"
#include "facekit/Okao.hpp"
#include "facerecognition/FaceRecognitionDelegate.hpp"
#include "facerecognition/FaceRecognitionInfo.hpp"
#include "facerecognition/correlation/CorrelationAlbumInfo.hpp"
#include "facerecognition/correlation/ForbiddenAssociationsInfo.hpp"
#include "facerecognition/correlation/MatchInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Lock.hpp"
#include "fnd/Ref.hpp"
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class WatermarkInfo;

class FRM_EXPORT FaceRecognitionManager {
public:
    /// The process-wide manager, made on the first call (under a lock).
    static FaceRecognitionManager* sharedInstance();
    /// Class set-up: asks the kit for its version numbers when no shared instance exists yet
    /// (sharedInstance does so before it makes the instance).
    static void initialize();
    /// Internal: a manager over `kit` (tests install the fake kit). Not the shared instance.
    static std::unique_ptr<FaceRecognitionManager> createWithKit(const facekit::FaceKit& kit);
    ~FaceRecognitionManager();
    FaceRecognitionManager(const FaceRecognitionManager&) = delete;
    FaceRecognitionManager& operator=(const FaceRecognitionManager&) = delete;

    // Settings, on the kit's scale 0-1000 (no lock, no range check).
    double detectionThreshold() const noexcept { return detectionThreshold_; }
    void setDetectionThreshold(double v) noexcept { detectionThreshold_ = v; }
    double minCorrelationThreshold() const noexcept { return minCorrelationThreshold_; }
    void setMinCorrelationThreshold(double v) noexcept { minCorrelationThreshold_ = v; }
    double standardCorrelationThreshold() const noexcept { return standardCorrelationThreshold_; }
    void setStandardCorrelationThreshold(double v) noexcept { standardCorrelationThreshold_ = v; }
    double maxCorrelationThreshold() const noexcept { return maxCorrelationThreshold_; }
    void setMaxCorrelationThreshold(double v) noexcept { maxCorrelationThreshold_ = v; }
    uint64_t nominalCorrelatedFacesPerPerson() const noexcept { return nominalCorrelatedFacesPerPerson_; }
    void setNominalCorrelatedFacesPerPerson(uint64_t v) noexcept { nominalCorrelatedFacesPerPerson_ = v; }
    uint64_t maxCorrelatedFacesPerPerson() const noexcept { return maxCorrelatedFacesPerPerson_; }
    void setMaxCorrelatedFacesPerPerson(uint64_t v) noexcept { maxCorrelatedFacesPerPerson_ = v; }
    double similarFacesTestThreshold() const noexcept { return similarFacesTestThreshold_; }
    void setSimilarFacesTestThreshold(double v) noexcept { similarFacesTestThreshold_ = v; }
    double similarFacesDropThreshold() const noexcept { return similarFacesDropThreshold_; }
    void setSimilarFacesDropThreshold(double v) noexcept { similarFacesDropThreshold_ = v; }
    // Exposure and colour similarity: the longest time span between two photos
    // (seconds), the exposure tolerance (stops), the colour tolerances of faces
    // from single-face photos and otherwise, the smallest histogram value that
    // takes part, the colour channels' weights, the lowest kit score (0-1) of
    // faces from multi-face photos, and the post-correlation factor base + slope × score.
    double correlationTimeSpan() const noexcept { return correlationTimeSpan_; }
    void setCorrelationTimeSpan(double v) noexcept { correlationTimeSpan_ = v; }
    double exposureValueTolerance() const noexcept { return exposureValueTolerance_; }
    void setExposureValueTolerance(double v) noexcept { exposureValueTolerance_ = v; }
    double singleFaceColorTolerance() const noexcept { return singleFaceColorTolerance_; }
    void setSingleFaceColorTolerance(double v) noexcept { singleFaceColorTolerance_ = v; }
    double multiFaceColorTolerance() const noexcept { return multiFaceColorTolerance_; }
    void setMultiFaceColorTolerance(double v) noexcept { multiFaceColorTolerance_ = v; }
    double minHistogramValue() const noexcept { return minHistogramValue_; }
    void setMinHistogramValue(double v) noexcept { minHistogramValue_ = v; }
    double redChannelWeight() const noexcept { return redChannelWeight_; }
    void setRedChannelWeight(double v) noexcept { redChannelWeight_ = v; }
    double greenChannelWeight() const noexcept { return greenChannelWeight_; }
    void setGreenChannelWeight(double v) noexcept { greenChannelWeight_ = v; }
    double blueChannelWeight() const noexcept { return blueChannelWeight_; }
    void setBlueChannelWeight(double v) noexcept { blueChannelWeight_ = v; }
    double multiFaceMinOKAOScore() const noexcept { return multiFaceMinOKAOScore_; }
    void setMultiFaceMinOKAOScore(double v) noexcept { multiFaceMinOKAOScore_ = v; }
    double postCorrelationFactorBase() const noexcept { return postCorrelationFactorBase_; }
    void setPostCorrelationFactorBase(double v) noexcept { postCorrelationFactorBase_ = v; }
    double postCorrelationFactorSlope() const noexcept { return postCorrelationFactorSlope_; }
    void setPostCorrelationFactorSlope(double v) noexcept { postCorrelationFactorSlope_ = v; }
    /// NO (the default) makes detection images through Core Image, YES through Core Graphics.
    bool useCGForDownscalingAndGrayConversion() const noexcept { return useCG_; }
    void setUseCGForDownscalingAndGrayConversion(bool v) noexcept { useCG_ = v; }

    // Detection.
    /// Runs phase 1 over the host's collection `photos`.
    void detectFacesInPhotos(void* photos, uint64_t options, FaceRecognitionDelegate* delegate, void* context);
    /// Detects the faces of one photo; the number of records made (rejected
    /// ones included), or −1 when the host gave no image.
    int64_t detectFacesInPhoto(void* photo, void** userInfo, uint64_t options, FaceRecognitionDelegate* delegate,
        void* context);

    // Correlation (phases 2 and 3).
    /// Opens a run: tells the delegate didStart with phase 2.
    void beginCorrelationWithDelegate(FaceRecognitionDelegate* delegate, void* context);
    /// Joins the faces of the host's collection `photos` with the run's
    /// earlier faces through the host's answers; NO when the delegate asked to stop.
    bool performCorrelationOfFacesInPhotos(void* photos, FaceRecognitionDelegate* delegate, void* context);
    /// Closes the run: forgets its forbidden associations and albums, then
    /// tells the delegate didEnd with phase 2.
    void endCorrelationWithDelegate(FaceRecognitionDelegate* delegate, void* context);
    /// Identifies `face` against a scratch album of `toFaces`: 1.0 and its
    /// position when `face` itself is in the list, else the kit's best score
    /// (0.0 to 1.0) and in `bestIndex` (may be null) the kit user index
    /// (INT64_MAX when none). Takes no lock.
    double testCorrelateFace(FaceRecognitionInfo* face, const FaceRecognitionInfoList& toFaces, uint64_t* bestIndex);

    // Similar faces (phase 5).
    /// Opens a run with no seeds, albums or excluded keys; tells the delegate didStart with phase 5.
    void beginSimilarFacesWithDelegate(FaceRecognitionDelegate* delegate, void* context);
    /// Registers the recent faces of the person `seedFaceKey` as seeds and
    /// excludes `excludeFaceKeys` (may be null) from the search.
    void similarFacesAddSeedFaceKey(uint64_t seedFaceKey, const FaceKeySet* excludeFaceKeys,
        FaceRecognitionDelegate* delegate, void* context);
    /// The faces of the people `keys` that resemble the seeds, at most one per
    /// photo, highest score first; nil without seed faces. `matchCriteria` is ignored.
    std::optional<MatchInfoList> similarFacesWithKeys(const std::vector<uint64_t>& keys,
        const fnd::Object* matchCriteria, FaceRecognitionDelegate* delegate, void* context);
    /// Tells the delegate didEnd with phase 5, then forgets the run.
    void endSimilarFacesWithDelegate(FaceRecognitionDelegate* delegate, void* context);

    // Thumbnails and files.
    /// The padded rectangle of the unit rectangle `rect` (see the thumbnail
    /// rules); `pinnedPosition` and `maskedUnitRect` may be null.
    static cg::Rect paddedUnitRectFromUnitRect(const cg::Rect& rect, double factor, cg::Size minUnitSize,
        int32_t* pinnedPosition, cg::Rect* maskedUnitRect) noexcept;
    /// A square colour thumbnail of `cropRect` (source pixels, origin top left)
    /// of `image`, at most `maxDimension` pixels, turned by `rotate` degrees
    /// (positive clockwise as viewed), with `watermark` (may be null) drawn over it.
    fnd::Ref<cg::Image> makeFaceThumbnailImageOfMaxDimension(double maxDimension, const cg::Image* image,
        const cg::Rect& cropRect, double rotate, const WatermarkInfo* watermark);
    /// Writes `image` as a JPEG file of quality 0.6; true when the file was written.
    static bool saveCGImage(const cg::Image* image, std::string_view path);

    // Library internals: the detection-image makers and the detection step.
    /// Grey detection image through a reusable Core Graphics context (kit lock held).
    fnd::Ref<cg::Image> fastMakeGrayCGImageOfMaxDimensionUsingCG(double maxDimension, const cg::Image* image,
        fnd::Ref<fnd::Data>* rawData);
    /// Grey detection image through Core Image.
    fnd::Ref<cg::Image> fastMakeGrayCGImageOfMaxDimensionUsingCI(double maxDimension, const cg::Image* image,
        fnd::Ref<fnd::Data>* rawData);
    /// The general image maker: crop, square fill, scale, turn, watermark.
    fnd::Ref<cg::Image> makeCGImageOfMaxDimension(double maxDimension, bool enlarge, double rotate, bool fill,
        int32_t bitmapFormat, bool normalize, const cg::Image* image, const cg::Rect& cropRect,
        const cg::ColorSpace* colorSpace, const WatermarkInfo* watermark, fnd::Ref<fnd::Data>* rawData);
    /// The crop `cropRect` (pixels) of packed grey pixels `data` of `size`;
    /// null when the crop does not lie inside the image.
    static fnd::Ref<fnd::Data> makeGrayImageDataFromGrayImageData(const fnd::Data* data, cg::Size size,
        const cg::Rect& cropRect, double* sharpness);
    /// The work on one image; kit lock held.
    FaceRecognitionInfoList detectFacesInCGImage(const cg::Image& image, void* photo, void* userInfo,
        double maxDimension, uint64_t options, FaceRecognitionDelegate* delegate, void* context);
    /// The kit settings before each detection; true when all were accepted.
    bool setupForAdvancedDetectionWithMinDimension(double minDimension, double maxDimension, uint64_t options);

    // Library internals: same-photo tests and match-record lookups.
    /// Same photo: equal owner UUIDs when `face` has one, else equal owner numbers.
    static bool _face(const FaceRecognitionInfo& face, const FaceRecognitionInfo& hasSameOwnerAsFace) noexcept;
    /// Whether a face of `inFaces` is in the photo of `face` (a face is in its own photo).
    static bool _samePhotoAsFace(const FaceRecognitionInfo& face, const FaceRecognitionInfoList& inFaces) noexcept;
    /// The faces of `inFaces` in the photo of `face`.
    static FaceRecognitionInfoList _setWithSamePhotoAsFace(const FaceRecognitionInfo& face,
        const FaceRecognitionInfoList& inFaces);
    /// The first record whose face is `face`, or with `testFaceKey` has its face key; null if none.
    static MatchInfo* _matchInfoWithFace(const FaceRecognitionInfo& face, const MatchInfoList& inMatchInfos,
        bool testFaceKey) noexcept;
    /// The first record whose face is in the photo of `face`; null if none.
    static MatchInfo* _matchInfoWithSameFaceOwnerAsFace(const FaceRecognitionInfo& face,
        const MatchInfoList& inMatchInfos) noexcept;

    // Library internals: exposure and colour similarity (0.0 to 1.0).
    double _compareExposureValueOfBaseFace(const FaceRecognitionInfo& baseFace, const FaceRecognitionInfo& testFace,
        double tolerance, std::string* debugString) const;
    double _compareColorDistributionOfBaseFace(const FaceRecognitionInfo& baseFace,
        const FaceRecognitionInfo& testFace, double tolerance, std::string* debugString) const;
    double _compareBaseFace(const FaceRecognitionInfo& baseFace, const FaceRecognitionInfo& testFace,
        double timeSpanFactor, double evTolerance, double colorDistributionTolerance, std::string* debugString) const;
    double _preCorrelateBaseFace(const FaceRecognitionInfo& baseFace, const FaceRecognitionInfo& testFace,
        std::string* debugString) const;
    double _postCorrelateBaseFace(const FaceRecognitionInfo& baseFace, const FaceRecognitionInfo& testFace,
        double OKAOScore, std::string* debugString) const;

    // Library internals: album sets (kit lock held by the caller for a run's sets).
    /// Registers the face's data under its current face key; YES when registered.
    bool _addFace(FaceRecognitionInfo* face, CorrelationAlbumSet& toCorrelationAlbums);
    /// Faces are never unregistered: answers NO and changes nothing.
    bool _removeFace(FaceRecognitionInfo* face, CorrelationAlbumSet& fromCorrelationAlbums) const noexcept;
    FaceRecognitionInfoList _facesWithFaceKey(uint64_t faceKey, const CorrelationAlbumSet& inCorrelationAlbums) const;
    uint64_t _numberOfFacesWithFaceKey(uint64_t faceKey, const CorrelationAlbumSet& inCorrelationAlbums) const;
    /// Moves the users of `faceKey` to `toFaceKey` and re-keys their face records; the users moved.
    uint64_t _changeFaceKey(uint64_t faceKey, uint64_t toFaceKey, CorrelationAlbumSet& inCorrelationAlbums);
    /// The reverse check: the first scratch album's candidate at or above the
    /// standard threshold among `withSameFaces` less `face` and its person (0.0 to 1.0).
    double _matchFace(FaceRecognitionInfo* face, const FaceRecognitionInfoList& withSameFaces,
        FaceRecognitionDelegate* delegate, void* context);
    /// The earlier faces of `inCorrelationAlbums` accepted for `seedFace`, at
    /// most one per album; their records go to `matchInfos` when given.
    FaceRecognitionInfoList _newFacesMatchingSeedFace(FaceRecognitionInfo* seedFace,
        CorrelationAlbumSet& inCorrelationAlbums, MatchInfoList* matchInfos, FaceRecognitionDelegate* delegate,
        void* context);
    /// The acceptance threshold for a person with `faceCount` faces.
    double correlationThresholdForFaceCount(uint64_t faceCount) const noexcept;

    /// Internal: the run's album set (kit lock).
    CorrelationAlbumSet& correlationAlbums() noexcept { return correlationAlbums_; }
    /// Internal: the run's forbidden associations.
    ForbiddenAssociationsInfo& forbiddenAssociations() noexcept { return *forbiddenAssociations_; }
    /// Internal: the similar-faces run (kit lock): seeds newest first, their albums, excluded keys, threshold.
    const FaceRecognitionInfoList& seedFaces() const noexcept { return seedFaces_; }
    const CorrelationAlbumSet& seedCorrelationAlbums() const noexcept { return seedCorrelationAlbums_; }
    const FaceKeySet& excludedFaceKeys() const noexcept { return excludedFaceKeys_; }
    double similarFacesAdjustedTestThreshold() const noexcept { return similarFacesAdjustedTestThreshold_; }

    /// Internal: the kit lock.
    fnd::RecursiveLock& kitLock() noexcept { return *OKAOLock_; }
    /// Internal: the reusable grey context (null before the first Core Graphics grey image).
    const cg::Context* reusableGrayContext() const noexcept { return resuableGrayContext_.get(); }
    /// Internal: whether every kit handle was made.
    bool hasAllKitHandles() const noexcept { return hDT_ && hDtResult_ && hPT_ && hPtResult_ && hFR_; }

private:
    explicit FaceRecognitionManager(const facekit::FaceKit& kit);
    void createKitHandles();
    // The kit score of the best candidate of `face` in `album` (one asked for), or −1.
    OKAO_INT32 identifyBest(HALBUM album, HFEATURE faceData, std::string_view subcategory);
    // A kit face-data object loaded with `face`'s bytes, or null (logged with `subcategory` and `which`).
    HFEATURE loadedFaceData(const FaceRecognitionInfo& face, std::string_view subcategory, int which);

    const facekit::FaceKit& kit_;
    std::atomic<double> detectionThreshold_ { 0 }, minCorrelationThreshold_ { 0 }, standardCorrelationThreshold_ { 0 },
        maxCorrelationThreshold_ { 0 };
    std::atomic<uint64_t> nominalCorrelatedFacesPerPerson_ { 0 }, maxCorrelatedFacesPerPerson_ { 0 };
    std::atomic<double> similarFacesTestThreshold_ { 0 }, similarFacesDropThreshold_ { 0 };
    std::atomic<double> correlationTimeSpan_ { 0 }, exposureValueTolerance_ { 0 }, singleFaceColorTolerance_ { 0 },
        multiFaceColorTolerance_ { 0 }, minHistogramValue_ { 0 }, redChannelWeight_ { 0 }, greenChannelWeight_ { 0 },
        blueChannelWeight_ { 0 }, multiFaceMinOKAOScore_ { 0 }, postCorrelationFactorBase_ { 0 },
        postCorrelationFactorSlope_ { 0 };
    std::atomic<bool> useCG_ { false };
    // The reusable grey context (kit lock): its size, pixel buffer and context.
    cg::Size resuableGrayContextSize_ {};
    fnd::Ref<fnd::Data> resuableGrayContextBitmap_;
    fnd::Ref<cg::Context> resuableGrayContext_;
    // Run state (kit lock): the correlation run's albums; the similar-faces
    // run's seeds (newest first), their albums, excluded keys and threshold.
    CorrelationAlbumSet correlationAlbums_;
    FaceRecognitionInfoList seedFaces_;
    CorrelationAlbumSet seedCorrelationAlbums_;
    FaceKeySet excludedFaceKeys_;
    double similarFacesAdjustedTestThreshold_ = 0;
    fnd::Ref<ForbiddenAssociationsInfo> forbiddenAssociations_;
    fnd::Ref<cg::ColorSpace> sRGBColorSpace_, deviceRGBColorSpace_, grayColorSpace_;
    fnd::Ref<fnd::RecursiveLock> OKAOLock_;
    HDETECTION hDT_ = nullptr;
    HDTRESULT hDtResult_ = nullptr;
    HPOINTER hPT_ = nullptr;
    HPTRESULT hPtResult_ = nullptr;
    HFEATURE hFR_ = nullptr;
};
