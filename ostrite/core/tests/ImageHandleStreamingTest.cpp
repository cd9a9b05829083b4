// Streamed images: Core Graphics images read row by row from a cache page's
// pixel streamer, encoding them into an engine stream, and PPM dumps read
// through the streamer.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/image/DGImageDumps.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCacheMemory.hpp"

#include "cg/DataProvider.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/UserDefaults.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Heap backing that frees what it grows.
class StreamTestMemory final : public XTCacheMemory {
public:
    static fnd::Ref<StreamTestMemory> create(uint32_t capacity)
    {
        // The capacity changes while the update focus is held, and the focus is released before
        // the memory is handed out, so a page or an encoder can lock it next.
        auto memory = fnd::Ref<StreamTestMemory>::adopt(new StreamTestMemory());
        memory->initWithMemoryCapacity(capacity);
        memory->lockFocusForUpdate();
        memory->changeCapacity(capacity, false);
        memory->unlockFocusForPage(nullptr);
        return memory;
    }
    // bytes() must be a block of the malloc family, since std::free releases it.
    ~StreamTestMemory() override { std::free(bytes()); }
};

// A ready ARGB8 page of w x h whose pixel (x, y) is (255, 20x + 3, 20y + 5, 7x + y).
fnd::Ref<DGImageCachePage> streamTestPage(size_t w, size_t h)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    const DGRect_st extent = DGMakeRect(0, 0, w, h);
    auto request = DGImageRequest::createWithKey(
        DGImageKey::createWithExtent(extent, extent.size, 0, kDGFormatARGB8, space.get()));
    auto page = DGImageCachePage::createWithRequest(*request);
    page->setBacking(StreamTestMemory::create(page->requiredSize()));
    auto memory = page->backing();
    memory->lockFocusForUpdate();
    const uint32_t bpr = page->bpr();
    // Clears the row padding too, so that whole rows can be compared byte for byte later. A row of
    // 5 pixels uses 20 of its 64 bytes.
    std::memset(memory->bytes(), 0, size_t(bpr) * h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* p = memory->bytes() + y * bpr + x * 4;
            p[0] = 255;
            // Red, green and blue each follow the position in their own way, so a swapped channel
            // or a shifted row shows up: pixel (1, 0) is (255, 23, 5, 7).
            p[1] = uint8_t(20 * x + 3);
            p[2] = uint8_t(20 * y + 5);
            p[3] = uint8_t(7 * x + y);
        }
    // streamTestPageBytes copies memoryLength() bytes, so the length has to cover all h rows,
    // padding included.
    memory->setMemoryLength(uint32_t(bpr * h));
    memory->unlockFocusForPage(page.get());
    // Marked ready only once the pixels are written and the focus is released.
    page->setIsReady(true);
    return page;
}

// A provider over a cache page that streams it (as the cached providers do).
class PageStreamTestProvider final : public DGImageProvider {
    FND_CLASS(PageStreamTestProvider, DGImageProvider)
public:
    static fnd::Ref<PageStreamTestProvider> create(fnd::Ref<DGImageCachePage> page)
    {
        auto provider = fnd::Ref<PageStreamTestProvider>::adopt(new PageStreamTestProvider());
        provider->page_ = std::move(page);
        return provider;
    }
    DGRect_st extent() const override { return page_->roi(); }
    int format() const override { return page_->format(); }
    fnd::Ref<DGColorSpace> colorSpace() const override { return page_->colorSpace(); }
    bool isReadyForRect(DGRect_st) override { return true; }
    bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override
    {
        return page_->provideImageData(destination, bytesPerRow, rect);
    }
    using DGImageProvider::provideImageData;
    fnd::Ref<DGImageDataInputStreamer> newImageDataInputStreamerForImageData(
        const DGImageData* data) override
    {
        // Counts each request for a streamer, which lets the tests tell streaming apart from a
        // plain pixel copy through provideImageData.
        ++streamers;
        return page_->newImageDataInputStreamerForImageData(data);
    }
    int streamers = 0;

private:
    fnd::Ref<DGImageCachePage> page_;
};

