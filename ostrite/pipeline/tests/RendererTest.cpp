// The renderer on the processor path: slots, merging, start times, cancel,
// doughs and bitmaps. Jobs draw into bitmaps; no OpenGL is touched.

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"
#include "ostrite/pipeline/session/DGRenderer.hpp"
#include "testing/Eventually.hpp"

#include "fixtures/GateProvider.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Jobs are drawn into bitmaps with the processor path forced on, and the tests examine the
// reported jobs, the bitmap memory and the state of the doughs. render() returns while the work
// goes on elsewhere, so each test waits for a report or for the loop to stop before it looks at
// results. previewJob() gives its jobs the same master and display values, which lets two of them
// merge. The client's list is filled by the renderer and read by the test, hence the mutex. The
// BitmapTest cases at the end use DGBitmap without a renderer.
class RecordingClient final : public DGRendererClient {
public:
    void validateRenderingCondition() override { }
    void finishedJob(const fnd::Ref<DGJob>& job) override
    {
        std::lock_guard held(lock_);
        finished_.push_back(job);
    }
    // Returns a copy made under the lock, so callers can walk it while the renderer goes on
    // reporting.
    std::vector<fnd::Ref<DGJob>> finished() const
    {
        std::lock_guard held(lock_);
        return finished_;
    }

private:
    mutable std::mutex lock_;
    std::vector<fnd::Ref<DGJob>> finished_;
};


fnd::Ref<ci::Image> solid(double w, double h)
{
    return ci::Image::imageWithColor(1, 0, 0, 1)->imageByCroppingToRect(fnd::makeRect(0, 0, w, h));
}

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A process-wide setting, made before the renderer exists and taken back in TearDown so
        // that it does not leak into other tests.
        DGOpenGL::sharedInstance().forceCpuForImageProcessing(true);
        renderer_ = DGRenderer::create(&client_);
        ASSERT_TRUE(renderer_);
    }
    void TearDown() override
    {
        // Null when creation failed in SetUp, since GoogleTest still runs TearDown then. The
        // shutdown comes before the setting changes back, so the renderer is told to stop while
        // the processor path is still forced.
        if (renderer_)
            renderer_->shutdown();
        DGOpenGL::sharedInstance().forceCpuForImageProcessing(false);
    }
    // The area serves as both in- and from-rectangle, so the image is drawn unscaled and unmoved.
    // A start time of 0 lies in the past and makes the job due at once. A target or image left
    // null is replaced by a fresh 64 x 64 one, while a null dough stays null.
    fnd::Ref<DGJob> previewJob(cg::Rect area, bool downsample = false, double startTime = 0,
        fnd::Ref<DGBitmap> target = nullptr, fnd::Ref<DGDough> dough = nullptr, fnd::Ref<ci::Image> image = nullptr)
    {
        DGJobParameters p;
        p.masterId = 7;
        p.jobType = 1;
        p.image = image ? image : solid(64, 64);
        p.target = target ? target : DGBitmap::create(kDGFormatARGB8, { 64, 64 });
        p.dough = std::move(dough);
        p.inRect = area;
        p.fromRect = area;
        p.displayFromRect = fnd::makeRect(0, 0, 64, 64);
        p.displayImageSize = { 64, 64 };
        p.downsample = downsample;
        p.startTime = startTime;
        return DGJob::create(std::move(p));
    }
    bool idle()
    {
        return lumtest::eventually([&] { return !renderer_->running(); });
    }

    // Must outlive renderer_, which holds its bare address; members are destroyed in reverse order
    // of declaration.
    RecordingClient client_;
    fnd::Ref<DGRenderer> renderer_;
};

