// The session's drawing into a view and the medium image read into and
// written from its surfaces, on the processor path.

#include "cg/Context.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/pixels/DGPixelAccess.hpp"
#include "ostrite/core/providers/DGMediumProvider.hpp"
#include "ostrite/pipeline/contexts/DGContextMgr.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"
#include "ostrite/pipeline/session/DGOpenGLSession.hpp"
#include "fixtures/ProcessorSession.hpp"

#include <gtest/gtest.h>

namespace {

// A medium image (the engine's medium provider) of `format`; ARGB8 ones are
// filled with pixel (x, y) (top row first) = (255, x & 255, y & 255,
// (x + y) & 255) unless `filled` is false (then all zero).
struct Medium {
    Medium(uint64_t w, uint64_t h, int format = kDGFormatARGB8, bool filled = true)
        : width(w), height(h), bpr(w * DGFormatBytesPerPixel(format)), data(fnd::Data::dataWithLength(bpr * h))
    {
        uint8_t* bytes = data->mutableBytes();
        if (format == kDGFormatARGB8 && filled)
            for (uint64_t y = 0; y < h; ++y)
                for (uint64_t x = 0; x < w; ++x) {
                    uint8_t* p = bytes + y * bpr + x * 4;
                    p[0] = 255, p[1] = uint8_t(x), p[2] = uint8_t(y), p[3] = uint8_t(x + y);
                }
        auto space = DGColorSpace::newAdobeRGB1998ColorSpace();
        provider = DGMediumProvider::createWithSize({ w, h }, format, space.get());
        provider->setPixelsForArea(DGMakeRect(0, 0, w, h), bytes, bpr);
        image = DGImage::createWithImageProvider(provider);
    }
    /// The pattern the image was filled with.
    const uint8_t* pixel(uint64_t x, uint64_t y) const { return data->bytes() + y * bpr + x * 4; }
    /// What the image holds now.
    std::vector<uint8_t> contents() const
    {
        std::vector<uint8_t> out(bpr * height);
        DGGetPixelsForArea(provider.get(), DGMakeRect(0, 0, width, height), out.data(), int64_t(bpr));
        return out;
    }
    uint64_t width, height, bpr;
    fnd::Ref<fnd::Data> data;
    fnd::Ref<DGMediumProvider> provider;
    fnd::Ref<DGImage> image;
};

class SessionDrawingTest : public sessiontest::ProcessorSession {
protected:
    const cg::Rect whole_ = fnd::makeRect(0, 0, 4000, 3000);
    const DGSize_st imageSize_ { 4000, 3000 };
    const DGRect_st inRect_ = DGMakeRect(0, 0, 400, 300);
};

TEST_F(SessionDrawingTest, ReadingAMediumImageFillsTheDisplayOnceAndOnlyInItsFormat)
{
    Medium grey(400, 300, kDGFormatRGBA16);
    session_->readMediumImage(grey.image.get(), whole_, imageSize_, inRect_);
    EXPECT_FALSE(session_->isReadyToDraw());
    EXPECT_EQ(session_->mediumBlocksRead(), 0u);

    session_->setShowMaskMode(1, 0);
    Medium medium(400, 300);
    session_->readMediumImage(medium.image.get(), whole_, imageSize_, inRect_);
    EXPECT_EQ(session_->mediumBlocksRead(), 0u);
    session_->setShowMaskMode(0, 0x7fffffff);

    session_->readMediumImage(medium.image.get(), whole_, imageSize_, inRect_);
    EXPECT_TRUE(session_->isReadyToDraw());
    const uint64_t copies = session_->mediumBlocksRead();
    EXPECT_GT(copies, 0u);
    session_->readMediumImage(medium.image.get(), whole_, imageSize_, inRect_);
    EXPECT_EQ(session_->mediumBlocksRead(), copies);

    // The display region sits in the bitmap's bottom-left corner, top row first.
    auto display = fnd::dynamicRefCast<DGBitmap>(session_->displaySurface());
    ASSERT_TRUE(display);
    const uint64_t top = display->size().height - 300;
    for (uint64_t y : { 0u, 150u, 299u })
        for (uint64_t x : { 0u, 200u, 399u })
            EXPECT_EQ(0, std::memcmp(display->backing() + (top + y) * display->bpr() + x * 4, medium.pixel(x, y), 4))
                << x << "," << y;
}

TEST_F(SessionDrawingTest, WritingNeedsTheSameViewToWithinAMillionth)
{
    Medium medium(400, 300);
    session_->readMediumImage(medium.image.get(), whole_, imageSize_, inRect_);
    ASSERT_TRUE(session_->isReadyToDraw());
    struct Case {
        double offset;
        bool writes;
    } cases[] = { { 2e-6, false }, { 1e-7, true } };
    for (const Case& c : cases) {
        Medium out(400, 300, kDGFormatARGB8, false);
        session_->writeMediumImage(out.image.get(), fnd::makeRect(c.offset, 0, 4000, 3000), imageSize_, inRect_);
        const std::vector<uint8_t> written = out.contents();
        EXPECT_EQ(std::memcmp(written.data(), medium.data->bytes(), medium.data->length()) == 0, c.writes)
            << "offset " << c.offset;
    }
}

TEST_F(SessionDrawingTest, CopiesStayInsideTheSurfacesWhenTheRegionOutgrowsThem)
{
    // Surfaces of 1280 x 1280, a medium frame of 2000 x 1500 shown whole.
    Medium big(2000, 1500);
    session_->readMediumImage(big.image.get(), whole_, imageSize_, DGMakeRect(0, 0, 2000, 1500));
    auto display = fnd::dynamicRefCast<DGBitmap>(session_->displaySurface());
    ASSERT_TRUE(display);
    // The surface's top row holds the region's row 1500 - 1280 = 220.
    EXPECT_EQ(0, std::memcmp(display->backing() + 5 * 4, big.pixel(5, 220), 4));
    Medium back(2000, 1500, kDGFormatARGB8, false);
    session_->writeMediumImage(back.image.get(), whole_, imageSize_, DGMakeRect(0, 0, 2000, 1500));
    const std::vector<uint8_t> written = back.contents();
    EXPECT_EQ(0, std::memcmp(written.data() + 1499 * back.bpr + 7 * 4, big.pixel(7, 1499), 4));
    const uint8_t zero[4] = {};
    EXPECT_EQ(0, std::memcmp(written.data() + 10 * back.bpr + 1500 * 4, zero, 4)); // beyond the surface: left alone
}

TEST_F(SessionDrawingTest, DrawingComposesTheDisplayIntoTheViewWithinTheDirtyRectangle)
{
    Medium medium(400, 300);
    session_->readMediumImage(medium.image.get(), whole_, imageSize_, inRect_);
    auto space = DGColorSpace::newAdobeRGB1998ColorSpace();
    auto view = cg::Context::createBitmap(nullptr, 400, 300, 8, 400 * 4,
        fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()), DGFormatAlphaInfoPtr[kDGFormatARGB8]);
    ASSERT_TRUE(view);
    auto context = DGContextMgr::newDrawingContextForCGContext(view.get(), false, nullptr, space.get(), false);
    ASSERT_TRUE(context);

