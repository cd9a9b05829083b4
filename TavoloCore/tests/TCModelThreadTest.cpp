// Threaded paths: one asset per new path, working paths read while another
// thread edits under the montage's lock, and observers reading a set inside
// its announcement on the changing thread; the lock-order and owner checks.

#include "TavoloTestSupport.hpp"
#include "testing/Eventually.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Imprints/TCImprintAudit.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Objects/TCIndexedMemberSet.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

// Each round asks for a path this montage has not seen, so both look-ups can start from a miss. If
// looking up and registering were not one step, the two threads could each make an asset for the
// same path.
TEST(TCModelThreads, TwoThreadsAskingForOneNewPathGetOneAsset)
{
    auto montage = TCMontage::createFromScratch();
    for (int round = 0; round < 50; ++round) {
        fnd::String path(std::string("/round/") + std::to_string(round) + ".jpg");
        fnd::Ref<TCAssetVideo> seen[2];
        // Neither thread passes the latch until both have arrived, which brings the two look-ups
        // close enough together to collide.
        std::latch start(2);
        std::thread first([&] { start.arrive_and_wait(); seen[0] = montage->videoAssetForFileAtPath(path); });
        std::thread second([&] { start.arrive_and_wait(); seen[1] = montage->videoAssetForFileAtPath(path); });
        first.join();
        second.join();
        // Each thread writes its own slot, and join() orders those writes before the reads here,
        // so the array needs no lock.
        ASSERT_TRUE(seen[0]);
        EXPECT_EQ(seen[0], seen[1]);
    }
    montage->demolish();
}

TEST(TCModelThreads, WorkingPathsReadWhileAnotherThreadEdits)
{
    auto montage = TCMontage::createFromScratch();
    TavoloTestDelegate delegate;
    delegate.paths["lumetra://k"] = "/Library/k.jpg";
    delegate.sizedPaths["lumetra://k"] = "/Library/k";
    montage->setAssetPathDelegate(&delegate);
    montage->setBasePath(fnd::String("/Shows/One"));
    auto asset = montage->videoAssetForFileAtPath(fnd::String("mtg://a.jpg"));
    auto effect = montage->createEffectContainer();

    std::atomic<bool> done { false };
    std::atomic<int> readerRounds { 0 };
    // The reader does not take the montage's lock around its calls, so the three reads of one
    // round may each meet a different path. The checks therefore ask only for a leading slash,
    // which holds for both paths the editor switches between.
    auto reader = [&](double width) {
        while (!done.load()) {
            auto path = asset->workingPath();
            auto sized = asset->workingPathForSize({ width, 10 });
            auto image = asset->retainedCGImageForSize({ width, 10 });
            if (path) {
                EXPECT_TRUE(path->hasPrefix("/"));
            }
            if (sized) {
                EXPECT_TRUE(sized->hasPrefix("/"));
            }
            ++readerRounds;
        }
    };
    std::thread one(reader, 10.0), two(reader, 20.0);
    std::thread editor([&] {
        for (int i = 0; i < 200; ++i) {
            montage->lock();
            // Even rounds set the path resolved against the base path, odd rounds the one the
            // delegate answers, so readers meet both ways of resolving.
            asset->setPath(fnd::String(i % 2 ? "lumetra://k" : "mtg://b.jpg"));
            auto slide = effect->addSlideForAsset(asset);
            effect->removeAllSlides();
            montage->unlock();
        }
    });
    editor.join();
    // The editor may be done before the readers have run much, so the test waits for some rounds
    // before stopping them. The check must stay non-fatal: an ASSERT would return while both
    // threads are still joinable, and their destructors would end the process.
    EXPECT_TRUE(lumtest::eventually([&] { return readerRounds.load() > 10; }, std::chrono::milliseconds(5000)));
    done = true;
    one.join();
    two.join();
    // Every round removed the slide it had added, so no use of the asset may be left over.
    EXPECT_FALSE(asset->isInUse());
    montage->demolish();
}

TEST(TCModelThreads, ObserversReadTheSetInsideItsAnnouncement)
{
    auto montage = TCMontage::createFromScratch();
    auto serializer = montage->createSerializerContainer();
    TavoloRecorder recorder;
    std::atomic<size_t> lastCount { 0 };
    std::atomic<double> lastDuration { 0 };
    // This runs on the editor thread, inside the change and while that thread holds the montage's
    // lock. If the set announced while holding a lock these getters need and cannot take again,
    // the test would hang here.
    recorder.onNotice = [&](std::string_view) {
        lastCount = serializer->countOfPlugs();
        lastDuration = serializer->duration();
        serializer->orderedPlugs();
    };
    serializer->addObserver(recorder, "plugs", fnd::ObservingOptions::New | fnd::ObservingOptions::Old);
    serializer->addObserver(recorder, "duration", fnd::ObservingOptions::New);
    std::thread editor([&] {
        for (int i = 0; i < 20; ++i) {
            montage->lock();
            auto plug = serializer->addPlugForContainer(montage->createEffectContainer());
            // The duration is set in the same locked section as the insertion, so the walker never
            // meets a new plug that still has a duration of 0.
            plug->setMainDuration(1);
            montage->unlock();
        }
    });
    // A reader walks the model under the montage's lock meanwhile.
    std::thread walker([&] {
        for (int i = 0; i < 50; ++i) {
            montage->lock();
            double sum = 0;
            for (const auto& plug : *serializer->orderedPlugs())
                sum += plug->fullDuration();
            // With at most 20 plugs of 1 each, a larger sum would mean a plug was listed twice.
            EXPECT_LE(sum, 20);
            montage->unlock();
        }
    });
    editor.join();
    walker.join();
    // The observers go only after both threads are joined, so no announcement can still be on its
    // way to the recorder.
    serializer->removeObserver(recorder, "plugs");
    serializer->removeObserver(recorder, "duration");
    EXPECT_EQ(lastCount.load(), 20u);
    EXPECT_EQ(lastDuration.load(), 20);
    EXPECT_EQ(serializer->duration(), 20);
    montage->demolish();
}

#if FND_THREAD_CHECKS
// The model's locks carry their ranks (TCLockRanks.hpp): the montage's lock
// taken under a member set's lock aborts, as does a load audit used off the
// thread that made it.
TEST(TCModelThreads, TheModelsLockOrderAndConfinementAreChecked)
{
    // In this style the death test starts the test binary afresh for the child instead of going on
    // from a fork, which matters in a process that runs threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto montage = TCMontage::createFromScratch();
    auto effect = montage->createEffectContainer();
    TCIndexedMemberSet<TCSlide> slides(*effect, "slides", "orderedSlides");
    // Ranks must rise along nested locks: 20000 may be followed by 20200, but not the other way
    // round. The expected text is a regular expression, hence the escaped brackets.
    EXPECT_DEATH(
        {
            std::lock_guard set(slides.lock());
            montage->lock();
        },
        "takes \"TCMontage lock\" \\(rank 20000\\) while holding \"model member set lock\" \\(rank 20200\\)");
    {
        std::lock_guard outer(*montage);
        std::lock_guard set(slides.lock()); // the stated order
    }
    tc::detail::ImprintLoadAudit audit;
    // The audit belongs to the thread that runs the test; the call comes from a new thread, so the
    // abort happens before join() returns.
    EXPECT_DEATH(std::thread([&] { audit.noteBrokenEntry(); }).join(), "\"ImprintLoadAudit\" is confined");
    montage->demolish();
}
#endif
