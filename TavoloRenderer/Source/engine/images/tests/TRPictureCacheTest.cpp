// The picture cache's rules: sides, names, stamps, preferences, the cleaner
// and alias resolution.

#include "TavoloRenderer/Source/engine/images/TRPictureCache.hpp"
#include "TavoloRenderer/Source/engine/images/TRResolveAliasPath.hpp"
#include "TavoloRenderer/Source/engine/images/tests/TRImageTestSupport.hpp"

#include "TavoloCore/Source/Library/TCPictureCacheName.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/PropertyList.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using trimagetest::scratchFolder;

namespace {

// These tests fix the rules of the picture cache, from choosing a side and naming a file to
// writing its stamp, checking it against the source and clearing out old files. Those that touch
// files work in scratch folders of their own and set modification times by hand, so no test has to
// wait for a file to age. The preferences test is the exception: it writes to the user and local
// preference folders, expects to find nothing there at first and removes its files again.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace

TEST(TRPictureCache, PictureSideAndCacheUse)
{
    // Sides are powers of two from 64 to 2048, and widths outside that range, zero and negative
    // ones included, get the nearest end. The step from 1024 to 2048 lies between 1250 and 1300,
    // well below the midpoint of 1536.
    const std::pair<double, int> sides[] = { { 1000, 1024 }, { 1250, 1024 }, { 1300, 2048 }, { 100, 128 }, { 50, 64 },
        { 3000, 2048 }, { 0, 64 }, { -5, 64 } };
    for (auto [width, side] : sides)
        EXPECT_EQ(TRPictureSide(width), side) << width;
    EXPECT_TRUE(TRUsesPictureCache(1600, TRPictureSide(1000))); // 1120 ≥ 1024
    EXPECT_FALSE(TRUsesPictureCache(1400, TRPictureSide(1000))); // 980 < 1024
    // The height follows from the proportions, 1024 × 3000 / 4000 = 768, and a fraction is rounded
    // up.
    EXPECT_EQ(TRPictureHeight(1024, 4000, 3000), 768);
    EXPECT_EQ(TRPictureHeight(1024, 3000, 1001), 342); // ceil(341.67)
}

TEST(TRPictureCache, NamesComeFromTheDigestOfThePath)
{
    std::string name = TCPictureCacheFileName(1024, "/pictures/one.jpg");
    EXPECT_TRUE(TCIsPictureCacheFileName(name)) << name;
    EXPECT_EQ(name, TCPictureCacheFileName(1024, "/pictures/one.jpg"));
    EXPECT_NE(name, TCPictureCacheFileName(1024, "/pictures/two.jpg"));
    EXPECT_EQ(name.substr(0, 5), "1024-");
    // The number is the digest's first eight bytes, big-endian, signed.
    EXPECT_EQ(TCPictureCachePathNumber("abc"), int64_t(0xba7816bf8f01cfeaULL)); // SHA-256("abc") = ba7816bf8f01cfea…
    // Stamps and temporary files must not pass for pictures, since the cleaner goes by these
    // names. A dash that stands for a minus sign needs digits after it.
    for (const char* bad : { "", "1024", "1024-", "-12", "1024-12.stamp", "a-1", "1024--", "1024-1x", ".tmp-1024-1" })
        EXPECT_FALSE(TCIsPictureCacheFileName(bad)) << bad;
    // The lowest 64-bit value, whose digits without the sign would overflow a signed number.
    EXPECT_TRUE(TCIsPictureCacheFileName("64--9223372036854775808"));
}

TEST(TRPictureCache, StampsRoundTripAndRefuseAnythingElse)
{
    // The path holds a space and a line break on purpose: both must come back unchanged.
    TRPictureStamp stamp { "/a b/c\nd.jpg", 123456, 1700000000123456789, 4096, 1024, 768 };
    std::string text = TRFormatPictureStamp(stamp);
    EXPECT_EQ(text.substr(0, 17), "TRPictureStamp 1\n");
    ASSERT_TRUE(TRParsePictureStamp(text));
    EXPECT_EQ(*TRParsePictureStamp(text), stamp);
    // Twelve is the length of "source-path ", so the third text loses its path entry. The others
    // show that a number has a single accepted spelling: no leading zeros, no -0, no trailing
    // space and nothing beyond 64 bits. Sides of zero and an empty path are refused too.
    const std::string refused[] = { "", "TRPictureStamp 2\n", text.substr(0, text.size() - 12 - stamp.sourcePath.size()),
        "TRPictureStamp 1\nsource-size -1\nsource-mtime-ns 1\npicture-bytes 1\npicture-pixels 1x1\nsource-path /x",
        "TRPictureStamp 1\nsource-size 1\nsource-mtime-ns 1\npicture-bytes 1\npicture-pixels 0x1\nsource-path /x",
        "TRPictureStamp 1\nsource-size 1\nsource-mtime-ns 1\npicture-bytes 1\npicture-pixels 1x1\nsource-path ",
        "TRPictureStamp 1\nsource-size 1 \nsource-mtime-ns 1\npicture-bytes 1\npicture-pixels 1x1\nsource-path /x",
        "TRPictureStamp 1\nsource-size 6\nsource-mtime-ns 000230383987\npicture-bytes 8\npicture-pixels 1024x768\nsource-path /x",
        "TRPictureStamp 1\nsource-size 6\nsource-mtime-ns -0\npicture-bytes 8\npicture-pixels 1024x768\nsource-path /x",
        "TRPictureStamp 1\nsource-size 99999999999999999999999\nsource-mtime-ns 1\npicture-bytes 1\npicture-pixels 1x1\nsource-path /x" };
    for (const std::string& bad : refused)
        EXPECT_FALSE(TRParsePictureStamp(bad)) << bad;
}

TEST(TRPictureCache, AStampIsValidOnlyForTheSameSourceAndAWholePicture)
{
    std::string folder = scratchFolder("stamp");
    std::string source = folder + "/source.jpg", picture = folder + "/1024-1";
    writeText(source, "source bytes");
    writeText(picture, "picture!");
    auto identity = TRRegularFileIdentity(source);
    ASSERT_TRUE(identity);
    std::string error;
    // The 8 is the length of "picture!". The file is no real image, yet the stamp is valid, so the
    // check compares sizes and times and doesn't decode the picture.
    TRPictureStamp stamp { source, identity->size, identity->mtimeNs, 8, 1024, 768 };
    ASSERT_TRUE(TRWriteFileAtomically(picture + ".stamp", TRFormatPictureStamp(stamp), &error)) << error;
    EXPECT_TRUE(TRValidPictureStamp(picture, source));
    EXPECT_FALSE(TRValidPictureStamp(picture, folder + "/other.jpg")); // another source's picture
    writeText(picture, "picture"); // truncated
    EXPECT_FALSE(TRValidPictureStamp(picture, source));
    // Makes the picture whole again, so that the refusal below can come only from the changed time
    // of the source.
    writeText(picture, "picture!");
    ASSERT_TRUE(trimagetest::setModificationTime(source, 1000000000, 1)); // touched source: 1 ns differs
    EXPECT_FALSE(TRValidPictureStamp(picture, source));
    // Nothing of the temporary files is left behind.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
}

TEST(TRPictureCache, TheCleanerRemovesOnlyOldPicturesAndTheirStamps)
{
    std::string folder = scratchFolder("cleaner");
    // The present is passed to the cleaner as a number, so the ages below are exact and don't
    // depend on the clock.
    const double now = 2000000000;
    auto make = [&](const std::string& name, double age) {
        writeText(folder + "/" + name, name);
        ASSERT_TRUE(trimagetest::setModificationTime(folder + "/" + name, time_t(now - age)));
    };
    std::string old = TCPictureCacheFileName(1024, "/old.jpg"), kept = TCPictureCacheFileName(1024, "/kept.jpg");
    make(old, 3000001);
    make(old + ".stamp", 3000001);
    // Exactly at the limit of 3000000 seconds a picture stays; one second more, as with the old
    // one, and it goes.
    make(kept, 3000000);
    make(kept + ".stamp", 5000000); // a picture in use keeps its stamp, however old
    make("notes.txt", 9000000);
    // A stamp without its picture, which the cleaner removes by the stamp's own age.
    make(TCPictureCacheFileName(64, "/orphan.jpg") + ".stamp", 3000001);
    fs::create_directory(folder + "/sub");
    // An old picture with a proper name, but one level down: the cleaner doesn't enter subfolders.
    make("sub/" + TCPictureCacheFileName(64, "/deep.jpg"), 9000000);
    std::string outside = scratchFolder("cleaner-outside") + "/victim";
    writeText(outside, "keep me");
    ASSERT_TRUE(trimagetest::setModificationTime(outside, time_t(now - 9000000)));
    // The link has a picture's name and leads to an old file outside the folder. Neither the link
    // nor the file behind it may be removed.
    std::string link = folder + "/" + TCPictureCacheFileName(128, "/link.jpg");
    fs::create_symlink(outside, link);

    // Three files go but the answer is 1: it counts pictures, not the stamp removed along with one
    // or the orphaned stamp.
    EXPECT_EQ(TRCleanPictureFolder(folder, 3000000, now), 1);
    EXPECT_FALSE(fs::exists(folder + "/" + old));
    EXPECT_FALSE(fs::exists(folder + "/" + old + ".stamp"));
    EXPECT_TRUE(fs::exists(folder + "/" + kept));
    EXPECT_TRUE(fs::exists(folder + "/" + kept + ".stamp"));
    EXPECT_TRUE(fs::exists(folder + "/notes.txt"));
    EXPECT_FALSE(fs::exists(folder + "/" + TCPictureCacheFileName(64, "/orphan.jpg") + ".stamp"));
    EXPECT_TRUE(fs::exists(folder + "/sub/" + TCPictureCacheFileName(64, "/deep.jpg")));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(outside));
}

