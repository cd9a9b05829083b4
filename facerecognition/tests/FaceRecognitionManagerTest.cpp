// The face manager's set-up: defaults, the shared instance, kit handles and
// their failures, and the console log.
#include "facekit/FakeKit.hpp"
#include "facerecognition/FRMConsoleLog.hpp"
#include "facerecognition/FaceRecognitionManager.hpp"

#include <gtest/gtest.h>
#include <thread>

TEST(FaceRecognitionManager, FreshManagerHasTheDefaults)
{
    // The script is set through a free function rather than on the manager, so each test puts in
    // its own before it creates one.
    facekit::setFakeScript({});
    auto manager = FaceRecognitionManager::createWithKit(facekit::fakeKit());
    EXPECT_EQ(manager->detectionThreshold(), 500);
    EXPECT_EQ(manager->minCorrelationThreshold(), 600);
    EXPECT_EQ(manager->standardCorrelationThreshold(), 700);
    EXPECT_EQ(manager->maxCorrelationThreshold(), 800);
    EXPECT_EQ(manager->nominalCorrelatedFacesPerPerson(), 50u);
    EXPECT_EQ(manager->maxCorrelatedFacesPerPerson(), 250u);
    EXPECT_EQ(manager->similarFacesTestThreshold(), 400);
    EXPECT_EQ(manager->similarFacesDropThreshold(), 50);
    EXPECT_FALSE(manager->useCGForDownscalingAndGrayConversion());
    EXPECT_TRUE(manager->hasAllKitHandles());
    manager->setDetectionThreshold(321);
    EXPECT_EQ(manager->detectionThreshold(), 321);
}

TEST(FaceRecognitionManager, HandlesAreReleasedWithTheManager)
{
    facekit::setFakeScript({});
    // Handles are counted against the number already live, so the test doesn't depend on starting
    // from zero.
    int before = facekit::fakeRecord().liveHandles;
    {
        auto manager = FaceRecognitionManager::createWithKit(facekit::fakeKit());
        // The five are the ones the table in the next test names.
        EXPECT_EQ(facekit::fakeRecord().liveHandles, before + 5);
    }
    EXPECT_EQ(facekit::fakeRecord().liveHandles, before);
}

TEST(FaceRecognitionManager, FailedHandleStopsCreationAndIsLogged)
{
    const struct {
        const char* operation;
        const char* message;
        // How many handles exist when the named operation fails. Creation runs in the table's
        // order and stops at the first failure: with OKAO_CreatePtResult failing, the three before
        // it stay made and the face data is never tried.
        int made;
    } cases[] = {
        { "OKAO_CreateDetection", "OKAO_CreateDetection() failed", 0 },
        { "OKAO_CreateDtResult", "OKAO_CreateDtResult() failed", 1 },
        { "OKAO_CreatePointer", "OKAO_CreatePointer() failed", 2 },
        { "OKAO_CreatePtResult", "OKAO_CreatePtResult() failed", 3 },
        { "OKAO_CreateFaceData", "OKAO_CreateFaceData() failed", 4 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        facekit::FakeScript script;
        script.failures[c.operation] = OKAO_ERR_MEMORY;
        facekit::setFakeScript(script);
        // Read anew in each round. The manager of the round before is gone by then, and its
        // handles with it.
        int before = facekit::fakeRecord().liveHandles;
        testing::internal::CaptureStdout();
        auto manager = FaceRecognitionManager::createWithKit(facekit::fakeKit());
        std::string out = testing::internal::GetCapturedStdout();
        // A failed handle still yields a manager, so hasAllKitHandles() is the only sign of it
        // here besides the log.
        ASSERT_TRUE(manager);
        EXPECT_FALSE(manager->hasAllKitHandles());
        // The whole output is compared, so a second message from a later create call would fail
        // this too.
        EXPECT_EQ(out, std::string("Face\t\tDetecting\t3\t") + c.message + "\n\n");
        EXPECT_EQ(facekit::fakeRecord().liveHandles, before + c.made);
    }
    // Puts the empty script back so the last case's failure doesn't reach later tests.
    facekit::setFakeScript({});
}

TEST(FaceRecognitionManager, ConsoleLogFormatsItsLine)
{
    testing::internal::CaptureStdout();
    // The padding spaces in the second argument must survive, and %@ takes an fnd::String beside
    // the printf-style %lu.
    FRMConsoleLog("Face", "Image  ", "value %lu of %@", uint64_t(3), fnd::String("x"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Face\t\tImage  \t3\tvalue 3 of x\n\n");
}

TEST(FaceRecognitionManager, SharedInstanceIsMadeOnceAcrossThreads)
{
    // Each thread writes a slot of its own, and the slots are read only after both joins, so they
    // need no lock.
    FaceRecognitionManager* seen[2] = {};
    std::thread a([&] { seen[0] = FaceRecognitionManager::sharedInstance(); });
    std::thread b([&] { seen[1] = FaceRecognitionManager::sharedInstance(); });
    a.join();
    b.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(FaceRecognitionManager::sharedInstance(), seen[0]);
}
