// The movie frame factory over movies written by the movie library: the
// frame at a time scaled into a tier-3 page, the zero time (poster frame or
// one unit in), files that are no movie, failed copies, the request's
// image and copy, and the JPEG data of a frame.

#include "ostrite/core/engine/DGLockRanks.hpp"
#include "MovieFixtures.hpp"

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/factories/DGMovieFactory.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/requests/DGMovieImageRequest.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePageRef.hpp"

#include "cg/AccessSession.hpp"
#include "cg/DataProvider.hpp"
#include "iio/ImageSource.hpp"
#include "media/Movie.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using mediatest::FlatColour;

// Half the movie's 32 x 24 frame in each direction, so filling a page of this size needs scaling.
constexpr DGSize_st kMoviePageSize { 16, 12 };

::testing::AssertionResult movieNearColour(const uint8_t* rgb, const FlatColour& want)
{
    const int tolerance = 8; // JPEG frames, scaled
    // The channels are compared one by one, and uint8_t operands are promoted to int, so a
    // difference may be negative before std::abs. A wanted 128 accepts 120 to 136 and rejects 119.
    if (std::abs(rgb[0] - want.r) <= tolerance && std::abs(rgb[1] - want.g) <= tolerance
        && std::abs(rgb[2] - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    // The casts to int make the stream print numbers, as uint8_t would be written as characters.
    return ::testing::AssertionFailure() << "got (" << int(rgb[0]) << ", " << int(rgb[1]) << ", " << int(rgb[2])
                                         << ") want (" << int(want.r) << ", " << int(want.g) << ", " << int(want.b)
                                         << ")";
}

// The bytes of an image's rows, read through an access session.
std::vector<uint8_t> movieImageBytes(const cg::Image& image)
{
    // Sized by bytesPerRow, so padding at the end of the rows is included and offsets into the
    // result must use the same stride.
    std::vector<uint8_t> bytes(image.bytesPerRow() * image.height());
    auto session = cg::AccessSession::create(image.dataProvider());
    // A fatal ASSERT cannot be used in a function that returns a value. When no session is made,
    // the failure is recorded and the bytes stay zero.
    EXPECT_TRUE(session);
    if (session)
        EXPECT_EQ(session->getBytes(bytes.data(), bytes.size()), bytes.size());
    return bytes;
}

// Gives each test its own folder with one movie of four plain coloured frames, and a factory. The
// helpers build a request's key, run the factory's fill hook on a page, and find a pixel in it, so
// the tests differ mainly in time, file and format.
class MovieFactoryFiles : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on four.mov
    // being there.
    void SetUp() override
    {
        folder_ = mediatest::makeMovieFixtureFolder();
        ASSERT_FALSE(folder_.empty());
        std::string why;
        ASSERT_TRUE(mediatest::writeMovieFixture(path("four.mov"), mediatest::fourColourMovie(), &why)) << why;
        factory_ = DGMovieFactory::create();
    }
    // Removes the folder with all its contents, including files that a test added itself.
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    static fnd::Ref<XTCacheKey> pageKey(int format = kDGFormatARGB8, DGSize_st size = kMoviePageSize)
    {
        auto space = DGColorSpace::newsRGBColorSpace();
        return DGImageKey::createWithExtent(DGMakeRect(0, 0, size.width, size.height), 0, format, space.get());
    }

    // Fills a page of a new cache through the factory's hook, as the cache
    // does on a miss (page locked); answers the hook's result.
    struct Filled {
        // Stays false when fill stops early at its ASSERT, so a caller that checks it sees a
        // failure.
        bool result = false;
        fnd::Ref<XTCache> cache;
        fnd::Ref<XTCache32BitWarehouse> warehouse;
        fnd::Ref<XTCachePageRef> ref;
        // The order matters: the page reference is dropped before its cache shuts down, and the
        // cache before the warehouse it draws from. The checks allow for an object that was never
        // filled.
        ~Filled()
        {
            ref = nullptr;
            if (cache)
                cache->shutdown();
            if (warehouse)
                warehouse->shutdown();
        }
    };
    // Returns its result through a pointer because ASSERT_TRUE needs a void function. The caller's
    // Filled must stay alive while it looks at the page.
    void fill(DGMovieImageRequest& request, Filled* out)
    {
        out->cache = XTCache::createWithName(fnd::String("Movie Test Tier 3"));
        out->cache->setLockRanks(kDGTier3CacheLockRanks);
        out->warehouse = XTCache32BitWarehouse::createWithName(fnd::String("Movie Test Tier 3"));
        // 4 MiB, far more than the largest page used here, which takes 32 * 24 * 4 = 3072 bytes of
        // pixels.
        out->warehouse->setCapacityInBytes(1u << 22);
        // The warehouse and the factory are attached before the page reference is requested, so
        // the cache is complete by then.
        out->cache->addCacheWarehouse(out->warehouse);
        out->cache->addCacheFactory(factory_);
        out->ref = out->cache->newCachePageRefForUpdate(&request);
        ASSERT_TRUE(out->ref);
        // The guard holds the page's lock across the hook call and releases it when the function
        // returns, so callers get the page unlocked.
        XTCachePageGuard held(*out->ref->page());
        // The hook is called directly rather than through a lookup, which makes its boolean result
        // visible to the test.
        out->result = factory_->cacheCacheStoreOnFulfillRequestIntoPageRef(out->cache.get(), nullptr, &request, out->ref.get());
    }

    // The RGB of page pixel (x, y) of a ready ARGB8 page.
    static const uint8_t* pagePixel(XTCachePage* page, uint32_t x, uint32_t y)
    {
        auto* imagePage = dynamic_cast<DGImageCachePage*>(page);
        fnd::Ref<XTCacheMemory> memory = page->backing();
        // Rows are bpr bytes apart and pixels four. The last + 1 steps over alpha, which comes
        // first in ARGB8, so the result points at red and index -1 is the alpha. Pixel (3, 3)
        // starts at 3 * bpr + 12, its red one byte later. The caller keeps the memory locked while
        // it reads.
        return memory->bytes() + y * imagePage->bpr() + x * 4 + 1;
    }

    std::string folder_;
    fnd::Ref<DGMovieFactory> factory_;
};

TEST_F(MovieFactoryFiles, FramesAtTimesFillThePageScaled)
{
    const auto colours = mediatest::fourColourMovie().frames;
    struct Case {
        media::MovieTime time;
        size_t frame;
        DGSize_st pageSize;
    };
    // The expected frames fit a quarter of a second each: 160/600 is about 0.27 s and falls in
    // frame 1, 2/4 is 0.5 s and starts frame 2, and 999/1000 is still inside frame 3. The scales
    // differ on purpose, as only the quotient may matter.
    const Case cases[] = {
        { media::makeMovieTime(0, 0), 0, kMoviePageSize }, // no poster time: one unit in
        { media::makeMovieTime(160, 600), 1, kMoviePageSize },
        { media::makeMovieTime(2, 4), 2, kMoviePageSize },
        { media::makeMovieTime(999, 1000), 3, kMoviePageSize },
        { media::makeMovieTime(2, 4), 2, { 32, 24 } }, // the frame's own size: its bytes straight in
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(media::movieTimeDescription(c.time).utf8());
        auto request = DGMovieImageRequest::createWithKey(
            pageKey(kDGFormatARGB8, c.pageSize), fnd::String(path("four.mov")), c.time);
        ASSERT_TRUE(request);
        EXPECT_TRUE(request->isTier3Request());
        EXPECT_TRUE(factory_->canHandleRequest(request.get()));
        Filled filled;
        fill(*request, &filled);
        // Fatal, because the page's contents mean something only after a successful fill.
        ASSERT_TRUE(filled.result);
        XTCachePage* page = filled.ref->page();
        EXPECT_TRUE(page->isReady());
        auto* imagePage = dynamic_cast<DGImageCachePage*>(page);
        ASSERT_TRUE(imagePage);
        fnd::Ref<XTCacheMemory> memory = page->backing();
        // The backing is locked before its bytes are read and stays so until the last pixel check.
        memory->lockFocus();
        // The fill has to record the full size, all rows with their padding, as the valid length.
        EXPECT_EQ(memory->memoryLength(), imagePage->bpr() * c.pageSize.height);
        // The audio track comes first in the file; the page shows the video frame.
        EXPECT_TRUE(movieNearColour(pagePixel(page, 0, 0), colours[c.frame]));
        // The corner opposite the first one shows that the scaled frame reaches the page's far
        // edges.
        EXPECT_TRUE(movieNearColour(pagePixel(page, uint32_t(c.pageSize.width - 1), uint32_t(c.pageSize.height - 1)),
            colours[c.frame]));
        EXPECT_EQ(pagePixel(page, 3, 3)[-1], 255); // opaque
        memory->unlockFocusForPage(page);
    }
}

TEST_F(MovieFactoryFiles, ZeroTimeTakesThePosterFrameWhenThereIsOne)
{
    const auto colours = mediatest::fourColourMovie().frames;
    auto movie = media::Movie::createWithFile(fnd::String(path("four.mov")));
    ASSERT_TRUE(movie);
    // The movie is opened here rather than by a request, so its poster time can be set. With the
    // audio track switched off, only the video decides the frame.
    movie->disableNonVisualTracks();
    struct Case {
        std::optional<media::MovieTime> poster;
        media::MovieTime requested;
        size_t frame;
    };
    // The poster at 5/8 is 0.625 s, inside frame 2. Only the time with scale 0 gives way to it:
    // 0/600 is a real time that happens to be zero, so it gives frame 0 even with a poster set.
    const Case cases[] = {
        { media::makeMovieTime(5, 8), media::makeMovieTime(0, 0), 2 },
        { std::nullopt, media::makeMovieTime(0, 0), 0 },
        { media::makeMovieTime(5, 8), media::makeMovieTime(3, 4), 3 }, // a time given: the poster plays no part
        { media::makeMovieTime(5, 8), media::makeMovieTime(0, 600), 0 },
    };
    for (const Case& c : cases) {
        // The same movie serves all cases, so the poster is set each time, and nullopt takes away
        // the one from the case before.
        movie->setPosterTime(c.poster);
        fnd::Ref<DGImage> frame = DGMovieFactory::frameOfMovie(*movie, c.requested);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->rotation(), 0);
        auto cgImage = frame->newStreamingCGImage();
        ASSERT_TRUE(cgImage);
        const std::vector<uint8_t> bytes = movieImageBytes(*cgImage);
        // One byte in, past the first pixel's alpha, to reach red.
        EXPECT_TRUE(movieNearColour(bytes.data() + 1, colours[c.frame])) << "case frame " << c.frame;
    }
}

