// The shadow and highlight tone table, its interpolation and the blur plan.

#include "ostrite/filters/tone/DGShadowHighlightSettings.hpp"

#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Turns a tonal width and an amount into one tone setting, and a radius into a three-level blur
// plan. DGShadowHighlightSettings first brings both values into 0 to 100, then finds the table
// cell around them and blends its four corner records. The interval search relies on that first
// step, as it does not reject NaN or values out of range itself. DGShadowHighlightBlurs does not
// use the table; it works out three blur sizes and then the extra blur that each later level adds
// to the one before. No state is kept between calls.
constexpr int kToneWidths[11] = { 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100 };
// Both break lists must rise strictly, since toneInterval divides by the gap between neighbours,
// and their 11 entries must stay in step with the 11 rows and 11 columns of the table.
constexpr int kToneAmounts[11] = { 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100 };

/// strength, falloff, ramp start, ramp end, ramp shape; [width][amount].
/// Records marked "given" are the tuned ones; the others are completed as
/// MATHS.md describes. Single-precision values, widened on use.
constexpr float kToneTable[11 * 11][5] = {
    // tonal width 0
    { 8.300836f, 16.16156f, 0.046358f, 0.298013f, 0 }, // given
    { 8.281337f, 16.357103f, 0.046358f, 0.298013f, 0 },
    { 8.261838f, 16.552646f, 0.046358f, 0.298013f, 0 },
    { 8.24234f, 16.748189f, 0.046358f, 0.298013f, 0 },
    { 8.222841f, 16.943732f, 0.046358f, 0.298013f, 0 },
    { 8.203342f, 17.139275f, 0.046358f, 0.298013f, 0 }, // given
    { 8.363956f, 17.01142f, 0.037086f, 0.298013f, 0 },
    { 8.52457f, 16.883565f, 0.027815f, 0.298013f, 0 },
    { 8.685183f, 16.75571f, 0.018543f, 0.298013f, 0 },
    { 8.845797f, 16.627855f, 0.009272f, 0.298013f, 0 },
    { 9.006411f, 16.5f, 0, 0.298013f, 0 }, // given
    // tonal width 10
    { 8.245126f, 13.491644f, 0.066225f, 0.423841f, 0.125f },
    { 8.439415f, 13.638301f, 0.066225f, 0.427815f, 0.125f },
    { 8.191504f, 13.935376f, 0.066225f, 0.431788f, 0.125f },
    { 8.023677f, 14.100835f, 0.057947f, 0.435762f, 0.125f },
    { 7.935933f, 14.322702f, 0.061259f, 0.439735f, 0.125f },
    { 7.843211f, 14.448206f, 0.046358f, 0.443709f, 0.125f },
    { 8.08007f, 14.56149f, 0.055961f, 0.447682f, 0 },
    { 8.221422f, 14.503203f, 0.039073f, 0.451655f, 0 },
    { 8.387147f, 14.482521f, 0.027152f, 0.455629f, 0 },
    { 8.552872f, 14.480641f, 0.025166f, 0.459602f, -0.019867f },
    { 8.701187f, 14.497563f, 0.034768f, 0.463576f, -0.019867f },
    // tonal width 20
    { 8.189415f, 10.821727f, 0.086093f, 0.503311f, 0.25f },
    { 8.597493f, 10.919499f, 0.086093f, 0.503311f, 0.25f },
    { 8.12117f, 11.318106f, 0.086093f, 0.503311f, 0.25f },
    { 7.805014f, 11.453482f, 0.069537f, 0.503311f, 0.25f },
    { 7.649025f, 11.701671f, 0.076159f, 0.503311f, 0.25f },
    { 7.483081f, 11.757138f, 0.046358f, 0.503311f, 0.25f },
    { 7.796184f, 12.11156f, 0.074835f, 0.503311f, 0 },
    { 7.918274f, 12.122841f, 0.050331f, 0.503311f, 0 },
    { 8.08911f, 12.209332f, 0.035762f, 0.503311f, 0 },
    { 8.259946f, 12.333426f, 0.04106f, 0.503311f, -0.039735f },
    { 8.395963f, 12.495126f, 0.069537f, 0.503311f, -0.039735f },
    // tonal width 30
    { 8.133705f, 8.15181f, 0.10596f, 1, 0.375f },
    { 8.755571f, 8.200696f, 0.10596f, 1, 0.375f },
    { 8.050835f, 8.700835f, 0.10596f, 1, 0.375f },
    { 7.586351f, 8.806128f, 0.081126f, 1, 0.375f },
    { 7.362117f, 9.08064f, 0.09106f, 1, 0.375f },
    { 7.12295f, 9.066069f, 0.046358f, 1, 0.375f },
    { 7.512298f, 9.661629f, 0.093709f, 1, 0 },
    { 7.615126f, 9.742479f, 0.06159f, 1, 0 },
    { 7.791073f, 9.936142f, 0.044371f, 1, 0 },
    { 7.967021f, 10.186212f, 0.056954f, 1, -0.059603f },
    { 8.090739f, 10.492688f, 0.104305f, 1, -0.059603f },
    // tonal width 40
    { 8.077994f, 5.481894f, 0.125828f, 1, 0.5f }, // given
    { 8.913649f, 5.481894f, 0.125828f, 1, 0.5f }, // given
    { 7.980501f, 6.083565f, 0.125828f, 1, 0.5f }, // given
    { 7.367688f, 6.158774f, 0.092715f, 1, 0.5f }, // given
    { 7.075209f, 6.45961f, 0.10596f, 1, 0.5f }, // given
    { 6.76282f, 6.375f, 0.046358f, 1, 0.5f }, // given
    { 7.228412f, 7.211699f, 0.112583f, 1, 0 }, // given
    { 7.311978f, 7.362117f, 0.072848f, 1, 0 }, // given
    { 7.493036f, 7.662953f, 0.05298f, 1, 0 }, // given
    { 7.674095f, 8.038998f, 0.072848f, 1, -0.07947f }, // given
    { 7.785515f, 8.490251f, 0.139073f, 1, -0.07947f }, // given
    // tonal width 50
    { 9.052925f, 4.504179f, 0.198675f, 1, -0.264901f }, // given
    { 8.571031f, 4.68468f, 0.18543f, 1, -0.264901f },
    { 8.089137f, 4.865181f, 0.172185f, 1, -0.264901f },
    { 7.607242f, 5.045683f, 0.15894f, 1, -0.264901f },
    { 7.125348f, 5.226184f, 0.145695f, 1, -0.264901f },
    { 6.643454f, 5.406685f, 0.13245f, 1, -0.264901f }, // given
    { 6.788301f, 5.722563f, 0.129801f, 1, -0.365563f },
    { 6.933148f, 6.03844f, 0.127152f, 1, -0.466225f },
    { 7.077994f, 6.354318f, 0.124503f, 1, -0.566888f },
    { 7.222841f, 6.670195f, 0.121854f, 1, -0.66755f },
    { 7.367688f, 6.986073f, 0.119205f, 1, -0.768212f }, // given
    // tonal width 60
    { 8.988858f, 4.218385f, 0.189404f, 1, -0.82649f },
    { 8.565871f, 4.401089f, 0.178013f, 1, -0.831788f },
    { 8.142883f, 4.583794f, 0.166622f, 1, -0.837086f },
    { 7.719895f, 4.766498f, 0.155231f, 1, -0.842384f },
    { 7.296907f, 4.949203f, 0.143841f, 1, -0.847682f },
    { 6.87392f, 5.131907f, 0.13245f, 1, -0.85298f },
    { 6.952325f, 5.422913f, 0.129536f, 1, -0.938808f },
    { 7.03073f, 5.713919f, 0.126622f, 1, -1.024636f },
    { 7.109135f, 6.004924f, 0.123708f, 1, -1.110464f },
    { 7.18754f, 6.29593f, 0.120794f, 1, -1.196291f },
    { 7.265945f, 6.586935f, 0.117881f, 1, -1.282119f },
    // tonal width 70
    { 8.924791f, 3.932591f, 0.180132f, 1, -1.38808f },
    { 8.56071f, 4.117499f, 0.170596f, 1, -1.398676f },
    { 8.196629f, 4.302407f, 0.161059f, 1, -1.409272f },
    { 7.832548f, 4.487314f, 0.151523f, 1, -1.419868f },
    { 7.468467f, 4.672222f, 0.141987f, 1, -1.430464f },
    { 7.104385f, 4.85713f, 0.13245f, 1, -1.44106f },
    { 7.116349f, 5.123263f, 0.129271f, 1, -1.512053f },
    { 7.128312f, 5.389397f, 0.126093f, 1, -1.583046f },
    { 7.140276f, 5.655531f, 0.122914f, 1, -1.65404f },
    { 7.152239f, 5.921664f, 0.119735f, 1, -1.725033f },
    { 7.164202f, 6.187798f, 0.116556f, 1, -1.796026f },
    // tonal width 80
    { 8.860725f, 3.646797f, 0.170861f, 1, -1.949669f },
    { 8.55555f, 3.833908f, 0.163179f, 1, -1.965563f },
    { 8.250375f, 4.021019f, 0.155497f, 1, -1.981457f },
    { 7.945201f, 4.20813f, 0.147815f, 1, -1.997351f },
    { 7.640026f, 4.395241f, 0.140132f, 1, -2.013245f },
    { 7.334851f, 4.582352f, 0.13245f, 1, -2.029139f },
    { 7.280373f, 4.823614f, 0.129007f, 1, -2.085298f },
    { 7.225894f, 5.064875f, 0.125563f, 1, -2.141457f },
    { 7.171416f, 5.306137f, 0.122119f, 1, -2.197616f },
    { 7.116938f, 5.547399f, 0.118676f, 1, -2.253775f },
    { 7.06246f, 5.78866f, 0.115232f, 1, -2.309934f },
    // tonal width 90
    { 8.796658f, 3.361003f, 0.161589f, 1, -2.511259f },
    { 8.55039f, 3.550317f, 0.155762f, 1, -2.532451f },
    { 8.304121f, 3.739632f, 0.149934f, 1, -2.553643f },
    { 8.057853f, 3.928946f, 0.144106f, 1, -2.574835f },
    { 7.811585f, 4.11826f, 0.138278f, 1, -2.596027f },
    { 7.565317f, 4.307575f, 0.13245f, 1, -2.617219f },
    { 7.444397f, 4.523964f, 0.128742f, 1, -2.658543f },
    { 7.323477f, 4.740354f, 0.125033f, 1, -2.699867f },
    { 7.202557f, 4.956743f, 0.121325f, 1, -2.741192f },
    { 7.081637f, 5.173133f, 0.117616f, 1, -2.782516f },
    { 6.960717f, 5.389523f, 0.113907f, 1, -2.823841f },
    // tonal width 100
    { 8.732591f, 3.075209f, 0.152318f, 1, -3.072848f }, // given
    { 8.545229f, 3.266727f, 0.148345f, 1, -3.099338f },
    { 8.357868f, 3.458244f, 0.144371f, 1, -3.125828f },
    { 8.170506f, 3.649762f, 0.140398f, 1, -3.152318f },
    { 7.983144f, 3.841279f, 0.136424f, 1, -3.178808f },
    { 7.795782f, 4.032797f, 0.13245f, 1, -3.205298f },
    { 7.608421f, 4.224315f, 0.128477f, 1, -3.231788f },
    { 7.421059f, 4.415832f, 0.124504f, 1, -3.258278f },
    { 7.233697f, 4.60735f, 0.12053f, 1, -3.284768f },
    { 7.046336f, 4.798867f, 0.116557f, 1, -3.311258f },
    { 6.858974f, 4.990385f, 0.112583f, 1, -3.337748f }, // given
};

