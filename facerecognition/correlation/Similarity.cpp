// Exposure and colour similarity of two faces' photos: the exposure, colour,
// combined, pre- and post-correlation comparisons with their diagnostic
// fragments. Non-finite dates, exposure values and scores compare as no
// similarity; a histogram of another size or with a non-finite value counts as absent.
#include "facerecognition/FaceRecognitionManager.hpp"

#include "facerecognition/FaceMeasurements.hpp"
#include "fnd/Format.hpp"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// Rates how alike two faces' photos are, from 0.0 to 1.0. Exposure and colour each fall in a
// straight line from 1.0 at no difference to 0.0 at their tolerance, and _compareBaseFace joins
// them. The pre- and post-correlation entries first reject pairs by date, and the latter also
// weighs in the kit's score. Fragments are appended as the steps run, so the text ends at the gate
// that stopped a pair; a null string is accepted throughout.
template<class... Args>
void appendFragment(std::string* text, std::string_view format, const Args&... args)
{
    if (text)
        *text += fnd::format(format, args...).str();
}

// The face's 256 histogram doubles, or false when it has none of that size
// or one of them is not a finite number (such a histogram counts as absent).
bool histogramOf(const FaceRecognitionInfo& face, double (&bins)[256])
{
    const auto& data = face.faceHistogram64Data();
    if (!data || data->length() != frm::detail::kHistogram64Bytes)
        return false;
    // The length test above must come first, as this copies a fixed number of bytes. Copying also
    // avoids reading doubles through a pointer that may not be aligned for them.
    std::memcpy(bins, data->bytes(), frm::detail::kHistogram64Bytes);
    return std::all_of(std::begin(bins), std::end(bins), [](double v) { return std::isfinite(v); });
}

} // namespace

double FaceRecognitionManager::_compareExposureValueOfBaseFace(const FaceRecognitionInfo& baseFace,
    const FaceRecognitionInfo& testFace, double tolerance, std::string* debugString) const
{
    const double base = baseFace.imageExposureValue(), test = testFace.imageExposureValue();
    const double d = std::fabs(base - test);
    appendFragment(debugString, " {∂ev=|%0.2lf-%0.2lf|}", base, test);
    // With a tolerance of 2.0 a difference of 0.5 gives 0.75. As d is never negative, the test
    // also keeps a zero tolerance from being divided by, and a NaN difference fails it.
    return tolerance > d ? (tolerance - d) / tolerance : 0.0;
}

double FaceRecognitionManager::_compareColorDistributionOfBaseFace(const FaceRecognitionInfo& baseFace,
    const FaceRecognitionInfo& testFace, double tolerance, std::string* debugString) const
{
    double a[256], b[256];
    if (!histogramOf(baseFace, a) || !histogramOf(testFace, b))
        return 0.0;
    const double floor = minHistogramValue();
    double distance[4] = {};
    // Starts at 1, so the first 64 bins are left out; blocks 1 to 3 take the red, green and blue
    // weights below.
    for (uint64_t c = 1; c <= 3; ++c) {
        double sum = 0;
        int outlying = 0;
        for (uint64_t k = 0; k < 64; ++k) {
            const double x = a[64 * c + k], y = b[64 * c + k];
            // A bin counts only when both faces reach the floor. The sum test guards the division
            // that follows.
            if (x < floor || y < floor || !(x + y > 0))
                continue;
            // A chi-square term: 0.3 against 0.1 gives 0.04 / 0.4 = 0.1, whose root of about 0.32
            // is what the tolerance is compared with.
            const double t = (x - y) * (x - y) / (x + y);
            // One outlying bin per channel is forgiven, though it still enters the sum; the second
            // ends the whole comparison. The count starts afresh with each channel.
            if (std::sqrt(t) > tolerance && ++outlying == 2) {
                appendFragment(debugString, " {∂h[%lu][%lu]=%0.2lf>%0.2lf}", c, k, std::sqrt(t), tolerance);
                return 0.0;
            }
            sum += t;
        }
        distance[c] = std::sqrt(0.5 * sum);
        if (distance[c] > tolerance) {
            appendFragment(debugString, " {∂h[%lu]=%0.2lf>%0.2lf}", c, distance[c], tolerance);
            return 0.0;
        }
    }
    // A weighted mean: with weights of 1, distances 0.1, 0.2 and 0.3 give 0.2. The divisor stays 3
    // whatever the weights add up to.
    const double D
        = (redChannelWeight() * distance[1] + greenChannelWeight() * distance[2] + blueChannelWeight() * distance[3])
        / 3;
    const double s = tolerance > D ? (tolerance - D) / tolerance : 0.0;
    appendFragment(debugString, " {∂h=%01.02lf}", s);
    return s;
}