TEST_F(MovieFactoryFiles, NoMovieOrAFailedCopyLeavesThePageNotReady)
{
    {
        // The block ends the stream's life, so the text is on disk before the factory opens the
        // file.
        std::ofstream text(path("notes.mov"));
        text << "not a movie\n";
    }
    struct Case {
        const char* name;
        std::string file;
        int format;
    };
    const Case cases[] = {
        { "text file", path("notes.mov"), kDGFormatARGB8 },
        { "missing file", path("missing.mov"), kDGFormatARGB8 },
        { "no path", std::string(), kDGFormatARGB8 },
        // A page only the render pipeline draws (not linked here): the copy fails.
        { "copy fails", path("four.mov"), kDGFormatRGBAh },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = DGMovieImageRequest::createWithKey(
            pageKey(c.format), fnd::String(c.file), media::makeMovieTime(1, 600));
        // A request is made even for an empty or missing path. The failure shows only when the
        // factory tries to fill the page.
        ASSERT_TRUE(request);
        Filled filled;
        fill(*request, &filled);
        EXPECT_FALSE(filled.result);
        EXPECT_FALSE(filled.ref->page()->isReady());
        fnd::Ref<XTCacheMemory> memory = filled.ref->page()->backing();
        // A failed fill may leave no backing or one of length zero. The null test comes first, so
        // the length is asked only of memory that exists.
        EXPECT_TRUE(!memory || memory->memoryLength() == 0);
    }
}

