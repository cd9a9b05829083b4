#pragma once
// FaceRecognitionInfo: the record of one face in one photo, shared by the face
// library and the host. The detection pass makes and fills records and hands
// them to the host, which stores the fields as it likes and makes records again
// from them for correlation and similar-face runs. Every field has a getter and
// a setter of the same name; the library keeps no record between calls.
// Coordinates: corners and facial points are in the host's coordinates; the
// unit rectangles are unit coordinates of the provided image, origin top left.
// Ownership: reference counted; the object fields (owner identifier, face
// data, histogram data, thumbnail image and pixels) are retained;
// bestCorrelatedFace is a plain pointer that the caller keeps valid.
// Threads: confined (one thread at a time).
#include "cg/Geometry.hpp"
#include "cg/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include <array>
#include <cstdint>
#include <optional>

#define FRM_EXPORT __attribute__((visibility("default")))

class FRM_EXPORT FaceRecognitionInfo : public fnd::Object {
public:
    /// Number of facial points of a record.
    static constexpr int kFeatureCount = 11;
    /// The face index of a new record: no index.
    static constexpr uint64_t kNoFaceIndex = 9223372036854775807ull;

    /// A record with face index kNoFaceIndex and every other field zero, null or NO.
    static fnd::Ref<FaceRecognitionInfo> create();

    uint64_t faceKey() const noexcept { return faceKey_; }
    void setFaceKey(uint64_t v) noexcept { faceKey_ = v; }
    uint64_t owner() const noexcept { return owner_; }
    void setOwner(uint64_t v) noexcept { owner_ = v; }
    /// The host's identifier of the owner; nil when unset.
    const std::optional<fnd::String>& ownerUUID() const noexcept { return ownerUUID_; }
    void setOwnerUUID(std::optional<fnd::String> v) { ownerUUID_ = std::move(v); }
    uint64_t faceIndex() const noexcept { return faceIndex_; }
    void setFaceIndex(uint64_t v) noexcept { faceIndex_ = v; }
    uint64_t initialFaceKey() const noexcept { return initialFaceKey_; }
    void setInitialFaceKey(uint64_t v) noexcept { initialFaceKey_ = v; }
    /// Size of the grey detection image, pixels.
    double detectionImageWidth() const noexcept { return detectionImageWidth_; }
    void setDetectionImageWidth(double v) noexcept { detectionImageWidth_ = v; }
    double detectionImageHeight() const noexcept { return detectionImageHeight_; }
    void setDetectionImageHeight(double v) noexcept { detectionImageHeight_ = v; }
    cg::Point faceTopLeft() const noexcept { return faceTopLeft_; }
    void setFaceTopLeft(cg::Point v) noexcept { faceTopLeft_ = v; }
    cg::Point faceTopRight() const noexcept { return faceTopRight_; }
    void setFaceTopRight(cg::Point v) noexcept { faceTopRight_ = v; }
    cg::Point faceBottomLeft() const noexcept { return faceBottomLeft_; }
    void setFaceBottomLeft(cg::Point v) noexcept { faceBottomLeft_ = v; }
    cg::Point faceBottomRight() const noexcept { return faceBottomRight_; }
    void setFaceBottomRight(cg::Point v) noexcept { faceBottomRight_ = v; }
    /// In-plane angle, degrees; 0 upright, ±180 upside down.
    double faceDirectionAngle() const noexcept { return faceDirectionAngle_; }
    void setFaceDirectionAngle(double v) noexcept { faceDirectionAngle_ = v; }
    double faceConfidence() const noexcept { return faceConfidence_; }
    void setFaceConfidence(double v) noexcept { faceConfidence_ = v; }
    double faceSharpness() const noexcept { return faceSharpness_; }
    void setFaceSharpness(double v) noexcept { faceSharpness_ = v; }
    double facePoseAngle() const noexcept { return facePoseAngle_; }
    void setFacePoseAngle(double v) noexcept { facePoseAngle_ = v; }
    double faceSkinScore() const noexcept { return faceSkinScore_; }
    void setFaceSkinScore(double v) noexcept { faceSkinScore_ = v; }
    /// 0 none, 1 a kit or memory failure during detection, 2 upside down.
    uint64_t faceFlags() const noexcept { return faceFlags_; }
    void setFaceFlags(uint64_t v) noexcept { faceFlags_ = v; }
    /// The kit's recognition features, opaque.
    const fnd::Ref<fnd::Data>& faceData() const noexcept { return faceData_; }
    void setFaceData(fnd::Ref<fnd::Data> v) noexcept { faceData_ = std::move(v); }
    /// 256 doubles: 64 bins each of luminance, red, green, blue.
    const fnd::Ref<fnd::Data>& faceHistogram64Data() const noexcept { return faceHistogram64Data_; }
    void setFaceHistogram64Data(fnd::Ref<fnd::Data> v) noexcept { faceHistogram64Data_ = std::move(v); }
    /// Capture date, seconds since 1 January 2001; 0 for none.
    double imageDate() const noexcept { return imageDate_; }
    void setImageDate(double v) noexcept { imageDate_ = v; }
    double imageExposureValue() const noexcept { return imageExposureValue_; }
    void setImageExposureValue(double v) noexcept { imageExposureValue_ = v; }
    bool isMultifaceImage() const noexcept { return multiface_; }
    void setMultifaceImage(bool v) noexcept { multiface_ = v; }
    bool isRejected() const noexcept { return rejected_; }
    void setRejected(bool v) noexcept { rejected_ = v; }
    bool isNamed() const noexcept { return named_; }
    void setNamed(bool v) noexcept { named_ = v; }
    bool isIgnored() const noexcept { return ignored_; }
    void setIgnored(bool v) noexcept { ignored_ = v; }
    /// The face thumbnail, 240 pixels square.
    const fnd::Ref<cg::Image>& faceThumbnailImage() const noexcept { return faceThumbnailImage_; }
    void setFaceThumbnailImage(fnd::Ref<cg::Image> v) noexcept;
    /// The thumbnail's pixels, 4 bytes a pixel A, R, G, B.
    const fnd::Ref<fnd::Data>& faceThumbnailImageData() const noexcept { return faceThumbnailImageData_; }
    void setFaceThumbnailImageData(fnd::Ref<fnd::Data> v) noexcept { faceThumbnailImageData_ = std::move(v); }
    /// 0 free, 1 pinned to the top edge, 2 pinned to the bottom edge.
    int32_t faceThumbnailPosition() const noexcept { return faceThumbnailPosition_; }
    void setFaceThumbnailPosition(int32_t v) noexcept { faceThumbnailPosition_ = v; }
    /// The record's own 11 facial points (host coordinates).
    const cg::Point* faceFeatureLocations() const noexcept { return featureLocations_.data(); }
    /// Copies 11 points from `points`; null clears all 11 to zero.
    void setFaceFeatureLocations(const cg::Point* points) noexcept;
    /// The record's own 11 point confidences, 0 to 1.
    const double* faceFeatureConfidences() const noexcept { return featureConfidences_.data(); }
    /// Copies 11 confidences from `values`; null clears all 11 to zero.
    void setFaceFeatureConfidences(const double* values) noexcept;
    const cg::Rect& userRect() const noexcept { return userRect_; }
    void setUserRect(const cg::Rect& v) noexcept { userRect_ = v; }
    /// The corners' bounding box in unit coordinates of the provided image.
    const cg::Rect& faceUnitRect() const noexcept { return faceUnitRect_; }
    void setFaceUnitRect(const cg::Rect& v) noexcept { faceUnitRect_ = v; }
    /// The thumbnail's padded rectangle in the same coordinates.
    const cg::Rect& facePaddedUnitRect() const noexcept { return facePaddedUnitRect_; }
    void setFacePaddedUnitRect(const cg::Rect& v) noexcept { facePaddedUnitRect_ = v; }
    double faceBestCorrelationScore() const noexcept { return faceBestCorrelationScore_; }
    void setFaceBestCorrelationScore(double v) noexcept { faceBestCorrelationScore_ = v; }
    /// Not retained: the named record must outlive its use here.
    FaceRecognitionInfo* bestCorrelatedFace() const noexcept { return bestCorrelatedFace_; }
    void setBestCorrelatedFace(FaceRecognitionInfo* v) noexcept { bestCorrelatedFace_ = v; }

