// ColorSync profiles, worlds, matching, soft proof and installed-profile iteration.

#include "cg/ColorTransform.hpp"
#include "cs/ColorWorld.hpp"
#include "cs/Profile.hpp"
#include "cs/ProfileIteration.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Exercises ColorSync-style profiles, the worlds built from them, soft-proof grids and the search
// for installed profiles. Test profiles are made in memory with Little CMS, given a description
// and a gamma, then opened from bytes or written to disk for the iteration to find. Default
// profiles can also be edited in place: the tags listed here are removed, the three curves are
// replaced by one linear curve, and the result is reopened from its copied data. Worlds are
// checked by converting small buffers whose expected samples are known, and refused calls must
// leave the buffer as it was.
constexpr cs::FourCharCode kSyncTestLinearTags[] = { cs::fourCharCode("A2B0"), cs::fourCharCode("A2B1"),
    cs::fourCharCode("A2B2"), cs::fourCharCode("B2A0"), cs::fourCharCode("B2A1"), cs::fourCharCode("B2A2"),
    cs::fourCharCode("ndin"), cs::fourCharCode("vcgt"), cs::fourCharCode("dscm"), cs::fourCharCode("mmod") };

// The linearisation callers apply to a default profile.
bool syncTestLinearise(cs::Profile& profile, std::string_view description)
{
    // Stops at the first removal that fails, with the earlier tags already gone, so a profile for
    // which this returns false is only partly edited.
    for (auto tag : kSyncTestLinearTags)
        if (!profile.removeTag(tag))
            return false;
    // A curve of one entry: the type name, four reserved bytes, a big-endian count of 1, then a
    // gamma in 8.8 fixed point. 0x0100 is 256/256, so the gamma is exactly 1.0.
    const uint8_t curve[14] = { 'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0x00 };
    // Red must be written first, since green and blue are links to it. The && chain stops at the
    // first step that fails.
    return profile.setRawTag(cs::fourCharCode("rTRC"), curve, sizeof curve)
        && profile.linkTag(cs::fourCharCode("gTRC"), cs::fourCharCode("rTRC"))
        && profile.linkTag(cs::fourCharCode("bTRC"), cs::fourCharCode("rTRC")) && profile.setDescription(description);
}

// The description becomes the profile's name, which is how the iteration test tells its files
// apart. Little CMS copies the curve and the text into the profile, so both can be freed before it
// is saved; the curve is freed once although the array holds it three times.
std::vector<uint8_t> syncTestProfileBytes(const char* description, double gamma)
{
    cmsCIExyY white = { 0.3127, 0.3290, 1.0 };
    cmsCIExyYTRIPLE primaries = { { 0.64, 0.33, 1.0 }, { 0.30, 0.60, 1.0 }, { 0.15, 0.06, 1.0 } };
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = { curve, curve, curve };
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only reports the size needed; the second fills a vector of
    // that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

void syncTestWrite(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so it can be read as soon as the function returns.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(ColorSyncProfile, HeaderNameAndDigest)
{
    auto profile = cs::Profile::defaultProfile(cs::DefaultProfile::SRGB);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->profileClass(), cs::kCMDisplayClass);
    EXPECT_EQ(profile->dataColorSpace(), cs::kCMRGBData);
    EXPECT_EQ(profile->name(), "sRGB IEC61966-2.1");
    EXPECT_EQ(cs::Profile::defaultProfile(cs::DefaultProfile::Gray)->dataColorSpace(), cs::kCMGrayData);
    EXPECT_EQ(cs::Profile::defaultProfile(cs::DefaultProfile::CMYK)->dataColorSpace(), cs::kCMCMYKData);
    EXPECT_EQ(cs::Profile::defaultProfile(cs::DefaultProfile::CMYK)->profileClass(), cs::kCMOutputClass);

    // A profile without an ID gets the MD5 the engine computes; equal bytes, equal digests.
    auto bytes = syncTestProfileBytes("Digest Test", 2.0);
    // Two separate opens of the same bytes, so equal digests must come from the content and not
    // from a shared object.
    auto a = cs::Profile::openData(bytes.data(), bytes.size());
    auto b = cs::Profile::openData(bytes.data(), bytes.size());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->md5Digest(), b->md5Digest());
    EXPECT_NE(a->md5Digest(), cs::Digest {});
    EXPECT_NE(a->md5Digest(), profile->md5Digest());
    // The first common digest belongs to sRGB. The loops compare the six pairs among the first
    // four entries, which must all differ.
    const auto& common = cs::commonProfileDigests();
    EXPECT_EQ(common[0], profile->md5Digest());
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = i + 1; j < 4; ++j)
            EXPECT_NE(common[i], common[j]);

    fnd::Ref<fnd::Error> error;
    // 200 bytes keep the whole 128-byte header but lose tags, so this must be refused for its tags
    // and not for a short header.
    EXPECT_FALSE(cs::Profile::openData(bytes.data(), 200, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), cs::kCMProfileError);
    EXPECT_FALSE(cs::Profile::openFile("/nonexistent/profile.icc"));
}