double FaceRecognitionManager::_compareBaseFace(const FaceRecognitionInfo& baseFace,
    const FaceRecognitionInfo& testFace, double timeSpanFactor, double evTolerance, double colorDistributionTolerance,
    std::string* debugString) const
{
    // Photos taken close together get wider tolerances: a factor of 0 gives 1.5, 0.5 gives 1.125
    // and 1 gives 1.
    const double k = 1 + 0.5 * (1 - timeSpanFactor) * (1 - timeSpanFactor);
    double x = _compareExposureValueOfBaseFace(baseFace, testFace, k * evTolerance, debugString);
    double y = _compareColorDistributionOfBaseFace(baseFace, testFace, k * colorDistributionTolerance, debugString);
    // Either comparison at zero vetoes the pair. Both have run by now, so the debug text can hold
    // fragments of both.
    if (!(x > 0) || !(y > 0))
        return 0.0;
    // Moves passing values into the upper half, so a match never scores below 0.5: 0.2 and 0.6
    // become 0.6 and 0.8, and the result is 0.7.
    x = 0.5 + 0.5 * x;
    y = 0.5 + 0.5 * y;
    return (x + y) / 2;
}

double FaceRecognitionManager::_preCorrelateBaseFace(const FaceRecognitionInfo& baseFace,
    const FaceRecognitionInfo& testFace, std::string* debugString) const
{
    if (testFace.imageDate() == 0 || baseFace.imageDate() == 0) {
        appendFragment(debugString, " {no EXIF}");
        return 0.0;
    }
    const double span = correlationTimeSpan();
    const double dt = std::fabs(testFace.imageDate() - baseFace.imageDate());
    if (!(dt <= span)) { // NaN and infinite dates lie outside too
        appendFragment(debugString, " {outside time span}");
        return 0.0;
    }
    // One photo with several faces is enough to select the multi-face tolerance.
    const double w = !testFace.isMultifaceImage() && !baseFace.isMultifaceImage() ? singleFaceColorTolerance()
                                                                                    : multiFaceColorTolerance();
    return _compareBaseFace(baseFace, testFace, dt / span, exposureValueTolerance(), w, debugString);
}

double FaceRecognitionManager::_postCorrelateBaseFace(const FaceRecognitionInfo& baseFace,
    const FaceRecognitionInfo& testFace, double OKAOScore, std::string* debugString) const
{
    if (testFace.imageDate() == 0 || baseFace.imageDate() == 0) {
        appendFragment(debugString, " {no EXIF}");
        return 0.0;
    }
    if (!std::isfinite(OKAOScore))
        return 0.0;
    const bool multiface = testFace.isMultifaceImage() || baseFace.isMultifaceImage();
    // Tested ahead of the date and histogram work, so a weak multi-face match ends here.
    if (multiface && OKAOScore < multiFaceMinOKAOScore()) {
        appendFragment(debugString, " {OKAO score %01.02lf too low for multi-face}", OKAOScore);
        return 0.0;
    }
    const double span = correlationTimeSpan();
    const double dt = std::fabs(testFace.imageDate() - baseFace.imageDate());
    if (!(dt <= span)) {
        appendFragment(debugString, " {time span %0.2lf>%0.2lf too large}", dt, span);
        return 0.0;
    }
    const double w = multiface ? multiFaceColorTolerance() : singleFaceColorTolerance();
    const double c = _compareBaseFace(baseFace, testFace, dt / span, exposureValueTolerance(), w, debugString);
    // A joined score is either 0.0 or at least 0.5, so this returns the rejected pairs without
    // scaling them.
    if (c < 0.5)
        return c;
    // The kit's score scales the similarity linearly. With a base of 0.5, a slope of 1.0 and a
    // score of 0.7 the factor is 1.2, so 0.8 becomes 0.96; larger products are capped at 1.0.
    const double r = c * (postCorrelationFactorBase() + postCorrelationFactorSlope() * OKAOScore);
    appendFragment(debugString, " {OKAO score was %01.02lf}", OKAOScore);
    return r < 1.0 ? r : 1.0;
}
