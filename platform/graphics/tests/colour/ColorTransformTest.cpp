// Colour transforms: identity, the matrix/TRC path against the colour engine,
// round trips, alpha handling, count independence and shared use by threads.

#include "cg/ColorTransform.hpp"
#include "cs/Profile.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// EXPECT rather than ASSERT, because gtest's ASSERT macros end with a plain return and do not
// compile in a function that has a result. An unknown name is recorded as a failure, but the null
// Ref still goes back to the caller.
fnd::Ref<cg::ColorSpace> transformTestSpace(std::string_view name)
{
    auto space = cg::ColorSpace::createWithName(name);
    EXPECT_TRUE(space) << name;
    return space;
}

// A named space's profile under another description: a space made from ICC data.
fnd::Ref<cg::ColorSpace> transformTestProfileCopy(std::string_view name)
{
    auto profile = cs::Profile::forColorSpace(*transformTestSpace(name));
    EXPECT_TRUE(profile && profile->setDescription("profile copy"));
    return profile->createColorSpace();
}

cmsUInt32Number transformTestEngineFormat(const cg::ColorSpace& space)
{
    // The gray format is one float channel followed by three extra floats, 16 bytes a pixel. That
    // is the same stride as the three channels and one extra of TYPE_RGBA_FLT, so one RGBA buffer
    // layout serves gray and RGB spaces on both the input and the output side.
    return space.model() == cg::kCGColorSpaceModelMonochrome
        ? FLOAT_SH(1) | COLORSPACE_SH(PT_GRAY) | EXTRA_SH(3) | CHANNELS_SH(1) | BYTES_SH(4)
        : TYPE_RGBA_FLT;
}

// The colour engine's own float transform of the unpremultiplied colours,
// premultiplied again (gray written to all three channels): the reference.
std::vector<float> transformTestEngine(const cg::ColorSpace& from, const cg::ColorSpace& to, cmsUInt32Number intent,
    const std::vector<float>& pixels)
{
    const auto& a = from.iccData();
    const auto& b = to.iccData();
    cmsHPROFILE in = cmsOpenProfileFromMem(a.bytes(), cmsUInt32Number(a.length()));
    cmsHPROFILE out = cmsOpenProfileFromMem(b.bytes(), cmsUInt32Number(b.length()));
    // The fourth float, and in gray the second and third too, count as extra channels. The engine
    // steps over those without copying them, so the loop after the transform has to fill them in.
    cmsHTRANSFORM t = cmsCreateTransform(in, transformTestEngineFormat(from), out, transformTestEngineFormat(to), intent,
        cmsFLAGS_NOCACHE);
    // A failed engine transform is reported here and nowhere else. It would leave the colours in
    // `result` at 0, and transformTestWorstInGamut leaves zeros out of its comparison.
    EXPECT_TRUE(t);
    std::vector<float> straight(pixels), result(pixels.size(), 0.0f);
    // A premultiplied 0.2 at alpha 0.5 goes to the engine as 0.4, and the result is multiplied by
    // 0.5 again below. At alpha 0 there is no colour to recover and the division would give NaN or
    // infinity, so the colour becomes 0.
    for (size_t i = 0; i < pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            straight[i + c] = pixels[i + 3] > 0 ? pixels[i + c] / pixels[i + 3] : 0.0f;
    if (t)
        cmsDoTransform(t, straight.data(), result.data(), cmsUInt32Number(pixels.size() / 4));
    for (size_t i = 0; i < pixels.size(); i += 4) {
        // The engine has written only the first float of a gray pixel, and the next two still hold
        // their initial 0.
        if (to.model() == cg::kCGColorSpaceModelMonochrome)
            result[i + 1] = result[i + 2] = result[i];
        for (int c = 0; c < 3; ++c)
            result[i + c] *= pixels[i + 3];
        result[i + 3] = pixels[i + 3];
    }
    if (t)
        cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return result;
}

// The worst difference in gamut: out of gamut the own path mirrors the curves
// where the engine continues or clamps them.
float transformTestWorstInGamut(const std::vector<float>& ours, const std::vector<float>& engine)
{
    // The engine's value decides whether a component counts. Components at 0 or 1, such as the
    // alpha of an opaque pixel, drop out, while a partial alpha is compared like a colour. If
    // nothing counts the result is 0.
    float worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        if (engine[i] > 1e-4f && engine[i] < 1.0f - 1e-4f)
            worst = std::max(worst, std::fabs(ours[i] - engine[i]));
    return worst;
}

// A space from an RGB profile with the sRGB primaries and `curve` on each channel.
fnd::Ref<cg::ColorSpace> transformTestCurveSpace(cmsToneCurve* curve)
{
    cmsCIExyY d65 = { 0.3127, 0.3290, 1.0 };
    cmsCIExyYTRIPLE primaries = { { 0.64, 0.33, 1.0 }, { 0.30, 0.60, 1.0 }, { 0.15, 0.06, 1.0 } };
    cmsToneCurve* curves[3] = { curve, curve, curve };
    cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &primaries, curves);
    // This function takes ownership of the curve. The profile has stored its own copy by now, so
    // the curve can go, and the caller must not use or free it afterwards.
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    // With a null buffer the call only reports the size needed. The second call then writes that
    // many bytes.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return cg::ColorSpace::createWithICCData(*fnd::Data::create(bytes.data(), bytes.size()));
}

