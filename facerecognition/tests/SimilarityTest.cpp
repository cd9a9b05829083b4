// Exposure and colour similarity: the comparisons, their fragments and their settings.
#include "facekit/FakeKit.hpp"
#include "facerecognition/FaceRecognitionManager.hpp"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using Histogram = std::vector<double>;

// Four groups of 64 bins, each group summing to 1. Bin b of channel c is at 64·c + b, and the
// tests use channels 1, 2 and 3 as red, green and blue.
Histogram flatHistogram()
{
    return Histogram(256, 1.0 / 64);
}

// A date of 0 stands for a photo without one, and a null histogram leaves the face without colour
// data.
fnd::Ref<FaceRecognitionInfo> photoFace(double date, double ev, const Histogram* histogram, bool multiface = false)
{
    auto face = FaceRecognitionInfo::create();
    face->setImageDate(date);
    face->setImageExposureValue(ev);
    face->setMultifaceImage(multiface);
    // The size is in bytes, so a full histogram is 256 · 8 = 2048 bytes and one that is a bin
    // short is 2040.
    if (histogram)
        face->setFaceHistogram64Data(fnd::Data::create(histogram->data(), histogram->size() * sizeof(double)));
    return face;
}

// The manager is new for each test, so a changed setting such as the time span doesn't carry over.
class Similarity : public testing::Test {
protected:
    void SetUp() override
    {
        facekit::setFakeScript({});
        manager = FaceRecognitionManager::createWithKit(facekit::fakeKit());
    }
    std::unique_ptr<FaceRecognitionManager> manager;
    const Histogram flat = flatHistogram();
};

} // namespace

TEST_F(Similarity, DefaultsOfTheConstants)
{
    EXPECT_EQ(manager->correlationTimeSpan(), 120.0);
    EXPECT_EQ(manager->exposureValueTolerance(), 1.0);
    EXPECT_EQ(manager->singleFaceColorTolerance(), 0.2);
    EXPECT_EQ(manager->multiFaceColorTolerance(), 0.3);
    EXPECT_EQ(manager->minHistogramValue(), 0.0005);
    EXPECT_EQ(manager->redChannelWeight(), 0.299);
    EXPECT_EQ(manager->greenChannelWeight(), 0.587);
    EXPECT_EQ(manager->blueChannelWeight(), 0.114);
    EXPECT_EQ(manager->multiFaceMinOKAOScore(), 0.4);
    EXPECT_EQ(manager->postCorrelationFactorBase(), 0.8);
    EXPECT_EQ(manager->postCorrelationFactorSlope(), 0.1 * 3); // the double 0.30000000000000004
    // Guards the exact double: writing the slope as 0.3 would differ in the last bit and fail
    // here.
    EXPECT_NE(manager->postCorrelationFactorSlope(), 0.3);
}

TEST_F(Similarity, PreCorrelationOfPhotosOfOneMoment)
{
    auto base = photoFace(1000, 8, &flat), test = photoFace(1000, 8, &flat);
    std::string text;
    // Exposure and colour both agree fully, so their mean is 1. The text gets one fragment per
    // comparison, exposure first.
    EXPECT_EQ(manager->_preCorrelateBaseFace(*base, *test, &text), 1.0);
    EXPECT_EQ(text, " {∂ev=|8.00-8.00|} {∂h=1.00}");

    // At the same moment the exposure tolerance is widened to 1.5 stops: a
    // difference of exactly that gives nothing, the colour is still compared.
    text.clear();
    auto darker = photoFace(1000, 9.5, &flat);
    // The colour still scores 1.00, yet the answer is 0 and not the mean 0.5: a failed exposure
    // comparison decides the result alone.
    EXPECT_EQ(manager->_preCorrelateBaseFace(*base, *darker, &text), 0.0);
    EXPECT_EQ(text, " {∂ev=|8.00-9.50|} {∂h=1.00}");
    // Halfway inside it: x = 0.5 maps to 0.75, mean with 1.0 is 0.875.
    EXPECT_DOUBLE_EQ(manager->_preCorrelateBaseFace(*base, *photoFace(1000, 8.75, &flat), nullptr), 0.875);
}