// Records lie row by row, one row of 11 amounts per width: width 40 and amount 50 are i = 4 and j
// = 5, record 49, whose strength is 6.76282. The indices are not checked here, so callers must
// keep both within 0 to 10.
DGToneSetting toneRecord(int i, int j)
{
    const float* r = kToneTable[i * 11 + j];
    return { DGFloat(r[0]), DGFloat(r[1]), DGFloat(r[2]), DGFloat(r[3]), DGFloat(r[4]) };
}

/// The value inside the table's range: NaN as 0, others clamped to 0-100, with the log line.
DGFloat toneIndexValue(DGFloat v, const char* what)
{
    // The ends 0 and 100 pass without a log line. NaN needs its own test because it fails both
    // comparisons.
    if (std::isnan(v) || v < 0 || v > 100) {
        fnd::log("%s %f is out of table range", what, double(v));
        // std::clamp would hand NaN back unchanged, so NaN is replaced before it. Infinities are
        // clamped like other values: +inf becomes 100 and -inf becomes 0.
        return std::isnan(v) ? 0 : std::clamp(v, DGFloat(0), DGFloat(100));
    }
    return v;
}

/// The first interval [breaks[i], breaks[i+1]] holding v, and v's weight in it.
int toneInterval(const int* breaks, DGFloat v, DGFloat& weight)
{
    int i = 0;
    // Both ends of an interval count as inside and the first match wins, so 10 gives interval 0
    // with weight 1 rather than interval 1 with weight 0; either way the same record is read. The
    // last interval, 9, is taken without a test, which is right for values already held to 100 or
    // less.
    while (i < 9 && !(breaks[i] <= v && v <= breaks[i + 1]))
        ++i;
    // The weight runs from 0 at the lower break to 1 at the upper one: 45 lies in interval 4 and
    // gives (45 - 40) / 10 = 0.5.
    weight = (v - breaks[i]) / DGFloat(breaks[i + 1] - breaks[i]);
    return i;
}

} // namespace

