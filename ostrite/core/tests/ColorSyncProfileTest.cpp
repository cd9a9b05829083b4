// The profile catalogue: scanning installed profiles, lookups by name and
// digest, grouping, open profiles and soft-proof lookups.

#include "ostrite/core/color/DGColorSyncProfile.hpp"

#include "cs/ProfileIteration.hpp"

#include "fnd/Array.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the profile catalogue against a small folder of ICC files generated at run time. The
// helpers build the profile bytes and write them to disk, and `catalogueFolder()` points
// `PLATFORM_ICC_PATH` at the result. The tests then ask `DGColorSyncProfile` for profiles by name,
// digest or mask. The installed table is shared by the whole process, so a test must call
// `catalogueFolder()` before it first asks for an installed profile. Other tests build profiles
// from a `cs::ProfileIterateRecord`, which needs no scan.
std::vector<uint8_t> catalogueRGBBytes(const char* description, uint16_t gamma)
{
    fnd::Ref<cs::Profile> profile = cs::Profile::createRGB({ 0.9642, 1.0, 0.82489 }, {}, { 0.61, 0.31, 0.02 },
        { 0.21, 0.63, 0.06 }, { 0.15, 0.06, 0.74 }, gamma, description);
    // A profile that could not be made gives an empty vector, not a null dereference.
    fnd::Ref<fnd::Data> data = profile ? profile->copyData() : nullptr;
    return data ? std::vector<uint8_t>(data->bytes(), data->bytes() + data->length()) : std::vector<uint8_t> {};
}

// The same profile of another device class; the profile ID is cleared, so the
// digest is computed from the changed bytes.
std::vector<uint8_t> catalogueWithClass(std::vector<uint8_t> bytes, const char (&profileClass)[5])
{
    // The device class is the four bytes at offset 12 of the ICC header; the array's fifth char is
    // the terminator and stays out. The vector must hold at least the first 100 bytes, as the next
    // step clears 84 to 99.
    std::memcpy(bytes.data() + 12, profileClass, 4);
    std::fill(bytes.begin() + 84, bytes.begin() + 100, uint8_t(0));
    return bytes;
}

// The engine's own ICC data for a standard space, so that the digest of the written file is one
// that `commonProfiles()` lists.
std::vector<uint8_t> catalogueNamedSpaceBytes(std::string_view name)
{
    fnd::Ref<cg::ColorSpace> space = cg::ColorSpace::createWithName(name);
    fnd::Ref<fnd::Data> data = space ? space->copyICCData() : nullptr;
    return data ? std::vector<uint8_t>(data->bytes(), data->bytes() + data->length()) : std::vector<uint8_t> {};
}

void catalogueWrite(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    // An output stream creates the file but not its folders.
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before a scan can read it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The installed profiles of this executable, written once before the first
// scan (the catalogue scans while it holds only the built-ins).
const std::filesystem::path& catalogueFolder()
{
    // A function-local static: the lambda runs once, even with several callers, and later calls
    // only return the path. The environment variable is set last, when the files are all in place.
    static const std::filesystem::path folder = [] {
        // `HOME` must be set, since a path cannot be built from a null pointer.
        const std::filesystem::path made = std::filesystem::path(std::getenv("HOME")) / "catalogue-icc";
        catalogueWrite(made / "a-display.icc", catalogueRGBBytes("Catalogue Display", 0x0200));
        // The same name again: the first profile keeps the name.
        catalogueWrite(made / "b-display-again.icc", catalogueRGBBytes("Catalogue Display", 0x0300));
        // Display, scanner and printer classes give the device grouping one named member each to
        // look for.
        catalogueWrite(made / "c-scanner.icc", catalogueWithClass(catalogueRGBBytes("Catalogue Scanner", 0x0200), "scnr"));
        catalogueWrite(made / "d-printer.icc", catalogueWithClass(catalogueRGBBytes("Catalogue Printer", 0x0200), "prtr"));
        // These four are the common profiles, which the digest lookups and the "Common Profiles"
        // group rely on.
        catalogueWrite(made / "e-srgb.icc", catalogueNamedSpaceBytes(cg::kCGColorSpaceSRGB));
        catalogueWrite(made / "f-adobe.icc", catalogueNamedSpaceBytes(cg::kCGColorSpaceAdobeRGB1998));
        catalogueWrite(made / "g-gray.icc", catalogueNamedSpaceBytes(cg::kCGColorSpaceGenericGray));
        catalogueWrite(made / "h-cmyk.icc", catalogueNamedSpaceBytes(cg::kCGColorSpaceGenericCMYK));
        // Readable and well formed, so only its name can get it refused.
        catalogueWrite(made / "i-web.icc", catalogueRGBBytes("Web Safe Colors", 0x0200));
        // Longer than the 128-byte ICC header, but filled with one byte value, so the header's
        // signature cannot match.
        catalogueWrite(made / "j-broken.icc", std::vector<uint8_t>(300, 0x41));
        ::setenv("PLATFORM_ICC_PATH", made.c_str(), 1);
        return made;
    }();
    return folder;
}

// Keeps the array's order, so a result can be compared with a whole list as well as searched.
std::vector<std::string> catalogueNames(const fnd::Array& profiles)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < profiles.count(); ++i)
        names.emplace_back(profiles[i].as<DGColorSyncProfile>()->name().utf8());
    return names;
}

