// Engine colour spaces: interning, the named spaces, intents, keys and the
// conversion of pixel buffers.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/color/DGColourWorld.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"

#include "cs/Profile.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// A space no named space equals: an RGB profile with an unusual gamma.
fnd::Ref<cg::ColorSpace> privateTestSpace()
{
    // Each call builds a fresh profile and space from the same numbers, so two results are equal
    // in content but are separate objects. The interning tests rely on both halves of that.
    fnd::Ref<cs::Profile> profile = cs::Profile::createRGB({ 0.9642, 1.0, 0.82489 }, {}, { 0.6, 0.3, 0.02 },
        { 0.25, 0.65, 0.07 }, { 0.11, 0.05, 0.73 }, 0x0233, "Test Space");
    return profile ? profile->createColorSpace() : nullptr;
}

} // namespace

TEST(DGColorSpace, InternsNamedSpacesOnly)
{
    fnd::Ref<cg::ColorSpace> a = privateTestSpace();
    fnd::Ref<cg::ColorSpace> b = privateTestSpace();
    ASSERT_TRUE(a && b);
    // Interning two equal spaces shows something only if they are separate objects; with one
    // shared object, comparing pointers would be enough to find the match.
    ASSERT_NE(a.get(), b.get());
    fnd::Ref<DGColorSpace> first = DGColorSpace::initWithName("Test Space", a);
    fnd::Ref<DGColorSpace> second = DGColorSpace::initWithName("Test Space", b);
    EXPECT_EQ(first.get(), second.get());
    // The unknown name opts out of interning: even the same graphics space gives two wrappers,
    // which then match only through isEqual.
    fnd::Ref<DGColorSpace> u1 = DGColorSpace::initWithName(kOstriteUnknownColorSpaceName, a);
    fnd::Ref<DGColorSpace> u2 = DGColorSpace::initWithName(kOstriteUnknownColorSpaceName, a);
    EXPECT_NE(u1.get(), u2.get());
    EXPECT_TRUE(u1->isEqual(*u2));
    // A plain colour space answers itself as its copy, unlike the render intent space below, whose
    // settings can change.
    EXPECT_EQ(u1->copy().get(), u1.get());
    // The name is already interned above, yet a null graphics space still gives null rather than
    // the interned object.
    EXPECT_FALSE(DGColorSpace::initWithName("Test Space", nullptr));
}

// Many threads interning equal spaces at once get one object.
TEST(DGColorSpace, InterningIsThreadSafe)
{
    // The spaces are made before the threads start, so the threads compete over interning and not
    // over building profiles.
    std::vector<fnd::Ref<cg::ColorSpace>> spaces;
    for (int i = 0; i < 8; ++i)
        spaces.push_back(privateTestSpace());
    // Sized up front so that thread i writes slot i alone; the vector never grows while the
    // threads run, and no lock is needed.
    std::vector<fnd::Ref<DGColorSpace>> results(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // The name lookup runs in the same threads so that it overlaps with interning; its
            // result is not checked.
            results[i] = DGColorSpace::initWithName("Concurrent Space", spaces[i]);
            (void)DGColorSpace::colorSpaceNameForRef(spaces[i].get());
        });
    // The lambdas refer to local vectors, so every thread must end before the results are read or
    // the locals go away.
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r.get(), results[0].get());
}

