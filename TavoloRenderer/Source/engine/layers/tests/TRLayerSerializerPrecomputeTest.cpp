// The serial layer's pictures made through twins, headless over real effect
// layers ("Accum" of the test library): the chain of accumulated pictures,
// its bounds, the mends (a first sublayer's request ends without leaving it
// waiting, a withdrawn source request frees its wrapper, a twin that never
// preloads is rendered after its deadline), delivery and stale stamps.

#include "TavoloRenderer/Source/engine/layers/tests/TREffectLibraryFixture.hpp"
#include "TavoloRenderer/Source/engine/layers/tests/TRLayerTestSupport.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCWrappers.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerEffect.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerSerializer.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "ci/Image.hpp"
#include "fnd/OperationQueue.hpp"
#include "qc/Image.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace trlayertest;

namespace {

std::atomic<double> gNow { 0 };

struct PrecomputeFixture : ::testing::Test {
    fnd::Ref<TRRenderer> renderer;
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    fnd::Ref<TCPlugParallel> serialPlug;
    std::vector<fnd::Ref<TCPlugSerial>> steps;
    fnd::Ref<TRLayerParallelizer> top;

    void SetUp() override
    {
        treffecttest::writeEffectLibrary();
        TRLayerSerializer::setMonotonicClockForTesting([] { return gNow.load(); });
        gNow.store(0);
        renderer = TRRenderer::createWithParameters();
    }
    void TearDown() override
    {
        if (top)
            top->cleanup();
        if (auto queue = renderer->layerOperationQueue())
            queue->waitUntilAllOperationsAreFinished();
        renderer->cleanup();
        TRLayerSerializer::setMonotonicClockForTesting({});
    }
    // `count` accumulating effects of 4 s in a row, each with a slide.
    void build(size_t count)
    {
        montage->rootPlug()->setMainDuration(1000);
        auto serial = montage->createSerializerContainer();
        serialPlug = rootContainer(*montage).setPlugForContainer(serial, fnd::String("serial"));
        serialPlug->setMainDuration(4.0 * double(count));
        for (size_t i = 0; i < count; ++i) {
            auto effect = montage->createEffectContainer();
            effect->setEffectID(fnd::String("Accum"));
            effect->addSlideForAsset(montage->videoAssetForFileAtPath(fnd::String("/nowhere/a.jpg")));
            auto plug = serial->addPlugForContainer(effect);
            plug->setMainDuration(4);
            steps.push_back(plug);
        }
        top = TRLayerParallelizer::create(*montage->rootPlug(), renderer->parameters(), nullptr);
        top->setPixelSize({ 320, 240 });
        top->prerenderInContext(headlessContext(), 0.5);
        // The pass's own requests are withdrawn: each test makes its own.
        renderer->_emptyCommandQueue();
        if (TRLayerSerializer* s = layer())
            for (const fnd::Ref<TRLayer>& sublayer : s->sublayers())
                sublayer->setWaitingForAccumulatedImage(false);
    }
    TRLayerSerializer* layer() { return dynamic_cast<TRLayerSerializer*>(top->sublayerForPlug(serialPlug.get()).get()); }
    TRLayer* sub(size_t i) { return layer()->sublayerForPlug(steps[i].get()).get(); }
    // Makes `s` preactivated (its window) without changing the others.
    void preactivate(TRLayer* s) { s->prerenderInContext(headlessContext(), 0.5); }
    bool snapshotPending(size_t i)
    {
        auto entry = layer()->snapshotForSublayer(sub(i));
        return entry && !fnd::dynamicRefCast<qc::Image>(entry);
    }
};

fnd::Ref<qc::Image> bluePicture()
{
    return qc::Image::withCIImage(ci::Image::imageWithColor(0, 0, 1, 1))->createCroppedImage({ { 0, 0 }, { 2, 2 } });
}

} // namespace

TEST_F(PrecomputeFixture, TheThirdOfThreeRendersTheFirstsPictureThenTheSecondsEachAfterThePrevious)
{
    build(3);
    ASSERT_TRUE(layer());
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(sub(i)) << i;
        ASSERT_TRUE(sub(i)->supportsAccumulation());
        preactivate(sub(i));
    }
    // The first's twin does not preload headless: the request waits a frame,
    // then, past the twin's deadline, renders it as it stands.
    EXPECT_FALSE(layer()->setAccumulatedImageOfSublayer(sub(2), headlessContext(), nullptr));
    ASSERT_EQ(layer()->pendingRequestCount(), 1u);
    gNow.store(100);
    EXPECT_TRUE(layer()->setAccumulatedImageOfSublayer(sub(2), headlessContext(), layer()->pendingRequestKeys().front()));
    EXPECT_TRUE(snapshotPending(0));
    EXPECT_FALSE(layer()->snapshotForSublayer(sub(1)));
    EXPECT_TRUE(sub(1)->waitingForAccumulatedImage());
    EXPECT_TRUE(sub(2)->waitingForAccumulatedImage());
    ASSERT_EQ(layer()->pendingRequestCount(), 1u);

    // The renderer hands the first's picture over: it goes to the second.
    layer()->setPrecomputedImage(bluePicture(), sub(0), layer()->pendingRequestKeys().front());
    EXPECT_EQ(layer()->pendingRequestCount(), 0u);
    ASSERT_TRUE(sub(1)->accumulatedImage());
    EXPECT_EQ(sub(1)->accumulatedImageTimeStamp(), sub(0)->timeStamp());
    EXPECT_FALSE(sub(1)->waitingForAccumulatedImage());

    // The re-queued walk now renders the second's picture for the third.
    EXPECT_FALSE(layer()->setAccumulatedImageOfSublayer(sub(2), headlessContext(), nullptr));
    EXPECT_TRUE(snapshotPending(1));
    gNow.store(200);
    EXPECT_TRUE(layer()->setAccumulatedImageOfSublayer(sub(2), headlessContext(), layer()->pendingRequestKeys().front()));
    ASSERT_EQ(layer()->pendingRequestCount(), 1u);
    layer()->setPrecomputedImage(bluePicture(), sub(1), layer()->pendingRequestKeys().front());
    EXPECT_EQ(sub(2)->accumulatedImageTimeStamp(), sub(1)->timeStamp());
    EXPECT_FALSE(sub(2)->waitingForAccumulatedImage());
}

