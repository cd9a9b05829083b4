// The eleven facial points from the 68 landmarks, and their confidences.
#include "FacialPoints.hpp"
#include <algorithm>
#include <cmath>

namespace facekit::detail {

namespace {

// The landmarks averaged into each of the eleven points: the eye centres are
// the means of each eye's six contour points, the mouth centre the mean of
// the inner lips' middle points; the others are single landmarks.
struct PointSource {
    int first, count, second;
};
constexpr PointSource kSources[OKAO_POINT_COUNT] = {
    { 36, 6, -1 }, // 0 left eye centre
    { 42, 6, -1 }, // 1 right eye centre
    { 36, 1, -1 }, // 2 left eye outer corner
    { 39, 1, -1 }, // 3 left eye inner corner
    { 42, 1, -1 }, // 4 right eye inner corner
    { 45, 1, -1 }, // 5 right eye outer corner
    { 30, 1, -1 }, // 6 nose tip
    { 48, 1, -1 }, // 7 mouth left corner
    { 54, 1, -1 }, // 8 mouth right corner
    { 62, 1, 66 }, // 9 mouth centre: inner upper and lower lip
    { 8, 1, -1 }, // 10 chin
};

LandmarkPoint pointOf(const Landmarks68& fit, const PointSource& source)
{
    LandmarkPoint p;
    int n = 0;
    for (int i = source.first; i < source.first + source.count; ++i, ++n) {
        p.x += fit[size_t(i)].x;
        p.y += fit[size_t(i)].y;
    }
    if (source.second >= 0) {
        p.x += fit[size_t(source.second)].x;
        p.y += fit[size_t(source.second)].y;
        ++n;
    }
    return { p.x / n, p.y / n };
}

double distance(LandmarkPoint a, LandmarkPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

int32_t clampConfidence(double value) { return int32_t(std::lround(std::clamp(value, 0.0, 1000.0))); }

// Spread (RMS distance from the mean fit, in eye distances) at which a
// point's stability is 500.
constexpr double kHalfStabilitySpread = 0.03;
// Distance between the cascade's eye and the landmarks' eye, in eye
// distances, at which the agreement factor is 1/2.
constexpr double kHalfAgreementDistance = 0.25;
// Agreement factor of an eye the cascade did not find.
constexpr double kUnconfirmedEye = 0.6;

} // namespace

std::array<LandmarkBox, kFitBoxCount> fitBoxes(const LandmarkBox& box)
{
    const double dx = 0.05 * (box.right - box.left), dy = 0.05 * (box.bottom - box.top);
    auto shifted = [&](double x, double y) { return LandmarkBox { box.left + x, box.top + y, box.right + x, box.bottom + y }; };
    return { box, shifted(-dx, 0), shifted(dx, 0), shifted(0, -dy), shifted(0, dy) };
}

// Confidence rule. The model gives no confidence of its own, so each point's
// is measured: the face is fitted on its box and on four copies shifted by 5 %
// of the box side, and a point that lands in the same place whatever the box
// is trusted. With s the RMS distance of a point's fits from their mean, in
// eye distances, its stability is 1000 ÷ (1 + (s ÷ 0.03)²): a clear face's
// points move by a pixel or less (s below 0.01, about 900), a blurred or
// partly hidden face's by several. The eye centres are also checked against
// the eye cascade, an independent finder: their confidence is the stability
// times 1 ÷ (1 + (d ÷ 0.25)²), with d the distance between the two eye
// centres in eye distances, or times 0.6 when the cascade found no eye there.
FacialPoints pointsFromFits(const std::vector<Landmarks68>& fits, const CascadeEye eyes[2])
{
    FacialPoints out;
    if (fits.empty())
        return out;
    std::array<std::vector<LandmarkPoint>, OKAO_POINT_COUNT> samples;
    for (const Landmarks68& fit : fits)
        for (int k = 0; k < OKAO_POINT_COUNT; ++k)
            samples[size_t(k)].push_back(pointOf(fit, kSources[k]));
    for (int k = 0; k < OKAO_POINT_COUNT; ++k) {
        LandmarkPoint mean;
        for (const LandmarkPoint& p : samples[size_t(k)]) {
            mean.x += p.x / double(fits.size());
            mean.y += p.y / double(fits.size());
        }
        out.points[size_t(k)] = mean;
    }
    const double eyeDistance = std::max(distance(out.points[0], out.points[1]), 1.0);
    for (int k = 0; k < OKAO_POINT_COUNT; ++k) {
        double squares = 0;
        for (const LandmarkPoint& p : samples[size_t(k)]) {
            const double d = distance(p, out.points[size_t(k)]);
            squares += d * d;
        }
        const double spread = std::sqrt(squares / double(fits.size())) / eyeDistance;
        const double ratio = spread / kHalfStabilitySpread;
        double confidence = 1000.0 / (1.0 + ratio * ratio);
        if (k < 2) {
            const CascadeEye& eye = eyes[k];
            double agreement = kUnconfirmedEye;
            if (eye.found) {
                const double d = distance(eye.centre, out.points[size_t(k)]) / eyeDistance / kHalfAgreementDistance;
                agreement = 1.0 / (1.0 + d * d);
            }
            confidence *= agreement;
        }
        out.confidences[size_t(k)] = clampConfidence(confidence);
    }
    return out;
}

FacialPoints pointsFromEyes(const CascadeEye eyes[2])
{
    const LandmarkPoint left = eyes[0].centre, right = eyes[1].centre;
    const LandmarkPoint e { right.x - left.x, right.y - left.y };
    const LandmarkPoint n { -e.y, e.x }; // downwards across the face, as long as the eye distance
    const LandmarkPoint mid { (left.x + right.x) / 2, (left.y + right.y) / 2 };
    auto at = [&](LandmarkPoint base, double along, double down) {
        return LandmarkPoint { base.x + along * e.x + down * n.x, base.y + along * e.y + down * n.y };
    };
    FacialPoints out;
    out.points = { left, right, at(left, -0.22, 0), at(left, 0.22, 0), at(right, -0.22, 0), at(right, 0.22, 0),
        at(mid, 0, 0.6), at(mid, -0.4, 1.0), at(mid, 0.4, 1.0), at(mid, 0, 1.0), at(mid, 0, 1.5) };
    out.confidences.fill(eyes[0].found && eyes[1].found ? 200 : 100);
    out.confidences[0] = eyes[0].found ? 400 : 150;
    out.confidences[1] = eyes[1].found ? 400 : 150;
    return out;
}

} // namespace facekit::detail