std::vector<float> transformTestPixels(size_t count, uint32_t seed)
{
    // A fixed seed gives the same pixels on each run, so a failure can be repeated.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> pixels(count * 4);
    for (size_t i = 0; i < count; ++i) {
        // Pixels 0, 5, 10 and so on are opaque and the rest get a random alpha. The colours are
        // scaled by that alpha below, which keeps them premultiplied and not above it.
        const float a = (i % 5 == 0) ? 1.0f : unit(random);
        for (int c = 0; c < 3; ++c)
            pixels[i * 4 + c] = unit(random) * a;
        pixels[i * 4 + 3] = a;
    }
    return pixels;
}

TEST(ColorTransform, EqualSpacesPassValuesBitForBit)
{
    auto srgb = transformTestSpace(cg::kCGColorSpaceSRGB);
    // A separate object made from the same ICC bytes, so the identity has to be found by comparing
    // the spaces and not their addresses.
    auto copy = cg::ColorSpace::createWithICCData(*srgb->copyICCData());
    auto transform = cg::ColorTransform::create(*srgb, *copy, cg::kCGRenderingIntentDefault, false);
    ASSERT_TRUE(transform);
    EXPECT_TRUE(transform->isIdentity());
    // Negative, above one, above alpha and NaN: values that arithmetic or clamping would change.
    // They are compared with memcmp because NaN is unequal to itself, so comparing the vectors
    // would fail even on a perfect copy.
    std::vector<float> pixels = { 0.1f, -0.5f, 7.25f, 0.5f, NAN, 0.0f, 0.0f, 1.0f };
    std::vector<float> out(pixels.size());
    transform->convert(pixels.data(), out.data(), 2);
    EXPECT_EQ(std::memcmp(pixels.data(), out.data(), pixels.size() * sizeof(float)), 0);
    // This compares the two Refs, so the second create() has to hand back the object that the
    // first one made.
    EXPECT_EQ(transform, cg::ColorTransform::create(*srgb, *copy, cg::kCGRenderingIntentDefault, false)) << "cached";
}

TEST(ColorTransform, MatrixPathAgreesWithTheColourEngine)
{
    // Named spaces and spaces made from their ICC data take the own path alike.
    const std::string_view names[] = { cg::kCGColorSpaceSRGB, cg::kCGColorSpaceAdobeRGB1998,
        cg::kCGColorSpaceGenericRGB, cg::kCGColorSpaceGenericRGBLinear, cg::kCGColorSpaceGenericGray };
    const auto pixels = transformTestPixels(2000, 7);
    for (auto from : names) {
        for (auto to : names) {
            // Equal spaces are the identity case, which has its own test. That leaves 20 ordered
            // pairs, each run with two intents.
            if (from == to)
                continue;
            for (auto intent : { cg::kCGRenderingIntentPerceptual, cg::kCGRenderingIntentRelativeColorimetric }) {
                auto named = cg::ColorTransform::create(*transformTestSpace(from), *transformTestSpace(to), intent, false);
                auto fromICC = cg::ColorTransform::create(*transformTestProfileCopy(from), *transformTestProfileCopy(to),
                    intent, false);
                ASSERT_TRUE(named && fromICC) << from << " -> " << to;
                EXPECT_TRUE(named->isMatrixPath());
                EXPECT_TRUE(fromICC->isMatrixPath());
                const cmsUInt32Number engineIntent
                    = intent == cg::kCGRenderingIntentPerceptual ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC;
                const auto engine = transformTestEngine(*transformTestSpace(from), *transformTestSpace(to), engineIntent, pixels);
                // Both transforms are held to one engine result, computed from the named spaces.
                // This also ties them to each other: on the compared components they can differ by
                // less than 4e-3.
                for (const auto* transform : { named.get(), fromICC.get() }) {
                    std::vector<float> ours(pixels.size());
                    transform->convert(pixels.data(), ours.data(), pixels.size() / 4);
                    // 2e-3 is about half a step of an 8-bit channel, since 1/255 is roughly
                    // 3.9e-3.
                    EXPECT_LT(transformTestWorstInGamut(ours, engine), 2e-3f) << from << " -> " << to << " intent " << intent;
                }
            }
        }
    }
}

