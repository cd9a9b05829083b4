// Finished jobs taken by the session: previews into the display and the
// reply target, oldest first; thumbnails into messages for named photos.

#include "corwick/messaging/XTMessage.hpp"
#include "fixtures/ProcessorSession.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Feeds hand-built finished jobs to a processor-path session and checks what the session hands on.
// A job goes in through finishedJob, and nothing is checked until process() has taken it. Previews
// come back as ready rectangles in the reply recorder, while thumbnails come back as messages
// through a poster function installed for the test. open() has to run before a job is built,
// because jobs copy the session's current master id and, for previews, its view geometry.
class ReplyRecorder final : public fnd::Object, public DGSessionReplyProtocol {
public:
    // Both vectors are appended together, so entry i of each belongs to the same call.
    void sessionReadyToDrawInRect(DGSession*, DGRect_st rect, bool final) override
    {
        ready.push_back(rect);
        finals.push_back(final);
    }
    void sessionRequiresRAWReconstruction(DGSession*, bool) override { ++reconstructions; }
    std::vector<DGRect_st> ready;
    std::vector<bool> finals;
    int reconstructions = 0;
};

// Global because the poster is installed as a plain function pointer, which cannot capture the
// fixture; SetUp empties it so that messages do not carry over between tests.
std::vector<fnd::Ref<XTMessage>> gPosted;
void recordPosted(const fnd::Ref<XTMessage>& message) { gPosted.push_back(message); }

class SessionJobsTest : public sessiontest::ProcessorSession {
protected:
    void SetUp() override
    {
        sessiontest::ProcessorSession::SetUp();
        gPosted.clear();
        DGOpenGLSession::setThumbnailPosterForTesting(&recordPosted);
        reply_ = fnd::make<ReplyRecorder>();
    }
    void TearDown() override
    {
        // The poster is set through a static call and is not tied to this session, so it would
        // outlive the test if it were not reset.
        DGOpenGLSession::setThumbnailPosterForTesting(nullptr);
        sessiontest::ProcessorSession::TearDown();
    }
    void open(const char* uuid)
    {
        // The master image is null: these jobs carry their own images, so the session needs just
        // the size, the name and the reply target.
        session_->setMasterImage(nullptr, { 4000, 3000 }, nullptr, fnd::String(uuid), false, reply_);
        session_->updateViewGeometry(fnd::makeRect(0, 0, 4000, 3000), { 4000, 3000 }, DGMakeRect(0, 0, 1000, 750), { 1000, 750 });
    }
    fnd::Ref<DGJob> preview(cg::Rect from, bool downsample, int32_t masterId, uint8_t mark)
    {
        // The renderer drew `mark` into the render surface's first byte.
        auto render = fnd::dynamicRefCast<DGBitmap>(session_->renderSurface());
        DGJobParameters p;
        p.masterId = masterId;
        p.jobType = 1;
        p.image = ci::Image::imageWithColor(1, 1, 1, 1);
        p.target = render;
        // Equal rectangles mean the job is drawn without scaling or offset.
        p.inRect = p.fromRect = from;
        // Taken from the session's geometry at this moment, so a job describes the view that was
        // open when it was built.
        p.displayFromRect = session_->geometry().alignedFromRect;
        p.displayImageSize = session_->geometry().inputMediumSize;
        p.downsample = downsample;
        auto job = DGJob::create(p);
        marks_.push_back(mark);
        return job;
    }
    fnd::Ref<ReplyRecorder> reply_;
    std::vector<uint8_t> marks_;
};

TEST_F(SessionJobsTest, PreviewsAreTakenOldestFirstAndEachIsReported)
{
    open("photo");
    const int32_t id = session_->masterId();
    session_->finishedJob(preview(fnd::makeRect(0, 0, 500, 375), false, id, 1));
    // The source rectangle is reported at full size: 500 x 375 doubled is 1000 x 750, as expected
    // in ready[1].
    session_->finishedJob(preview(fnd::makeRect(0, 0, 500, 375), true, id, 2)); // half resolution: doubled
    session_->finishedJob(preview(fnd::makeRect(0, 0, 100, 100), false, id - 1, 3)); // an earlier master: dropped
    session_->process();
    ASSERT_EQ(reply_->ready.size(), 2u);
    EXPECT_EQ(reply_->ready[0], DGMakeRect(0, 0, 500, 375));
    EXPECT_EQ(reply_->ready[1], DGMakeRect(0, 0, 1000, 750));
    EXPECT_TRUE(session_->isReadyToDraw());
    auto render = fnd::dynamicRefCast<DGBitmap>(session_->renderSurface());
    auto display = fnd::dynamicRefCast<DGBitmap>(session_->displaySurface());
    EXPECT_EQ(0, std::memcmp(render->backing(), display->backing(), display->backingLength()));
    session_->process(); // nothing left
    EXPECT_EQ(reply_->ready.size(), 2u);
}

TEST_F(SessionJobsTest, ThumbnailsReachTheHostOnlyForANamedPhoto)
{
    for (const char* uuid : { "", "photo-7" }) {
        SCOPED_TRACE(*uuid ? "named" : "unnamed");
        gPosted.clear();
        open(uuid);
        session_->setNeedsThumbnail(true);
        // Larger than the picture on purpose: the posted image must measure 683 x 1024, the job's
        // rectangle, and not the bitmap's 1024 x 1024.
        auto bitmap = DGBitmap::create(kDGFormatARGB8, { 1024, 1024 });
        DGJobParameters p;
        p.masterId = session_->masterId();
        p.jobType = 2;
        p.image = ci::Image::imageWithColor(1, 1, 1, 1);
        p.target = bitmap;
        p.inRect = p.fromRect = p.displayFromRect = fnd::makeRect(0, 0, 683, 1024);
        p.outputColorSpace = DGColorSpace::newAdobeRGB1998ColorSpace();
        p.rotation = 90;
        session_->finishedJob(DGJob::create(p));
        session_->process();
        // The request counts as served in both passes, even when no message is posted for lack of
        // a name.
        EXPECT_FALSE(session_->needsThumbnail());
        ASSERT_EQ(gPosted.size(), *uuid ? 1u : 0u);
        if (gPosted.empty())
            continue;
        fnd::Ref<fnd::Dictionary> payload = gPosted[0]->payload();
        EXPECT_EQ(payload->objectForKey(fnd::Value(kDG_SessionThumbnailUuid)).asString(), fnd::String("photo-7"));
        auto image = fnd::dynamicRefCast<DGImage>(payload->objectForKey(fnd::Value(kDG_SessionThumbnailImage)).object());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), (DGSize_st { 683, 1024 }));
        EXPECT_EQ(payload->objectForKey(fnd::Value(kDG_SessionThumbnailIsInteractive)).boolValue(), false);
    }
}

} // namespace
