// The session interface and the session's state on the processor path:
// surfaces, view geometry, settings, change handling and the render
// factory's gate.

#include "fixtures/OperationTestKinds.hpp"
#include "ostrite/core/tests/CachedProviderTest.hpp"
#include "ostrite/core/providers/DGCachedImageProvider.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/session/DGOpenGLSession.hpp"
#include "fixtures/ProcessorSession.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Checks the state a session derives from its inputs: surface sizes, view geometry, display
// validity, posted preparations and the gate that holds back background rendering. Most of it is
// driven by openPhoto(), followed by description changes reported straight to the session, with
// the results read through its accessors. Preparation requests are taken, which clears them, so a
// test sees what was posted since it last looked. A drag is simulated by naming an interactive
// operation on the description and then reporting a change, and it ends the same way with none
// named.
class SessionStateTest : public sessiontest::ProcessorSession {
protected:
    void SetUp() override
    {
        opstest::registerTestKinds();
        sessiontest::ProcessorSession::SetUp();
    }
    void TearDown() override
    {
        // The description was given to the session, so its link back is cut before the base class
        // takes the session down. Tests that do not call openPhoto() have no description here.
        if (description_)
            description_->setSessionDelegate(nullptr);
        sessiontest::ProcessorSession::TearDown();
    }
    // A 4000 x 3000 photo shown whole in a 1000 x 750 view, its description
    // holding a plain operation, a crop and a retouch operation.
    void openPhoto()
    {
        plain_ = fnd::make<opstest::ScalarOperation>();
        crop_ = fnd::make<opstest::CropKind>();
        retouch_ = fnd::make<opstest::GeometryOperation>();
        // The identifier is what makes this general geometry operation count as retouch in the
        // session's change handling.
        retouch_->kindIdentifier = "KMRetouchOperation";
        description_ = DGMutableDescription::create();
        description_->addOperation(crop_);
        description_->addOperation(plain_);
        description_->addOperation(retouch_);
        session_->setMasterImage(nullptr, { 4000, 3000 }, nullptr, fnd::String("photo-1"), false, nullptr);
        session_->setMasterDescription(description_);
        session_->updateViewGeometry(fnd::makeRect(0, 0, 4000, 3000), { 4000, 3000 }, DGMakeRect(0, 0, 1000, 750), { 1000, 750 });
        // Discards what opening the photo posted, so that the first taken() reports the test's own
        // changes.
        session_->takePostedPrepareRequests(nullptr, nullptr);
    }
    struct Posted {
        bool preview = false, thumbnail = false;
    };
    // Reads and clears the pending requests: a second call without a change in between reports
    // neither kind.
    Posted taken()
    {
        Posted p;
        session_->takePostedPrepareRequests(&p.preview, &p.thumbnail);
        return p;
    }

    fnd::Ref<DGMutableDescription> description_;
    fnd::Ref<opstest::ScalarOperation> plain_;
    fnd::Ref<opstest::CropKind> crop_;
    fnd::Ref<opstest::GeometryOperation> retouch_;
};

// Setters on a plain session are accepted and forgotten, so the getters still give their defaults,
// and null arguments are answered with false.
TEST(SessionInterfaceTest, APlainSessionDoesNothingAndAnswersNothing)
{
    fnd::Ref<DGSession> plain = DGSession::createPlain();
    plain->setMaximumInRectSize({ 100, 100 });
    plain->setRenderType(2);
    plain->setShowMaskMode(1, 3);
    plain->setNeedsRenderFactory(true);
    EXPECT_FALSE(plain->needsRenderFactory());
    EXPECT_EQ(plain->showMaskMode(), 0);
    EXPECT_FALSE(plain->drawInContext(nullptr, fnd::makeRect(0, 0, 1, 1), { 1, 1 }, DGMakeRect(0, 0, 1, 1),
        DGMakeRect(0, 0, 1, 1), { 1, 1 }, true, false));
    EXPECT_FALSE(plain->showLoadingIndicator());
    EXPECT_FALSE(plain->isInteractive());
    EXPECT_FALSE(plain->renderImage(nullptr, DGMakeRect(0, 0, 1, 1), nullptr, { 1, 1 }, nullptr, nullptr, 256, true));
    EXPECT_EQ(plain->CGLContext(), nullptr);
}

TEST(SessionInterfaceTest, TheSharedSessionIsOneObjectAndTheMessagesAreRegistered)
{
    // The cast to the base class makes both sides the same pointer type, so the comparison is
    // about object identity.
    EXPECT_EQ(&DGSession::sharedInstance(), static_cast<DGSession*>(&DGOpenGLSession::sharedInstance()));
    DGSession::initializeMessages();
    EXPECT_NE(kDGSessionCategory, 0u);
    EXPECT_NE(kDGSessionThumbnailTask, 0u);
}