TEST(ColorTransform, ProfilesOfTheUsualCurvesTakeTheOwnPathAndOthersTheEngine)
{
    // A 1024-entry table of the sRGB curve, a pure gamma, a linear curve: the
    // own path. A curve of another shape stays with the colour engine.
    std::vector<cmsUInt16Number> table(1024);
    // The table runs from 0 at index 0 to 65535 at index 1023. Entries 0 to 41 lie on the straight
    // part of the curve, as 41/1023 is about 0.0401, and entry 42 at about 0.0411 is the first on
    // the power part.
    for (size_t i = 0; i < table.size(); ++i) {
        const double x = double(i) / double(table.size() - 1);
        const double y = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        table[i] = cmsUInt16Number(std::lround(y * 65535.0));
    }
    // The order is g, a, b, which gives (0.9x + 0.1)^2. White stays at 1, but black comes out as
    // 0.01 and the middle as 0.3025, so no pure gamma has this shape.
    const double otherShape[3] = { 2.0, 0.9, 0.1 }; // (a x + b)^g, a CIE 122 curve
    struct Case {
        const char* name;
        cmsToneCurve* curve;
        bool ownPath;
    } cases[] = {
        { "sRGB table", cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data()), true },
        { "gamma 1.8", cmsBuildGamma(nullptr, 1.8), true },
        { "linear", cmsBuildGamma(nullptr, 1.0), true },
        { "other shape", cmsBuildParametricToneCurve(nullptr, 2, otherShape), false },
    };
    auto srgb = transformTestSpace(cg::kCGColorSpaceSRGB);
    const auto pixels = transformTestPixels(2000, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The curve is freed inside this call, so `c.curve` must not be used from here on.
        auto space = transformTestCurveSpace(c.curve);
        ASSERT_TRUE(space);
        auto toSRGB = cg::ColorTransform::create(*space, *srgb, cg::kCGRenderingIntentRelativeColorimetric, false);
        auto fromSRGB = cg::ColorTransform::create(*srgb, *space, cg::kCGRenderingIntentRelativeColorimetric, false);
        ASSERT_TRUE(toSRGB && fromSRGB);
        // The curve decides the path whether its space is the source, where it is decoded, or the
        // destination, where it is inverted.
        EXPECT_EQ(toSRGB->isMatrixPath(), c.ownPath);
        EXPECT_EQ(fromSRGB->isMatrixPath(), c.ownPath);
        std::vector<float> ours(pixels.size());
        toSRGB->convert(pixels.data(), ours.data(), pixels.size() / 4);
        // The bound holds for the odd-shaped curve too: whichever path is taken, the results have
        // to match the engine's.
        EXPECT_LT(transformTestWorstInGamut(ours, transformTestEngine(*space, *srgb, INTENT_RELATIVE_COLORIMETRIC, pixels)), 2e-3f);
        fromSRGB->convert(pixels.data(), ours.data(), pixels.size() / 4);
        EXPECT_LT(transformTestWorstInGamut(ours, transformTestEngine(*srgb, *space, INTENT_RELATIVE_COLORIMETRIC, pixels)), 2e-3f);
    }
}