DGToneSetting DGShadowHighlightTableRecord(int widthIndex, int amountIndex)
{
    // toneRecord reads without a check, so the clamp comes first: index -1 reads 0 and index 12
    // reads 10.
    return toneRecord(std::clamp(widthIndex, 0, 10), std::clamp(amountIndex, 0, 10));
}

DGToneSetting DGShadowHighlightSettings(DGFloat width, DGFloat amount)
{
    width = toneIndexValue(width, "width");
    amount = toneIndexValue(amount, "amount");
    DGFloat fw, fa;
    // The search ends at 9 at the latest, so i + 1 and j + 1 below stay inside the table.
    const int i = toneInterval(kToneWidths, width, fw);
    const int j = toneInterval(kToneAmounts, amount, fa);
    // a and b share the lower width, c and d the upper one; within each pair the amount rises.
    const DGToneSetting a = toneRecord(i, j), b = toneRecord(i, j + 1), c = toneRecord(i + 1, j),
                        d = toneRecord(i + 1, j + 1);
    // Blends one field along the amount in both width rows, then between the rows. For width 45
    // and amount 50, j is 4 with fa 1 and i is 4 with fw 0.5: low is 6.76282, high is 6.643454,
    // and the strength comes out as 6.703137.
    auto mix = [&](DGFloat DGToneSetting::*field) {
        const DGFloat low = a.*field + (b.*field - a.*field) * fa;
        const DGFloat high = c.*field + (d.*field - c.*field) * fa;
        return low + (high - low) * fw;
    };
    // The values follow the order in which DGToneSetting declares its fields, as toneRecord does
    // with the table's columns; a reordering has to be made in all of these places.
    return { mix(&DGToneSetting::strength), mix(&DGToneSetting::falloff), mix(&DGToneSetting::rampStart),
        mix(&DGToneSetting::rampEnd), mix(&DGToneSetting::rampShape) };
}

