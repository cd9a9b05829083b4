#pragma once
// A host delegate that answers every call with nothing: no photos, no image,
// no date, the identity transform, every face valid, no joins, no recent
// faces. Tests' and benchmarks' hosts derive from it and override only the
// calls their script needs.
// Ownership: holds nothing.
// Threads: none of its own; a subclass states its rule.

#include "facerecognition/FaceRecognitionDelegate.hpp"

namespace frmtest {

class QuietDelegate : public FaceRecognitionDelegate {
public:
    void faceRecognitionDidStart(FaceRecognitionManager*, int, void*) override { }
    void faceRecognitionDidEnd(FaceRecognitionManager*, int, void*) override { }
    uint64_t numberOfPhotos(void*, FaceRecognitionManager*, int, void*) override { return 0; }
    void* photoAtIndex(uint64_t, void*, void**, FaceRecognitionManager*, int, void*) override { return nullptr; }
    void releasePhoto(void*, void*, FaceRecognitionManager*, int, void*) override { }
    void faceRecognitionProcessedItemAtIndex(uint64_t, uint64_t, int, bool*, FaceRecognitionManager*, void*) override { }
    fnd::Ref<cg::Image> getCGImageOfPhoto(void*, void**, double, FaceRecognitionManager*, void*) override { return nullptr; }
    void releaseCGImage(cg::Image*, void*, void*, FaceRecognitionManager*, void*) override { }
    std::optional<fnd::Date> getDateOriginalOfPhoto(void*, void*, double*, double*, double*, FaceRecognitionManager*,
        void*) override
    {
        return std::nullopt;
    }
    cg::AffineTransform transformForProvidedImageSpaceToOriginalImageOfPhoto(void*, void*, FaceRecognitionManager*,
        void*) override
    {
        return { 1, 0, 0, 1, 0, 0 };
    }
    bool validateFace(FaceRecognitionInfo*, void*, void*, FaceRecognitionManager*, void*, std::string&) override
    {
        return true;
    }
    void logDetectFace(FaceRecognitionInfo*, void*, std::string&, FaceRecognitionManager*, void*) override { }
    void writeDetectionAndThumbnailInfoOfFaces(const FaceRecognitionInfoList*, void*, void*, FaceRecognitionManager*,
        void*) override
    {
    }
    FaceRecognitionInfoList facesOfPhoto(void*, bool, FaceRecognitionManager*, void*) override { return {}; }
    uint64_t makeFace(FaceRecognitionInfo*, FaceRecognitionInfo*, FaceRecognitionManager*, void*) override { return 0; }
    void completedCorrelationOfFace(FaceRecognitionInfo*, FaceRecognitionManager*, void*) override { }
    void logCorrelateTestFace(FaceRecognitionInfo*, FaceRecognitionInfo*, double, std::string&, FaceRecognitionManager*,
        void*) override
    {
    }
    std::optional<FaceRecognitionInfoList> recentFacesWithFaceKey(uint64_t, uint64_t, FaceRecognitionManager*,
        void*) override
    {
        return std::nullopt;
    }
    void addedSimilarFace(FaceRecognitionInfo*, FaceRecognitionInfo*, double, std::string&, FaceRecognitionManager*,
        void*) override
    {
    }
    void replacedSimilarFace(FaceRecognitionInfo*, FaceRecognitionInfo*, FaceRecognitionInfo*, double, std::string&,
        FaceRecognitionManager*, void*) override
    {
    }
};

} // namespace frmtest