TEST(ColorSyncProfile, BuiltinProfilesCarryTheirGammas)
{
    struct Case {
        cs::BuiltinProfile which;
        double gamma;
        const char* name;
        uint32_t version;
    };
    // 1.80078125 is 461/256, the nearest 8.8 fixed-point value to 1.8. Such values are exact in a
    // double, which is why the gammas can be compared with EXPECT_EQ.
    const Case cases[] = {
        { cs::BuiltinProfile::AdobeRGBLinear, 1.0, "Adobe RGB Linear", 0x02100000 },
        { cs::BuiltinProfile::ProPhotoRGB, 1.80078125, "ProPhoto RGB", 0x02100000 },
        { cs::BuiltinProfile::ProPhotoRGBLinear, 1.0, "ProPhoto RGB Linear", 0x02100000 },
        { cs::BuiltinProfile::GenericRGBLinear, 1.0, "Generic RGB Linear", 0x02200000 },
    };
    for (const Case& c : cases) {
        auto profile = cs::Profile::builtin(c.which);
        ASSERT_TRUE(profile) << c.name;
        EXPECT_EQ(profile->name(), c.name);
        EXPECT_EQ(profile->version(), c.version);
        EXPECT_EQ(profile->curveGamma(cs::fourCharCode("rTRC")), c.gamma);
        EXPECT_EQ(profile->curveGamma(cs::fourCharCode("bTRC")), c.gamma) << "one shared curve";
        auto space = profile->createColorSpace();
        ASSERT_TRUE(space) << c.name;
        EXPECT_EQ(space->model(), cg::kCGColorSpaceModelRGB);
    }
    // ProPhoto mid grey through its gamma 1.80078125 to the linear copy.
    auto gamma = cs::Profile::builtin(cs::BuiltinProfile::ProPhotoRGB)->createColorSpace();
    auto linear = cs::Profile::builtin(cs::BuiltinProfile::ProPhotoRGBLinear)->createColorSpace();
    auto transform = cg::ColorTransform::create(*gamma, *linear, cg::kCGRenderingIntentRelativeColorimetric, false);
    ASSERT_TRUE(transform);
    const float grey[4] = { 0.5f, 0.5f, 0.5f, 1.0f };
    float out[4];
    transform->convert(grey, out, 1);
    // Equal channels stay neutral and both spaces share their primaries, so only the curve acts:
    // 0.5 to the power 1.80078125 is about 0.287.
    EXPECT_NEAR(out[1], std::pow(0.5, 1.80078125), 2e-3);
}