bool catalogueContains(const std::vector<std::string>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Takes the expected name from the engine's profile for the space, so the tests need not spell it
// out. The space name must be a known one, as the result is dereferenced.
fnd::String catalogueProfileName(std::string_view space)
{
    fnd::Ref<cg::ColorSpace> made = cg::ColorSpace::createWithName(space);
    return cs::Profile::forColorSpace(*made)->name();
}

} // namespace

// First in the file, so that the first scan itself runs on many threads.
TEST(DGColorSyncProfile, TableIsThreadSafe)
{
    // Done before the threads start: changing the environment while other threads read it is a
    // race, and the first scan needs the path.
    catalogueFolder();
    std::vector<std::thread> threads;
    // Sized up front with one slot per thread, so the threads write without a lock and nothing is
    // reallocated under them.
    std::vector<size_t> counts(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &counts] {
            // Eight threads with 20 rounds each make 160 passes. A slot keeps the count of its
            // thread's last round.
            for (int i = 0; i < 20; ++i) {
                counts[size_t(t)] = DGColorSyncProfile::installedProfiles().size();
                fnd::Ref<DGColorSyncProfile> display = DGColorSyncProfile::newProfileWithName("Catalogue Display");
                // A fatal assertion here returns from the lambda only, ending this thread's work
                // and not the test.
                ASSERT_TRUE(display);
                // `i % 4` walks through the four common profiles, indexes 0 to 3.
                EXPECT_TRUE(DGColorSyncProfile::commonProfileWithDigestAtIndex(size_t(i % 4)));
                fnd::Ref<cs::Profile> open = display->newCMProfileRef();
                EXPECT_TRUE(open);
                // Odd threads close one profile and even threads close them all, so both kinds of
                // close run against opens on other threads. The open above must succeed whichever
                // comes between.
                if (t % 2)
                    display->closeCMProfile();
                else
                    DGColorSyncProfile::closeOpenProfiles();
            }
        });
    for (auto& thread : threads)
        thread.join();
    // A thread that had seen a half-filled table would differ from the others.
    for (size_t count : counts)
        EXPECT_EQ(count, counts[0]);
}