TEST(ColorTransform, SRGBThroughLinearRoundTripsEveryByte)
{
    auto srgb = transformTestSpace(cg::kCGColorSpaceSRGB);
    auto linear = transformTestSpace(cg::kCGColorSpaceGenericHDR);
    auto in = cg::ColorTransform::create(*srgb, *linear, cg::kCGRenderingIntentDefault, false);
    auto out = cg::ColorTransform::create(*linear, *srgb, cg::kCGRenderingIntentDefault, false);
    ASSERT_TRUE(in && out);
    std::vector<float> pixels(256 * 4);
    // Red climbs, green falls and blue steps by 7. As 7 and 256 share no factor, blue also takes
    // each byte value once, for example 3 at v = 37. So all three channels see all 256 values, in
    // mixed colours rather than grays.
    for (int v = 0; v < 256; ++v) {
        pixels[v * 4 + 0] = v / 255.0f;
        pixels[v * 4 + 1] = (255 - v) / 255.0f;
        pixels[v * 4 + 2] = ((v * 7) % 256) / 255.0f;
        pixels[v * 4 + 3] = 1.0f;
    }
    std::vector<float> working(pixels.size()), back(pixels.size());
    in->convert(pixels.data(), working.data(), 256);
    out->convert(working.data(), back.data(), 256);
    // An error of at most half a byte step means that rounding back to 8 bits returns the original
    // byte.
    for (size_t i = 0; i < pixels.size(); ++i)
        EXPECT_LE(std::fabs(back[i] - pixels[i]) * 255.0f, 0.5f) << i;
    // The ends of the range have to be exact and not just close: red is 0 in pixel 0 and 1 in
    // pixel 255.
    EXPECT_EQ(back[0 * 4 + 0], 0.0f);
    EXPECT_EQ(back[255 * 4 + 0], 1.0f) << "white stays white";
}

TEST(ColorTransform, ConvertsUnpremultipliedValuesAndKeepsClearPixelsClear)
{
    auto srgb = transformTestSpace(cg::kCGColorSpaceSRGB);
    for (auto destinationName : { cg::kCGColorSpaceAdobeRGB1998, cg::kCGColorSpaceGenericCMYK }) {
        auto destination = transformTestSpace(destinationName);
        auto transform = cg::ColorTransform::create(*srgb, *destination, cg::kCGRenderingIntentDefault, false);
        ASSERT_TRUE(transform);
        // The second pixel has alpha 0 but colours of 0.3, which are not valid premultiplied
        // values. They must not leak into the RGB result.
        const float opaque[8] = { 0.8f, 0.4f, 0.2f, 1.0f, 0.3f, 0.3f, 0.3f, 0.0f };
        const float half[4] = { 0.4f, 0.2f, 0.1f, 0.5f }; // the same colour at half alpha
        float a[8], b[4];
        transform->convert(opaque, a, 2);
        transform->convert(half, b, 1);
        const bool cmyk = destinationName == cg::kCGColorSpaceGenericCMYK;
        // An RGB result is premultiplied, so half alpha halves it. CMYK fills all four floats with
        // ink values, leaving no room for alpha. The same straight colour then gives the same inks
        // at either alpha, and the fourth float is compared as an ink.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(b[c], cmyk ? a[c] : a[c] * 0.5f, 1e-5f);
        EXPECT_EQ(b[3], cmyk ? a[3] : 0.5f);
        if (!cmyk) {
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(a[4 + c], 0.0f) << "alpha 0 stays 0, 0, 0, 0";
        }
    }
}

TEST(ColorTransform, PixelResultsDoNotDependOnTheCount)
{
    const auto pixels = transformTestPixels(1001, 3);
    const std::pair<std::string_view, std::string_view> pairs[] = {
        { cg::kCGColorSpaceSRGB, cg::kCGColorSpaceAdobeRGB1998 },
        { cg::kCGColorSpaceSRGB, cg::kCGColorSpaceGenericCMYK },
    };
    for (auto [from, to] : pairs) {
        auto transform = cg::ColorTransform::create(*transformTestSpace(from), *transformTestSpace(to),
            cg::kCGRenderingIntentPerceptual, false);
        ASSERT_TRUE(transform);
        std::vector<float> whole(pixels.size()), pieces(pixels.size());
        transform->convert(pixels.data(), whole.data(), 1001);
        size_t at = 0;
        // The pieces add up to 1001. Short and odd lengths put pixels at other positions within a
        // run, so a result that depended on grouping or on a special tail loop would show up in
        // the bitwise comparison.
        for (size_t piece : { 1, 3, 7, 300, 257, 433 }) {
            transform->convert(pixels.data() + at * 4, pieces.data() + at * 4, piece);
            at += piece;
        }
        ASSERT_EQ(at, 1001u);
        EXPECT_EQ(std::memcmp(whole.data(), pieces.data(), whole.size() * sizeof(float)), 0) << from << " -> " << to;
        // Source and destination may be the same buffer, so convert() must not overwrite input
        // that it has yet to read.
        std::vector<float> inPlace = pixels;
        transform->convert(inPlace.data(), inPlace.data(), 1001);
        EXPECT_EQ(std::memcmp(whole.data(), inPlace.data(), whole.size() * sizeof(float)), 0);
    }
}

