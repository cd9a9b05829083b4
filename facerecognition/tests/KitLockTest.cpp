// The kit lock across threads: a correlation pass and a detection pass never
// use the kit at once (a kit that fails when entered twice proves it), and
// closing a correlation run clears its forbidden associations before it
// waits for the lock.
#include "CorrelationHost.hpp"
#include "RecordingDelegate.hpp"
#include "TestImages.hpp"
#include "testing/Eventually.hpp"
#include "facekit/FakeKit.hpp"

#include <gtest/gtest.h>
#include <atomic>
#include <latch>
#include <thread>

using frmtest::dataBytes;
using frmtest::dataFace;

namespace {

// Threads now inside a guarded operation. It is above one only while an overlap is being recorded.
std::atomic<int> gKitInside { 0 };
std::atomic<int> gKitOverlaps { 0 };
// Shows that the guards ran at all; without it, zero overlaps could also mean that nothing was
// called.
std::atomic<int> gKitCalls { 0 };

// The fake kit's operation M, failing when another thread is inside the kit.
template<auto M, class F>
struct ReentryGuard;
// Splits the operation's function pointer type into result and arguments. As M is a template
// argument, each operation gets its own static call(), which fits the kit's plain function pointer
// without any captured state.
template<auto M, class R, class... A>
struct ReentryGuard<M, R (*)(A...)> {
    static R call(A... args)
    {
        ++gKitCalls;
        // fetch_add returns the count before the addition: the first thread gets 0 and goes on, a
        // second gets 1, notes the overlap and takes back its own increment.
        if (gKitInside.fetch_add(1) != 0) {
            ++gKitOverlaps;
            gKitInside.fetch_sub(1);
            // The failure value has to fit the result type: null for operations that return a
            // pointer, an error code for the others.
            if constexpr (std::is_pointer_v<R>)
                return nullptr;
            else
                return OKAO_ERR_INTERNAL;
        }
        for (int i = 0; i < 20; ++i)
            std::this_thread::yield(); // widens the window another thread could enter in
        // Calls the fake kit's own operation, not the guarded copy, so the guard doesn't enter
        // itself. The count drops only once the operation has returned.
        R result = (facekit::fakeKit().*M)(args...);
        gKitInside.fetch_sub(1);
        return result;
    }
};

// The name serves three times: as the field to replace, as the member pointer M, and for the
// function pointer type that selects the specialization.
#define FRM_GUARD(name) kit.name = &ReentryGuard<&facekit::FaceKit::name, decltype(facekit::FaceKit::name)>::call

const facekit::FaceKit& reentryFailingKit()
{
    static const facekit::FaceKit guarded = [] {
        // Starts from a copy of the fake kit, so operations not listed below, such as
        // CreateDetection, keep working unguarded.
        facekit::FaceKit kit = facekit::fakeKit();
        FRM_GUARD(SetDtFaceSizeRange);
        FRM_GUARD(SetDtDetectDirection);
        FRM_GUARD(SetDtDetectAngle);
        FRM_GUARD(SetDtThreshold);
        FRM_GUARD(SetDtPose);
        FRM_GUARD(SetPtMode);
        FRM_GUARD(Detection);
        FRM_GUARD(GetDtFaceCount);
        FRM_GUARD(GetDtCorner);
        FRM_GUARD(SetPtPosition);
        FRM_GUARD(Pointer);
        FRM_GUARD(GetPtPoint);
        FRM_GUARD(SetFaceData);
        FRM_GUARD(GetFaceDataSize);
        FRM_GUARD(GetFaceData);
        FRM_GUARD(CreateFaceData);
        FRM_GUARD(DeleteFaceData);
        FRM_GUARD(SetFaceDataBuffer);
        FRM_GUARD(CreateAlbum);
        FRM_GUARD(RegistAlbum);
        FRM_GUARD(QueryRegistUserNum);
        FRM_GUARD(QueryRegistUserDataNum);
        FRM_GUARD(Identify);
        return kit;
    }();
    return guarded;
}

} // namespace

