// Recognises matrix/TRC profiles whose curves the own conversion path computes,
// so that spaces made from ICC data (embedded sRGB, Adobe RGB, linear working
// profiles) convert without the colour engine's per-pixel curve evaluation.

#include "ProfileCurves.hpp"

#include <cmath>
#include <optional>

namespace cg::detail {

namespace {

// Reduces an ICC profile handle to a matrix and one transfer curve, or to null.
// profileMatrixCurves turns away profiles with lookup tables, then reads one curve for gray, or
// three colorants and three curves for RGB. Each curve passes through transferCurveOf, which goes
// by the parametric form when there is one and otherwise compares the sampled table with candidate
// shapes in tableMatches. A single failed step gives null, so a half-filled result is not
// returned.
bool near(double a, double b, double tolerance = 1e-4) { return std::fabs(a - b) <= tolerance; }

// A 16-bit table matches a shape when every entry lies within two steps of it:
// the table cannot tell the two apart more finely.
bool tableMatches(const cmsToneCurve* curve, const TransferCurve& shape)
{
    const cmsUInt32Number n = cmsGetToneCurveEstimatedTableEntries(curve);
    const cmsUInt16Number* table = cmsGetToneCurveEstimatedTable(curve);
    if (n < 2 || !table)
        return false;
    // Entry i stands for input i / (n - 1), so the ends fall on exactly 0 and 1; the check for n <
    // 2 above keeps that divisor from being zero.
    for (cmsUInt32Number i = 0; i < n; ++i)
        if (!near(table[i] / 65535.0, shape.decode(double(i) / double(n - 1)), 2.0 / 65535.0))
            return false;
    return true;
}

std::optional<TransferCurve> transferCurveOf(const cmsToneCurve* curve)
{
    if (!curve)
        return std::nullopt;
    const cmsInt32Number type = cmsGetToneCurveParametricType(curve);
    const cmsFloat64Number* p = cmsGetToneCurveParams(curve);
    if (type == 1 && p) {
        // Written as a negated range so that a NaN exponent is refused too.
        if (!(p[0] > 0.1 && p[0] < 10))
            return std::nullopt;
        return near(p[0], 1.0, 1e-6) ? TransferCurve { TransferCurve::Linear, 1.0 } : TransferCurve { TransferCurve::Gamma, p[0] };
    }
    // Type 4 is a power segment with a linear toe. Only the sRGB constants are accepted; the
    // breakpoint has the looser tolerance, so 0.0400 still passes against 0.04045.
    if (type == 4 && p) {
        if (near(p[0], 2.4) && near(p[1], 1 / 1.055) && near(p[2], 0.055 / 1.055) && near(p[3], 1 / 12.92)
            && near(p[4], 0.04045, 1e-3))
            return TransferCurve { TransferCurve::SRGB, 2.4 };
        return std::nullopt;
    }
    if (type != 0)
        return std::nullopt;
    // The fixed shapes are tried before the estimate, so a table within tolerance of one of them
    // gets that exact shape, not a fitted exponent.
    const TransferCurve linear { TransferCurve::Linear, 1.0 }, srgb { TransferCurve::SRGB, 2.4 };
    if (tableMatches(curve, linear))
        return linear;
    if (tableMatches(curve, srgb))
        return srgb;
    // The estimate is negative when no single exponent fits, which the range check drops. A
    // plausible exponent must still match the whole table.
    const double gamma = cmsEstimateGamma(curve, 0.01);
    if (gamma > 0.1 && gamma < 10) {
        const TransferCurve power { TransferCurve::Gamma, gamma };
        if (tableMatches(curve, power))
            return power;
    }
    return std::nullopt;
}

bool hasLookupTables(cmsHPROFILE profile)
{
    for (cmsTagSignature tag : { cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigBToA0Tag, cmsSigBToA1Tag,
             cmsSigBToA2Tag, cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag, cmsSigDToB3Tag, cmsSigBToD0Tag,
             cmsSigBToD1Tag, cmsSigBToD2Tag, cmsSigBToD3Tag })
        if (cmsIsTag(profile, tag))
            return true;
    return false;
}

} // namespace

std::unique_ptr<ColorSpaceCurves> profileMatrixCurves(cmsHPROFILE profile, ColorSpaceModel model)
{
    if (!profile || hasLookupTables(profile))
        return nullptr;
    auto curves = std::make_unique<ColorSpaceCurves>();
    if (model == kCGColorSpaceModelMonochrome) {
        auto shape = transferCurveOf(static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigGrayTRCTag)));
        if (!shape)
            return nullptr;
        const cmsCIEXYZ* d50 = cmsD50_XYZ();
        curves->curve = *shape;
        curves->gray = true;
        // The matrix is row-major and only its first column is filled, so a decoded gray of 1
        // gives the D50 white point and 0.5 gives half of it.
        curves->toXYZ = { d50->X, 0, 0, d50->Y, 0, 0, d50->Z, 0, 0 };
        return curves;
    }
    if (model != kCGColorSpaceModelRGB || !cmsIsMatrixShaper(profile))
        return nullptr;
    const cmsTagSignature colorants[3] = { cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag };
    const cmsTagSignature trcs[3] = { cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag };
    for (int column = 0; column < 3; ++column) {
        auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorants[column]));
        auto shape = transferCurveOf(static_cast<const cmsToneCurve*>(cmsReadTag(profile, trcs[column])));
        // Column 0 sets the shared curve and the later columns must equal it. The null test on the
        // shape has to precede the dereference.
        if (!xyz || !shape || (column > 0 && !(*shape == curves->curve)))
            return nullptr;
        curves->curve = *shape;
        curves->toXYZ[0 * 3 + size_t(column)] = xyz->X;
        curves->toXYZ[1 * 3 + size_t(column)] = xyz->Y;
        curves->toXYZ[2 * 3 + size_t(column)] = xyz->Z;
    }
    return curves;
}

} // namespace cg::detail