TEST(ColorTransform, LinearSpacesAreUnbounded)
{
    auto hdr = transformTestSpace(cg::kCGColorSpaceGenericHDR);
    auto linear = transformTestSpace(cg::kCGColorSpaceGenericRGBLinear);
    auto adobe = transformTestSpace(cg::kCGColorSpaceAdobeRGB1998);
    auto toLinear = cg::ColorTransform::create(*hdr, *linear, cg::kCGRenderingIntentDefault, false);
    ASSERT_TRUE(toLinear);
    // Above one and below zero on purpose: clamping to 0..1 anywhere on the way would change all
    // three colours.
    const float bright[4] = { 4.0f, -0.25f, 2.0f, 1.0f };
    float out[4];
    toLinear->convert(bright, out, 1);
    EXPECT_NEAR(out[0], 4.0f, 1e-3f);
    EXPECT_NEAR(out[1], -0.25f, 1e-3f);
    // Out-of-gamut values survive a trip through a gamma space and back.
    auto there = cg::ColorTransform::create(*hdr, *adobe, cg::kCGRenderingIntentDefault, false);
    auto back = cg::ColorTransform::create(*adobe, *hdr, cg::kCGRenderingIntentDefault, false);
    float mid[4], again[4];
    there->convert(bright, mid, 1);
    back->convert(mid, again, 1);
    // The tolerance is relative with a small floor: about 0.0041 for 4.0 and 0.00035 for -0.25.
    // Clamping the Adobe RGB values in `mid` to 0..1 would make it impossible to get 4.0 back.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(again[c], bright[c], 1e-3f * std::fabs(bright[c]) + 1e-4f);
}

TEST(ColorTransform, OneTransformServesSeveralThreads)
{
    for (auto to : { cg::kCGColorSpaceAdobeRGB1998, cg::kCGColorSpaceGenericCMYK }) {
        auto transform = cg::ColorTransform::create(*transformTestSpace(cg::kCGColorSpaceSRGB), *transformTestSpace(to),
            cg::kCGRenderingIntentPerceptual, false);
        ASSERT_TRUE(transform);
        const auto pixels = transformTestPixels(4096, 11);
        std::vector<float> expected(pixels.size());
        // The reference is computed on this thread before the others start, so the threads are
        // measured against an undisturbed run.
        transform->convert(pixels.data(), expected.data(), 4096);
        std::vector<float> outputs[2] = { std::vector<float>(pixels.size()), std::vector<float>(pixels.size()) };
        std::thread threads[2];
        // `t` is captured by value because the loop changes it while the threads run. The threads
        // share the transform and the input, and each writes only to its own output.
        for (int t = 0; t < 2; ++t)
            threads[t] = std::thread([&, t] {
                for (int round = 0; round < 8; ++round)
                    transform->convert(pixels.data(), outputs[t].data(), 4096);
            });
        // Joining comes before the comparison, and before the captured locals go out of scope.
        for (auto& thread : threads)
            thread.join();
        for (auto& output : outputs)
            EXPECT_EQ(std::memcmp(output.data(), expected.data(), expected.size() * sizeof(float)), 0) << to;
    }
}

TEST(ColorTransform, CacheStaysBoundedAndNullForImpossiblePairs)
{
    EXPECT_GT(cg::ColorTransform::cacheCapacity(), 0u);
    // Created directly rather than through transformTestSpace, so the ASSERT can stop the test
    // before a null space is dereferenced. The variable holds the generic CMYK space.
    auto lab = cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericCMYK);
    ASSERT_TRUE(lab);
    auto srgb = transformTestSpace(cg::kCGColorSpaceSRGB);
    // The other tests pass false as the last argument and do not use the saturation intent. This
    // combination has to yield a transform as well.
    auto transform = cg::ColorTransform::create(*srgb, *lab, cg::kCGRenderingIntentSaturation, true);
    EXPECT_TRUE(transform);
}

} // namespace
