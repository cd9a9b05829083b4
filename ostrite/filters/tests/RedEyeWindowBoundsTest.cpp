// Every red-eye function stays inside the window its record describes:
// small windows of random sizes painted with skin, pupils, glints and greys,
// each in a buffer of exactly its size, so that AddressSanitizer reports any
// read or write beyond it; the fourth component survives every repair but
// the second generation's, whose output zeros it outside repaired pixels.

#include "ostrite/filters/redeye/redeyeImageRef.hpp"
#include "ostrite/filters/tests/RedEyeTestSupport.hpp"

#include <gtest/gtest.h>
#include <random>

using redeyetest::Rgb16;
using redeyetest::Window;

TEST(RedEyeWindowBounds, RandomSmallWindowsStayInside)
{
    const Rgb16 palette[] = {
        { 55700, 39300, 32800 }, // skin
        { 39300, 36000, 29500 }, // plain skin
        { 52400, 6550, 6550 }, // pupil
        { 65535, 30150, 38000 }, // bright glint
        { 59000, 32800, 19700 }, // bright skin
        { 32768, 32768, 32768 }, // grey
        { 0, 0, 0 },
        { 65535, 65535, 65535 },
    };
    using Call = void (*)(redeyeImageRef*);
    const Call calls[] = {
        [](redeyeImageRef* r) { markSkinPixels(r); },
        [](redeyeImageRef* r) { markEyePixels(r); },
        [](redeyeImageRef* r) { findEdgePixelsNearPoint(r); },
        [](redeyeImageRef* r) { fixRedeyeNearPoint(r, 0, 0, 0, 0); },
        [](redeyeImageRef* r) { fixRedeyeNearPoint(r, 0.2, 0, -0.3, 1); },
        [](redeyeImageRef* r) { fixRedeyeNearPoint3(r, 0.9); },
    };
    std::mt19937 rng(2912);
    for (int trial = 0; trial < 400; ++trial) {
        int w = 1 + int(rng() % 14), h = 1 + int(rng() % 14);
        Window window(w, h, palette[rng() % 8], 777);
        // A few blobs of palette colours, the pupil most often.
        for (int blob = int(rng() % 4); blob >= 0; --blob) {
            Rgb16 c = palette[rng() % 3 == 0 ? rng() % 8 : 2];
            window.disc(rng() % w, rng() % h, 0.5 + (rng() % 40) / 10.0, c);
        }
        SCOPED_TRACE(testing::Message() << "trial " << trial << ": " << w << " x " << h);
        for (const Call call : calls) {
            Window copy = window;
            redeyeImageRef ref = copy.record();
            call(&ref);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(copy.at(x, y)[3], 777);
        }
        for (const Call centred : { Call([](redeyeImageRef* r) { findSkinPixelsNearPoint(r); }),
                 Call([](redeyeImageRef* r) { findEyePixelsNearPoint(r); }) }) {
            Window copy = window;
            redeyeImageRef ref = copy.centredRecord();
            centred(&ref);
        }
        Window copy = window;
        redeyeImageRef ref = copy.record();
        fixRedeyeNearPoint2(&ref, double(int(rng() % 7) - 3) * 0.8);
    }
}