TEST(DGColorSpace, StandardNames)
{
    fnd::Ref<DGColorSpace> working = DGColorSpace::newColorSpaceWithName("DGWorkingColorSpace");
    ASSERT_TRUE(working);
    EXPECT_EQ(working.get(), DGColorSpace::newAdobeRGBLinearColorSpace().get());
    EXPECT_EQ(working->name(), "Adobe RGB Linear");
    EXPECT_EQ(working->componentCount(), 3u);
    EXPECT_EQ(DGColorSpace::defaultWorkingColorSpaceName(), "Adobe RGB Linear");
    // The name "DGWorkingColorSpace" and newWorkingColorSpace lead to different spaces: the name
    // gives Adobe RGB Linear, the function the generic HDR space.
    EXPECT_EQ(DGColorSpace::newWorkingColorSpace()->name(), "kCGColorSpaceGenericHDR");
    EXPECT_FALSE(DGColorSpace::newColorSpaceWithName("No Such Space"));
    EXPECT_FALSE(DGColorSpace::isStandardColorSpaceName("ProPhoto RGB"));
    EXPECT_TRUE(DGColorSpace::isStandardColorSpaceName("kCGColorSpaceSRGB"));
    EXPECT_EQ(DGColorSpace::newColorSpaceWithName("kCGColorSpaceGenericGray").get(),
        DGColorSpace::newGenericGrayColorSpace().get());

    // A graphics space equal to a standard one answers the standard space.
    fnd::Ref<DGColorSpace> srgb = DGColorSpace::newColorSpaceWithColorSpaceRef(
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
    EXPECT_EQ(srgb.get(), DGColorSpace::newsRGBColorSpace().get());
    fnd::Ref<DGColorSpace> other = DGColorSpace::newColorSpaceWithColorSpaceRef(privateTestSpace());
    ASSERT_TRUE(other);
    // A space that matches no standard one is still wrapped, but the description given to its
    // profile is not taken over as the name.
    EXPECT_EQ(other->name(), "Unknown");

    // Every named static exists and the linear ones have linear curves.
    const struct {
        const char* label;
        fnd::Ref<DGColorSpace> space;
        // False means only that the curve goes unchecked, not that it is asserted to be
        // non-linear.
        bool linear;
    } named[] = {
        { "main", DGColorSpace::newMainColorSpace(), false },
        { "generic RGB linear", DGColorSpace::newGenericRGBLinearColorSpace(), true },
        { "ProPhoto", DGColorSpace::newProPhotoRGBColorSpace(), false },
        { "ProPhoto linear", DGColorSpace::newProPhotoRGBLinearColorSpace(), true },
        { "Adobe linear", DGColorSpace::newAdobeRGBLinearColorSpace(), true },
        { "CMYK", DGColorSpace::newCMYKColorSpace(), false },
    };
    for (const auto& c : named) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(c.space);
        if (c.linear) {
            fnd::Ref<cs::Profile> profile = cs::Profile::forColorSpace(*c.space->CGColorSpaceRef());
            ASSERT_TRUE(profile);
            // The green curve stands for the profile here. A missing curve becomes 0 and so fails
            // the comparison with 1.0.
            EXPECT_EQ(profile->curveGamma(cs::fourCharCode("gTRC")).value_or(0), 1.0);
        }
    }
    EXPECT_EQ(DGColorSpace::newGenericRGBLinearColorSpace()->name(), "Generic RGB Linear");
    EXPECT_EQ(DGColorSpace::privateMainSpace()->name(), "DGMainDisplayColorSpace");
}