TEST(DGColorSyncProfile, ScanKeepsNamedReadableProfiles)
{
    catalogueFolder();
    std::vector<std::string> names;
    for (const fnd::String& name : DGColorSyncProfile::availableColorSyncProfileNames())
        names.emplace_back(name.utf8());
    // Built-ins first, then the scan in file order; the refused, the broken
    // and the second profile of a taken name are left out.
    ASSERT_GE(names.size(), 2u);
    // The size assertion above guards these two fixed indexes.
    EXPECT_EQ(names[0], "Adobe RGB Linear");
    EXPECT_EQ(names[1], "Generic RGB Linear");
    EXPECT_EQ(std::count(names.begin(), names.end(), "Catalogue Display"), 1);
    EXPECT_FALSE(catalogueContains(names, "Web Safe Colors"));
    for (const char* name : { "Catalogue Scanner", "Catalogue Printer", "sRGB IEC61966-2.1" })
        EXPECT_TRUE(catalogueContains(names, name)) << name;

    fnd::Ref<DGColorSyncProfile> display = DGColorSyncProfile::newProfileWithName("Catalogue Display");
    ASSERT_TRUE(display);
    // The path shows which of the two equally named files won: `a-display.icc` is scanned before
    // `b-display-again.icc`.
    EXPECT_EQ(display->locationURL()->path().utf8(), (catalogueFolder() / "a-display.icc").string());
    EXPECT_EQ(display->deviceType(), cs::kCMDisplayClass);
    EXPECT_EQ(display->colorSpaceType(), cs::kCMRGBData);
    ASSERT_TRUE(display->CGColorSpaceRef());
    EXPECT_EQ(display->copyColorSpace()->name(), "Catalogue Display");
    // `copy()` answers with the same object, so identity is compared and not equality.
    EXPECT_EQ(display->copy().get(), display.get());
    EXPECT_FALSE(DGColorSyncProfile::newProfileWithName("No Such Profile"));

    // A standard name takes the engine's standard colour space.
    fnd::Ref<DGColorSyncProfile> srgb = DGColorSyncProfile::newsRGBProfile();
    ASSERT_TRUE(srgb);
    // Pointer equality: the profile shares the standard space instead of building one from
    // `e-srgb.icc`.
    EXPECT_EQ(srgb->copyColorSpace().get(), DGColorSpace::newsRGBColorSpace().get());

    // The built-ins live in memory: no file, no digest, no colour space.
    fnd::Ref<DGColorSyncProfile> linear = DGColorSyncProfile::newAdobeRGBLinearProfile();
    ASSERT_TRUE(linear);
    EXPECT_FALSE(linear->locationURL());
    EXPECT_FALSE(linear->md5Digest());
    EXPECT_FALSE(linear->CGColorSpaceRef());
    EXPECT_FALSE(linear->newColorSpaceWithBlackPointCompensation(true));
    // The built-ins have a device class even without a file, which is why a display-only grouping
    // includes them.
    EXPECT_EQ(linear->deviceType(), cs::kCMDisplayClass);
    EXPECT_EQ(DGColorSyncProfile::installedProfiles().size(), names.size()) << "a second ask does not rescan";
    EXPECT_EQ(_runningOnSnowLeopardOrBetter.load(), 1);
}

TEST(DGColorSyncProfile, CommonProfilesByDigest)
{
    catalogueFolder();
    const auto& common = DGColorSyncProfile::commonProfiles();
    EXPECT_EQ(common, cs::commonProfileDigests());
    // The order matters: index i here must be the space whose digest stands at index i of
    // `commonProfiles()`.
    const std::string_view spaces[4] = { cg::kCGColorSpaceSRGB, cg::kCGColorSpaceAdobeRGB1998,
        cg::kCGColorSpaceGenericGray, cg::kCGColorSpaceGenericCMYK };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        fnd::Ref<DGColorSyncProfile> profile = DGColorSyncProfile::commonProfileWithDigestAtIndex(i);
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->name(), catalogueProfileName(spaces[i]));
        EXPECT_TRUE(profile->isCommonProfile());
        fnd::Ref<fnd::Data> digest = profile->md5Digest();
        ASSERT_TRUE(digest);
        // An MD5 digest is 16 bytes long.
        EXPECT_EQ(0, std::memcmp(digest->bytes(), common[i].data(), 16));
    }
    // One past the last index gives null, not an out-of-range read.
    EXPECT_FALSE(DGColorSyncProfile::commonProfileWithDigestAtIndex(4));
    EXPECT_FALSE(DGColorSyncProfile::profileWithMD5Digest(cs::Digest {}));
    EXPECT_FALSE(DGColorSyncProfile::newProfileWithName("Catalogue Display")->isCommonProfile());
    // A built-in has no digest to compare, so the answer must be no.
    EXPECT_FALSE(DGColorSyncProfile::newAdobeRGBLinearProfile()->isCommonProfile());
}