TEST_F(MovieFactoryFiles, ThroughTheCacheOnAMiss)
{
    auto cache = XTCache::createWithName(fnd::String("Movie Test Cache"));
    cache->setLockRanks(kDGTier3CacheLockRanks);
    auto warehouse = XTCache32BitWarehouse::createWithName(fnd::String("Movie Test Cache"));
    warehouse->setCapacityInBytes(1u << 22);
    cache->addCacheWarehouse(warehouse);
    cache->addCacheFactory(factory_);
    auto request = DGMovieImageRequest::createWithKey(pageKey(), fnd::String(path("four.mov")), media::makeMovieTime(1, 2));
    // Makes the lookup wait for the fill, so the page can be checked for readiness as soon as the
    // call returns.
    request->setIsSynchronous(true);
    {
        // The block drops the page reference before the cache is shut down below, the same order
        // that Filled keeps.
        fnd::Ref<XTCachePageRef> ref = cache->newObjectForRequest(request.get());
        ASSERT_TRUE(ref);
        ASSERT_TRUE(ref->isReady());
        fnd::Ref<XTCacheMemory> memory = ref->page()->backing();
        memory->lockFocus();
        // (8, 6) is the middle of the 16 x 12 page, and 1/2 s is the start of frame 2.
        EXPECT_TRUE(movieNearColour(pagePixel(ref->page(), 8, 6), mediatest::fourColourMovie().frames[2]));
        memory->unlockFocusForPage(ref->page());
    }
    cache->shutdown();
    warehouse->shutdown();
}

