// The tiler: cell framing from the grid, the rotation in degrees, counts or
// ratios of 0, images without framing, no image.

#include "TavoloRenderer/Source/effects/framing/TRQCTiler.hpp"

#include "ci/Image.hpp"
#include "qc/Context.hpp"
#include "qc/Image.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using fnd::String;
using fnd::Value;

fnd::Ref<qc::Image> picture(double w, double h, fnd::Ref<fnd::Dictionary> framing = nullptr)
{
    auto image = qc::Image::withCIImage(ci::Image::imageWithColor(1, 0, 0, 1))->createCroppedImage({ { 0, 0 }, { w, h } });
    if (framing)
        image->setMetadata(Value(framing), "TRGlidezoom", true);
    return image;
}

fnd::Ref<fnd::Dictionary> framing(double cx, double cy, double scale, double angle)
{
    return fnd::Dictionary::create({ { Value(String("centerX")), cx }, { Value(String("centerY")), cy },
        { Value(String("scale")), scale }, { Value(String("rotationAngle")), angle } });
}

struct Cell {
    uint32_t col, row, cols, rows;
    double ratio;
};

fnd::Ref<fnd::Dictionary> cellFraming(const fnd::Ref<qc::Image>& input, Cell c, fnd::Ref<qc::Image>* output = nullptr)
{
    auto tiler = TRQCTiler::createWithIdentifier();
    tiler->portForKey("inputImage")->setImageValue(input);
    tiler->portForKey("inputCol")->setIndexValue(c.col);
    tiler->portForKey("inputRow")->setIndexValue(c.row);
    tiler->portForKey("inputNumOfCols")->setIndexValue(c.cols);
    tiler->portForKey("inputNumOfRows")->setIndexValue(c.rows);
    tiler->portForKey("inputTargetAspectRatio")->setDoubleValue(c.ratio);
    auto context = qc::Context::create();
    EXPECT_TRUE(tiler->execute(*context, 0, {}));
    auto out = tiler->portForKey("outputImage")->imageValue();
    if (output)
        *output = out;
    return out ? out->metadataForKey("TRGlidezoom").as<fnd::Dictionary>() : nullptr;
}

double entry(const fnd::Ref<fnd::Dictionary>& d, const char* key) { return d->objectForKey(Value(String(key))).doubleValue(); }

} // namespace

TEST(TRQCTiler, CellsOfTheGrid)
{
    fnd::Ref<qc::Image> out;
    auto input = picture(300, 200, framing(0, 0, 1, 0));
    auto f = cellFraming(input, { 0, 0, 3, 1, 1.5 }, &out);
    ASSERT_TRUE(f);
    EXPECT_NEAR(entry(f, "centerX"), -2.0 / 3, 1e-6);
    EXPECT_NEAR(entry(f, "centerY"), 0, 1e-6);
    EXPECT_NEAR(entry(f, "scale"), 3, 1e-6);
    EXPECT_NE(out.get(), input.get());
    EXPECT_NEAR(entry(input->metadataForKey("TRGlidezoom").as<fnd::Dictionary>(), "scale"), 1, 0); // input unchanged

    f = cellFraming(picture(300, 200, framing(0.25, -0.5, 2, 0)), { 0, 0, 1, 1, 1.5 });
    EXPECT_NEAR(entry(f, "centerX"), 0.25, 1e-6);
    EXPECT_NEAR(entry(f, "centerY"), -0.5, 1e-6);
    EXPECT_NEAR(entry(f, "scale"), 2, 1e-6);

    // Two rows at ratio 1.5 on a 3:2 image: row 1 rises by half.
    f = cellFraming(picture(300, 200, framing(0, 0, 1, 0)), { 0, 1, 1, 2, 1.5 });
    EXPECT_NEAR(entry(f, "centerY"), 0.5, 1e-6);

    // Without framing: exactly the three keys, from centre 0 and scale 1.
    f = cellFraming(picture(300, 200), { 2, 0, 3, 1, 1.5 });
    ASSERT_TRUE(f);
    EXPECT_EQ(f->count(), 3u);
    EXPECT_NEAR(entry(f, "centerX"), 2.0 / 3, 1e-6);
}

// The offset turns with the framing's rotation, in degrees as the binding
// reads it: at 90° the column offset moves the centre down.
TEST(TRQCTiler, TheRotationIsReadInDegrees)
{
    auto f = cellFraming(picture(300, 200, framing(0, 0, 1, 90)), { 0, 0, 3, 1, 1.5 });
    EXPECT_NEAR(entry(f, "centerX"), 0, 1e-6);
    EXPECT_NEAR(entry(f, "centerY"), 2.0 / 3, 1e-6);
    EXPECT_EQ(entry(f, "rotationAngle"), 90);
}

TEST(TRQCTiler, NoGridOrNoImage)
{
    for (Cell c : { Cell { 0, 0, 0, 1, 1.5 }, Cell { 0, 0, 3, 0, 1.5 }, Cell { 0, 0, 3, 1, 0 } }) {
        auto f = cellFraming(picture(300, 200, framing(0.5, 0.25, 2, 0)), c);
        ASSERT_TRUE(f);
        EXPECT_EQ(entry(f, "centerX"), 0.5); // the framing passes unchanged
        EXPECT_EQ(entry(f, "scale"), 2);
    }
    fnd::Ref<qc::Image> out;
    EXPECT_FALSE(cellFraming(picture(300, 200), { 0, 0, 0, 0, 0 }, &out)); // no framing to pass on
    EXPECT_TRUE(out);
    cellFraming(nullptr, { 0, 0, 3, 1, 1 }, &out);
    EXPECT_FALSE(out);
}