TEST(DGColorSyncProfile, RecordsNamesAndRefusals)
{
    struct NameCase {
        const char* label;
        std::u16string unicode;
        std::string ascii;
        std::string prefixed;
        const char* expected; // nullptr: refused
    };
    // The rows show the precedence: Unicode, then ASCII, then the length-prefixed name. The
    // explicit length 4 keeps the terminator inside the first two strings, and the result must
    // drop it. In "\x03Prefixed" the first byte is the length, so only the three characters "Pre"
    // are taken.
    const NameCase cases[] = {
        { "unicode with terminator", std::u16string(u"Uni\0", 4), "Asc", "\x03Pre", "Uni" },
        { "ascii with terminator", u"", std::string("Asc\0", 4), "\x03Pre", "Asc" },
        { "length-prefixed", u"", "", "\x03Prefixed", "Pre" },
        { "length zero", u"", "", std::string(1, '\0'), nullptr },
        { "no name at all", u"", "", "", nullptr },
        { "web safe colours", u"", "Web Safe Colors", "", nullptr },
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh record for each row, so no name carries over from the row before.
        cs::ProfileIterateRecord record;
        record.unicodeName = c.unicode;
        record.asciiName = c.ascii;
        record.lengthPrefixedName = c.prefixed;
        fnd::Ref<DGColorSyncProfile> profile = DGColorSyncProfile::initWithProfileData(&record);
        if (!c.expected) {
            EXPECT_FALSE(profile);
            // `addProfile` is given only records it refuses, so the shared table stays as scanned
            // and the tests that compare its size still hold.
            EXPECT_EQ(DGColorSyncProfile::addProfile(&record), cs::kCMProfileError);
            // The checks below dereference the profile, which is null here.
            continue;
        }
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->name(), c.expected);
        EXPECT_FALSE(profile->locationURL());
        EXPECT_FALSE(profile->CGColorSpaceRef()) << "no file, no colour space";
        EXPECT_FALSE(profile->newCMProfileRef());
    }
    EXPECT_FALSE(DGColorSyncProfile::initWithProfileData(nullptr));
    EXPECT_EQ(DGColorSyncProfile::addProfile(nullptr), cs::kCMProfileError);
}

TEST(DGColorSyncProfile, CategoriesEqualityAndText)
{
    struct CategoryCase {
        // A reference to an array of five keeps the length in the type: four code characters and
        // the terminator. Shorter codes are padded with a blank, as in "RGB ".
        const char (&device)[5];
        const char (&space)[5];
        const char* deviceName;
        const char* spaceName;
    };
    // Display, scanner and printer have groups of their own, and the two other classes share one.
    // "RGB " and "sRGB" both count as RGB, while Lab falls into the remaining group.
    const CategoryCase cases[] = {
        { "mntr", "RGB ", "Display Profiles", "RGB Profiles" },
        { "scnr", "sRGB", "Input Profiles", "RGB Profiles" },
        { "prtr", "CMYK", "Output Profiles", "CMYK Profiles" },
        { "spac", "GRAY", "Other Device Profiles", "Gray Profiles" },
        { "link", "Lab ", "Other Device Profiles", "Other Color Space Profiles" },
    };
    for (const CategoryCase& c : cases) {
        SCOPED_TRACE(c.device);
        cs::ProfileIterateRecord record;
        // A record without a name would be refused before its categories could be asked for.
        record.asciiName = "Category";
        record.profileClass = cs::fourCharCode(c.device);
        record.dataColorSpace = cs::fourCharCode(c.space);
        fnd::Ref<DGColorSyncProfile> profile = DGColorSyncProfile::initWithProfileData(&record);
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->deviceTypeCategoryName(), c.deviceName);
        EXPECT_EQ(profile->colorSpaceCategoryName(), c.spaceName);
    }

    // Equality by digest; profiles without one equal only themselves.
    cs::ProfileIterateRecord record;
    record.asciiName = "Twin";
    record.md5Digest[0] = 7;
    fnd::Ref<DGColorSyncProfile> a = DGColorSyncProfile::initWithProfileData(&record);
    fnd::Ref<DGColorSyncProfile> b = DGColorSyncProfile::initWithProfileData(&record);
    // Two separate objects, or the equality below would prove nothing.
    ASSERT_NE(a.get(), b.get());
    EXPECT_TRUE(a->isEqual(*b));
    // Equal objects must hash alike to work as keys in hashed collections.
    EXPECT_EQ(a->hash(), b->hash());
    // The record is reused after `a` was made from it. `a` must still hold 7, or it would equal
    // the new profile.
    record.md5Digest[0] = 8;
    EXPECT_FALSE(a->isEqual(*DGColorSyncProfile::initWithProfileData(&record)));
    fnd::Ref<DGColorSyncProfile> adobe = DGColorSyncProfile::initWithAdobeRGBLinear();
    fnd::Ref<DGColorSyncProfile> generic = DGColorSyncProfile::initWithGenericRGBLinear();
    ASSERT_TRUE(adobe && generic);
    // Two missing digests must not count as a match.
    EXPECT_FALSE(adobe->isEqual(*generic));
    EXPECT_TRUE(adobe->isEqual(*adobe));
    // An object of another class is simply unequal.
    EXPECT_FALSE(a->isEqual(*DGColorSpace::newsRGBColorSpace()));

    catalogueFolder();
    fnd::Ref<DGColorSyncProfile> display = DGColorSyncProfile::newProfileWithName("Catalogue Display");
    ASSERT_TRUE(display);
    const std::string text(display->description().utf8());
    // The text goes on with an address that changes from run to run, so only the fixed part is
    // searched for.
    EXPECT_NE(text.find("<DGColorSyncProfile: 0x"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Catalogue Display\" DT: Display Profiles, CS: RGB Profiles, <DGColorSpace: "),
        std::string::npos) << text;
    EXPECT_NE(text.find("URL: file://"), std::string::npos) << text;

    fnd::Ref<DGRenderIntentColorSpace> proof = display->newColorSpaceWithBlackPointCompensation(true);
    ASSERT_TRUE(proof);
    EXPECT_TRUE(proof->blackPointCompensation());
    EXPECT_EQ(proof->name(), "Catalogue Display");
    // The wrapper still equals the plain space it was made from, although it adds black point
    // compensation.
    EXPECT_TRUE(proof->isEqualToColorSpace(display->copyColorSpace().get()));
}