TEST(ColorSyncProfile, LinearisedDefaultProfilesOpenAsLinearOnes)
{
    for (auto which : { cs::DefaultProfile::RGB, cs::DefaultProfile::SRGB }) {
        auto profile = cs::Profile::defaultProfile(which);
        ASSERT_TRUE(profile);
        ASSERT_TRUE(syncTestLinearise(*profile, "Generic RGB Linear"));
        // Copies the edited profile out and opens it again, so the checks below see what was
        // really written and not the state of the edited object.
        auto data = profile->copyData();
        ASSERT_TRUE(data);
        auto reopened = cs::Profile::openData(*data);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(reopened->name(), "Generic RGB Linear");
        EXPECT_EQ(reopened->curveGamma(cs::fourCharCode("rTRC")), 1.0);
        EXPECT_EQ(reopened->curveGamma(cs::fourCharCode("gTRC")), 1.0);
        EXPECT_EQ(reopened->curveGamma(cs::fourCharCode("bTRC")), 1.0);
        // The stored size is that of the 14 bytes set above, without any padding used to align
        // tags in the file.
        EXPECT_EQ(reopened->rawTag(cs::fourCharCode("rTRC"))->size(), 14u);
        for (auto tag : kSyncTestLinearTags)
            EXPECT_FALSE(reopened->containsTag(tag));
        EXPECT_NE(reopened->md5Digest(), cs::Profile::defaultProfile(which)->md5Digest()) << "fresh profile ID";
        // Linear: a mid grey maps to the same linear value in the linear sRGB-primaries space.
        auto space = reopened->createColorSpace();
        ASSERT_TRUE(space);
        auto toLinear = cg::ColorTransform::create(*space,
            *cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericRGBLinear), cg::kCGRenderingIntentRelativeColorimetric,
            false);
        ASSERT_TRUE(toLinear);
        const float grey[4] = { 0.25f, 0.25f, 0.25f, 1.0f };
        float out[4];
        toLinear->convert(grey, out, 1);
        // With a gamma of 1 the grey passes through unchanged at 0.25; a curve of gamma 2.2 left
        // in place would give about 0.047.
        EXPECT_NEAR(out[0], 0.25f, 2e-3f);
    }
}

TEST(ColorSyncWorld, TwoProfileWorldsAndTheirChecks)
{
    auto srgb = cs::Profile::defaultProfile(cs::DefaultProfile::SRGB);
    auto adobe = cs::Profile::forColorSpace(*cg::ColorSpace::createWithName(cg::kCGColorSpaceAdobeRGB1998));
    // Besides the four intents 0 to 3, -1 is accepted too. With two sets of flags that makes ten
    // worlds.
    for (int32_t intent : { -1, 0, 1, 2, 3 }) {
        for (uint32_t flags : { cs::kCMBestQualityFlags, cs::kCMBestQualityFlags | cs::kCMBlackPointCompensation }) {
            const cs::ProfileSetEntry set[2] = { { srgb, intent, cs::kDeviceToPCS }, { adobe, intent, cs::kPCSToDevice } };
            EXPECT_TRUE(cs::ColorWorld::create(set, flags)) << intent << " " << flags;
        }
    }
    fnd::Ref<fnd::Error> error;
    // The directions are right here, so only the intent can cause the refusal. The second set
    // below does the reverse: a valid intent with the two directions swapped.
    const cs::ProfileSetEntry badIntent[2] = { { srgb, 7, cs::kDeviceToPCS }, { adobe, 7, cs::kPCSToDevice } };
    EXPECT_FALSE(cs::ColorWorld::create(badIntent, cs::kCMBestQualityFlags, &error));
    EXPECT_TRUE(error);
    const cs::ProfileSetEntry badTags[2] = { { srgb, 0, cs::kPCSToDevice }, { adobe, 0, cs::kDeviceToPCS } };
    EXPECT_FALSE(cs::ColorWorld::create(badTags, cs::kCMBestQualityFlags));
}