TEST_F(PrecomputeFixture, ALongChainStartsAtTheNinthPredecessorAndTheFirstNeverWraps)
{
    build(11);
    ASSERT_TRUE(layer());
    for (size_t i = 0; i < 11; ++i)
        preactivate(sub(i));
    layer()->setAccumulatedImageOfSublayer(sub(10), headlessContext(), nullptr);
    EXPECT_TRUE(snapshotPending(1));
    EXPECT_FALSE(layer()->snapshotForSublayer(sub(0)));
    layer()->_emptyRequestsForTesting();

    // The first sublayer's request ends at once and leaves it not waiting
    // (it would otherwise never ask again).
    sub(0)->setWaitingForAccumulatedImage(true);
    EXPECT_TRUE(layer()->setAccumulatedImageOfSublayer(sub(0), headlessContext(), nullptr));
    EXPECT_FALSE(sub(0)->waitingForAccumulatedImage());
    EXPECT_FALSE(layer()->snapshotForSublayer(sub(10)));
    EXPECT_EQ(layer()->pendingRequestCount(), 0u);
}

TEST_F(PrecomputeFixture, AWithdrawnSourceRequestFreesTheWrapperAndDisposesOfTheTwin)
{
    build(2);
    ASSERT_TRUE(layer());
    preactivate(sub(0));
    auto wrapper = TRQCTransitionWrapper::createWithIdentifier();
    ASSERT_TRUE(wrapper);
    wrapper->setWaitingForSourceLayerImage(true);
    EXPECT_FALSE(layer()->setSourceLayerImageOfTransition(wrapper.get(), sub(0), 1, headlessContext(), nullptr));
    EXPECT_EQ(layer()->pendingRequestCount(), 1u);
    EXPECT_GT(renderer->queuedCommandCount(), 0u);
    renderer->_emptyCommandQueue(); // a seek: every command is withdrawn
    EXPECT_FALSE(wrapper->waitingForSourceLayerImage());
    EXPECT_EQ(layer()->pendingRequestCount(), 0u);
    EXPECT_EQ(renderer->queuedCommandCount(), 0u);
}

TEST_F(PrecomputeFixture, ATwinThatNeverPreloadsIsRenderedAfterItsDeadlineWithOneLine)
{
    build(2);
    ASSERT_TRUE(layer());
    preactivate(sub(0));
    auto wrapper = TRQCTransitionWrapper::createWithIdentifier();
    lumtest::LogCapture log;
    EXPECT_FALSE(layer()->setSourceLayerImageOfTransition(wrapper.get(), sub(0), 1, headlessContext(), nullptr));
    const size_t waiting = renderer->queuedCommandCount(); // a barrier and the repeated request
    EXPECT_EQ(waiting, 2u);
    void* key = layer()->pendingRequestKeys().front();
    gNow.store(5);
    layer()->setSourceLayerImageOfTransition(wrapper.get(), sub(0), 1, headlessContext(), key);
    EXPECT_EQ(renderer->queuedCommandCount(), waiting + 2);
    EXPECT_EQ(log.count("was not preloaded"), 0u);
    gNow.store(10.5);
    layer()->setSourceLayerImageOfTransition(wrapper.get(), sub(0), 1, headlessContext(), key);
    EXPECT_EQ(renderer->queuedCommandCount(), waiting + 3); // the precompute itself
    EXPECT_EQ(log.count("was not preloaded"), 1u);

    // Delivered: the picture is stamped with the sublayer's time stamp; a
    // picture whose sublayer changed since is stale for the frame pass.
    layer()->setPrecomputedImage(bluePicture(), sub(0), key);
    auto kept = fnd::dynamicRefCast<qc::Image>(layer()->snapshotForSublayer(sub(0)));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->metadataForKey("timeStamp").doubleValue(), sub(0)->timeStamp());
    EXPECT_EQ(wrapper->sourceLayerImageTimeStamp(), sub(0)->timeStamp());
    renderer->_emptyCommandQueue();
}