TEST(DGColorSyncProfile, GroupsByMasks)
{
    catalogueFolder();
    // RGB display profiles only.
    fnd::Ref<fnd::Dictionary> rgbDisplays = DGColorSyncProfile::KMColorSyncProfilesGroupedBy(
        kDGColorSyncGroupByColorSpace, kDGColorSyncRGBSpaceMask, kDGColorSyncDisplayDeviceMask, false);
    // Only the RGB group is there: groups that received no profile are left out of the dictionary.
    ASSERT_EQ(rgbDisplays->count(), 1u);
    fnd::Ref<fnd::Array> rgb = rgbDisplays->objectForKey("RGB Profiles").as<fnd::Array>();
    ASSERT_TRUE(rgb);
    const std::vector<std::string> rgbNames = catalogueNames(*rgb);
    EXPECT_TRUE(catalogueContains(rgbNames, "Catalogue Display"));
    EXPECT_TRUE(catalogueContains(rgbNames, "Adobe RGB Linear"));
    // The scanner profile is RGB too, so it is the device mask that drops it.
    EXPECT_FALSE(catalogueContains(rgbNames, "Catalogue Scanner"));
    // Checks each member, where the names above are only samples.
    for (size_t i = 0; i < rgb->count(); ++i) {
        fnd::Ref<DGColorSyncProfile> profile = (*rgb)[i].as<DGColorSyncProfile>();
        EXPECT_EQ(profile->deviceType(), cs::kCMDisplayClass);
        EXPECT_EQ(profile->colorSpaceCategoryName(), "RGB Profiles");
    }

    // Everything by device, common profiles apart.
    fnd::Ref<fnd::Dictionary> byDevice = DGColorSyncProfile::KMColorSyncProfilesGroupedBy(
        kDGColorSyncGroupByDeviceType, 0xF, 0xF, true);
    // The five groups together must hold as many profiles as are installed, so a profile that is
    // lost or counted twice shows in the sum. A group missing from the dictionary adds nothing.
    size_t members = 0;
    for (const char* group : { "Common Profiles", "Input Profiles", "Output Profiles", "Display Profiles",
             "Other Device Profiles" })
        if (fnd::Ref<fnd::Array> array = byDevice->objectForKey(group).as<fnd::Array>())
            members += array->count();
    EXPECT_EQ(members, DGColorSyncProfile::installedProfiles().size());
    fnd::Ref<fnd::Array> common = byDevice->objectForKey("Common Profiles").as<fnd::Array>();
    ASSERT_TRUE(common);
    // The sRGB, Adobe RGB, gray and CMYK files. With the last argument true they move here out of
    // their device groups.
    EXPECT_EQ(common->count(), 4u);
    EXPECT_EQ(catalogueNames(*byDevice->objectForKey("Input Profiles").as<fnd::Array>()),
        std::vector<std::string> { "Catalogue Scanner" });
    EXPECT_TRUE(catalogueContains(catalogueNames(*byDevice->objectForKey("Output Profiles").as<fnd::Array>()),
        "Catalogue Printer"));

    // An unknown grouping gives an empty dictionary, not null.
    EXPECT_EQ(DGColorSyncProfile::KMColorSyncProfilesGroupedBy(2, 0xF, 0xF, false)->count(), 0u);
    // A colour space mask of 0 lets no profile through, whatever the device mask.
    EXPECT_EQ(DGColorSyncProfile::KMColorSyncProfilesGroupedBy(0, 0, 0xF, false)->count(), 0u);
}

