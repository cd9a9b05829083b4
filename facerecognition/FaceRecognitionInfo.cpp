// The face record: its point arrays, texts and bounding box.
#include "facerecognition/FaceRecognitionInfo.hpp"

#include "fnd/Format.hpp"
#include <algorithm>

// Holds what the detection pass learns about one face and gives it out as text or as a bounding
// box. Records are made on the heap by `create`, whose Ref adopts the first reference, so the last
// Ref to go frees the record. The setters copy the point arrays, which lets callers pass local
// buffers.
fnd::Ref<FaceRecognitionInfo> FaceRecognitionInfo::create()
{
    return fnd::Ref<FaceRecognitionInfo>::adopt(new FaceRecognitionInfo());
}

void FaceRecognitionInfo::setFaceThumbnailImage(fnd::Ref<cg::Image> v) noexcept
{
    if (v.get() != faceThumbnailImage_.get())
        faceThumbnailImage_ = std::move(v);
}

void FaceRecognitionInfo::setFaceFeatureLocations(const cg::Point* points) noexcept
{
    // Null resets the points to zero; otherwise the array must hold at least kFeatureCount
    // entries, as no length is passed.
    if (!points)
        featureLocations_.fill(cg::Point {});
    else
        std::copy(points, points + kFeatureCount, featureLocations_.begin());
}

void FaceRecognitionInfo::setFaceFeatureConfidences(const double* values) noexcept
{
    if (!values)
        featureConfidences_.fill(0);
    else
        std::copy(values, values + kFeatureCount, featureConfidences_.begin());
}

fnd::String FaceRecognitionInfo::ownerUUIDAsString() const
{
    if (ownerUUID_)
        return *ownerUUID_;
    // Without a UUID the numeric owner stands in, in decimal.
    return fnd::format("%lu", owner_);
}

// Works on the corners as stored, so the result is in unit terms only if they are. After detection
// they are in the host's coordinates: corners from (100, 50) to (300, 250) give origin (100, 50)
// and size 200 × 200.
cg::Rect FaceRecognitionInfo::unitRectEnclosingFacePoints() const noexcept
{
    const cg::Point corners[4] = { faceTopLeft_, faceTopRight_, faceBottomLeft_, faceBottomRight_ };
    double minX = corners[0].x, minY = corners[0].y, maxX = minX, maxY = minY;
    for (const auto& p : corners) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    return { { minX, minY }, { maxX - minX, maxY - minY } };
}

fnd::String FaceRecognitionInfo::description() const
{
    return fnd::format("<%@: %08p, #%@:%lu:%lu (%lu) {%01.02lf,%01.02lf %01.02lf,%01.02lf %01.02lf,%01.02lf "
                       "%01.02lf,%01.02lf} conf=%01.02lf shar=%01.02lf data=%lu-b hist=%lu-b rejc=%lu>",
        fnd::String("FaceRecognitionInfo"), static_cast<const void*>(this), ownerUUIDAsString(), faceIndex_, faceKey_,
        initialFaceKey_, faceTopLeft_.x, faceTopLeft_.y, faceTopRight_.x, faceTopRight_.y, faceBottomLeft_.x,
        faceBottomLeft_.y, faceBottomRight_.x, faceBottomRight_.y, faceConfidence_, faceSharpness_,
        uint64_t(faceData_ ? faceData_->length() : 0), uint64_t(faceHistogram64Data_ ? faceHistogram64Data_->length() : 0),
        uint64_t(rejected_ ? 1 : 0));
}
