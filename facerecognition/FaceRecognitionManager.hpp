#pragma once
// FaceRecognitionManager: the face library's entry point. One shared instance
// per process holds the face kit's handles, the tuning settings, the reusable
// grey drawing context and the recursive kit lock that serialises all kit
// work. Photos, images and metadata come in through the host's delegate and
// face records go back through it; the manager keeps no photos or faces
// between calls.
// Options word of a detection request: 0x1 full analysis of each face
// (features, thumbnail, measurements, the host's validation); 0x10 or 0x20
// also search rotated faces; 0x20 asks for images of up to 8192 pixels on the
// longer side instead of 2048.
// Ownership: the shared instance lives to the end of the process; kit handles
// and the grey context belong to the manager; images handed out are Refs.
// Threads: thread-safe. Kit work and the grey context are used only under the
// kit lock; settings are atomics read and written without it; delegate calls
// made under the lock run on the caller's thread with the lock held.
#include "cg/ColorSpace.hpp"
#include "cg/Context.hpp"
#include "cg/Geometry.hpp"
#include "cg/Image.hpp"
#include "facekit/Okao.hpp"
#include "facerecognition/FaceRecognitionDelegate.hpp"
#include "facerecognition/FaceRecognitionInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Lock.hpp"
#include "fnd/Ref.hpp"
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

    /// Internal: the kit lock.
    fnd::RecursiveLock& kitLock() noexcept { return *OKAOLock_; }
    /// Internal: the reusable grey context (null before the first Core Graphics grey image).
    const cg::Context* reusableGrayContext() const noexcept { return resuableGrayContext_.get(); }
    /// Internal: whether every kit handle was made.
    bool hasAllKitHandles() const noexcept { return hDT_ && hDtResult_ && hPT_ && hPtResult_ && hFR_; }

private:
    explicit FaceRecognitionManager(const facekit::FaceKit& kit);
    void createKitHandles();

    const facekit::FaceKit& kit_;
    std::atomic<double> detectionThreshold_ { 0 }, minCorrelationThreshold_ { 0 }, standardCorrelationThreshold_ { 0 },
        maxCorrelationThreshold_ { 0 };
    std::atomic<uint64_t> nominalCorrelatedFacesPerPerson_ { 0 }, maxCorrelatedFacesPerPerson_ { 0 };
    std::atomic<double> similarFacesTestThreshold_ { 0 }, similarFacesDropThreshold_ { 0 };
    std::atomic<bool> useCG_ { false };
    // The reusable grey context (kit lock): its size, pixel buffer and context.
    cg::Size resuableGrayContextSize_ {};
    fnd::Ref<fnd::Data> resuableGrayContextBitmap_;
    fnd::Ref<cg::Context> resuableGrayContext_;
    fnd::Ref<cg::ColorSpace> sRGBColorSpace_, deviceRGBColorSpace_, grayColorSpace_;
    fnd::Ref<fnd::RecursiveLock> OKAOLock_;
    HDETECTION hDT_ = nullptr;
    HDTRESULT hDtResult_ = nullptr;
    HPOINTER hPT_ = nullptr;
    HPTRESULT hPtResult_ = nullptr;
    HFEATURE hFR_ = nullptr;
};
