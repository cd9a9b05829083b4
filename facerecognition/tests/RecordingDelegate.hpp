/*
 * Plays the host while a manager runs: a test fills the public script fields, passes the delegate
 * to the manager and afterwards reads the recorded calls, dimensions and written lists. Each
 * override first logs itself through note(), which probes the kit lock at that moment, and then
 * answers from the script. Several overrides also check the manager's side of the exchange, such
 * as out parameters arriving zeroed and the user info from photoAtIndex coming back in
 * releasePhoto. The record only grows, so a delegate reused for a second run still holds the
 * entries of the first.
 */
#pragma once
// A host delegate for the face library's tests: serves scripted photos and
// images, records every call (with whether the kit lock was held) and answers
// validation as told. The correlation calls are the quiet delegate's.
#include "facerecognition/FaceRecognitionDelegate.hpp"
#include "facerecognition/FaceRecognitionManager.hpp"
#include "facerecognition/tests/KitLockProbe.hpp"
#include "facerecognition/tests/QuietDelegate.hpp"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace frmtest {

struct Call {
    std::string name;
    bool lockHeld = false;
    void* photo = nullptr;
    // A borrowed pointer that keeps nothing alive. For a "releaseCGImage" entry it carries the
    // image's address instead, so it must not be dereferenced there.
    const FaceRecognitionInfo* face = nullptr;
    // A copy of the debug text as it stood when the call came in.
    std::string debug;
};

// Holds the manager by reference for the lock probe, so the manager must outlive it.
class RecordingDelegate : public QuietDelegate {
public:
    explicit RecordingDelegate(FaceRecognitionManager& manager) : manager_(manager) { }

    // The script.
    std::vector<void*> photos; // null entries are skipped indices
    std::map<void*, fnd::Ref<cg::Image>> images; // photo → image (absent: none)
    bool validate = true;
    // The comparison is inclusive: with 1, index 0 passes and index 1 sets the flag. The default
    // leaves a run of ordinary length unaborted.
    uint64_t abortAfter = UINT64_MAX; // index after which the abort flag is set
    cg::AffineTransform transform { 1, 0, 0, 1, 0, 0 };
    std::optional<fnd::Date> date;
    double shutter = 0, aperture = 0, iso = 0;

    // The record.
    std::vector<Call> calls;
    // Gets one entry per getCGImageOfPhoto call, in call order, including calls for photos without
    // an image.
    std::vector<double> maxDimensions;
    // An empty optional records that a null list was passed, which keeps it distinct from a list
    // with no faces.
    std::vector<std::optional<FaceRecognitionInfoList>> written;

    // Matches the short labels given to note(), such as "processed", not the method names; a label
    // that was never noted gives 0.
    size_t count(const std::string& name) const
    {
        size_t n = 0;
        for (const auto& c : calls)
            n += c.name == name;
        return n;
    }

    void faceRecognitionDidStart(FaceRecognitionManager*, int, void*) override { note("didStart"); }
    void faceRecognitionDidEnd(FaceRecognitionManager*, int, void*) override { note("didEnd"); }
    uint64_t numberOfPhotos(void*, FaceRecognitionManager*, int, void*) override
    {
        note("numberOfPhotos");
        return photos.size();
    }
    void* photoAtIndex(uint64_t index, void*, void** userInfo, FaceRecognitionManager*, int, void*) override
    {
        note("photoAtIndex");
        // The slot must arrive null. It is then filled with the photo itself, which lets
        // releasePhoto check that the right user info came back with the right photo.
        EXPECT_EQ(*userInfo, nullptr);
        *userInfo = photos[index];
        // The index is not range-checked, so it must be below the count numberOfPhotos returned.
        return photos[index];
    }
    void releasePhoto(void* photo, void* userInfo, FaceRecognitionManager*, int, void*) override
    {
        note("releasePhoto", photo);
        EXPECT_EQ(userInfo, photo);
    }
    void faceRecognitionProcessedItemAtIndex(uint64_t index, uint64_t, int, bool* abort, FaceRecognitionManager*,
        void*) override
    {
        note("processed");
        // The flag has to come in clear, because this method only ever sets it.
        EXPECT_FALSE(*abort);
        if (index >= abortAfter)
            *abort = true;
    }
    fnd::Ref<cg::Image> getCGImageOfPhoto(void* photo, void**, double maxDimension, FaceRecognitionManager*,
        void*) override
    {
        note("getCGImage", photo);
        maxDimensions.push_back(maxDimension);
        auto it = images.find(photo);
        return it == images.end() ? nullptr : it->second;
    }
    void releaseCGImage(cg::Image* image, void* photo, void*, FaceRecognitionManager*, void*) override
    {
        note("releaseCGImage", photo);
        // Relies on note() having just appended this call's entry, so it must stay after that
        // line.
        calls.back().face = reinterpret_cast<const FaceRecognitionInfo*>(image); // only compared with null
    }
    std::optional<fnd::Date> getDateOriginalOfPhoto(void* photo, void*, double* s, double* a, double* i,
        FaceRecognitionManager*, void*) override
    {
        note("getDate", photo);
        // The out values must arrive as zeros; the script's values then replace them even when no
        // date is returned.
        EXPECT_EQ(*s, 0);
        EXPECT_EQ(*a, 0);
        EXPECT_EQ(*i, 0);
        *s = shutter;
        *a = aperture;
        *i = iso;
        return date;
    }
    cg::AffineTransform transformForProvidedImageSpaceToOriginalImageOfPhoto(void* photo, void*,
        FaceRecognitionManager*, void*) override
    {
        note("transform", photo);
        return transform;
    }
    bool validateFace(FaceRecognitionInfo* face, void* photo, void*, FaceRecognitionManager*, void*,
        std::string& debug) override
    {
        note("validate", photo, face, debug);
        return validate;
    }
    void logDetectFace(FaceRecognitionInfo* face, void* photo, std::string& debug, FaceRecognitionManager*,
        void*) override
    {
        note("log", photo, face, debug);
    }
    void writeDetectionAndThumbnailInfoOfFaces(const FaceRecognitionInfoList* faces, void* photo, void*,
        FaceRecognitionManager*, void*) override
    {
        note("write", photo);
        // Copies the list, so the record stays readable after the manager's own list is gone.
        written.push_back(faces ? std::optional(*faces) : std::nullopt);
    }

private:
    bool lockHeld() { return kitLockHeld(manager_); }
    void note(const char* name, void* photo = nullptr, const FaceRecognitionInfo* face = nullptr,
        const std::string& debug = {})
    {
        // The lock is probed inside the callback itself, since its state afterwards would say
        // nothing about this call.
        calls.push_back({ name, lockHeld(), photo, face, debug });
    }

    FaceRecognitionManager& manager_;
};

} // namespace frmtest
