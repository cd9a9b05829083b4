// Debugging dumps: off unless the default is on, a private per-user folder
// under $TMPDIR, files never written through existing files or links, PPM
// for ARGB8 and LZW TIFF otherwise.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/image/DGImageDumps.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/UserDefaults.hpp"
#include "iio/ImageSource.hpp"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives each test a temporary folder of its own by pointing TMPDIR at it and turning the dumps
// default on, then restores both afterwards. Tests look for output in folder_, which SetUp only
// names: creating it is left to the dump code, so a test can plant something else there first.
class DumpsFixture : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) + "/ostrite-dumps-XXXXXX";
        // mkdtemp replaces the X's in place and creates the folder, so it needs the writable
        // buffer of the string, and `pattern` holds the real path only afterwards.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        tmp_ = pattern;
        const char* old = std::getenv("TMPDIR");
        // An unset TMPDIR and an empty one are told apart, so that TearDown can restore either.
        // The value is copied because the pointer from getenv may not survive the setenv below.
        hadTmp_ = old != nullptr;
        oldTmp_ = old ? old : "";
        setenv("TMPDIR", tmp_.c_str(), 1);
        setDumps(true);
        folder_ = tmp_ + "/Ostrite-" + std::to_string(geteuid());
    }
    void TearDown() override
    {
        setDumps(false);
        if (hadTmp_)
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // Permissions are opened first, since a test may leave a folder that rm could not enter.
        EXPECT_EQ(std::system(("chmod -R u+rwx '" + tmp_ + "'; rm -rf '" + tmp_ + "'").c_str()), 0);
    }
    static void setDumps(bool on)
    {
        auto defaults
            = fnd::Dictionary::create({ { fnd::Value(kDGImageDumpsDefaultKey), fnd::Value(on) } });
        fnd::UserDefaults::standard().registerDefaults(*defaults);
    }
    // A folder that does not exist gives an empty list, so an empty result does not tell whether
    // the folder was made. The names come in no particular order.
    std::vector<std::string> filesIn(const std::string& dir, const std::string& extension) const
    {
        std::vector<std::string> found;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > extension.size() && name.ends_with(extension))
                    found.push_back(dir + "/" + name);
            }
            closedir(d);
        }
        return found;
    }
    std::string tmp_, folder_;
    bool hadTmp_ = false;
    std::string oldTmp_;
};

std::string dumpsFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fnd::Ref<DGImage> dumpsImage(
    size_t w, size_t h, int format, const std::vector<uint8_t>& bytes, size_t rowBytes)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    return DGImage::imageWithBitmap(fnd::Data::create(bytes.data(), bytes.size()), rowBytes,
        DGMakeSize(w, h), format, space.get());
}