TEST(ColorSyncWorld, SixteenBitMatchingInPlaceKeepsWhiteAndAlpha)
{
    auto world = cs::ColorWorld::createForSpaces(*cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
        *cg::ColorSpace::createWithName(cg::kCGColorSpaceAdobeRGB1998), cs::kCMPerceptual, true);
    ASSERT_TRUE(world);
    // RGBA16, alpha last, little-endian: white, red, grey; row padding of 8 bytes.
    const size_t width = 3, rowBytes = width * 8 + 8;
    // Each row takes 32 bytes, 24 of pixels and 8 of padding, or 16 samples; two rows make 32. The
    // fill value marks the padding, so a write past the pixels shows up.
    std::vector<uint16_t> rgba(rowBytes / 2 * 2, 0xABCD);
    const uint16_t pixels[2][12] = { { 65535, 65535, 65535, 1234, 65535, 0, 0, 40000, 30000, 30000, 30000, 0 },
        { 65535, 65535, 65535, 65535, 0, 0, 0, 7, 100, 200, 300, 9 } };
    // The offset counts samples, not bytes: row 1 starts at sample 16. Only 12 samples are copied,
    // leaving the last four of each row as filled.
    for (int y = 0; y < 2; ++y)
        std::memcpy(rgba.data() + y * rowBytes / 2, pixels[y], sizeof pixels[y]);
    const cs::Bitmap bitmap = { rgba.data(), width, 2, rowBytes, 64, cs::kCMRGBA16LSpace };
    ASSERT_TRUE(world->matchBitmap(bitmap));
    for (int y = 0; y < 2; ++y) {
        const uint16_t* row = rgba.data() + y * rowBytes / 2;
        EXPECT_EQ(row[0], 65535);
        EXPECT_EQ(row[1], 65535);
        EXPECT_EQ(row[2], 65535);
        // The alpha values differ from pixel to pixel and include 0, so scaling colours by alpha
        // or resetting it to opaque would be noticed.
        for (size_t x = 0; x < width; ++x)
            EXPECT_EQ(row[x * 4 + 3], pixels[y][x * 4 + 3]) << "alpha untouched";
        EXPECT_EQ(row[12], 0xABCD) << "padding untouched";
    }
    // Sample 4 starts the second pixel of the first row, which went in as pure red.
    const uint16_t* red = rgba.data() + 4;
    EXPECT_LT(red[0], 65535) << "red moved into the wider space";
    EXPECT_GT(red[1], 0);

    // Three pixels without alpha, 6 bytes each, so a row is 18 bytes with no padding. White must
    // stay white, while the last, coloured pixel gives the conversion something to change.
    std::vector<uint16_t> rgb = { 65535, 65535, 65535, 0, 0, 0, 20000, 40000, 60000 };
    const auto before = rgb;
    const cs::Bitmap rgb16 = { rgb.data(), 3, 1, 18, 48, cs::kCMRGB16LSpace };
    ASSERT_TRUE(world->matchBitmap(rgb16));
    EXPECT_EQ(rgb[0], 65535);
    EXPECT_EQ(rgb[2], 65535);
    EXPECT_NE(rgb, before);

    // Wrong sizes and codes leave the buffer alone.
    auto untouched = rgb;
    // Each call breaks one thing: 32 bits for a 48-bit pixel, a row one byte too short, then an
    // unknown pixel layout.
    EXPECT_FALSE(world->matchBitmap({ rgb.data(), 3, 1, 18, 32, cs::kCMRGB16LSpace }));
    EXPECT_FALSE(world->matchBitmap({ rgb.data(), 3, 1, 17, 48, cs::kCMRGB16LSpace }));
    EXPECT_FALSE(world->matchBitmap({ rgb.data(), 3, 1, 18, 48, 0x1234 }));
    // At 6 bytes a pixel this width needs more bytes than size_t can count, so the size check must
    // not rely on a product that wraps.
    EXPECT_FALSE(world->matchBitmap({ rgb.data(), SIZE_MAX / 2, 1, 18, 48, cs::kCMRGB16LSpace }));
    EXPECT_EQ(rgb, untouched);
}