DGShadowHighlightBlurPlan DGShadowHighlightBlurs(double r)
{
    DGShadowHighlightBlurPlan plan;
    // Grows from 0 to 2 as r goes from 0 to 20 and stays at 2 above that, so level 0 has a size of
    // at most 2.
    const double c = 2 * std::min(r / 20, 1.0);
    for (int n = 0; n < 3; ++n) {
        // For r = 200, c is 2 and the three sums are 2.49999, about 49.17 and about 95.83, which
        // give the sizes 2, 49 and 95.
        const double s = std::floor(n * (r / 3) * 0.7 + c + 0.49999);
        // A radius that is NaN or infinite makes the sums non-finite, and the sizes become 0. The
        // clamp keeps the conversion in range even where long has 32 bits.
        plan.size[n] = std::isfinite(s) ? long(std::clamp(s, -1.0e9, 1.0e9)) : 0;
    }
    auto level = [&](int n, double cap, double& sigma, double& d) {
        // The sizes are halved because the levels run on a half-size image. Level n starts from
        // the result of level n - 1, so the sizes must all be filled in before this is called.
        const double outer = 0.5 * double(plan.size[n]), inner = 0.5 * double(plan.size[n - 1]);
        // Variances of successive Gaussian blurs add, so the blur still to apply is the root of
        // the difference of squares. For r = 200 level 1 gets √(24.5² - 1²) ≈ 24.48 and level 2
        // gets √(47.5² - 24.5²) ≈ 40.69.
        const double s2 = outer * outer - inner * inner;
        // Small radii can give two levels the same size: r = 1 gives 0, 0 and 1, so level 1 has σ
        // 0 and passes its image on.
        sigma = s2 > 0 ? std::sqrt(s2) : 0;
        // Below the cap the scaled image is blurred by σ/d = 5.9; above it that blur grows
        // instead. For r = 200 both levels reach their caps, 2 and 4, and the scaled blurs are
        // about 12.24 and 10.17.
        d = sigma > 0 ? std::min(sigma / 5.9, cap) : 0;
    };
    level(1, 2, plan.sigma1, plan.d1);
    level(2, 4, plan.sigma2, plan.d2);
    return plan;
}