TEST(TRPictureCache, PreferencesLocalOverUserAndBadValuesKeepTheDefault)
{
    // The user's file lies in the folder named by XDG_CONFIG_HOME, which has to be set when this
    // test runs.
    std::string user = std::string(std::getenv("XDG_CONFIG_HOME")) + "/" + kTREngineIdentifier + ".plist";
    // The local domain's preferences folder ($FND_LOCAL_ROOT/etc in tests, /etc/xdg otherwise).
    auto folders = fnd::searchPaths(fnd::SearchDirectory::Preferences, fnd::SearchDomain::Local);
    ASSERT_EQ(folders->count(), 1u);
    std::string localFolder = folders->objectAtIndex(0).asString().str();
    fs::create_directories(localFolder);
    std::string local = localFolder + "/" + kTREngineIdentifier + ".plist";
    auto write = [](const std::string& path, fnd::Ref<fnd::Dictionary> values) {
        ASSERT_TRUE(fnd::plist::writeFile(fnd::String(path), fnd::Value(values), fnd::plist::Format::XML, true));
    };
    {
        lumtest::LogCapture log;
        TRPictureCachePreferences none = TRReadPictureCachePreferences();
        EXPECT_EQ(none.maxUntouchedAge, 3000000);
        EXPECT_EQ(none.timeToWaitBeforeCleaning, 300);
        // Missing files are the normal case and must not be logged.
        EXPECT_TRUE(log.lines().empty());
    }
    write(user, fnd::Dictionary::createMutable({ { kTRMaxUntouchedAgeKey, 10 }, { kTRTimeToWaitBeforeCleaningKey, 20 } }));
    write(local, fnd::Dictionary::createMutable({ { kTRMaxUntouchedAgeKey, 99 } }));
    TRPictureCachePreferences both = TRReadPictureCachePreferences();
    // The domains are merged key by key: the local 99 beats the user's 10, while the waiting time,
    // which the local file lacks, still comes from the user.
    EXPECT_EQ(both.maxUntouchedAge, 99);
    EXPECT_EQ(both.timeToWaitBeforeCleaning, 20);

    // Were the local file left in place, its 99 would hide the bad user values tried next.
    fs::remove(local);
    // Text, a negative number, infinity, not-a-number and a boolean. Each must leave the default
    // in force and be logged once under the key's name.
    const fnd::Value bad[] = { fnd::Value("100"), fnd::Value(-1.0), fnd::Value(INFINITY), fnd::Value(NAN), fnd::Value(true) };
    for (const fnd::Value& value : bad) {
        write(user, fnd::Dictionary::createMutable({ { kTRMaxUntouchedAgeKey, value } }));
        lumtest::LogCapture log;
        EXPECT_EQ(TRReadPictureCachePreferences().maxUntouchedAge, 3000000);
        EXPECT_EQ(log.count(kTRMaxUntouchedAgeKey), 1u);
    }
    // Here the whole file is unreadable, which gives one line in the log and not one for each key.
    writeText(user, "not a property list");
    lumtest::LogCapture log;
    EXPECT_EQ(TRReadPictureCachePreferences().maxUntouchedAge, 3000000);
    EXPECT_EQ(log.lines().size(), 1u);
    fs::remove(user);
}

