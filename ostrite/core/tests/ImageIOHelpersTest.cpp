// Image I/O helpers: RAW method versions, library versions, the engine's
// error codes and the stream adapters.

#include "ostrite/core/io/DGImageIOHelpers.hpp"

#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/files/XTFileIOStream.hpp"

#include "cg/AccessSession.hpp"
#include "cg/Image.hpp"
#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageSource.hpp"
#include "iio/Library.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// The order of the elements is the ranking the comparison tests rely on: "0" is below "1", and "1"
// is below "2". A version outside these three, such as "5", has no rank.
fnd::Ref<fnd::Array> methodVersionList()
{
    return fnd::Array::create({ fnd::Value(fnd::String("0")), fnd::Value(fnd::String("1")), fnd::Value(fnd::String("2")) });
}

// A key without a text here gives back the caller's missing value, so a version the localiser does
// not know can be told from one it does. The tests use "0" for that case.
fnd::String ioTestDNGFormatLocaliser(const fnd::String& key, const fnd::String& missing)
{
    // The %@ takes the number already brought to its shown form, so "2.dng" comes out as "DNG 2.0"
    // and not "DNG 2".
    if (key == "rawDecodeDNGVersionFormat")
        return fnd::String("DNG %@");
    if (key == "rawDecodeVersion_1")
        return fnd::String("Version 1");
    return missing;
}

// A 24 x 16 RGB8 image with a ramp, encoded as JPEG by the image library.
fnd::Ref<fnd::Data> ioTestJPEGBytes()
{
    const size_t w = 24, h = 16;
    std::vector<uint8_t> pixels(w * h * 3);
    // The product is cut to eight bits, so the ramp wraps: index 36 gives 252 and index 37 gives
    // 259 - 256 = 3.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7);
    auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
    // Three bytes per pixel and rows of w * 3 = 72 bytes leave no padding, so the 1152 bytes of
    // the vector are exactly what the image describes.
    auto image = cg::Image::create(w, h, 8, 24, w * 3, cg::ColorSpace::createDeviceRGB(), 0, provider, nullptr, false,
        cg::kCGRenderingIntentDefault);
    auto data = fnd::Data::createMutable();
    auto destination = iio::ImageDestination::createWithData(data, iio::kUTTypeJPEG, 1);
    destination->addImage(image);
    // The encoded bytes are complete only after finalize, so it has to come before data is
    // returned.
    EXPECT_TRUE(destination->finalize());
    return data;
}

// A fresh folder for one test, removed with its contents when the object goes out of scope.
// Declare it before any stream on a file inside it: locals are destroyed in reverse order, so the
// streams go first.
struct IOTestFolder {
    std::filesystem::path path;
    IOTestFolder()
    {
        // An empty TMPDIR counts as unset; otherwise the folder would be made in the file system's
        // root.
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp replaces the six X characters in place, which is why it gets the string's own
        // writable buffer and not a literal.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ioHelpersXXXXXX";
        path = ::mkdtemp(pattern.data());
    }
    ~IOTestFolder() { std::filesystem::remove_all(path); }
};

} // namespace

TEST(DGRawMethodVersions, DisplayStringsWithoutLocalisedStrings)
{
    // "0" and "1" are special and show as 1.0 and 1.1. Other versions keep their number, with ".0"
    // added when there is no minor part, and a ".dng" ending turns into " DNG": "2.dng" is 2.0
    // DNG, while "3.1.dng" keeps its 3.1.
    const struct {
        fnd::Value version;
        const char* shown;
    } cases[] = {
        { fnd::String("0"), "1.0" },
        { fnd::String("1"), "1.1" },
        { fnd::String("3"), "3.0" },
        { fnd::String("2"), "2.0" },
        { fnd::String("2.dng"), "2.0 DNG" },
        { fnd::String("3.1.dng"), "3.1 DNG" },
        { fnd::String("1.5"), "1.5" },
        { fnd::Value(4), "4.0" }, // not a string: its stringValue
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(DGDisplayStringForMethodVersion(c.version), c.shown);
    }
}

TEST(DGRawMethodVersions, DisplayStringsUseTheLocalisedTexts)
{
    // The setter returns the function that was installed before. It is kept because the hook is
    // shared by the whole process and has to be put back at the end.
    const DGLocalizedStringFunction installed = DGImageIOSetLocalizedStringFunction(&ioTestDNGFormatLocaliser);
    EXPECT_EQ(DGDisplayStringForMethodVersion(fnd::String("2.dng")), "DNG 2.0");
    EXPECT_EQ(DGDisplayStringForMethodVersion(fnd::String("1")), "Version 1");
    // The localiser has no text for version 0, so the plain form is used even while a localiser is
    // installed.
    EXPECT_EQ(DGDisplayStringForMethodVersion(fnd::String("0")), "1.0");
    DGImageIOSetLocalizedStringFunction(nullptr);
    // The same version gave "DNG 2.0" a few lines up, so a shown text must not be cached across a
    // change of the hook.
    EXPECT_EQ(DGDisplayStringForMethodVersion(fnd::String("2.dng")), "2.0 DNG");
    DGImageIOSetLocalizedStringFunction(installed); // the engine's, for the tests that follow
}

