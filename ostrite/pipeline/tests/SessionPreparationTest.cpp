// The session's preparation on the processor path: the jobs it builds from
// a photo and its description, their hand-over to the renderer on the main
// thread, and the half-resolution cycle while a control is dragged, timed on
// a manual clock.

#include "fixtures/ClockedOperation.hpp"
#include "fixtures/OperationTestKinds.hpp"
#include "fixtures/ProcessorSession.hpp"
#include "fixtures/SessionReplyRecorder.hpp"

#include "fnd/Clock.hpp"
#include "fnd/RunLoop.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

class SessionPreparationTest : public sessiontest::ProcessorSession {
protected:
    void SetUp() override
    {
        opstest::registerTestKinds();
        sessiontest::ProcessorSession::SetUp();
        reply_ = fnd::make<sessiontest::SessionReplyRecorder>();
    }
    void TearDown() override
    {
        if (description_)
            description_->setSessionDelegate(nullptr);
        sessiontest::ClockedOperation::setClock(nullptr, 0);
        sessiontest::ProcessorSession::TearDown();
    }

    // A plain grey photo with a description of a plain operation and the
    // clocked one above it, shown whole at `medium` (or through `from`).
    void open(DGSize_st master, DGSize_st medium, uint32_t rotation = 0, const cg::Rect* from = nullptr)
    {
        auto space = DGColorSpace::newAdobeRGB1998ColorSpace();
        auto grey = ci::Image::imageWithColor(0.5f, 0.5f, 0.5f, 1, fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()))
                        ->imageByCroppingToRect(fnd::makeRect(0, 0, double(master.width), double(master.height)));
        if (description_)
            description_->setSessionDelegate(nullptr);
        plain_ = fnd::make<opstest::ScalarOperation>();
        clocked_ = fnd::make<sessiontest::ClockedOperation>();
        plain_->setEnabled(true);
        clocked_->setEnabled(true);
        description_ = DGMutableDescription::create();
        description_->addOperation(plain_);
        description_->addOperation(clocked_);
        description_->setRotation(rotation);
        session_->setMaximumInRectSize(medium);
        session_->setMasterImage(DGImage::imageWithCIImage(grey, kDGFormatARGB8, space.get(), false, 0), master,
            nullptr, fnd::String("photo"), false, reply_);
        session_->setMasterDescription(description_);
        const DGSize_st shown = DGSizeRotate(master, rotation);
        session_->updateViewGeometry(
            from ? *from : fnd::makeRect(0, 0, double(shown.width), double(shown.height)), shown,
            DGMakeRect(0, 0, medium.width, medium.height), medium);
    }
    void changed(DGOperation* operation, const DGRect_st* region = nullptr)
    {
        session_->dgDescriptionOperationChangedRegion(description_.get(), operation, region);
    }

    fnd::Ref<sessiontest::SessionReplyRecorder> reply_;
    fnd::Ref<DGMutableDescription> description_;
    fnd::Ref<opstest::ScalarOperation> plain_;
    fnd::Ref<sessiontest::ClockedOperation> clocked_;
};

TEST_F(SessionPreparationTest, RenderTypeTwoMakesPreviewsButNeverThumbnails)
{
    open({ 4000, 3000 }, { 1000, 750 });
    session_->setNeedsThumbnail(true);
    for (int32_t type : { 2, 0 }) {
        SCOPED_TRACE(type);
        session_->setRenderType(type);
        changed(plain_.get());
        session_->invokePrepare();
        fnd::Ref<DGJob> preview = session_->waitingJob(1);
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->renderType(), type);
        EXPECT_EQ(preview->fromRect(), fnd::makeRect(0, 0, 1000, 750));
        EXPECT_EQ(bool(session_->waitingJob(2)), type != 2);
        EXPECT_TRUE(session_->postedRenderRequest(1));
    }
    // The hand-over runs on the main thread and empties the slots.
    ASSERT_TRUE(sessiontest::serveMainLoopUntil([&] { return !session_->postedRenderRequest(1) && !session_->postedRenderRequest(2); }));
    EXPECT_FALSE(session_->waitingJob(1));
    EXPECT_FALSE(session_->waitingJob(2));
}