TEST_F(SessionStateTest, SurfacesGrowToWholeTilesAndNeverShrink)
{
    struct Step {
        // Sizes are rounded up to 256 pixel tiles plus one spare tile: 2000 becomes 2048 + 256 =
        // 2304. Width and height grow separately: 600 alone would give 768 + 256 = 1024, but the
        // height stays at the 1280 it already had. The steps share one session, so their order
        // matters.
        DGSize_st asked, surfaces;
    } steps[] = { { { 1024, 768 }, { 1280, 1280 } }, { { 800, 600 }, { 1280, 1280 } }, { { 2000, 600 }, { 2304, 1280 } } };
    // Made with 1024 x 1024 (1280 x 1280); the examples' 1024 x 768 alone gives 1280 x 1024.
    EXPECT_EQ(session_->maximumAlignedFromRectSize(), (DGSize_st { 1280, 1280 }));
    for (const Step& s : steps) {
        session_->setMaximumInRectSize(s.asked);
        EXPECT_EQ(session_->maximumAlignedFromRectSize(), s.surfaces);
        auto render = fnd::dynamicRefCast<DGBitmap>(session_->renderSurface());
        auto display = fnd::dynamicRefCast<DGBitmap>(session_->displaySurface());
        ASSERT_TRUE(render && display);
        EXPECT_EQ(render->size(), s.surfaces);
        EXPECT_EQ(display->size(), s.surfaces);
        EXPECT_EQ(render->format(), kDGFormatARGB8);
    }
}

TEST_F(SessionStateTest, TheViewBecomesATileAlignedDisplayRegion)
{
    struct Case {
        cg::Rect from;
        // The medium is a quarter of the master, so 1000 becomes 250 and 500 becomes 125. Tile
        // rows are counted from the top of the 750 high image: the view covers 375 to 500 from the
        // top, inside the row 256 to 512, whose lower edge is 750 - 512 = 238. In x, 250 to 375
        // touches two tiles, 0 to 512. Tiles are cut at the image's edge, so the whole view stays
        // 1000 x 750 and is not rounded to 1024 x 768.
        cg::Rect medium, aligned;
        bool zoomed;
    } cases[] = {
        { fnd::makeRect(0, 0, 4000, 3000), fnd::makeRect(0, 0, 1000, 750), fnd::makeRect(0, 0, 1000, 750), false },
        { fnd::makeRect(1000, 1000, 500, 500), fnd::makeRect(250, 250, 125, 125), fnd::makeRect(0, 238, 512, 256), true },
    };
    for (const Case& c : cases) {
        session_->updateViewGeometry(c.from, { 4000, 3000 }, DGMakeRect(0, 0, 800, 600), { 1000, 750 });
        const DGOpenGLSession::Geometry g = session_->geometry();
        EXPECT_EQ(g.mediumFromRect, c.medium);
        EXPECT_EQ(g.alignedFromRect, c.aligned);
        // The same size as the aligned region, but placed at the origin of the surface.
        EXPECT_EQ(g.alignedInRect, DGMakeRect(0, 0, uint64_t(c.aligned.size.width), uint64_t(c.aligned.size.height)));
        // With no region change pending, the part to render is the whole aligned region.
        EXPECT_EQ(g.renderFromRect, c.aligned);
        EXPECT_EQ(g.zoomed, c.zoomed);
    }
}