    /// ownerUUID when set, otherwise the owner number as "%lu".
    fnd::String ownerUUIDAsString() const;
    /// The rectangle spanned by the four corners.
    cg::Rect unitRectEnclosingFacePoints() const noexcept;
    fnd::String description() const override;

private:
    FaceRecognitionInfo() = default;

    uint64_t faceKey_ = 0;
    uint64_t owner_ = 0;
    std::optional<fnd::String> ownerUUID_;
    uint64_t faceIndex_ = kNoFaceIndex;
    uint64_t initialFaceKey_ = 0;
    double detectionImageWidth_ = 0, detectionImageHeight_ = 0;
    cg::Point faceTopLeft_ {}, faceTopRight_ {}, faceBottomLeft_ {}, faceBottomRight_ {};
    double faceDirectionAngle_ = 0, faceConfidence_ = 0, faceSharpness_ = 0, facePoseAngle_ = 0, faceSkinScore_ = 0;
    uint64_t faceFlags_ = 0;
    fnd::Ref<fnd::Data> faceData_;
    fnd::Ref<fnd::Data> faceHistogram64Data_;
    double imageDate_ = 0, imageExposureValue_ = 0;
    bool multiface_ = false, rejected_ = false, named_ = false, ignored_ = false;
    fnd::Ref<cg::Image> faceThumbnailImage_;
    fnd::Ref<fnd::Data> faceThumbnailImageData_;
    int32_t faceThumbnailPosition_ = 0;
    std::array<cg::Point, kFeatureCount> featureLocations_ {};
    std::array<double, kFeatureCount> featureConfidences_ {};
    cg::Rect userRect_ {}, faceUnitRect_ {}, facePaddedUnitRect_ {};
    double faceBestCorrelationScore_ = 0;
    FaceRecognitionInfo* bestCorrelatedFace_ = nullptr; // not owned
};
