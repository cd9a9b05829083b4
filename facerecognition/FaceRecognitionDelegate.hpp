#pragma once
// FaceRecognitionDelegate: what the host implements, in full, for the face
// manager. The manager calls it on the caller's thread; photos, collections,
// per-photo user information and the caller's context are opaque pointers the
// manager only hands back. Phases: 1 detection, 2 correlation set-up and
// close, 3 correlation pass, 5 similar faces.
// Ownership: images the host hands out are Refs the manager drops after the
// matching release call; records handed to the host are Refs it may keep.
// Threads: called on the thread that called the manager, some calls with the
// manager's kit lock held.
#include "cg/Geometry.hpp"
#include "cg/Image.hpp"
#include "fnd/Date.hpp"
#include "fnd/Ref.hpp"
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class FaceRecognitionInfo;
class FaceRecognitionManager;

/// A list of face records.
using FaceRecognitionInfoList = std::vector<fnd::Ref<FaceRecognitionInfo>>;

class FaceRecognitionDelegate {
public:
    virtual ~FaceRecognitionDelegate() = default;

    virtual void faceRecognitionDidStart(FaceRecognitionManager* sender, int phase, void* context) = 0;
    virtual void faceRecognitionDidEnd(FaceRecognitionManager* sender, int phase, void* context) = 0;
    /// Number of photos in the host's collection `photos`.
    virtual uint64_t numberOfPhotos(void* photos, FaceRecognitionManager* sender, int phase, void* context) = 0;
    /// The photo at `index`, or null to skip it; `*userInfo` is null on entry
    /// and may be set to information that comes back with this photo.
    virtual void* photoAtIndex(uint64_t index, void* photos, void** userInfo, FaceRecognitionManager* sender,
        int phase, void* context) = 0;
    /// Called exactly once per photo obtained.
    virtual void releasePhoto(void* photo, void* userInfo, FaceRecognitionManager* sender, int phase, void* context) = 0;
    /// After every index; setting `*abort` ends the loop after this item.
    virtual void faceRecognitionProcessedItemAtIndex(uint64_t index, uint64_t count, int phase, bool* abort,
        FaceRecognitionManager* sender, void* context) = 0;
    /// An image whose longer side does not exceed `maxDimension`, or null to skip the photo.
    virtual fnd::Ref<cg::Image> getCGImageOfPhoto(void* photo, void** userInfo, double maxDimension,
        FaceRecognitionManager* sender, void* context) = 0;
    /// Called once per image request, also when the image was null.
    virtual void releaseCGImage(cg::Image* image, void* photo, void* userInfo, FaceRecognitionManager* sender,
        void* context) = 0;
    /// The capture date (nil for none); sets exposure time (s), f-number and
    /// ISO rating, each preset to 0 and left so without a value.
    virtual std::optional<fnd::Date> getDateOriginalOfPhoto(void* photo, void* userInfo, double* shutterSpeedValue,
        double* apertureValue, double* ISOSpeedRating, FaceRecognitionManager* sender, void* context) = 0;
    /// From unit coordinates of the provided image (origin top left, y
    /// downwards) to the coordinates the host keeps the photo's faces in.
    virtual cg::AffineTransform transformForProvidedImageSpaceToOriginalImageOfPhoto(void* photo, void* userInfo,
        FaceRecognitionManager* sender, void* context) = 0;
    /// True accepts the finished face, false rejects it.
    virtual bool validateFace(FaceRecognitionInfo* face, void* photo, void* userInfo, FaceRecognitionManager* sender,
        void* context, std::string& debugString) = 0;
    /// Per face, or once with a null face when none was found.
    virtual void logDetectFace(FaceRecognitionInfo* face, void* photo, std::string& debugString,
        FaceRecognitionManager* sender, void* context) = 0;
    /// Once per photo; `faces` is null when no image was obtained.
    virtual void writeDetectionAndThumbnailInfoOfFaces(const FaceRecognitionInfoList* faces, void* photo,
        void* userInfo, FaceRecognitionManager* sender, void* context) = 0;
    /// The photo's stored face records, each with its face key.
    virtual FaceRecognitionInfoList facesOfPhoto(void* photo, bool assignFaceKeys, FaceRecognitionManager* sender,
        void* context) = 0;
    /// The face key `face` has now; the known face's key means the host joined them.
    virtual uint64_t makeFace(FaceRecognitionInfo* face, FaceRecognitionInfo* samePersonAsKnownFace,
        FaceRecognitionManager* sender, void* context) = 0;
    virtual void completedCorrelationOfFace(FaceRecognitionInfo* face, FaceRecognitionManager* sender, void* context) = 0;
    virtual void logCorrelateTestFace(FaceRecognitionInfo* testFace, FaceRecognitionInfo* seedFace, double score,
        std::string& debugString, FaceRecognitionManager* sender, void* context) = 0;
    /// That person's recent face records, or nil.
    virtual std::optional<FaceRecognitionInfoList> recentFacesWithFaceKey(uint64_t faceKey, uint64_t maxCount,
        FaceRecognitionManager* sender, void* context) = 0;
    virtual void addedSimilarFace(FaceRecognitionInfo* face, FaceRecognitionInfo* seedFace, double score,
        std::string& debugString, FaceRecognitionManager* sender, void* context) = 0;
    virtual void replacedSimilarFace(FaceRecognitionInfo* oldFace, FaceRecognitionInfo* bySimilarFace,
        FaceRecognitionInfo* seedFace, double score, std::string& debugString, FaceRecognitionManager* sender,
        void* context) = 0;
};