// Copies out the whole backing, row padding included, while holding the focus. The result no
// longer depends on the page and serves as the expected bytes.
std::vector<uint8_t> streamTestPageBytes(DGImageCachePage& page)
{
    auto memory = page.backing();
    memory->lockFocus();
    std::vector<uint8_t> bytes(memory->bytes(), memory->bytes() + memory->memoryLength());
    memory->unlockFocusForPage(&page);
    return bytes;
}

} // namespace

FND_DEFINE_CLASS(PageStreamTestProvider)

TEST(ImageHandleStreaming, StreamedCoreGraphicsImageReadsThePageRowByRow)
{
    auto page = streamTestPage(5, 3);
    const auto expected = streamTestPageBytes(*page);
    auto provider = PageStreamTestProvider::create(page);
    auto image = DGImage::createWithImageProvider(provider);

    DGImageData layout;
    auto data = DGImage::newStreamingDataProviderFromDGImage(image.get(), &layout);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->kind(), cg::DataProvider::Kind::Sequential);
    EXPECT_EQ(layout.size, DGMakeSize(5, 3));
    EXPECT_EQ(layout.rowBytes, page->bpr());
    EXPECT_EQ(layout.format, kDGFormatARGB8);
    // Released before the next streamed image is made, because a streamer keeps the page's focus
    // for as long as it lives.
    data = nullptr;

    auto streamed = image->newStreamingCGImage();
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->width(), 5u);
    EXPECT_EQ(streamed->height(), 3u);
    // 5 pixels of 4 bytes make 20 bytes, padded to 64. The copy below therefore has 3 * 64 = 192
    // bytes and must match the page with its padding.
    EXPECT_EQ(streamed->bytesPerRow(), 64u);
    EXPECT_EQ(streamed->bitsPerPixel(), 32u);
    EXPECT_EQ(streamed->bitmapInfo(), DGFormatAlphaInfoPtr[kDGFormatARGB8]);
    EXPECT_FALSE(streamed->shouldInterpolate());
    auto bytes = streamed->dataProvider()->copyData();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes->bytes(), bytes->bytes() + bytes->length()), expected);
    // The streamer holds the page's focus until the image goes.
    streamed = nullptr;

    // Without a form of its own, the provider's pixels are streamed for newCGImage too.
    const int before = provider->streamers;
    EXPECT_TRUE(image->newCGImage());
    EXPECT_EQ(provider->streamers, before + 1);
    // Streaming only reads, so the page's bytes still equal the first snapshot.
    EXPECT_EQ(streamTestPageBytes(*page), expected);
}

TEST(ImageHandleStreaming, EncodesAStreamedImageIntoAnEngineStream)
{
    auto page = streamTestPage(6, 4);
    auto image = DGImage::createWithImageProvider(PageStreamTestProvider::create(page));
    auto stream = StreamTestMemory::create(4096);
    ASSERT_TRUE(DGImage::encodeIntoStream(*stream, iio::kUTTypeTIFF, image.get(), fnd::Value()));
    // The stream was cut to what the encoder wrote and unlocked again.
    stream->lockFocus();
    const uint32_t length = stream->memoryLength();
    ASSERT_GT(length, 0u);
    // The bytes are taken while the focus is held, and length is what the encoder wrote, not the
    // capacity of 4096.
    auto encoded = fnd::Data::create(stream->bytes(), length);
    stream->unlockFocusForPage(nullptr);

    auto source = iio::ImageSource::createWithData(encoded);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), std::string(iio::kUTTypeTIFF));
    auto decoded = source->createImageAtIndex(0);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width(), 6u);
    ASSERT_EQ(decoded->height(), 4u);
    // The file holds the opaque pixels as RGBA.
    ASSERT_EQ(DGFormatFromCGImage(decoded.get()), kDGFormatRGBA8);
    auto pixels = decoded->dataProvider()->copyData();
    const auto expected = streamTestPageBytes(*page);
    for (size_t y = 0; y < 4; ++y)
        for (size_t x = 0; x < 6; ++x) {
            const uint8_t* got = pixels->bytes() + y * decoded->bytesPerRow() + x * 4;
            const uint8_t* want = &expected[y * page->bpr() + x * 4];
            // The page stores alpha first and the file stores it last, so page indices 1, 2, 3, 0
            // line up with file indices 0 to 3: page pixel (255, 23, 5, 7) reads (23, 5, 7, 255).
            // The int vectors make a mismatch print as numbers.
            EXPECT_EQ((std::vector<int> { got[0], got[1], got[2], got[3] }),
                (std::vector<int> { want[1], want[2], want[3], want[0] }))
                << "x " << x << " y " << y;
        }

    EXPECT_FALSE(DGImage::encodeIntoStream(*stream, iio::kUTTypeTIFF, nullptr, fnd::Value()));
    EXPECT_FALSE(
        DGImage::encodeIntoStream(*stream, "public.unknown-type", image.get(), fnd::Value()));
}