// The span is inclusive and works in both directions: 1120 and 880 are both exactly 120 s from
// 1000 and pass, while 1120.5 fails. NaN and infinite dates count as outside the span, whereas a
// date of 0 is reported as missing.
TEST_F(Similarity, TimeSpanAndMissingDates)
{
    auto base = photoFace(1000, 8, &flat);
    const struct {
        const char* name;
        double testDate;
        double answer;
        const char* text;
    } cases[] = {
        { "120.0 s apart", 1120.0, 1.0, " {∂ev=|8.00-8.00|} {∂h=1.00}" },
        { "120.0 s before", 880.0, 1.0, " {∂ev=|8.00-8.00|} {∂h=1.00}" },
        { "120.5 s apart", 1120.5, 0.0, " {outside time span}" },
        { "no date", 0.0, 0.0, " {no EXIF}" },
        { "NaN date", std::nan(""), 0.0, " {outside time span}" },
        { "infinite date", std::numeric_limits<double>::infinity(), 0.0, " {outside time span}" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        EXPECT_EQ(manager->_preCorrelateBaseFace(*base, *photoFace(c.testDate, 8, &flat), &text), c.answer);
        EXPECT_EQ(text, c.text);
    }
    manager->setCorrelationTimeSpan(200);
    // The same 120.5 s that failed above now fits, which shows that the setting is read at
    // comparison time.
    EXPECT_EQ(manager->_preCorrelateBaseFace(*base, *photoFace(1120.5, 8, &flat), nullptr), 1.0);
}

TEST_F(Similarity, ColourBinsBelowTheFloorAndOutlyingBins)
{
    auto base = photoFace(1000, 8, &flat);
    // A green bin where the base is under 0.0005 takes no part, however large the test's value.
    Histogram tiny = flat, far = flat;
    // Index 131 is bin 3 of channel 2. The floor is tested on the base, the first argument, and
    // 0.0004 is below 0.0005, so the 0.9 opposite it is ignored.
    tiny[64 * 2 + 3] = 0.0004;
    far[64 * 2 + 3] = 0.9;
    std::string text;
    EXPECT_EQ(manager->_compareColorDistributionOfBaseFace(*photoFace(1, 1, &tiny), *photoFace(1, 1, &far), 0.3, &text),
        1.0);
    EXPECT_EQ(text, " {∂h=1.00}");

    // (0.04 − 0.2)² ÷ 0.24: √t = 0.33 > 0.3 outlies, the channel distance √(t ÷ 2) = 0.23 does not.
    Histogram one = flat, other = flat;
    one[64 * 2 + 5] = 0.04;
    other[64 * 2 + 5] = 0.2;
    text.clear();
    const double s = manager->_compareColorDistributionOfBaseFace(*photoFace(1, 1, &one), *photoFace(1, 1, &other), 0.3, &text);
    const double t = 0.16 * 0.16 / 0.24;
    // Here t is 0.0256 ÷ 0.24 ≈ 0.107 and the green distance about 0.231. Weighted and divided by
    // three channels that gives 0.587 · 0.231 ÷ 3 ≈ 0.045, and (0.3 − 0.045) ÷ 0.3 ≈ 0.85. A
    // single outlying bin thus lowers the score without ending the comparison.
    EXPECT_NEAR(s, (0.3 - 0.587 * std::sqrt(0.5 * t) / 3) / 0.3, 1e-12);
    EXPECT_EQ(text, " {∂h=0.85}");
    // A second outlying bin of the same channel ends the comparison there.
    one[64 * 2 + 63] = 0.04;
    other[64 * 2 + 63] = 0.2;
    text.clear();
    EXPECT_EQ(manager->_compareColorDistributionOfBaseFace(*photoFace(1, 1, &one), *photoFace(1, 1, &other), 0.3, &text), 0.0);
    // The fragment names the bin that ended the comparison, channel 2 bin 63, and not the first
    // outlier at bin 5.
    EXPECT_EQ(text, " {∂h[2][63]=0.33>0.30}");
    // A channel whose distance exceeds the tolerance.
    Histogram red = flat;
    // Against the base's 1/64, t is 0.884² ÷ 0.916 ≈ 0.854. One outlying bin is tolerated, but the
    // channel distance √(0.854 ÷ 2) ≈ 0.65 is over 0.30, so the fragment names the channel without
    // a bin.
    red[64 + 0] = 0.9;
    text.clear();
    EXPECT_EQ(manager->_compareColorDistributionOfBaseFace(*base, *photoFace(1, 1, &red), 0.3, &text), 0.0);
    EXPECT_EQ(text, " {∂h[1]=0.65>0.30}");
}

TEST_F(Similarity, AbsentOrUnusableHistogramsAndValues)
{
    auto base = photoFace(1000, 8, &flat);
    // One double short of the 256 that a usable histogram needs.
    const Histogram shortOne(255, 1.0 / 64);
    Histogram nan = flat;
    // A single NaN, in bin 7 of channel 3, is enough to make the whole histogram unusable.
    nan[64 * 3 + 7] = std::nan("");
    const struct {
        const char* name;
        fnd::Ref<FaceRecognitionInfo> test;
        const char* text;
    } cases[] = {
        { "no histogram", photoFace(1000, 8, nullptr), " {∂ev=|8.00-8.00|}" },
        { "255 doubles", photoFace(1000, 8, &shortOne), " {∂ev=|8.00-8.00|}" },
        { "NaN bin", photoFace(1000, 8, &nan), " {∂ev=|8.00-8.00|}" },
        { "NaN exposure", photoFace(1000, std::nan(""), &flat), " {∂ev=|8.00-nan|} {∂h=1.00}" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        // The answer must be a true 0 and not NaN, which would fail this comparison. Unusable
        // colour data leaves no colour fragment, while a NaN exposure is still printed and the
        // colour is compared after it.
        EXPECT_EQ(manager->_preCorrelateBaseFace(*base, *c.test, &text), 0.0);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(Similarity, PostCorrelation)
{
    auto base = photoFace(1000, 8, &flat);
    std::string text;
    EXPECT_EQ(manager->_postCorrelateBaseFace(*base, *photoFace(1000, 8, &flat), 0.9, &text), 1.0); // 1.07 capped
    EXPECT_EQ(text, " {∂ev=|8.00-8.00|} {∂h=1.00} {OKAO score was 0.90}");
    text.clear();
    // Base plus slope times score: 0.8 + 0.3 · 0.5 = 0.95, which stays below the cap of 1.
    EXPECT_DOUBLE_EQ(manager->_postCorrelateBaseFace(*base, *photoFace(1000, 8, &flat), 0.5, &text), 0.8 + 0.1 * 3 * 0.5);

    // Each case breaks one condition and keeps the rest good. A multi-face photo needs a score of
    // at least 0.4, so 0.39 is turned down although date, exposure and colour match; the time
    // limit of 120 s applies here too, with a wording of its own.
    const struct {
        const char* name;
        fnd::Ref<FaceRecognitionInfo> test;
        double score;
        double answer;
        const char* text;
    } cases[] = {
        { "no date", photoFace(0, 8, &flat), 0.9, 0.0, " {no EXIF}" },
        { "multi-face, low score", photoFace(1000, 8, &flat, true), 0.39, 0.0,
            " {OKAO score 0.39 too low for multi-face}" },
        { "too far apart", photoFace(1120.5, 8, &flat), 0.9, 0.0, " {time span 120.50>120.00 too large}" },
        { "no colour", photoFace(1000, 8, nullptr), 0.9, 0.0, " {∂ev=|8.00-8.00|}" },
        { "NaN score", photoFace(1000, 8, &flat), std::nan(""), 0.0, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that the NaN score, which must leave no text, isn't judged on
        // an earlier fragment.
        text.clear();
        EXPECT_EQ(manager->_postCorrelateBaseFace(*base, *c.test, c.score, &text), c.answer);
        EXPECT_EQ(text, c.text);
    }
}
