#pragma once
// A host double for the correlation and similar-faces passes: photos are
// lists of face records (photo i is the pointer i + 1, a missing photo is
// null), faces without a key get fresh keys when asked for, joins follow a
// policy (by default the known face's person takes in the face's person),
// recent faces come from a per-key table, and every call is recorded with its
// thread and whether the kit lock was held. The detection calls are the
// quiet delegate's.
#include "facerecognition/FaceRecognitionDelegate.hpp"
#include "facerecognition/FaceRecognitionManager.hpp"
#include "facerecognition/tests/KitLockProbe.hpp"
#include "facerecognition/tests/QuietDelegate.hpp"

#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace frmtest {

struct HostEvent {
    std::string name;
    const FaceRecognitionInfo* face = nullptr; // the call's first face
    const FaceRecognitionInfo* other = nullptr; // its second face
    double score = 0;
    std::string debug;
    uint64_t index = 0;
    int phase = 0;
    bool lockHeld = false;
    std::thread::id thread;
};

class CorrelationHost : public QuietDelegate {
public:
    explicit CorrelationHost(FaceRecognitionManager& manager) : manager_(manager) { }

    // The script.
    std::vector<FaceRecognitionInfoList> photos;
    std::set<uint64_t> missingPhotos; // indexes the host gives no photo for
    uint64_t nextKey = 1000; // for faces without a key
    uint64_t stopAtIndex = UINT64_MAX; // progress index at which the stop flag is set
    bool checkLock = false; // record whether the kit lock is held (slow: one thread per call)
    /// makeFace's answer; the default joins.
    std::function<uint64_t(FaceRecognitionInfo* face, FaceRecognitionInfo* known)> answer;
    std::map<uint64_t, FaceRecognitionInfoList> recent; // key → recent faces (absent: nil)
    size_t seedCount = 0; // how this host reads a maximum count of 0: at most this many (0: all)

    // The record.
    std::vector<HostEvent> events;

    static void* photoPointer(uint64_t index) { return reinterpret_cast<void*>(uintptr_t(index + 1)); }

    std::vector<HostEvent> named(const std::string& name) const
    {
        std::vector<HostEvent> found;
        for (const auto& e : events)
            if (e.name == name)
                found.push_back(e);
        return found;
    }

    /// The default join: every face of `face`'s person takes `known`'s key.
    uint64_t join(FaceRecognitionInfo* face, FaceRecognitionInfo* known)
    {
        const uint64_t from = face->faceKey(), to = known->faceKey();
        for (auto& photo : photos)
            for (auto& f : photo)
                if (f->faceKey() == from)
                    f->setFaceKey(to);
        face->setFaceKey(to);
        return to;
    }