TEST(TRPictureCache, ResolveAliasPathFollowsAtMost32Links)
{
    std::string folder = scratchFolder("alias");
    std::string target = folder + "/target.jpg";
    writeText(target, "x");
    fs::create_directory(folder + "/d");
    // The relative target counts from the link's own folder, d, and the result comes back without
    // the "..".
    fs::create_symlink("../target.jpg", folder + "/d/relative");
    EXPECT_EQ(ResolveAliasPath(folder + "/d/relative"), target);
    EXPECT_EQ(ResolveAliasPath(target), target);
    // A chain of 32 links resolves, 33 do not.
    std::string previous = target;
    // Each link points to the one before it, so link n takes n steps to reach the target.
    for (int i = 1; i <= 33; ++i) {
        std::string link = folder + "/link" + std::to_string(i);
        fs::create_symlink(previous, link);
        previous = link;
    }
    EXPECT_EQ(ResolveAliasPath(folder + "/link32"), target);
    // Past the limit the answer is the path as it was given, not the place reached after 32 steps.
    // The loop and the dangling link below are treated alike.
    EXPECT_EQ(ResolveAliasPath(folder + "/link33"), folder + "/link33");
    fs::create_symlink(folder + "/loop-b", folder + "/loop-a");
    fs::create_symlink(folder + "/loop-a", folder + "/loop-b");
    EXPECT_EQ(ResolveAliasPath(folder + "/loop-a"), folder + "/loop-a");
    fs::create_symlink(folder + "/missing", folder + "/dangling");
    EXPECT_EQ(ResolveAliasPath(folder + "/dangling"), folder + "/dangling");
    EXPECT_EQ(ResolveAliasPath(folder + "/nothing"), folder + "/nothing");
    EXPECT_EQ(ResolveAliasPath(""), "");
}