TEST(DGColorSpace, IntentsAndDescriptions)
{
    fnd::Ref<DGColorSpace> srgb = DGColorSpace::newsRGBColorSpace();
    EXPECT_EQ(srgb->intent(), 0);
    EXPECT_EQ(srgb->colorSyncIntent(), -1);
    EXPECT_FALSE(srgb->blackPointCompensation());
    fnd::Ref<DGRenderIntentColorSpace> space = DGRenderIntentColorSpace::initWithColorSpace(srgb.get());
    ASSERT_TRUE(space);
    // Each pair is the Core Graphics intent to set and the ColorSync intent expected. The two
    // number the intents differently, so perceptual is 3 in the first and 0 in the second. The
    // default 0 and the out-of-range 9 both give -1, meaning no ColorSync intent.
    const int cases[][2] = { { 2, 1 }, { 1, 3 }, { 3, 0 }, { 4, 2 }, { 0, -1 }, { 9, -1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        space->setIntent(c[0]);
        EXPECT_EQ(space->colorSyncIntent(), c[1]);
    }
    // The loop leaves the intent at 9, so a valid one is set before the copy and the description
    // are checked.
    space->setIntent(3);
    space->setBlackPointCompensation(true);
    auto copied = fnd::dynamicRefCast<DGRenderIntentColorSpace>(space->copy());
    ASSERT_TRUE(copied);
    EXPECT_NE(copied.get(), space.get());
    EXPECT_EQ(copied->intent(), 3);
    EXPECT_TRUE(copied->blackPointCompensation());
    // Equality looks at the colour space alone: the copy has intent 3 and black point
    // compensation, srgb has neither, and they still match.
    EXPECT_TRUE(copied->isEqual(*srgb));
    // The description contains the object's address, so the expected text has to be built at run
    // time.
    EXPECT_EQ(space->description(), fnd::String::format("<DGRenderIntentColorSpace: %p \"sRGB IEC61966-2.1\" "
                                                        "(kCGColorSpaceModelRGB, kCGRenderingIntentPerceptual)>",
                                        static_cast<const void*>(space.get())));
}

TEST(DGColorSpaceKey, HashesProfileBytes)
{
    // The second argument is the starting value of the sum; null or empty data adds nothing, so it
    // comes back unchanged.
    EXPECT_EQ(DGColorSpaceKey::hashOfProfileData(nullptr, 3), 3u);
    auto empty = fnd::Data::create();
    EXPECT_EQ(DGColorSpaceKey::hashOfProfileData(empty.get(), 4), 4u);
    fnd::Ref<cg::ColorSpace> space = cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericGray);
    fnd::Ref<fnd::Data> icc = space->copyICCData();
    // The key's hash is the plain sum of the profile bytes in 32 bits, wrapping on overflow. Byte
    // order does not affect it, so different profiles can share a hash and isEqual has to decide.
    uint32_t sum = 0;
    for (size_t i = 0; i < icc->length(); ++i)
        sum += icc->bytes()[i];
    fnd::Ref<DGColorSpaceKey> key = DGColorSpaceKey::create(space);
    EXPECT_EQ(key->hash(), sum);
    // A space rebuilt from the profile bytes is another object, yet its key matches.
    EXPECT_TRUE(key->isEqual(*DGColorSpaceKey::create(cg::ColorSpace::createWithICCData(*icc))));
    EXPECT_FALSE(key->isEqual(*DGColorSpaceKey::create(cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB))));
}

TEST(DGConvertColorSpaceImageData, RefusesUnsupportedFormats)
{
    fnd::Ref<DGColorSpace> srgb = DGColorSpace::newsRGBColorSpace();
    fnd::Ref<DGColorSpace> adobe = DGColorSpace::newAdobeRGB1998ColorSpace();
    std::vector<uint8_t> bytes(4 * 64, 0x55);
    const int formats[] = { kDGFormatRGBf, kDGFormatRGB8 };
    for (int format : formats) {
        SCOPED_TRACE(format);
        DGImageData data { bytes.data(), { 2, 2 }, 64, format, 1, nullptr };
        // A refusal answers 0 and leaves the pixels as they were, here checked on the first byte.
        EXPECT_EQ(DGConvertColorSpaceImageData(&data, &data, srgb.get(), adobe.get()), 0);
        EXPECT_EQ(bytes[0], 0x55);
    }
    // This format is a supported one, so the 0 results below come from the null arguments alone.
    DGImageData data { bytes.data(), { 2, 2 }, 64, kDGFormatARGB8, 1, nullptr };
    EXPECT_EQ(DGConvertColorSpaceImageData(nullptr, &data, srgb.get(), adobe.get()), 0);
    EXPECT_EQ(DGConvertColorSpaceImageData(&data, &data, srgb.get(), nullptr), 0);
}