TEST(DGRawMethodVersions, OrderingAndMaximum)
{
    auto list = methodVersionList();
    // Listed versions compare by their place in the list. An unlisted one gives -1 on either side:
    // "5" against "1" and "1" against "5" are both -1. The function is therefore no valid sort
    // order for versions that may be missing from the list.
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = { { "2", "1", 1 }, { "0", "2", -1 }, { "1", "1", 0 }, { "5", "1", -1 }, { "1", "5", -1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(DGCompareImageIOMethodVersions(list.get(), c.a, c.b), c.order);
    }
    // Equal versions are 0 even without a list, while different ones are -1 whatever their
    // numbers, as "2" against "1" shows.
    EXPECT_EQ(DGCompareImageIOMethodVersions(nullptr, "1", "1"), 0);
    EXPECT_EQ(DGCompareImageIOMethodVersions(nullptr, "2", "1"), -1);
    EXPECT_EQ(DGMaximumImageIOMethodVersion(list.get()), "2");
    // With nothing to choose from the answer is "1", not "0" and not an empty string, so callers
    // get a usable version for an empty or a null list.
    EXPECT_EQ(DGMaximumImageIOMethodVersion(fnd::Array::create().get()), "1");
    EXPECT_EQ(DGMaximumImageIOMethodVersion(nullptr), "1");
}

TEST(DGRawMethodVersions, ParameterValuesAndZeroTest)
{
    // Versions "0" and "1" are handed to the image library as numbers, and the others tested here
    // stay strings. Code that reads the value back has to look at its kind first.
    fnd::Value one = DGImageIOMethodVersionParameterValue("1");
    EXPECT_FALSE(one.isString());
    EXPECT_EQ(one.integerValue(), 1);
    fnd::Value zero = DGImageIOMethodVersionParameterValue("0");
    EXPECT_FALSE(zero.isString());
    EXPECT_EQ(zero.integerValue(), 0);
    fnd::Value two = DGImageIOMethodVersionParameterValue("2");
    ASSERT_TRUE(two.isString());
    EXPECT_EQ(two.asString(), "2");
    EXPECT_EQ(DGImageIOMethodVersionParameterValue("2.dng").asString(), "2.dng");
    EXPECT_TRUE(DGIsImageIOMethodVersionZero("0"));
    // The whole string has to be "0"; a version that merely starts with 0 does not count.
    EXPECT_FALSE(DGIsImageIOMethodVersionZero("0.dng"));
}

TEST(DGRawMethodVersions, DefaultFollowsTheLibraryVersion)
{
    // Major version 1 gives method "1", with or without a minor part, and later ones give "2".
    EXPECT_EQ(DGDefaultImageIOMethodVersionForLibraryVersion(fnd::String("1.7.3")), "1");
    EXPECT_EQ(DGDefaultImageIOMethodVersionForLibraryVersion(fnd::String("1")), "1");
    EXPECT_EQ(DGDefaultImageIOMethodVersionForLibraryVersion(fnd::String("2.0")), "2");
    // The major part is read as a whole number: judged by its first character, 12.1 would be taken
    // for version 1.
    EXPECT_EQ(DGDefaultImageIOMethodVersionForLibraryVersion(fnd::String("12.1")), "2");
    // An unknown library version is treated like a recent one.
    EXPECT_EQ(DGDefaultImageIOMethodVersionForLibraryVersion(std::nullopt), "2");
    // The installed library answers "2.x".
    ASSERT_TRUE(DGCurrentImageIOVersionString());
    EXPECT_EQ(*DGCurrentImageIOVersionString(), iio::imageIOVersionString());
    EXPECT_EQ(DGDefaultImageIOMethodVersion(), "2");
}

TEST(DGRawMethodVersions, RawDecoderVersionAndRawSourceTest)
{
    auto version = DGRawCameraBundleVersion();
    ASSERT_TRUE(version);
    EXPECT_FALSE(version->isEmpty());
    EXPECT_EQ(*version, iio::rawDecoderVersionString());

    EXPECT_FALSE(DGImageSourceIsRaw(nullptr));
    auto jpeg = iio::ImageSource::createWithData(ioTestJPEGBytes());
    ASSERT_TRUE(jpeg);
    EXPECT_FALSE(DGImageSourceIsRaw(jpeg.get()));
    // The image library makes a source even for bytes it cannot recognise, so a source that exists
    // may still have no usable type. The question has to be answered with false then, as it is for
    // null.
    auto unknown = iio::ImageSource::createWithData(fnd::Data::create("not an image", 12));
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(DGImageSourceIsRaw(unknown.get()));
}

TEST(DGEngineErrors, CreatingCGImageError)
{
    XTError* error = DGErrorCreatingCGImage();
    ASSERT_TRUE(error);
    // Both calls return the same object, so the error is shared and can be compared by address.
    EXPECT_EQ(error, DGErrorCreatingCGImage());
    EXPECT_EQ(error->errorCode(), 0x3011000Du);
    EXPECT_EQ(error->getSeverityString(), kDGEngineErrorSeverityText);
    EXPECT_EQ(error->getFamilyString(), kDGEngineErrorFamilyText);
    EXPECT_EQ(error->getCodeString(), kDGEngineErrorCodeText);
    EXPECT_EQ(DGErrorAllocatingBacking()->errorCode(), 0x3011000Eu);
}

// A JPEG written through a consumer into a cache memory, read back through a
// provider over the same memory, decodes; the consumer trims the memory to the
// bytes written and both adapters hand the stream back unlocked, closed and
// with its reference count restored.
TEST(DGImageStreamAdapters, CacheMemoryRoundTrip)
{
    fnd::Ref<fnd::Data> jpeg = ioTestJPEGBytes();
    auto memory = XTCacheMemory::createWithMemoryCapacity(1 << 20);
    memory->lockFocus();
    // One megabyte is far more than the small JPEG needs, which makes the later trimming visible.
    // The capacity is changed with the focus held.
    memory->changeCapacity(1 << 20, false);
    memory->unlockFocusForPage(nullptr);
    // The counts are compared with this starting value, so the test does not depend on how many
    // references creation leaves.
    const int32_t references = memory->retainCount();
    {
        // Creating the consumer takes the memory's focus and one reference. The inner block ends
        // the consumer's life before the state afterwards is checked.
        auto consumer = DGCreateOutputStreamDataConsumer(*memory);
        ASSERT_TRUE(consumer);
        EXPECT_TRUE(memory->isFocusHeld());
        EXPECT_EQ(memory->retainCount(), references + 1);
        EXPECT_EQ(consumer->putBytes(jpeg->bytes(), jpeg->length()), jpeg->length());
        EXPECT_TRUE(consumer->close());
    }
    EXPECT_FALSE(memory->isFocusHeld());
    EXPECT_EQ(memory->retainCount(), references);
    EXPECT_EQ(memory->memoryLength(), jpeg->length());
    // Only bounds are checked: the capacity has to shrink below the original megabyte but still
    // hold all the bytes written.
    EXPECT_LT(memory->capacity(), 1u << 20);
    EXPECT_GE(memory->capacity(), jpeg->length());

    {
        auto provider = DGCreateInputStreamDataProvider(*memory);
        ASSERT_TRUE(provider);
        EXPECT_TRUE(memory->isFocusHeld());
        // This reads the whole stream, so decoding from the same provider afterwards also shows
        // that it can be read a second time.
        auto copy = provider->copyData();
        ASSERT_TRUE(copy);
        ASSERT_EQ(copy->length(), jpeg->length());
        EXPECT_EQ(std::memcmp(copy->bytes(), jpeg->bytes(), jpeg->length()), 0);
        auto source = iio::ImageSource::createWithDataProvider(provider);
        ASSERT_TRUE(source);
        auto image = source->createImageAtIndex(0);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 24u);
        EXPECT_EQ(image->height(), 16u);
    }
    EXPECT_FALSE(memory->isFocusHeld());
    EXPECT_EQ(memory->retainCount(), references);
    // The bytes belong to whoever installed them: here the test.
    memory->lockFocus();
    std::free(memory->bytes());
    // Cleared under the same lock, so the memory is not left pointing at freed bytes.
    memory->setDataPtr(nullptr);
    memory->unlockFocusForPage(nullptr);
}