TEST(ColorSyncWorld, CMYKBandRowsBecomeRGB)
{
    auto world = cs::ColorWorld::createForSpaces(*cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericCMYK),
        *cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), cs::kCMRelativeColorimetric, false);
    ASSERT_TRUE(world);
    const uint16_t cmyk16[] = { 0, 0, 0, 0, 0, 0, 0, 65535, 65535, 0, 0, 0 };
    uint16_t rgba16[12];
    // The last two arguments are the pixel count and the samples per output pixel: 3 times 4 fills
    // the 12 samples of the buffer.
    ASSERT_TRUE(world->convertCMYK16ToRGB16(cmyk16, rgba16, 3, 4));
    EXPECT_GT(rgba16[0], 64000) << "paper white";
    EXPECT_LT(rgba16[4], 2000) << "full black";
    EXPECT_LT(rgba16[8], rgba16[10]) << "cyan: little red, much blue";
    // CMYK input carries no alpha, so the fourth sample must be filled as opaque.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rgba16[i * 4 + 3], 65535);
    const uint8_t cmyk8[] = { 0, 0, 0, 0, 0, 255, 255, 0 };
    uint8_t rgb8[6];
    ASSERT_TRUE(world->convertCMYK8ToRGB8(cmyk8, rgb8, 2, 3));
    EXPECT_GT(rgb8[0], 250);
    EXPECT_GT(rgb8[3], 200) << "magenta plus yellow is red";
    EXPECT_LT(rgb8[4], 60);
    // Two samples per pixel cannot hold red, green and blue, so the call must be refused.
    EXPECT_FALSE(world->convertCMYK8ToRGB8(cmyk8, rgb8, 2, 2));
}

TEST(ColorSyncWorld, SoftProofTextureOfTheMainSpaceIsTheIdentityGrid)
{
    auto main = cs::Profile::forColorSpace(*cg::ColorSpace::createWithName(cg::kCGColorSpaceMainDisplay));
    ASSERT_TRUE(main);
    const size_t n = 17;
    auto texture = main->dataForSoftproofTexture(n);
    ASSERT_TRUE(texture);
    // Four floats for each of 17 * 17 * 17 points, 78608 bytes. Asserted, because the loops below
    // read that many through a raw pointer.
    ASSERT_EQ(texture->length(), n * n * n * 4 * sizeof(float));
    const auto* values = reinterpret_cast<const float*>(texture->bytes());
    float worst = 0;
    // Red varies fastest, then green, then blue, so the point index is (b * n + g) * n + r. Index
    // 16 is r = 16 with g and b at 0, and must hold 1, 0, 0, 1.
    for (size_t b = 0, i = 0; b < n; ++b)
        for (size_t g = 0; g < n; ++g)
            for (size_t r = 0; r < n; ++r, ++i) {
                const float expected[4] = { r / float(n - 1), g / float(n - 1), b / float(n - 1), 1.0f };
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, std::fabs(values[i * 4 + c] - expected[c]));
            }
    // Allows one 8-bit step of error in any channel, plus a little for float rounding.
    EXPECT_LE(worst, 1.0f / 255.0f + 1e-6f);
    // Proofing onto CMYK changes saturated colours (the grid is not the identity).
    auto cmyk = cs::Profile::defaultProfile(cs::DefaultProfile::CMYK);
    auto proofed = cmyk->dataForSoftproofTexture(4);
    ASSERT_TRUE(proofed);
    const auto* p = reinterpret_cast<const float*>(proofed->bytes());
    // In a grid of 4, blue index 3 with red and green at 0 is point 3 * 16 = 48, and four floats a
    // point put it at float 192. An identity grid would hold 0, 0, 1 there, making the sum below
    // zero.
    const size_t pureBlue = 3 * 16 * 4;
    EXPECT_GT(std::fabs(p[pureBlue + 2] - 1.0f) + p[pureBlue + 0] + p[pureBlue + 1], 0.02f);
    // A single point has no spacing, as the step 1 / (n - 1) would divide by zero.
    EXPECT_FALSE(main->dataForSoftproofTexture(1));
}