// sRGB red moves inwards in Adobe RGB (1998), in place, for 8 and 16 bits;
// a conversion to the same space keeps the pixels.
TEST(DGConvertColorSpaceImageData, ConvertsInPlace)
{
    fnd::Ref<DGColorSpace> srgb = DGColorSpace::newsRGBColorSpace();
    fnd::Ref<DGColorSpace> adobe = DGColorSpace::newAdobeRGB1998ColorSpace();

    // ARGB8, opaque red and opaque mid gray.
    std::vector<uint8_t> argb = { 255, 255, 0, 0, 255, 128, 128, 128 };
    DGImageData data8 { argb.data(), { 2, 1 }, 8, kDGFormatARGB8, 1, nullptr };
    // Source and destination are the same descriptor. This check has to come before the Adobe
    // conversion, which overwrites the buffer it compares.
    ASSERT_EQ(DGConvertColorSpaceImageData(&data8, &data8, srgb.get(), srgb.get()), 1);
    EXPECT_EQ(argb, (std::vector<uint8_t> { 255, 255, 0, 0, 255, 128, 128, 128 }));
    ASSERT_EQ(DGConvertColorSpaceImageData(&data8, &data8, srgb.get(), adobe.get()), 1);
    EXPECT_EQ(argb[0], 255);
    // Red 255 should land near 219 in Adobe RGB; the bounds leave room for rounding and matching
    // differences.
    EXPECT_LT(argb[1], 250);
    EXPECT_GT(argb[1], 200);
    EXPECT_LT(argb[2], 10);

    // RGBA16, red with half alpha (premultiplied), matched in place; alpha stays.
    std::vector<uint16_t> rgba = { 32768, 0, 0, 32768 };
    // One pixel of four 16-bit components makes a row of 8 bytes. Being premultiplied, red 32768
    // with alpha 32768 is full red at half cover.
    DGImageData data16 { rgba.data(), { 1, 1 }, 8, kDGFormatRGBA16, 1, nullptr };
    ASSERT_EQ(DGConvertColorSpaceImageData(&data16, &data16, srgb.get(), adobe.get()), 1);
    EXPECT_EQ(rgba[3], 32768);
    EXPECT_NE(rgba[0], 32768);
    // At 16 bits a small green share shows up, where the 8-bit check above only asks for less than
    // 10.
    EXPECT_GT(rgba[1], 0);
}

TEST(DGColourWorld, BuildsForSpaces)
{
    fnd::Ref<DGColorSpace> srgb = DGColorSpace::newsRGBColorSpace();
    fnd::Ref<DGRenderIntentColorSpace> gray
        = DGRenderIntentColorSpace::initWithColorSpace(DGColorSpace::newGenericGrayColorSpace().get());
    gray->setBlackPointCompensation(true);
    gray->setIntent(2);
    DGColourWorld* world = DGColourWorldForColourSpaces(srgb.get(), gray.get());
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->source, srgb.get());
    ASSERT_EQ(world->profileSet.size(), 2u);
    // The intent comes from the gray destination: 2 set there becomes ColorSync intent 1, as in
    // the table of the intents test. The plain sRGB source has none of its own.
    EXPECT_EQ(world->profileSet[0].intent, 1);
    // The last entry leads from the profile connection space to the destination device.
    EXPECT_EQ(world->profileSet[1].transformTag, cs::kPCSToDevice);
    EXPECT_EQ(world->destinationProfile->dataColorSpace(), cs::kCMGrayData);
    // The caller owns the world and destroys it after its last use; null is accepted too.
    DGDestroyColourWorld(world);
    DGDestroyColourWorld(nullptr);
    EXPECT_EQ(DGColourWorldForColourSpaces(nullptr, srgb.get()), nullptr);

    EXPECT_TRUE(CanUseCGColorSpaceAsDestination(srgb->CGColorSpaceRef()));
    EXPECT_FALSE(CanUseCGColorSpaceAsDestination(nullptr));
    // Without a source space the fallback is the generic HDR working space, not Adobe RGB Linear.
    EXPECT_EQ(SafeTargetColorSpaceForSourceColorSpace(nullptr).get(),
        DGColorSpace::newWorkingColorSpace()->CGColorSpaceRef());
}