TEST_F(RendererTest, ANewerJobReplacesTheWaitingOneAndTakesItsAreaWhenTheyMatch)
{
    // The union of (0, 0, 10, 10) and (20, 20, 10, 20) reaches from the origin to (30, 40). When
    // either job is downsampled, the older one's area is dropped and the newer keeps its own
    // rectangle.
    struct Case {
        const char* what;
        bool firstDownsampled, secondDownsampled;
        cg::Rect expectedArea;
    } cases[] = {
        { "both full resolution: union", false, false, fnd::makeRect(0, 0, 30, 40) },
        { "older downsampled: no merge", true, false, fnd::makeRect(20, 20, 10, 20) },
        { "newer downsampled: no merge", false, true, fnd::makeRect(20, 20, 10, 20) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one client, so each counts from the reports left by the ones before it.
        const size_t before = client_.finished().size();
        // The first job is not due for an hour: the loop waits for it, and
        // the second job, due now, wakes it and takes the slot.
        renderer_->render(previewJob(fnd::makeRect(0, 0, 10, 10), c.firstDownsampled, DGRenderer::now() + 3600));
        renderer_->render(previewJob(fnd::makeRect(20, 20, 10, 20), c.secondDownsampled));
        ASSERT_TRUE(lumtest::eventually([&] { return client_.finished().size() == before + 1; }));
        ASSERT_TRUE(idle());
        const auto finished = client_.finished();
        // Counted again after the loop has stopped: the replaced job must not be reported later on
        // its own.
        ASSERT_EQ(finished.size(), before + 1);
        // Refers into the local copy above, which therefore has to stay alive as long as this
        // reference is used.
        const fnd::Ref<DGJob>& drawn = finished.back();
        EXPECT_EQ(drawn->inRect(), c.expectedArea);
        EXPECT_EQ(drawn->fromRect(), c.expectedArea);
    }
}

TEST_F(RendererTest, JobsMergeOnlyForTheSameMasterAndDisplay)
{
    auto older = previewJob(fnd::makeRect(0, 0, 10, 10));
    DGJobParameters other;
    // previewJob() uses master 7. The display rectangle and size below equal its values, so they
    // cannot be what prevents the merge. Had the two merged, the area would be (0, 0, 25, 25).
    other.masterId = 8;
    other.image = solid(8, 8);
    other.inRect = other.fromRect = fnd::makeRect(20, 20, 5, 5);
    other.displayFromRect = fnd::makeRect(0, 0, 64, 64);
    other.displayImageSize = { 64, 64 };
    auto newer = DGJob::create(other);
    newer->merge(*older);
    EXPECT_EQ(newer->inRect(), fnd::makeRect(20, 20, 5, 5));
    // Refused parameters give a null job and not a half-built one.
    EXPECT_EQ(DGJob::create(DGJobParameters { .jobType = 3 }), nullptr);
}

TEST_F(RendererTest, CancelWhileIdleChangesNothing)
{
    // A cancel with nothing to stop must not be remembered, or the job submitted next would be
    // dropped and the wait below would time out.
    renderer_->cancel();
    EXPECT_FALSE(renderer_->running());
    renderer_->render(previewJob(fnd::makeRect(0, 0, 8, 8)));
    ASSERT_TRUE(lumtest::eventually([&] { return client_.finished().size() == 1; }));
}

TEST_F(RendererTest, CancelDuringADrawingReportsNothingAndLeavesTheDoughNotReady)
{
    auto gate = fnd::Ref<sessiontest::GateProvider>::adopt(new sessiontest::GateProvider(0x80));
    auto blocking = ci::Image::imageWithImageProvider(gate, 16, 16, ci::kCIFormatRGBA8, nullptr, fnd::Value());
    auto dough = DGDough::create(DGBitmap::create(kDGFormatRGBAf, { 16, 16 }), fnd::makeRect(0, 0, 16, 16),
        DGColorSpace::newWorkingColorSpace(), DGColorSpace::newAdobeRGB1998ColorSpace());
    ASSERT_TRUE(dough);
    // The gate is the dough's input only; the job's own image is the plain red one from
    // previewJob(). Entering the gate therefore proves that the renderer was busy filling the
    // dough.
    dough->setInputImage(blocking);
    renderer_->render(previewJob(fnd::makeRect(0, 0, 16, 16), false, 0, nullptr, dough));
    ASSERT_TRUE(gate->waitUntilEntered());
    EXPECT_TRUE(renderer_->rendering());
    // Comes while the provider is still held, so the filling cannot have finished. Only then is
    // the gate opened to let the renderer's thread leave it.
    renderer_->cancel();
    gate->open();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(client_.finished().empty());
    EXPECT_FALSE(dough->isReady());
}

TEST_F(RendererTest, DoughsAreFilledOnceAndOnlyFromAnInputImage)
{
    auto working = DGColorSpace::newWorkingColorSpace();
    auto output = DGColorSpace::newAdobeRGB1998ColorSpace();
    auto withInput = DGDough::create(DGBitmap::create(kDGFormatRGBAf, { 8, 8 }), fnd::makeRect(4, 4, 8, 8), working, output);
    withInput->setInputImage(solid(32, 32));
    // Never given an input image. Its job is still drawn and reported, which is why the count
    // reaches 2 below while this dough stays not ready.
    auto withoutInput = DGDough::create(DGBitmap::create(kDGFormatRGBAf, { 8, 8 }), fnd::makeRect(0, 0, 8, 8), working, output);
    renderer_->render(previewJob(fnd::makeRect(0, 0, 8, 8), false, 0, nullptr, withInput));
    ASSERT_TRUE(lumtest::eventually([&] { return client_.finished().size() == 1; }));
    renderer_->render(previewJob(fnd::makeRect(0, 0, 8, 8), false, 0, nullptr, withoutInput));
    ASSERT_TRUE(lumtest::eventually([&] { return client_.finished().size() == 2; }));
    EXPECT_TRUE(withInput->isReady());
    // A pixel of this format has 16 bytes, four floats, so index 3 is the first pixel's alpha. New
    // bitmaps are filled with 0xFF bytes, which read as NaN in a float, so an undrawn pixel would
    // fail the comparison.
    const float* first = reinterpret_cast<const float*>(withInput->bitmap()->backing());
    EXPECT_NEAR(first[3], 1.0f, 1e-3); // opaque: drawn
    EXPECT_FALSE(withoutInput->isReady());
    ASSERT_TRUE(withInput->outputImage());
    // The output image sits at the dough's rectangle (4, 4) and not at the bitmap's own origin.
    EXPECT_EQ(withInput->outputImage()->extent(), fnd::makeRect(4, 4, 8, 8));
}

TEST_F(RendererTest, BitmapTargetsGetTheImageInTheirCoreImageCoordinates)
{
    auto target = DGBitmap::create(kDGFormatARGB8, { 4, 4 });
    // The bottom-left 2 x 2 of the bitmap: memory rows 2 and 3, columns 0 and 1.
    renderer_->render(previewJob(fnd::makeRect(0, 0, 2, 2), false, 0, target));
    ASSERT_TRUE(lumtest::eventually([&] { return client_.finished().size() == 1; }));
    for (size_t row = 0; row < 4; ++row)
        for (size_t col = 0; col < 4; ++col) {
            // Rows must be stepped by bpr and not by width: a 4-pixel row holds 16 bytes of pixels
            // but takes 64. The pixel in row 2, column 1 starts at 2 * 64 + 4 = 132.
            const uint8_t* pixel = target->backing() + row * target->bpr() + col * 4;
            // Core Image counts y upwards while memory starts with the top row, so y 0 and 1 are
            // rows 3 and 2.
            const bool inside = row >= 2 && col < 2;
            // Green: none where the red image lands (within the colour conversion's 2/255).
            if (inside)
                EXPECT_LE(pixel[2], 2) << row << "," << col;
            else
                EXPECT_EQ(pixel[2], 0xFF) << row << "," << col;
            EXPECT_EQ(pixel[0], 0xFF) << row << "," << col; // alpha
        }
    EXPECT_GE(client_.finished()[0]->wallClock(), 0.0);
}

TEST(BitmapTest, NewBitmapsReadWhiteAndHaveSixtyFourByteRows)
{
    // Row lengths are rounded up to a multiple of 64: 17 * 4 = 68 and 5 * 16 = 80 both become 128,
    // while 8 * 8 = 64 is already a multiple and stays.
    struct Case {
        int format;
        DGSize_st size;
        size_t bpp, bpr;
    } cases[] = { { kDGFormatARGB8, { 1, 1 }, 4, 64 }, { kDGFormatARGB8, { 17, 3 }, 4, 128 },
        { kDGFormatRGBAf, { 5, 2 }, 16, 128 }, { kDGFormatRGBA16, { 8, 1 }, 8, 64 } };
    for (const Case& c : cases) {
        auto bitmap = DGBitmap::create(c.format, c.size);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->bpp(), c.bpp);
        EXPECT_EQ(bitmap->bpr(), c.bpr);
        ASSERT_EQ(bitmap->backingLength(), c.bpr * c.size.height);
        for (size_t i = 0; i < bitmap->backingLength(); ++i)
            ASSERT_EQ(bitmap->backing()[i], 0xFF);
    }
    // An empty side or the nil format gives null, so callers have to check the result before using
    // it.
    EXPECT_EQ(DGBitmap::create(kDGFormatARGB8, { 0, 4 }), nullptr);
    EXPECT_EQ(DGBitmap::create(kDGFormatNil, { 4, 4 }), nullptr);
}

