// Colour spaces: the named spaces, spaces from ICC data and their checks.

#include "cg/ColorSpace.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>
#include <vector>

namespace {

// Checks that named colour spaces are distinct and shared, that ICC bytes survive a round trip,
// and that damaged profiles are refused with an error. Real profile bytes come from Little CMS
// through a builder taking a gamma, so a test can get a valid profile unlike the sRGB one or a
// sound base to damage. The malformed cases each start from a fresh copy of those bytes and
// overwrite one big-endian field at a fixed ICC offset. Equality is tested on content: date and
// profile ID may differ, other bytes may not.
std::vector<uint8_t> spaceTestRGBProfileBytes(double gamma)
{
    cmsCIExyY white = { 0.3127, 0.3290, 1.0 };
    cmsCIExyYTRIPLE primaries = { { 0.64, 0.33, 1.0 }, { 0.30, 0.60, 1.0 }, { 0.15, 0.06, 1.0 } };
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = { curve, curve, curve };
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Writes the value most significant byte first, as ICC numbers are stored: 0x7FFFFFFF at 128 puts
// 7F FF FF FF into bytes 128 to 131. The caller must make sure that at + 3 lies inside the vector,
// since the indexing is unchecked.
void spaceTestPutBE32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    bytes[at] = uint8_t(value >> 24);
    bytes[at + 1] = uint8_t(value >> 16);
    bytes[at + 2] = uint8_t(value >> 8);
    bytes[at + 3] = uint8_t(value);
}

TEST(ColorSpace, NamedSpacesHaveTheirModelsAndAreAllDistinct)
{
    struct Case {
        std::string_view name;
        cg::ColorSpaceModel model;
        size_t components;
    };
    // The order matters: the checks after the loops pick spaces by position, 0 for sRGB, 4 for
    // HDR, 5 for grey and 6 for CMYK. Add new cases at the end.
    const Case cases[] = {
        { cg::kCGColorSpaceSRGB, cg::kCGColorSpaceModelRGB, 3 },
        { cg::kCGColorSpaceAdobeRGB1998, cg::kCGColorSpaceModelRGB, 3 },
        { cg::kCGColorSpaceGenericRGB, cg::kCGColorSpaceModelRGB, 3 },
        { cg::kCGColorSpaceGenericRGBLinear, cg::kCGColorSpaceModelRGB, 3 },
        { cg::kCGColorSpaceGenericHDR, cg::kCGColorSpaceModelRGB, 3 },
        { cg::kCGColorSpaceGenericGray, cg::kCGColorSpaceModelMonochrome, 1 },
        { cg::kCGColorSpaceGenericCMYK, cg::kCGColorSpaceModelCMYK, 4 },
        { cg::kCGColorSpaceMainDisplay, cg::kCGColorSpaceModelRGB, 3 },
    };
    std::vector<fnd::Ref<cg::ColorSpace>> spaces;
    for (const Case& c : cases) {
        auto space = cg::ColorSpace::createWithName(c.name);
        ASSERT_TRUE(space) << c.name;
        EXPECT_EQ(space->model(), c.model) << c.name;
        EXPECT_EQ(space->numberOfComponents(), c.components) << c.name;
        EXPECT_EQ(space->name(), c.name);
        EXPECT_EQ(space, cg::ColorSpace::createWithName(c.name)) << "one shared instance";
        spaces.push_back(space);
    }
    // Compares every pair in both directions and each space with itself, so isEqual must be
    // symmetric here and true only on the diagonal.
    for (size_t i = 0; i < spaces.size(); ++i)
        for (size_t j = 0; j < spaces.size(); ++j)
            EXPECT_EQ(spaces[i]->isEqual(*spaces[j]), i == j) << cases[i].name << " vs " << cases[j].name;
    EXPECT_FALSE(cg::ColorSpace::createWithName("kCGColorSpaceNoSuchSpace"));
    EXPECT_TRUE(cg::ColorSpace::createDeviceRGB()->isEqual(*spaces[0]));
    EXPECT_TRUE(cg::ColorSpace::createDeviceGray()->isEqual(*spaces[5]));
    EXPECT_TRUE(cg::ColorSpace::createDeviceCMYK()->isEqual(*spaces[6]));
    EXPECT_TRUE(spaces[4]->isExtendedRange());
    EXPECT_TRUE(spaces[4]->isLinear());
}

TEST(ColorSpace, ICCDataRoundTripsAndEqualityFollowsTheBytes)
{
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto data = srgb->copyICCData();
    ASSERT_TRUE(data);
    fnd::Ref<fnd::Error> error;
    auto copy = cg::ColorSpace::createWithICCData(*data, &error);
    ASSERT_TRUE(copy) << (error ? error->localizedDescription().str() : "");
    EXPECT_TRUE(copy->isEqual(*srgb));
    EXPECT_TRUE(copy->name().isEmpty());
    EXPECT_EQ(copy->model(), cg::kCGColorSpaceModelRGB);
    EXPECT_EQ(copy->hash(), srgb->hash());

    // Gamma 2.0 makes a valid profile whose bytes differ from sRGB's. The space must hand back
    // exactly the bytes it was given, not a profile written anew.
    auto other = spaceTestRGBProfileBytes(2.0);
    auto fromOther = cg::ColorSpace::createWithICCData(*fnd::Data::create(other.data(), other.size()));
    ASSERT_TRUE(fromOther);
    EXPECT_FALSE(fromOther->isEqual(*srgb));
    EXPECT_EQ(fromOther->copyICCData()->vector(), other);
}

// The same profile made in another second (another process, say) differs
// only in its header's date and profile ID: it is the same space, with the
// same hash; a change anywhere else makes another space.
TEST(ColorSpace, AProfileMadeAtAnotherTimeIsTheSameSpace)
{
    auto srgb = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    const std::vector<uint8_t> bytes = srgb->copyICCData()->vector();
    ASSERT_GE(bytes.size(), 128u);
    std::vector<uint8_t> later = bytes;
    // Bytes 24 to 35 hold the date and 84 to 99 the ID. XOR with a nonzero value and adding 1 both
    // change every byte they touch, so no byte stays equal by chance.
    for (size_t i = 24; i < 36; ++i)
        later[i] = uint8_t(later[i] ^ 0x5a); // the creation date and time
    for (size_t i = 84; i < 100; ++i)
        later[i] = uint8_t(later[i] + 1); // the profile ID
    auto made = cg::ColorSpace::createWithICCData(*fnd::Data::create(later.data(), later.size()));
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->isEqual(*srgb));
    EXPECT_TRUE(srgb->isEqual(*made));
    EXPECT_EQ(made->hash(), srgb->hash());

