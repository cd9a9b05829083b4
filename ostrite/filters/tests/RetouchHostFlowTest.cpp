// A host's retouching session end to end: a stroke recorded point by point,
// archived and restored, its mask made at several scales, then healing and
// cloning through it as filters over a photo and on pixel buffers, and its
// brush cursor.

#include "RetouchTestImages.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Vector.hpp"
#include "fnd/KeyedArchiver.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pixels/DGBufferProcessors.hpp"
#include "ostrite/filters/brush/DGBrushCursor.hpp"
#include "ostrite/filters/retouch/DGBrushStrokeCIImageProvider.hpp"
#include "ostrite/filters/retouch/DGCloneProcessor.hpp"

#include <gtest/gtest.h>

namespace {

// One brush stroke is carried through the whole chain, each stage using what the stage before
// produced: the restored copy, not the recorded one, makes the masks, drives the pixel processor
// and gives the cursor its radius and softness. The 5 × 5 blemish defined here is centred on (33,
// 23), the middle of the stroke, so that point serves as the probe for healing and cloning alike.
bool onSessionBlemish(int x, int y) { return x >= 31 && x < 36 && y >= 21 && y < 26; }

fnd::Ref<ci::Image> sessionPhoto()
{
    return retouchtest::floatImage(0, 0, 80, 50, [](int x, int y) {
        const float v = onSessionBlemish(x, y) ? 0.05f : 0.5f;
        return retouchtest::Pixel { v, v, v, 1 };
    });
}

// Both brushes take the same keys, so one helper serves them. The offset of 20 moves the source to
// x 45 and beyond, past the blemish's last column, 35.
fnd::Ref<ci::Image> applyBrush(
    const char* name, const fnd::Ref<ci::Image>& photo, const fnd::Ref<ci::Image>& mask)
{
    auto filter = ci::filterWithName(name);
    filter->setDefaults();
    filter->setValue(fnd::Value(photo), "inputImage");
    filter->setValue(fnd::Value(mask), "inputMaskImage");
    filter->setValue(fnd::Value(ci::Vector::vectorWithXY(20, 0)), "inputOffset");
    return filter->outputImage();
}

TEST(RetouchHostFlow, RecordArchiveRestoreMaskHealCloneAndCursor)
{
    // Recorded while painting over the blemish.
    auto painted = DGMutableBrushStroke::initWithRadius(6, 0.5, 1);
    // Whole numbers are exact in a double, so the loop does reach 35 and records five points.
    for (double x = 31; x <= 35; x += 1)
        painted->appendPoint({ x, 23, 1.0f });
    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(fnd::Value(painted));
    ASSERT_TRUE(data);
    auto stroke = DGBrushStroke::strokeWithArchiveData(*data);
    // The key has to survive the round trip, so it cannot depend on the object's identity.
    EXPECT_EQ(stroke->uniqueKey(), painted->uniqueKey());
    // The radius of 6 reaches from 31 - 6 = 25 through 35 + 6 = 41, which is 17 columns, and from
    // y 17 through 29, which is 13 rows.
    EXPECT_EQ(stroke->extent(), DGMakeRect(25, 17, 17, 13));

    for (double scale : { 0.5, 1.0, 2.0 }) {
        auto mask = cisupport::ciImageOfScale(stroke, scale, true, true, 0);
        ASSERT_TRUE(mask) << scale;
        // At scale 0.5 the left edge 25 falls on 12.5, so the mask's extent is made integral
        // before it is compared with the scaled stroke.
        EXPECT_EQ(DGIntegralRect(mask->extent().origin.x, mask->extent().origin.y,
                      mask->extent().size.width, mask->extent().size.height),
            DGRectUniformScale(stroke->extent(), scale))
            << scale;
    }

    auto photo = sessionPhoto();
    auto mask = cisupport::ciImageOfScale(stroke, 1, true, true, 0);
    for (const char* brush : { "DGRetouch", "DGClone" }) {
        SCOPED_TRACE(brush);
        auto out = applyBrush(brush, photo, mask);
        ASSERT_TRUE(out);
        auto r = retouchtest::render(*out, 0, 0, 80, 50);
        EXPECT_NEAR(r.at(33, 23)[1], 0.5f, 0.05f);
        EXPECT_EQ(r.at(10, 10)[1], 0.5f);
    }

    // The same stroke on buffers: engine rows run downward, stroke rows up.
    const DGRect_st extent = DGMakeRect(0, 0, 80, 50);
    std::vector<uint8_t> source(80 * 50 * 4, 128), dest(80 * 50 * 4, 0);
    auto src
        = DGBufferProcessingAdapter::initWithExtent(extent, source.data(), 80 * 4, kDGFormatRGBA8);
    auto dst
        = DGBufferProcessingAdapter::initWithExtent(extent, dest.data(), 80 * 4, kDGFormatRGBA8);
    auto processor = DGCloneProcessor::initWithOffset({ 20, 0 }, dst, stroke, true);
    ASSERT_TRUE(processor);
    // The source adapter hands its pixels to the processor, which writes them to dst through the
    // stroke.
    src->processConstPixelsInArea(extent, processor.get());
    // Stroke y 23 is buffer row 49 - 23 = 26, and four bytes make a pixel.
    EXPECT_EQ(dest[(size_t(49 - 23) * 80 + 33) * 4], 128);
    // Buffer row 5 is stroke y 44, above the stroke's last row 29, so the initial 0 must remain.
    EXPECT_EQ(dest[(size_t(5) * 80 + 5) * 4], 0);

    auto cursor = DGBrushCursor::cursorWithRadius(
        float(stroke->radius()), float(stroke->softness()), true, kDGBrushCursorStylePlus);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->image()->width(), 17u);
}

} // namespace