TEST(KitLock, CorrelationAndDetectionNeverUseTheKitAtOnce)
{
    facekit::FakeScript script;
    facekit::FakeFace face;
    face.corners = { OKAO_POINT { 10, 10 }, { 50, 10 }, { 10, 50 }, { 50, 50 } };
    script.faces = { face, face };
    script.identifyScores = { { 0, 900 } };
    facekit::setFakeScript(script);
    gKitOverlaps = 0;
    auto manager = FaceRecognitionManager::createWithKit(reentryFailingKit());

    frmtest::CorrelationHost host(*manager);
    for (uint32_t i = 0; i < 10; ++i)
        host.photos.push_back({ dataFace(i, 0, i) });
    frmtest::RecordingDelegate detecting(*manager);
    void* const photo = reinterpret_cast<void*>(0x77);
    detecting.images[photo] = frmtest::rgbImage(120, 90, [](size_t x, size_t y) { return uint32_t(x * 2 + y) * 0x010101u; });
    detecting.validate = true;
    // The same photo six times makes the pass longer and gives six written lists of two faces
    // each.
    for (int i = 0; i < 6; ++i)
        detecting.photos.push_back(photo);

    // Correlation passes run over and over while the detection pass lasts.
    std::latch start(2);
    // Written by one thread and read by the other, hence atomic. The plain variables below belong
    // to the correlation thread until it is joined.
    std::atomic<bool> detected { false };
    bool correlated = true;
    int rounds = 0;
    testing::internal::CaptureStdout();
    std::thread correlation([&] {
        // Neither thread goes on until both have arrived, so the passes start together.
        start.arrive_and_wait();
        // The condition is tested last, so at least one round runs even if detection ends first.
        do {
            manager->beginCorrelationWithDelegate(&host, nullptr);
            // The call stands left of the && so that it still runs after a failed round, while the
            // failure is kept.
            correlated = manager->performCorrelationOfFacesInPhotos(nullptr, &host, nullptr) && correlated;
            manager->endCorrelationWithDelegate(&host, nullptr);
            ++rounds;
        } while (!detected);
    });
    std::thread detection([&] {
        start.arrive_and_wait();
        manager->detectFacesInPhotos(nullptr, 0x1, &detecting, nullptr);
        detected = true;
    });
    correlation.join();
    detection.join();
    // Capturing ends only after both joins, as both threads may still log until then.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gKitOverlaps.load(), 0) << out;
    EXPECT_TRUE(correlated);
    // Ten photos of one face each give ten completions a round, so three rounds would give 30.
    EXPECT_EQ(host.named("completed").size(), 10u * size_t(rounds));
    EXPECT_GT(gKitCalls.load(), 0);
    EXPECT_EQ(detecting.written.size(), 6u);
    for (const auto& faces : detecting.written) {
        ASSERT_TRUE(faces);
        ASSERT_EQ(faces->size(), 2u);
        EXPECT_EQ((*faces)[0]->faceFlags(), 0u);
    }
    facekit::setFakeScript({});
}

TEST(KitLock, ClosingARunClearsTheAssociationsBeforeTheLock)
{
    facekit::setFakeScript({});
    auto manager = FaceRecognitionManager::createWithKit(facekit::fakeKit());
    frmtest::CorrelationHost host(*manager);
    // Two faces in one photo can't be the same person, so the pass leaves one forbidden
    // association to clear.
    host.photos = { { dataFace(1, 0, 1, 0), dataFace(2, 0, 1, 1) } };
    manager->beginCorrelationWithDelegate(&host, nullptr);
    ASSERT_TRUE(manager->performCorrelationOfFacesInPhotos(nullptr, &host, nullptr));
    ASSERT_EQ(manager->forbiddenAssociations().associations().size(), 1u);

    manager->kitLock().lock(); // another caller's pass holds the lock
    std::atomic<bool> ended { false };
    // Closing needs a thread of its own: the lock is recursive and would let this thread straight
    // through.
    std::thread closing([&] {
        manager->endCorrelationWithDelegate(&host, nullptr);
        ended = true;
    });
    // Polls for up to five seconds with the lock still held, so the clearing can't have waited for
    // it.
    EXPECT_TRUE(lumtest::eventually([&] { return manager->forbiddenAssociations().associations().empty(); }, std::chrono::milliseconds(5000)));
    EXPECT_FALSE(ended.load());
    EXPECT_EQ(manager->correlationAlbums().size(), 1u); // emptied only under the lock
    // Has to come before the join, which would otherwise wait forever for a thread blocked on this
    // lock.
    manager->kitLock().unlock();
    closing.join();
    EXPECT_TRUE(ended.load());
    EXPECT_TRUE(manager->correlationAlbums().empty());
}