    void faceRecognitionDidStart(FaceRecognitionManager*, int phase, void*) override { note("didStart", phase); }
    void faceRecognitionDidEnd(FaceRecognitionManager*, int phase, void*) override { note("didEnd", phase); }
    uint64_t numberOfPhotos(void*, FaceRecognitionManager*, int phase, void*) override
    {
        note("numberOfPhotos", phase);
        return photos.size();
    }
    void* photoAtIndex(uint64_t index, void*, void** userInfo, FaceRecognitionManager*, int phase, void*) override
    {
        note("photoAtIndex", phase).index = index;
        EXPECT_EQ(*userInfo, nullptr);
        if (missingPhotos.count(index))
            return nullptr;
        *userInfo = photoPointer(index);
        return photoPointer(index);
    }
    void releasePhoto(void* photo, void* userInfo, FaceRecognitionManager*, int phase, void*) override
    {
        note("releasePhoto", phase).index = uint64_t(reinterpret_cast<uintptr_t>(photo)) - 1;
        EXPECT_EQ(userInfo, photo);
    }
    void faceRecognitionProcessedItemAtIndex(uint64_t index, uint64_t count, int phase, bool* abort,
        FaceRecognitionManager*, void*) override
    {
        auto& e = note("processed", phase);
        e.index = index;
        e.score = double(count);
        EXPECT_FALSE(*abort);
        if (index >= stopAtIndex)
            *abort = true;
    }
    FaceRecognitionInfoList facesOfPhoto(void* photo, bool assignFaceKeys, FaceRecognitionManager*, void*) override
    {
        const uint64_t index = uint64_t(reinterpret_cast<uintptr_t>(photo)) - 1;
        note("facesOfPhoto").index = index;
        EXPECT_TRUE(assignFaceKeys);
        for (auto& f : photos.at(index))
            if (f->faceKey() == 0)
                f->setFaceKey(nextKey++);
        return photos.at(index);
    }
    uint64_t makeFace(FaceRecognitionInfo* face, FaceRecognitionInfo* known, FaceRecognitionManager*, void*) override
    {
        auto& e = note("makeFace");
        e.face = face;
        e.other = known;
        return answer ? answer(face, known) : join(face, known);
    }
    void completedCorrelationOfFace(FaceRecognitionInfo* face, FaceRecognitionManager*, void*) override
    {
        note("completed").face = face;
    }
    void logCorrelateTestFace(FaceRecognitionInfo* testFace, FaceRecognitionInfo* seedFace, double score,
        std::string& debug, FaceRecognitionManager*, void*) override
    {
        auto& e = note("logCorrelate");
        e.face = testFace;
        e.other = seedFace;
        e.score = score;
        e.debug = debug;
    }
    std::optional<FaceRecognitionInfoList> recentFacesWithFaceKey(uint64_t key, uint64_t maxCount,
        FaceRecognitionManager*, void*) override
    {
        auto& e = note("recentFaces");
        e.index = key;
        e.score = double(maxCount);
        auto it = recent.find(key);
        if (it == recent.end())
            return std::nullopt;
        FaceRecognitionInfoList faces = it->second;
        const size_t most = maxCount ? size_t(maxCount) : seedCount;
        if (most && faces.size() > most)
            faces.resize(most);
        return faces;
    }
    void addedSimilarFace(FaceRecognitionInfo* face, FaceRecognitionInfo* seedFace, double score, std::string& debug,
        FaceRecognitionManager*, void*) override
    {
        auto& e = note("added");
        e.face = face;
        e.other = seedFace;
        e.score = score;
        e.debug = debug;
    }
    void replacedSimilarFace(FaceRecognitionInfo* oldFace, FaceRecognitionInfo* bySimilarFace,
        FaceRecognitionInfo* seedFace, double score, std::string& debug, FaceRecognitionManager*, void*) override
    {
        auto& e = note("replaced");
        e.face = oldFace;
        e.other = bySimilarFace;
        e.score = score;
        e.debug = debug + (seedFace ? "" : "(no seed)");
    }

private:
    bool lockHeld() { return kitLockHeld(manager_); }
    HostEvent& note(const char* name, int phase = 0)
    {
        HostEvent e;
        e.name = name;
        e.phase = phase;
        e.lockHeld = checkLock && lockHeld();
        e.thread = std::this_thread::get_id();
        events.push_back(e);
        return events.back();
    }

    FaceRecognitionManager& manager_;
};

/// A face record of photo `owner` with face data `id` (four bytes) and key `key`.
inline fnd::Ref<FaceRecognitionInfo> dataFace(uint32_t id, uint64_t key = 0, uint64_t owner = 0, uint64_t index = 0)
{
    auto face = FaceRecognitionInfo::create();
    face->setFaceKey(key);
    face->setOwner(owner);
    face->setFaceIndex(index);
    face->setFaceData(fnd::Data::create(std::vector<uint8_t> { uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16),
        uint8_t(id >> 24) }));
    return face;
}

/// The face-data bytes of dataFace(id).
inline std::vector<uint8_t> dataBytes(uint32_t id)
{
    return { uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24) };
}

} // namespace frmtest