namespace {

// Dumps on, into a fresh $TMPDIR, for the test's life.
class StreamDumpFixture : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) + "/ostrite-stream-dumps-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern.data()));
        folder_ = pattern;
        // The pointer from getenv may go stale once setenv changes the variable, so its text is
        // copied first. hadTmp_ keeps an unset variable apart from an empty one.
        const char* old = std::getenv("TMPDIR");
        hadTmp_ = old != nullptr;
        oldTmp_ = old ? old : "";
        setenv("TMPDIR", folder_.c_str(), 1);
        setDumps(true);
    }
    void TearDown() override
    {
        // Dumps go off before TMPDIR is restored, so no dump can land in the folder used outside
        // the test.
        setDumps(false);
        if (hadTmp_)
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::string command = "rm -rf '" + folder_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    static void setDumps(bool on)
    {
        auto defaults
            = fnd::Dictionary::create({ { fnd::Value(kDGImageDumpsDefaultKey), fnd::Value(on) } });
        fnd::UserDefaults::standard().registerDefaults(*defaults);
    }
    // Paths of the files in the dump folder with `extension`.
    std::vector<std::string> dumpFiles(const std::string& extension) const
    {
        std::vector<std::string> found;
        const std::string dir = DGImageDumpFolder().str();
        // A dump folder that does not exist gives an empty list rather than a failure.
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                // The name must be longer than the extension, so a file called just ".ppm" is not
                // counted.
                if (name.size() > extension.size() && name.ends_with(extension))
                    found.push_back(dir + "/" + name);
            }
            closedir(d);
        }
        return found;
    }
    std::string folder_;
    bool hadTmp_ = false;
    std::string oldTmp_;
};

std::string streamDumpFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators read raw bytes, whitespace included; formatted reading would lose
    // the spaces and line breaks of the header.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST_F(StreamDumpFixture, PPMDumpReadsThroughThePixelStreamer)
{
    auto page = streamTestPage(2, 1);
    auto provider = PageStreamTestProvider::create(page);
    auto image = DGImage::createWithImageProvider(provider);
    ASSERT_TRUE(image->dumpPPM());
    // The provider is new and nothing else has streamed from it, so the count can be compared with
    // 1 directly.
    EXPECT_EQ(provider->streamers, 1);
    const auto files = dumpFiles(".ppm");
    ASSERT_EQ(files.size(), 1u);
    // A P6 file stores red, green and blue only, so the alpha byte drops out: pixel (0, 0) gives
    // 3, 5, 0 and pixel (1, 0) gives 23, 5, 7. The blue 0 is appended as a char, because inside a
    // literal it would end the string.
    const std::string expected = std::string("P6\n2 1\n255\n") + char(3) + char(5) + char(0)
        + char(23) + char(5) + char(7);
    EXPECT_EQ(streamDumpFileText(files[0]), expected);
}

TEST(ImageHandleStreaming, CachePagesMakeScaledImagesThroughTheImageLibrary)
{
    auto page = streamTestPage(8, 4);
    // The cast gives null if the page returned something other than a DGImage. The scaled image
    // starts at the origin and keeps the page's pixel format.
    auto scaled = fnd::dynamicRefCast<DGImage>(page->imageOfSize(DGMakeSize(4, 2)));
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->extent(), DGMakeRect(0, 0, 4, 2));
    EXPECT_EQ(scaled->format(), kDGFormatARGB8);
    EXPECT_TRUE(scaled->CIImage());
}