TEST(BitmapTest, DrawingOutsideOrWithBadRectanglesTouchesNothing)
{
    auto bitmap = DGBitmap::create(kDGFormatARGB8, { 4, 4 });
    auto image = solid(4, 4);
    const double nan = std::nan("");
    // In order: wholly outside, zero width, negative width, a NaN origin and an infinite width.
    // Each must return false and leave the bitmap as white as it was created.
    const cg::Rect bad[] = { fnd::makeRect(10, 10, 2, 2), fnd::makeRect(0, 0, 0, 2), fnd::makeRect(0, 0, -2, 2),
        fnd::makeRect(nan, 0, 2, 2), fnd::makeRect(0, 0, INFINITY, 2) };
    for (const cg::Rect& r : bad)
        EXPECT_FALSE(bitmap->drawImage(*image, r, fnd::makeRect(0, 0, 4, 4)));
    for (size_t i = 0; i < bitmap->backingLength(); ++i)
        ASSERT_EQ(bitmap->backing()[i], 0xFF);
    // Reaching past the bitmap: only the part inside is drawn.
    EXPECT_TRUE(bitmap->drawImage(*image, fnd::makeRect(3, -2, 4, 4), fnd::makeRect(0, 0, 4, 4)));
    // The rectangle covers x 3-7 and y -2 to 2, of which x 3 and y 0-1 lie in the bitmap. That is
    // column 3 of memory rows 3 and 2, so the red image takes the green byte here to about 0,
    // while row 0 stays white.
    EXPECT_LE(bitmap->backing()[3 * bitmap->bpr() + 3 * 4 + 2], 2);
    EXPECT_EQ(bitmap->backing()[0 * bitmap->bpr() + 3 * 4 + 2], 0xFF);
}

} // namespace
