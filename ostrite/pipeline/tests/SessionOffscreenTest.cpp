// The session's off-screen render: chunks of the render buffer, ready tiles
// skipped, stops by description changes, and no stale pixels.

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/pixels/DGPixelAccess.hpp"
#include "ostrite/core/providers/DGMediumProvider.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/session/DGOpenGLSession.hpp"
#include "fixtures/ProcessorSession.hpp"

#include "fixtures/GateProvider.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace {


// Renders masters into medium targets through renderImage and checks its answer, the pieces it
// drew and the pixels or readiness left in the target. Masters and targets share one colour space,
// and the description holds no operations, so a red master must arrive as red. One test holds a
// render inside a gated image provider, so that a description change is certain to land in the
// middle of it.
class SessionOffscreenTest : public sessiontest::ProcessorSession {
protected:
    void SetUp() override
    {
        sessiontest::ProcessorSession::SetUp();
        space_ = DGColorSpace::newAdobeRGB1998ColorSpace();
        description_ = DGMutableDescription::create();
    }
    fnd::Ref<DGImage> solidMaster(double w, double h)
    {
        // The crop gives the plain colour a finite extent equal to the master's size.
        auto red = ci::Image::imageWithColor(1, 0, 0, 1, fnd::Ref<cg::ColorSpace>::retain(space_->CGColorSpaceRef()))
                       ->imageByCroppingToRect(fnd::makeRect(0, 0, w, h));
        return DGImage::imageWithCIImage(red, kDGFormatARGB8, space_.get(), false, 0);
    }
    fnd::Ref<DGMediumProvider> newTarget(uint64_t w, uint64_t h)
    {
        return DGMediumProvider::createWithSize({ w, h }, kDGFormatARGB8, space_.get());
    }

    fnd::Ref<DGColorSpace> space_;
    fnd::Ref<DGMutableDescription> description_;
};