TEST(DGImageStreamAdapters, FileStreamReadsSkipsAndRewinds)
{
    IOTestFolder folder;
    const std::string path = (folder.path / "bytes.bin").string();
    std::vector<uint8_t> bytes(1000);
    // The pattern repeats every 251 bytes and not every 256, so a read that is off by a multiple
    // of 256 shows up as wrong values.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i % 251);
    {
        // The stream and its consumer end with this block, so the file is complete before its size
        // is checked and it is opened again.
        auto stream = XTFileIOStream::fileWithPath(fnd::String(path));
        auto consumer = DGCreateOutputStreamDataConsumer(*stream);
        ASSERT_TRUE(consumer);
        EXPECT_EQ(consumer->putBytes(bytes.data(), bytes.size()), bytes.size());
    }
    EXPECT_EQ(std::filesystem::file_size(path), bytes.size());

    auto stream = XTFileIOStream::fileWithPath(fnd::String(path));
    auto provider = DGCreateInputStreamDataProvider(*stream);
    ASSERT_TRUE(provider);
    auto session = cg::AccessSession::create(provider);
    ASSERT_TRUE(session);
    std::vector<uint8_t> got(100);
    ASSERT_EQ(session->getBytes(got.data(), 100), 100u);
    EXPECT_EQ(got[99], bytes[99]);
    // The read of 100 and the skip of 850 leave the position at 950 of 1000.
    EXPECT_EQ(session->skipForward(850), 850u);
    ASSERT_EQ(session->getBytes(got.data(), 100), 50u); // the last 50 bytes
    EXPECT_EQ(got[0], bytes[950]);
    // At the end of the file a read returns 0, which is how a caller learns that nothing is left.
    EXPECT_EQ(session->getBytes(got.data(), 100), 0u);
    session->rewind();
    ASSERT_EQ(session->getBytes(got.data(), 10), 10u);
    // Before the rewind this place held byte 953, which is 200, so finding 3 here proves that the
    // data was read anew from the start.
    EXPECT_EQ(got[3], bytes[3]);

    // The adapters on their own: no stream or nothing asked gives 0.
    EXPECT_EQ(DGImageGetBytesCallback(nullptr, got.data(), 10), 0u);
    EXPECT_EQ(DGImageSkipForwardCallback(nullptr, 10), 0);
    EXPECT_EQ(DGImagePutBytesCallback(nullptr, got.data(), 10), 0u);
}