    std::vector<uint8_t> changed = bytes;
    changed[bytes.size() - 1] = uint8_t(changed[bytes.size() - 1] ^ 1);
    auto other = cg::ColorSpace::createWithICCData(*fnd::Data::create(changed.data(), changed.size()));
    // The flipped last byte may make the profile unreadable, so a null space is accepted too; only
    // a space that was made has to differ.
    if (other)
        EXPECT_FALSE(other->isEqual(*srgb));
}

TEST(ColorSpace, MalformedICCDataGivesNullWithAnError)
{
    const std::vector<uint8_t> good = spaceTestRGBProfileBytes(2.2);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({ "empty", {} });
    // 100 bytes end inside the 128-byte ICC header, while the next case cuts at half the full
    // length.
    cases.push_back({ "truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 100) });
    cases.push_back({ "truncated tags", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2) });
    auto absurdCount = good;
    // The tag count directly follows the header, at byte 128. The tag table starts at 132 with
    // 12-byte entries: signature, offset, size.
    spaceTestPutBE32(absurdCount, 128, 0x7FFFFFFF);
    cases.push_back({ "absurd tag count", absurdCount });
    auto pastEnd = good;
    // The offset itself still lies inside the data, but only four bytes remain after it, so the
    // tag's extent is what runs over the end.
    spaceTestPutBE32(pastEnd, 132 + 4, uint32_t(good.size()) - 4); // first tag's offset
    cases.push_back({ "offset past the end", pastEnd });
    auto hugeSize = good;
    // Offset plus size must not be added in 32 bits: with an offset of 132 the sum would wrap to
    // 116 and look valid.
    spaceTestPutBE32(hugeSize, 132 + 8, 0xFFFFFFF0u); // first tag's size
    cases.push_back({ "size past the end", hugeSize });
    auto noSignature = good;
    std::memcpy(noSignature.data() + 36, "xxxx", 4);
    cases.push_back({ "no signature", noSignature });
    auto link = good;
    std::memcpy(link.data() + 12, "link", 4);
    cases.push_back({ "device link class", link });
    for (const Case& c : cases) {
        fnd::Ref<fnd::Error> error;
        auto space = cg::ColorSpace::createWithICCData(*fnd::Data::create(c.bytes.data(), c.bytes.size()), &error);
        EXPECT_FALSE(space) << c.what;
        // Stops the test when no error was set, because the next line dereferences it.
        ASSERT_TRUE(error) << c.what;
        EXPECT_FALSE(error->localizedDescription().isEmpty());
    }
}

} // namespace