// The value of TIFF tag `tag` in the first directory of a little-endian TIFF (0 when absent).
uint32_t dumpsTIFFTag(const std::string& file, uint16_t tag)
{
    // Each char goes through uint8_t first: where char is signed, a byte such as 0xFF would
    // otherwise widen to a negative number and spoil the upper bits.
    auto u16 = [&](size_t at) { return uint16_t(uint8_t(file[at]) | uint8_t(file[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    // The length is given explicitly because the signature contains a zero byte, at which a plain
    // literal would end. Big-endian files fail the comparison and give 0.
    if (file.size() < 8 || file.compare(0, 4, std::string("II*\0", 4)) != 0)
        return 0;
    // The directory starts with a two-byte count, followed by entries of 12 bytes: tag, type,
    // value count, value. With the directory at 8, entry 1 starts at 8 + 2 + 12 = 22.
    const size_t ifd = u32(4);
    const size_t count = u16(ifd);
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + i * 12;
        // Type 3 is a 16-bit value, stored in the first two bytes of the four-byte value field, so
        // only those are read.
        if (u16(entry) == tag)
            return u16(entry + 2) == 3 ? u16(entry + 8) : u32(entry + 8);
    }
    return 0;
}

// A provider that has given up its pixels.
class DumpsAbortedProvider final : public DGImageProvider {
    FND_CLASS(DumpsAbortedProvider, DGImageProvider)
public:
    static fnd::Ref<DumpsAbortedProvider> create()
    {
        return fnd::Ref<DumpsAbortedProvider>::adopt(new DumpsAbortedProvider());
    }
    DGRect_st extent() const override { return DGMakeRect(0, 0, 2, 1); }
    int format() const override { return kDGFormatARGB8; }
    // Extent and format are valid, so being aborted is the only thing that can stop a dump of this
    // provider.
    bool isAborted() const override { return true; }
};

} // namespace

FND_DEFINE_CLASS(DumpsAbortedProvider)

TEST_F(DumpsFixture, PPMOfATwoByOneARGB8Image)
{
    const std::vector<uint8_t> pixels = { 255, 10, 20, 30, 255, 40, 50, 60 };
    auto image = dumpsImage(2, 1, kDGFormatARGB8, pixels, 8);
    ASSERT_TRUE(image->dumpPPM());
    const auto files = filesIn(folder_, ".ppm");
    ASSERT_EQ(files.size(), 1u);
    // The alpha bytes are dropped and the colours follow the header unpadded: 10, 20, 30, 40, 50,
    // 60 in hexadecimal.
    EXPECT_EQ(dumpsFileText(files[0]), std::string("P6\n2 1\n255\n") + "\x0a\x14\x1e\x28\x32\x3c");
    struct stat st { };
    // lstat does not follow links, so a link to a directory would fail the check.
    ASSERT_EQ(lstat(folder_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(DumpsFixture, OtherImagesAreWrittenAsLZWTiff)
{
    // An RGB16 image asked for a PPM dump.
    std::vector<uint8_t> pixels(3 * 2 * 6);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 13);
    auto image = dumpsImage(3, 2, kDGFormatRGB16, pixels, 18);
    // `true` asks for a PPM, but only ARGB8 is written that way; this format falls back to TIFF.
    ASSERT_TRUE(DGImage::dumpImage(image.get(), true));
    EXPECT_TRUE(filesIn(folder_, ".ppm").empty());
    const auto files = filesIn(folder_, ".tiff");
    ASSERT_EQ(files.size(), 1u);
    const std::string file = dumpsFileText(files[0]);
    EXPECT_EQ(dumpsTIFFTag(file, 259), 5u); // Compression: LZW
    auto decoded = iio::ImageSource::createWithURL(files[0])->createImageAtIndex(0);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 3u);
    EXPECT_EQ(decoded->bitsPerComponent(), 16u);

    // Core Graphics images dump the same way.
    ASSERT_TRUE(DGImage::dumpCGImage(image->newCGImage()));
    // The second dump gets a file name of its own and does not replace the first.
    EXPECT_EQ(filesIn(folder_, ".tiff").size(), 2u);
}

TEST_F(DumpsFixture, NothingIsWrittenWhenOffAbortedOrMissing)
{
    const std::vector<uint8_t> pixels(8, 255);
    auto image = dumpsImage(2, 1, kDGFormatARGB8, pixels, 8);
    setDumps(false);
    EXPECT_FALSE(image->dumpPPM());
    EXPECT_FALSE(image->dumpImage());
    EXPECT_FALSE(DGTempOstriteFileWithName(fnd::String("x")));
    // The switch also covers a dump to a path chosen by the caller, outside the dump folder.
    EXPECT_FALSE(
        DGImage::dumpPPM(fnd::String(tmp_ + "/direct.ppm"), DGMakeSize(2, 1), pixels.data()));
    struct stat st { };
    EXPECT_NE(stat(folder_.c_str(), &st), 0); // not even the folder
    EXPECT_NE(stat((tmp_ + "/direct.ppm").c_str(), &st), 0);

    setDumps(true);
    auto aborted = DGImage::createWithImageProvider(DumpsAbortedProvider::create());
    EXPECT_FALSE(aborted->dumpPPM());
    EXPECT_FALSE(aborted->dumpImage());
    EXPECT_FALSE(DGImage::dumpImage(nullptr, true));
    EXPECT_TRUE(filesIn(folder_, ".ppm").empty());
    EXPECT_TRUE(filesIn(folder_, ".tiff").empty());
}

TEST_F(DumpsFixture, FolderThatIsNotPrivatelyOursIsNotUsed)
{
    const std::vector<uint8_t> pixels(8, 255);
    auto image = dumpsImage(2, 1, kDGFormatARGB8, pixels, 8);
    // A link planted where the folder goes.
    const std::string elsewhere = tmp_ + "/elsewhere";
    // The target is a private folder of the same user, so the link itself is the only reason to
    // refuse.
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), folder_.c_str()), 0);
    EXPECT_FALSE(image->dumpPPM());
    EXPECT_TRUE(filesIn(elsewhere, ".ppm").empty());
    ASSERT_EQ(unlink(folder_.c_str()), 0);

    // A folder others may enter.
    ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    // mkdir's mode is subject to the umask, whereas chmod sets exactly the bits the test needs.
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    EXPECT_FALSE(image->dumpPPM());
    EXPECT_TRUE(filesIn(folder_, ".ppm").empty());
    ASSERT_EQ(chmod(folder_.c_str(), 0700), 0);
    // The same folder is accepted once its mode is 0700 again, so the refusal above came from the
    // mode alone.
    EXPECT_TRUE(image->dumpPPM());
}

TEST_F(DumpsFixture, DumpFilesAreNeverWrittenThroughWhatIsThere)
{
    const std::vector<uint8_t> pixels(8, 255);
    // This call also creates the dump folder, which the files planted below need. Slashes in the
    // name become underscores, so it cannot lead out of that folder.
    auto file = DGTempOstriteFileWithName(fnd::String("../../escape/name"));
    ASSERT_TRUE(file);
    const std::string path = file->path().str();
    EXPECT_EQ(path.rfind(folder_ + "/dump-.._.._escape_name-", 0), 0u) << path;
    EXPECT_TRUE(path.ends_with(".tiff")) << path;
    EXPECT_NE(DGTempOstriteFileWithName(fnd::String("name"))->path(), file->path());

    // An existing file is left as it is; a link is not followed.
    const std::string existing = folder_ + "/existing.ppm";
    {
        std::ofstream(existing) << "keep";
    }
    EXPECT_FALSE(DGImage::dumpPPM(fnd::String(existing), DGMakeSize(2, 1), pixels.data()));
    EXPECT_EQ(dumpsFileText(existing), "keep");
    const std::string target = tmp_ + "/target";
    const std::string link = folder_ + "/link.ppm";
    // The link points to a file that does not exist. Opening it for creation in the ordinary way
    // would create the target, so its absence afterwards shows that the link was not followed.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(DGImage::dumpPPM(fnd::String(link), DGMakeSize(2, 1), pixels.data()));
    struct stat st { };
    EXPECT_NE(stat(target.c_str(), &st), 0);
    EXPECT_FALSE(DGImage::dumpPPM(fnd::String(folder_ + "/none.ppm"), DGMakeSize(2, 1), nullptr));
}