TEST(DGImageStreamAdapters, StreamThatDoesNotOpenGivesNoProvider)
{
    IOTestFolder folder;
    // The read-only input view of a missing file does not open.
    auto input = XTFileIStream::fileWithPath(fnd::String((folder.path / "absent.bin").string()));
    EXPECT_FALSE(DGCreateInputStreamDataProvider(*input));
    // The failed attempt must not keep a reference: the one left is the test's own.
    EXPECT_EQ(input->retainCount(), 1);
}

// The process-wide values are made once and the hooks swapped while other
// threads use them, without races (run under the thread sanitizer too).
TEST(DGImageIOHelpersThreads, SharedValuesAndHooksFromManyThreads)
{
    constexpr int kThreads = 4;
    // Eight rows of 32 bytes make up the 256 bytes given, all 0xFF, so the picture is opaque
    // white.
    auto tiny = cg::Image::create(8, 8, 8, 32, 32, cg::ColorSpace::createDeviceRGB(), 1,
        cg::DataProvider::createWithData(fnd::Data::create(std::vector<uint8_t>(256, 0xFF))), nullptr, false,
        cg::kCGRenderingIntentDefault);
    ASSERT_TRUE(tiny);
    const DGLocalizedStringFunction installed = DGImageIOSetLocalizedStringFunction(nullptr);
    std::vector<std::thread> threads;
    // The threads count what goes wrong in one atomic number, which is checked once after they
    // have all ended.
    std::atomic<int> wrong { 0 };
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (!DGCurrentImageIOVersionString() || DGDefaultImageIOMethodVersion() != "2")
                    ++wrong;
                if (DGErrorCreatingCGImage()->errorCode() != kDGErrorCreatingCGImageCode)
                    ++wrong;
                if (DGImageIOMethodVersionParameterValue("1").integerValue() != 1)
                    ++wrong;
                // Only thread 0 swaps this hook, installing the localiser on odd rounds and
                // removing it on even ones, while all four threads read it through the display
                // string below.
                if (t == 0)
                    DGImageIOSetLocalizedStringFunction(i % 2 ? &ioTestDNGFormatLocaliser : nullptr);
                fnd::String shown = DGDisplayStringForMethodVersion(fnd::String("2.dng"));
                // The swap can fall before or after this thread's call, so both texts are right.
                // Anything else would be a mix of the two states.
                if (!(shown == "2.0 DNG" || shown == "DNG 2.0"))
                    ++wrong;
                // Only thread 1 swaps the measurer, alternating between one that returns an empty
                // size and none, while thread 2 adds messages to the shared image.
                if (t == 1)
                    DGSetLabelTextMeasurer(i % 2 ? DGLabelTextMeasurer([](const fnd::String&) { return cg::Size {}; })
                                                 : DGLabelTextMeasurer());
                if (t == 2 && !replaceCGImageAddingMessage(tiny, "x", false))
                    ++wrong;
            }
        });
    // All threads are joined before the hooks are put back; otherwise thread 0 could overwrite the
    // restored localiser.
    for (auto& thread : threads)
        thread.join();
    DGImageIOSetLocalizedStringFunction(installed);
    DGSetLabelTextMeasurer(nullptr);
    EXPECT_EQ(wrong.load(), 0);
}