TEST_F(SessionOffscreenTest, ATargetIsDrawnInBufferChunksSkippingWhatItHas)
{
    auto master = solidMaster(3000, 2000);
    struct Case {
        const char* what;
        int readyTiles;
        // The 3000 pixel width splits at 2048, leaving a second chunk 952 wide. With three tiles
        // ready, the first chunk has 64 - 3 = 61 tiles to draw, and the whole second chunk makes
        // 62. The first piece then starts at x = 3 * 256 = 768.
        size_t pieces;
        DGRect_st first, last;
    } cases[] = {
        { "nothing ready: two pieces", 0, 2, DGMakeRect(0, 0, 2048, 2000), DGMakeRect(2048, 0, 952, 2000) },
        // 8 x 8 tiles in the first chunk less the three ready, then the second chunk whole.
        { "three ready tiles: tile by tile", 3, 62, DGMakeRect(768, 0, 256, 256), DGMakeRect(2048, 0, 952, 2000) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto provider = newTarget(3000, 2000);
        // Zero pixels differ from the master's red, so a ready tile that was drawn over would
        // show.
        std::vector<uint8_t> blank(256 * 256 * 4, 0);
        for (int i = 0; i < c.readyTiles; ++i)
            provider->setPixelsForArea(DGMakeRect(i * 256, 0, 256, 256), blank.data(), 256 * 4);
        auto target = DGImage::createWithImageProvider(provider);
        ASSERT_TRUE(session_->renderImage(target.get(), DGMakeRect(0, 0, 3000, 2000), master.get(), { 3000, 2000 },
            nullptr, description_.get(), 256, false));
        const std::vector<DGRect_st> pieces = session_->lastRenderPieces();
        // Must stop the test on a mismatch, since front() and back() need a vector that is not
        // empty.
        ASSERT_EQ(pieces.size(), c.pieces);
        EXPECT_EQ(pieces.front(), c.first);
        EXPECT_EQ(pieces.back(), c.last);
        EXPECT_TRUE(target->isReadyForRect(DGMakeRect(0, 0, 3000, 2000)));
        uint8_t pixel[4];
        // The far corner lies in the second chunk, so this also shows that the last piece reached
        // the target.
        DGGetPixelsForArea(provider.get(), DGMakeRect(2999, 1999, 1, 1), pixel, 4);
        // The format is ARGB: byte 0 is alpha, byte 1 red and byte 2 green.
        EXPECT_GT(pixel[1], 200); // red
        EXPECT_LT(pixel[2], 40);
        // Pixel (10, 10) lies in the first tile, which is drawn in the first case and already
        // ready in the second.
        DGGetPixelsForArea(provider.get(), DGMakeRect(10, 10, 1, 1), pixel, 4);
        EXPECT_EQ(pixel[1] > 200, c.readyTiles == 0); // a ready tile is left as it was
    }
}

TEST_F(SessionOffscreenTest, ADescriptionChangeStopsAnAsynchronousRenderOnly)
{
    for (bool sync : { false, true }) {
        SCOPED_TRACE(sync ? "synchronous" : "asynchronous");
        auto gate = fnd::Ref<sessiontest::GateProvider>::adopt(new sessiontest::GateProvider(0xC0));
        auto blocking = ci::Image::imageWithImageProvider(gate, 64, 64, ci::kCIFormatARGB8,
            fnd::Ref<cg::ColorSpace>::retain(space_->CGColorSpaceRef()), fnd::Value());
        auto master = DGImage::imageWithCIImage(blocking, kDGFormatARGB8, space_.get(), false, 0);
        auto provider = newTarget(64, 64);
        auto target = DGImage::createWithImageProvider(provider);
        // The render runs on its own thread because it blocks in the gate, which this thread has
        // to open.
        auto answer = std::async(std::launch::async, [&] {
            return session_->renderImage(target.get(), DGMakeRect(0, 0, 64, 64), master.get(), { 64, 64 }, nullptr,
                description_.get(), 256, sync);
        });
        // Without this wait the change could arrive before the render had begun, and the test
        // would say nothing about stopping one.
        ASSERT_TRUE(gate->waitUntilEntered());
        session_->dgDescriptionChanged(description_.get());
        gate->open();
        // get() waits for the render to return: a stopped one answers false, while a synchronous
        // one finishes in spite of the change.
        EXPECT_EQ(answer.get(), sync);
        // A stopped render must not mark its area ready, or readers would take unfinished pixels
        // for the picture.
        EXPECT_EQ(target->isReadyForRect(DGMakeRect(0, 0, 64, 64)), sync);
    }
    // A finished render leaves nothing for a later change to stop.
    session_->dgDescriptionChanged(description_.get());
}

TEST_F(SessionOffscreenTest, MissingArgumentsOrNoImageAnswerNoAndTouchNothing)
{
    auto provider = newTarget(32, 32);
    auto target = DGImage::createWithImageProvider(provider);
    auto master = solidMaster(32, 32);
    // The three calls leave out one argument each: the target, the master, then the description.
    EXPECT_FALSE(session_->renderImage(nullptr, DGMakeRect(0, 0, 32, 32), master.get(), { 32, 32 }, nullptr, description_.get(), 256, true));
    EXPECT_FALSE(session_->renderImage(target.get(), DGMakeRect(0, 0, 32, 32), nullptr, { 32, 32 }, nullptr, description_.get(), 256, true));
    EXPECT_FALSE(session_->renderImage(target.get(), DGMakeRect(0, 0, 32, 32), master.get(), { 32, 32 }, nullptr, nullptr, 256, true));
    // A master of zero size: the pipeline yields no image.
    EXPECT_FALSE(session_->renderImage(target.get(), DGMakeRect(0, 0, 32, 32), master.get(), { 0, 0 }, nullptr, description_.get(), 256, true));
    EXPECT_FALSE(target->isReadyForRect(DGMakeRect(0, 0, 32, 32)));
    EXPECT_TRUE(session_->lastRenderPieces().empty());
}

} // namespace