TEST(ColorSyncIteration, RecordsSeedAndRefusals)
{
    // HOME must be set, since a path cannot be built from a null pointer.
    const std::filesystem::path home = std::getenv("HOME");
    // A folder of its own per run: "two.icc" below must be new to the iteration.
    static int run = 0;
    const auto folder = home / ("profiles-" + std::to_string(++run));
    ::setenv("PLATFORM_ICC_PATH", folder.c_str(), 1);
    syncTestWrite(folder / "one.icc", syncTestProfileBytes("Iteration One", 2.2));
    syncTestWrite(folder / "web.icc", syncTestProfileBytes("Web Safe Colors", 2.2));
    // Long enough for a header but filled with one repeated byte, so it lacks the ICC signature.
    // It must be passed over without reaching the callback's accepted list.
    syncTestWrite(folder / "broken.icc", std::vector<uint8_t>(300, 0x41));
    syncTestWrite(home / ".local/share/icc/xdg.icm", syncTestProfileBytes("In XDG", 1.8));

    // The callback as profile catalogues write it: refuse "Web Safe Colors".
    std::vector<std::string> accepted;
    int refused = 0;
    // The return value steers the iteration: 0 goes on, kCMProfileError refuses this profile but
    // also goes on, and anything else ends it.
    auto callback = [&](const cs::ProfileIterateRecord& record) -> int32_t {
        const std::string name(record.name().utf8());
        if (name == "Web Safe Colors") {
            ++refused;
            return cs::kCMProfileError;
        }
        // Other profiles installed on the machine may be visited as well. Recording only those
        // from the test's folder or with the XDG name keeps the exact comparison below valid.
        if (record.path.hasPrefix(fnd::String(folder.string())) || name == "In XDG")
            accepted.push_back(name);
        EXPECT_EQ(record.profileClass, cs::kCMDisplayClass);
        EXPECT_EQ(record.dataColorSpace, cs::kCMRGBData);
        EXPECT_NE(record.md5Digest, cs::Digest {});
        return 0;
    };
    uint32_t seed = 0, count = 0;
    EXPECT_EQ(cs::iterateInstalledProfiles(callback, &seed, &count), 0);
    EXPECT_EQ(refused, 1);
    // The order is checked too: the profile under the home directory comes before the one in the
    // folder named by the environment variable.
    EXPECT_EQ(accepted, (std::vector<std::string> { "In XDG", "Iteration One" }));
    // Three readable profiles were written, the refused one among them; others on the machine can
    // only raise the count.
    EXPECT_GE(count, 3u);
    EXPECT_NE(seed, 0u);
    // Nothing changed on disk since the iteration, so asking for the seed alone must give the same
    // value.
    EXPECT_EQ(cs::installedProfilesSeed(), seed);

    syncTestWrite(folder / "two.icc", syncTestProfileBytes("Iteration Two", 2.2));
    EXPECT_NE(cs::installedProfilesSeed(), seed) << "a new file changes the seed";

    // Any other answer stops the iteration and is returned.
    int calls = 0;
    // At least three profiles are available, so a single call shows that -1 ended the walk at
    // once. The seed and count pointers may be left out.
    EXPECT_EQ(cs::iterateInstalledProfiles([&](const cs::ProfileIterateRecord&) { ++calls; return int32_t(-1); }), -1);
    EXPECT_EQ(calls, 1);
    ::unsetenv("PLATFORM_ICC_PATH");
    // Removed only after the variable is unset, so later lookups in this process are not pointed
    // at a folder that is gone.
    std::filesystem::remove_all(folder);
}

} // namespace