    const DGOpenGLSession::Geometry before = session_->geometry();
    EXPECT_TRUE(session_->drawInContext(context.get(), whole_, imageSize_, inRect_, inRect_, { 400, 300 }, true, false));
    EXPECT_FALSE(session_->lastDrawClipped());
    // A dirty rectangle inside the in-rectangle is the destination itself;
    // one reaching past it is clipped to.
    EXPECT_TRUE(session_->drawInContext(context.get(), whole_, imageSize_, inRect_, DGMakeRect(0, 0, 100, 100),
        { 400, 300 }, true, false));
    EXPECT_FALSE(session_->lastDrawClipped());
    EXPECT_TRUE(session_->drawInContext(context.get(), whole_, imageSize_, inRect_, DGMakeRect(300, 200, 200, 200),
        { 400, 300 }, true, false));
    EXPECT_TRUE(session_->lastDrawClipped());
    // The view now shows the display: its bottom-left pixel (memory row 299) is the medium's.
    const auto* viewPixel = static_cast<const uint8_t*>(view->data()) + 299 * 400 * 4;
    EXPECT_NEAR(viewPixel[2], medium.pixel(0, 299)[2], 2);

    // Another view's rectangles with mainView NO: drawn, the session untouched.
    EXPECT_TRUE(session_->drawInContext(context.get(), fnd::makeRect(100, 100, 500, 500), imageSize_,
        DGMakeRect(0, 0, 200, 200), DGMakeRect(0, 0, 200, 200), { 800, 600 }, false, false));
    const DGOpenGLSession::Geometry after = session_->geometry();
    EXPECT_EQ(after.alignedFromRect, before.alignedFromRect);
    EXPECT_EQ(after.inputMediumSize, before.inputMediumSize);
    EXPECT_TRUE(session_->isReadyToDraw());

    // A view whose medium size moves while prefetching: not valid, no preview asked.
    session_->takePostedPrepareRequests(nullptr, nullptr);
    EXPECT_FALSE(session_->drawInContext(context.get(), whole_, imageSize_, inRect_, inRect_, { 800, 600 }, true, true));
    EXPECT_FALSE(session_->isReadyToDraw());
    EXPECT_FALSE(session_->postedPrepareRequest(1));
    // Drawing without a context does nothing.
    EXPECT_FALSE(session_->drawInContext(nullptr, whole_, imageSize_, inRect_, inRect_, { 800, 600 }, true, false));
}

} // namespace