TEST_F(SessionPreparationTest, AThumbnailOfARotatedPhotoFitsInside1024)
{
    open({ 6000, 4000 }, { 200, 300 }, 90);
    session_->setNeedsThumbnail(true);
    changed(plain_.get());
    session_->invokePrepare();
    fnd::Ref<DGJob> thumbnail = session_->waitingJob(2);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->fromRect(), fnd::makeRect(0, 0, 683, 1024));
    EXPECT_EQ(thumbnail->inRect(), thumbnail->fromRect());
    EXPECT_EQ(thumbnail->displayImageSize(), (DGSize_st { 683, 1024 }));
    EXPECT_EQ(thumbnail->rotation(), 90);
    EXPECT_FALSE(thumbnail->downsample());
    EXPECT_FALSE(thumbnail->dough());
}

TEST_F(SessionPreparationTest, ADownsampledPreviewHalvesItsSourceButNotItsTarget)
{
    open({ 5120, 4096 }, { 1280, 1024 });
    description_->setInteractiveOperation(clocked_.get());
    changed(clocked_.get()); // the control is grabbed: nothing yet
    session_->recordFullPreviewWallClock(0.3);
    session_->recordFullPreviewWallClock(0.3);
    changed(clocked_.get());
    ASSERT_TRUE(session_->doDownsample());
    session_->invokePrepare();
    fnd::Ref<DGJob> preview = session_->waitingJob(1);
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->downsample());
    EXPECT_EQ(preview->fromRect(), fnd::makeRect(0, 0, 640, 512));
    EXPECT_EQ(preview->inRect(), fnd::makeRect(0, 0, 1280, 1024));
    EXPECT_EQ(preview->renderId(), -1); // made while dragging
    ASSERT_TRUE(preview->dough());
    EXPECT_EQ(preview->dough()->fromRect(), fnd::makeRect(0, 0, 640, 512));
    // Taken back, the ready rectangle comes from the doubled source: the whole view.
    session_->finishedJob(preview);
    session_->process();
    ASSERT_EQ(reply_->readyCount(), 1u);
    EXPECT_EQ(reply_->lastReady().rect, DGMakeRect(0, 0, 1280, 1024));
    description_->setInteractiveOperation(nullptr);
}

TEST_F(SessionPreparationTest, TwoSlowFullPreviewsWhileDraggingMakeTheNextHalfResolution)
{
    fnd::ManualClock clock(fnd::Date(1000));
    // Small previews: the rule looks at their draw times only.
    const cg::Rect zoomedIn = fnd::makeRect(256, 256, 128, 128);
    const DGRect_st region = DGMakeRect(0, 0, 100, 100);
    struct Case {
        const char* what;
        const cg::Rect* view;
        const DGRect_st* region;
        bool downsample;
    } cases[] = {
        { "whole image", nullptr, nullptr, true },
        { "zoomed in", &zoomedIn, nullptr, false },
        { "with a region", nullptr, &region, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sessiontest::ClockedOperation::setClock(&clock, 0.3);
        const size_t before = reply_->readyCount();
        open({ 1024, 768 }, { 256, 192 }, 0, c.view);
        ASSERT_TRUE(sessiontest::serveMainLoopUntil([&] { return reply_->readyCount() == before + 1; })); // 0.3 s
        description_->setInteractiveOperation(clocked_.get());
        changed(clocked_.get(), c.region); // grabbed: nothing rendered
        changed(clocked_.get(), c.region);
        EXPECT_FALSE(session_->doDownsample()); // one slow preview so far
        ASSERT_TRUE(sessiontest::serveMainLoopUntil([&] { return reply_->readyCount() == before + 2; })); // 0.3 s again
        changed(clocked_.get(), c.region);
        EXPECT_EQ(session_->doDownsample(), c.downsample);
        session_->invokePrepare();
        // From here renders take no time, so that only the test moves the
        // clock (thumbnails are drawn too, at their own moments).
        sessiontest::ClockedOperation::setClock(&clock, 0);
        ASSERT_TRUE(session_->waitingJob(1));
        EXPECT_EQ(session_->waitingJob(1)->downsample(), c.downsample);
        ASSERT_TRUE(sessiontest::serveMainLoopUntil([&] { return reply_->readyCount() == before + 3; }));
        if (c.downsample) {
            // The user pauses: the last full preview's 0.3 s plus 0.2 s later,
            // a full-resolution preview follows.
            clock.advance(0.4);
            fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
            EXPECT_TRUE(session_->doDownsample());
            clock.advance(0.1);
            ASSERT_TRUE(sessiontest::serveMainLoopUntil([&] { return reply_->readyCount() == before + 4; }));
            EXPECT_FALSE(session_->doDownsample());
        }
        description_->setInteractiveOperation(nullptr);
    }
}

} // namespace