TEST_F(SessionStateTest, TheDisplayStaysValidOnlyForTheSameRegionAndMediumSize)
{
    const cg::Rect whole = fnd::makeRect(0, 0, 4000, 3000);
    session_->updateViewGeometry(whole, { 4000, 3000 }, DGMakeRect(0, 0, 1000, 750), { 1000, 750 });
    struct Case {
        const char* what;
        cg::Rect from;
        DGRect_st in;
        DGSize_st medium;
        // Each case is compared with the view the previous one left, so the order matters. The
        // last repeats the third's view rectangle and medium size, which leaves the non-finite
        // source rectangle as the sole difference.
        bool changed, valid;
    } cases[] = {
        { "same view within 1e-6", fnd::makeRect(1e-7, 0, 4000, 3000), DGMakeRect(0, 0, 1000, 750), { 1000, 750 }, false, true },
        { "moved in the view only", whole, DGMakeRect(10, 10, 1000, 750), { 1000, 750 }, true, true },
        { "other medium size", whole, DGMakeRect(10, 10, 1000, 750), { 500, 375 }, true, false },
        { "non-finite from-rectangle", fnd::makeRect(NAN, 0, 10, 10), DGMakeRect(10, 10, 1000, 750), { 500, 375 }, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each case, so that a false afterwards can come only from this geometry
        // update.
        session_->setDisplayValid(true);
        EXPECT_EQ(session_->updateViewGeometry(c.from, { 4000, 3000 }, c.in, c.medium), c.changed);
        EXPECT_EQ(session_->isReadyToDraw(), c.valid);
        EXPECT_EQ(session_->showLoadingIndicator(), !c.valid);
    }
}

TEST_F(SessionStateTest, RenderTypesKeepTheDisplayOnlyBetweenTheCropFreeModes)
{
    struct Case {
        int32_t from, to;
        bool valid;
    } cases[] = { { 2, 3, true }, { 3, 2, true }, { 0, 3, false }, { 3, 0, false }, { 1, 2, false } };
    for (const Case& c : cases) {
        session_->setRenderType(c.from);
        // Marked valid after the starting type is set, so only the second switch is measured.
        session_->setDisplayValid(true);
        session_->setRenderType(c.to);
        EXPECT_EQ(session_->isReadyToDraw(), c.valid) << c.from << " to " << c.to;
    }
}

TEST_F(SessionStateTest, ChangesBecomeTheRightPreparations)
{
    openPhoto();
    struct Case {
        const char* what;
        std::function<void()> change;
        bool preview, thumbnail;
    } cases[] = {
        { "plain operation, no drag, no region", [&] { session_->dgDescriptionOperationChanged(description_.get(), plain_.get()); }, true, true },
        { "crop: no preview, a thumbnail", [&] { session_->dgDescriptionOperationChanged(description_.get(), crop_.get()); }, false, true },
        { "retouch outside a drag: nothing", [&] { session_->dgDescriptionOperationChanged(description_.get(), retouch_.get()); }, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        // Taking the requests also clears them, so one case's preview or thumbnail cannot show up
        // in the next.
        const Posted p = taken();
        EXPECT_EQ(p.preview, c.preview);
        EXPECT_EQ(p.thumbnail, c.thumbnail);
    }
}

TEST_F(SessionStateTest, ARegionChangeRendersOnlyItsPartOfAValidDisplay)
{
    openPhoto();
    const DGRect_st region = DGMakeRect(400, 400, 400, 400); // master pixels: (100, 100, 100, 100) medium
    // An invalid display has no good pixels around the region, so the whole aligned region must be
    // rendered even though a part was named.
    session_->setDisplayValid(false);
    session_->dgDescriptionOperationChangedRegion(description_.get(), plain_.get(), &region);
    EXPECT_EQ(session_->geometry().renderFromRect, session_->geometry().alignedFromRect);

    session_->setDisplayValid(true);
    session_->dgDescriptionOperationChangedRegion(description_.get(), plain_.get(), &region);
    const DGOpenGLSession::Geometry g = session_->geometry();
    EXPECT_EQ(g.renderFromRect, fnd::makeRect(100, 100, 100, 100));
    // The aligned region starts at the origin here, so the position in the surface equals the
    // position in the medium.
    EXPECT_EQ(g.renderInRect, DGMakeRect(100, 100, 100, 100));
    EXPECT_FALSE(session_->doDownsample());
    EXPECT_TRUE(taken().preview);
}

TEST_F(SessionStateTest, SlowFullPreviewsWhileDraggingTurnOnHalfResolution)
{
    openPhoto();
    struct Case {
        const char* what;
        cg::Rect view;
        bool withRegion;
        bool downsample;
    } cases[] = {
        { "whole image", fnd::makeRect(0, 0, 4000, 3000), false, true },
        { "zoomed in", fnd::makeRect(1000, 1000, 500, 500), false, false },
        { "with a region", fnd::makeRect(0, 0, 4000, 3000), true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session_->updateViewGeometry(c.view, { 4000, 3000 }, DGMakeRect(0, 0, 1000, 750), { 1000, 750 });
        description_->setInteractiveOperation(nullptr);
        // A change with no interactive operation ends the previous case's drag, so that the next
        // change counts as a fresh grab.
        session_->dgDescriptionOperationChanged(description_.get(), plain_.get());
        // The drag starts (first change of the grabbed control), then two slow previews.
        description_->setInteractiveOperation(plain_.get());
        session_->dgDescriptionOperationChanged(description_.get(), plain_.get());
        EXPECT_TRUE(session_->isInteractive());
        EXPECT_TRUE(session_->doMakeDough());
        // Stands in for two measured full previews of 0.3 s, so the test needs no real drawing or
        // waiting.
        session_->recordFullPreviewWallClock(0.3);
        session_->recordFullPreviewWallClock(0.3);
        const DGRect_st region = DGMakeRect(0, 0, 100, 100);
        // The decision is made when a change arrives, so this third change is what turns the
        // recorded times into half resolution or not.
        session_->dgDescriptionOperationChangedRegion(description_.get(), plain_.get(), c.withRegion ? &region : nullptr);
        EXPECT_EQ(session_->doDownsample(), c.downsample);
    }
    description_->setInteractiveOperation(nullptr);
}

TEST_F(SessionStateTest, TheGateHoldsTheRenderFactoryWhileDraggingUnlessAskedFor)
{
    openPhoto();
    EXPECT_FALSE(session_->isRendering());
    description_->setInteractiveOperation(plain_.get());
    session_->dgDescriptionOperationChanged(description_.get(), plain_.get());
    EXPECT_TRUE(session_->isRendering());

    // A waiting background render resumes when the host asks for the factory.
    std::thread waiter([&] { session_->waitUntilNotRendering(); });
    // join() below returns only if this call lets the waiter go, since the drag is still on and
    // would otherwise keep it waiting.
    session_->setNeedsRenderFactory(true);
    waiter.join();
    EXPECT_FALSE(session_->isRendering());
    session_->setNeedsRenderFactory(false);
    // The drag did not end; withdrawing the request is enough to close the gate again.
    EXPECT_TRUE(session_->isRendering());

    description_->setInteractiveOperation(nullptr);
    // The session learns that the drag is over from this reported change, after the interactive
    // operation has been cleared.
    session_->dgDescriptionOperationChanged(description_.get(), plain_.get());
    EXPECT_FALSE(session_->isRendering());
}

TEST_F(SessionStateTest, APageFetchedWhileRenderingOpensTheGateForTheFetchOnly)
{
    openPhoto();
    description_->setInteractiveOperation(plain_.get());
    session_->dgDescriptionOperationChanged(description_.get(), plain_.get());
    ASSERT_TRUE(session_->isRendering());

    cachedtest::Bitmap bitmap(16, 16, kDGFormatARGB8);
    cachedtest::Cache cache("Session Gate", bitmap);
    auto request = cachedtest::newTiledRequest(bitmap, 0, true);
    request->setCanTile(false);
    auto provider = DGCachedImageProvider::createWithRequest(request, cache.cache);
    // The synchronous fetch blocks for the fill, which (like the render
    // factory's) sees the gate open; after the fetch it is closed again.
    std::atomic<int> gateOpenDuringFill { -1 };
    // Stores 1 for an open gate and 0 for a closed one; a remaining -1 would mean that the fill
    // did not run. The value is atomic so that the fill may run on another thread.
    cache.factory->onFill = [&](XTCacheRequest&) { gateOpenDuringFill = session_->isRendering() ? 0 : 1; };
    // A fill waiting for rendering to end would hold up the very fetch that waits for it, so the
    // gate has to open for the duration of the call.
    fnd::Ref<XTCachePageRef> ref = session_->safeNewPageRef(*provider);
    ASSERT_TRUE(ref);
    EXPECT_TRUE(ref->isReady());
    EXPECT_EQ(gateOpenDuringFill.load(), 1);
    EXPECT_TRUE(session_->isRendering());
    description_->setInteractiveOperation(nullptr);
}

TEST_F(SessionStateTest, ClearingForgetsThePhotoOnlyForItsReplyTarget)
{
    openPhoto();
    auto target = fnd::make<fnd::Object>();
    session_->setMasterImage(nullptr, { 4000, 3000 }, nullptr, fnd::String("photo-2"), false, target);
    session_->setShowMaskMode(2, 1);
    // An object the session does not know as its reply target must leave the photo and its
    // settings alone. The temporary lives until the call has returned.
    session_->clearReplyTarget(fnd::make<fnd::Object>().get());
    EXPECT_EQ(session_->showMaskMode(), 2);
    // With the matching target, the mask mode goes back to 0, the description loses its delegate
    // and no render description is left to copy.
    session_->clearReplyTarget(target.get());
    EXPECT_EQ(session_->showMaskMode(), 0);
    EXPECT_FALSE(description_->sessionDelegate());
    EXPECT_FALSE(session_->renderDescriptionCopy());
}

} // namespace