TEST(DGColorSyncProfile, OpenProfilesAndSoftProof)
{
    catalogueFolder();
    // sRGB proofed on an sRGB main display comes back as the grid itself.
    fnd::Ref<DGColorSyncProfile> srgb = DGColorSyncProfile::newsRGBProfile();
    ASSERT_TRUE(srgb);
    fnd::Ref<fnd::Data> texture = srgb->dataForCISoftproofTextureWithGridSize(4);
    ASSERT_TRUE(texture);
    // A grid of 4 has 4 * 4 * 4 = 64 entries of four floats, 1024 bytes in all. The copy below
    // relies on exactly this length.
    ASSERT_EQ(texture->length(), 4u * 4 * 4 * 4 * sizeof(float));
    std::vector<float> entries(64 * 4);
    std::memcpy(entries.data(), texture->bytes(), texture->length());
    // Red runs fastest, then green in steps of 4 and blue in steps of 16. Steps 3, 2 and 1 of 0 to
    // 3 stand for 1, 2/3 and 1/3, so the entry is 3 + 8 + 16 = 27 and its floats start at 108.
    const size_t red = 3, green = 4 * 2, blue = 16 * 1; // (1, 2/3, 1/3)
    const float* entry = &entries[(red + green + blue) * 4];
    // The colours pass through a conversion, so they get a tolerance; alpha below must be 1.
    EXPECT_NEAR(entry[0], 1.0f, 0.02f);
    EXPECT_NEAR(entry[1], 2.0f / 3, 0.02f);
    EXPECT_NEAR(entry[2], 1.0f / 3, 0.02f);
    EXPECT_FLOAT_EQ(entry[3], 1.0f);
    EXPECT_FALSE(srgb->dataForCISoftproofTextureWithGridSize(0));

    // The open profile stays open until closed; a caller's reference outlives the close.
    fnd::Ref<cs::Profile> first = srgb->newCMProfileRef();
    ASSERT_TRUE(first);
    // Asking again while it is open gives the same object.
    EXPECT_EQ(srgb->newCMProfileRef().get(), first.get());
    srgb->closeCMProfile();
    fnd::Ref<cs::Profile> second = srgb->newCMProfileRef();
    ASSERT_TRUE(second);
    // `first` is still held, so its address cannot have been reused and differing pointers do mean
    // a new object.
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(first->name(), "sRGB IEC61966-2.1");

    // The built-ins open again from memory after every profile was closed.
    fnd::Ref<DGColorSyncProfile> linear = DGColorSyncProfile::newAdobeRGBLinearProfile();
    DGColorSyncProfile::closeOpenProfiles();
    EXPECT_TRUE(linear->newCMProfileRef());
    EXPECT_TRUE(linear->dataForCISoftproofTextureWithGridSize(2));

    // A profile whose file went away keeps its colour space but cannot open.
    const auto gone = std::filesystem::path(std::getenv("HOME")) / "catalogue-gone" / "gone.icc";
    // Written beside the catalogue folder and not in it, so the scan does not pick it up.
    catalogueWrite(gone, catalogueRGBBytes("Catalogue Gone", 0x0200));
    cs::ProfileIterateRecord record;
    record.asciiName = "Catalogue Gone";
    record.path = fnd::String(gone.string());
    fnd::Ref<DGColorSyncProfile> profile = DGColorSyncProfile::initWithProfileData(&record);
    ASSERT_TRUE(profile);
    // Asked for while the file still exists; the last check of this test shows that it outlives
    // the file.
    ASSERT_TRUE(profile->CGColorSpaceRef());
    fnd::Ref<cs::Profile> held = profile->newCMProfileRef();
    ASSERT_TRUE(held);
    // Closed before the file is removed: a profile still open would answer the next request
    // without needing the file.
    profile->closeCMProfile();
    std::filesystem::remove(gone);
    EXPECT_FALSE(profile->newCMProfileRef());
    EXPECT_FALSE(profile->dataForCISoftproofTextureWithGridSize(4));
    // The caller's own reference goes on working without the file.
    EXPECT_TRUE(held->dataForSoftproofTexture(2));
    EXPECT_TRUE(profile->CGColorSpaceRef());
}