TEST_F(MovieFactoryFiles, RequestKeepsItsImageAndCopiesItsFields)
{
    // Declared outside the block so that it outlives the local image. The request must hold a
    // reference of its own for the checks below to work.
    fnd::Ref<DGMovieImageRequest> withImage;
    {
        // Three rows of four pixels at four bytes each: 48 bytes, matching the row length of 16
        // passed to the image.
        std::vector<uint8_t> pixels(4 * 3 * 4, 0x7F);
        auto provider = cg::DataProvider::createWithData(fnd::Data::create(std::move(pixels)));
        auto image = cg::Image::create(4, 3, 8, 32, 16, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
            pixfmt::kAlphaPremultipliedFirst, provider, nullptr, false, cg::kCGRenderingIntentDefault);
        withImage = DGMovieImageRequest::createWithKey(pageKey(), image);
    } // the creator's reference is gone
    ASSERT_TRUE(withImage && withImage->imageRef());
    EXPECT_EQ(withImage->imageRef()->width(), 4u);
    EXPECT_TRUE(withImage->isTier3Request());
    // A request made from an image carries no file.
    EXPECT_FALSE(withImage->file());

    auto request = DGMovieImageRequest::createWithKey(pageKey(), fnd::String(path("four.mov")), media::makeMovieTime(39150, 600));
    ASSERT_TRUE(request);
    auto copy = fnd::dynamicRefCast<DGMovieImageRequest>(request->copyRequest());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->file(), request->file());
    EXPECT_EQ(copy->path(), fnd::String(path("four.mov")));
    EXPECT_EQ(copy->timestamp(), media::makeMovieTime(39150, 600));
    EXPECT_TRUE(copy->isTier3Request());
    const std::string text(request->description().utf8());
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // time splits as 39150 / 600 = 65 s with 150 units left over, printed as 01:05.150/600.
    EXPECT_EQ(text.rfind("<DGMovieImageRequest, path: " + path("four.mov") + ", timestamp: 0:00:01:05.150/600, Master Dender Description\n\t", 0), 0u) << text;
    auto imageCopy = fnd::dynamicRefCast<DGMovieImageRequest>(withImage->copyRequest());
    ASSERT_TRUE(imageCopy);
    // The copy refers to the very same image and does not duplicate its pixels.
    EXPECT_EQ(imageCopy->imageRef(), withImage->imageRef());
    // A plain image request names no movie, so the factory neither makes a page for it nor accepts
    // it.
    EXPECT_FALSE(factory_->newCachePageForRequest(DGImageRequest::createWithKey(pageKey()).get()));
    EXPECT_FALSE(factory_->canHandleRequest(DGImageRequest::createWithKey(pageKey()).get()));
}

TEST_F(MovieFactoryFiles, JPEGDataOfAFrame)
{
    auto jpeg = DGMovieFactory::jpegDataFromFrameAtTime(media::makeMovieTime(1, 4), fnd::String(path("four.mov")));
    ASSERT_TRUE(jpeg);
    // Fatal, so the two marker bytes are read only when they exist.
    ASSERT_GT(jpeg->length(), 4u);
    // FF D8 is the start-of-image marker that opens a JPEG stream.
    EXPECT_EQ(jpeg->bytes()[0], 0xFF);
    EXPECT_EQ(jpeg->bytes()[1], 0xD8);
    auto source = iio::ImageSource::createWithData(jpeg);
    ASSERT_TRUE(source);
    auto image = source->createImageAtIndex(0);
    ASSERT_TRUE(image);
    // The frame keeps its own 32 x 24 size, as no page size is involved here.
    EXPECT_EQ(image->width(), 32u);
    EXPECT_EQ(image->height(), 24u);
    // The embedded profile is the standard one.
    ASSERT_TRUE(image->colorSpace());
    // The two colour spaces are separate objects, so their names are compared rather than their
    // addresses.
    EXPECT_EQ(DGColorSpace::colorSpaceNameForRef(image->colorSpace().get()), DGColorSpace::colorSpaceNameForRef(
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB).get()));
    const std::vector<uint8_t> bytes = movieImageBytes(*image);
    // No offset here, unlike the ARGB rows elsewhere: the decoded rows start with red. The time
    // 1/4 s is the first moment of frame 1.
    EXPECT_TRUE(movieNearColour(bytes.data(), mediatest::fourColourMovie().frames[1])); // RGB rows

    EXPECT_FALSE(DGMovieFactory::jpegDataFromFrameAtTime(media::makeMovieTime(1, 4), fnd::String(path("missing.mov"))));
}

} // namespace
