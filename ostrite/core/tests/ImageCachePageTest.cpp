// Image cache pages: creation and row bytes, status, reads by rectangle and
// by processor, Core Graphics and Core Image forms, fills from images,
// streams and other pages, rotation, and the image-backed page.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/pages/DGImagePageGeometry.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCacheMemory.hpp"

#include "cg/DataProvider.hpp"
#include "cg/Image.hpp"
#include "ci/Context.hpp"
#include "fnd/Data.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Heap backing that frees what it holds; `growable` false refuses to change capacity.
class PageTestMemory final : public XTCacheMemory {
public:
    // The initial allocation goes through the changeCapacity override, so it has to happen while
    // growable_ still holds its starting value of true. Setting the flag any earlier would swallow
    // that call and leave a non-growable memory with no bytes.
    static fnd::Ref<PageTestMemory> create(uint32_t capacity, bool growable = true)
    {
        auto memory = fnd::Ref<PageTestMemory>::adopt(new PageTestMemory());
        memory->initWithMemoryCapacity(capacity);
        memory->lockFocusForUpdate();
        memory->changeCapacity(capacity, false);
        memory->unlockFocusForPage(nullptr);
        memory->growable_ = growable;
        return memory;
    }
    // With growable_ false the request is dropped without an error, so a caller learns of the
    // refusal only by looking at the capacity afterwards.
    void changeCapacity(uint32_t capacity, bool preserve) override
    {
        if (growable_)
            XTCacheMemory::changeCapacity(capacity, preserve);
    }
    // The bytes already live on the heap, so both load hooks have nothing to fetch and serve only
    // to record that focus was taken. CopyPageTakesItsOwnFocusFirst relies on one entry per focus.
    void loadData() override { logFocus(); }
    void loadDataForUpdate() override { logFocus(); }
    ~PageTestMemory() override { std::free(bytes()); }

    /// Each focus taken from here on appends this memory to `log`.
    std::vector<const XTCacheMemory*>* focusLog = nullptr;

private:
    void logFocus()
    {
        if (focusLog)
            focusLog->push_back(this);
    }
    bool growable_ = true;
};

fnd::Ref<DGColorSpace> pageTestSpace() { return DGColorSpace::newsRGBColorSpace(); }

// The extent's own size is passed as the resolution, so even a tile at (256, 512) of 8 x 4 gets a
// resolution of 8 x 4. RotationOfATile... needs a larger image around its tile and therefore
// derives its key with newKeyWithRect.
fnd::Ref<DGImageKey> pageTestKey(DGRect_st extent, int format, int64_t rotation = 0)
{
    auto space = pageTestSpace();
    return DGImageKey::createWithExtent(extent, extent.size, rotation, format, space.get());
}

// Zero for `bpr` or `capacity` leaves that choice to the page: a 100 pixel RGB8 row then takes 320
// bytes. Any other value is a prescription from the request.
fnd::Ref<DGImageRequest> pageTestRequest(DGRect_st extent, int format, uint32_t bpr = 0, uint32_t capacity = 0)
{
    auto request = DGImageRequest::createWithKey(pageTestKey(extent, format));
    request->setBpr(bpr);
    request->setSuggestedCapacity(capacity);
    return request;
}

// A page of `extent` with heap backing of its required size.
fnd::Ref<DGImageCachePage> pageTestPage(DGRect_st extent, int format, uint32_t bpr = 0)
{
    // A refused request gives a null page, which is handed back without a backing. Otherwise the
    // backing is sized by the page itself, so row bytes and capacity agree.
    auto request = pageTestRequest(extent, format, bpr);
    auto page = DGImageCachePage::createWithRequest(*request);
    if (page)
        page->setBacking(PageTestMemory::create(page->requiredSize()));
    return page;
}

// Fills every stored row with bytes that encode row and column, and marks the page filled.
void pageTestFill(DGImageCachePage& page, uint8_t seed = 0)
{
    // A byte is seed + 31 * row + column, modulo 256: with seed 0, row 2, column 28 holds 90. The
    // row padding is filled too, and the memory length covers it. The page is marked ready last,
    // after the bytes and their length are in place and the focus is given back.
    auto memory = page.backing();
    memory->lockFocusForUpdate();
    const uint32_t bpr = page.bpr();
    const uint64_t h = page.size().height;
    for (uint64_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < bpr; ++x)
            memory->bytes()[y * bpr + x] = uint8_t(seed + y * 31 + x);
    memory->setMemoryLength(uint32_t(bpr * h));
    memory->unlockFocusForPage(&page);
    page.setIsReady(true);
}

// Copies the stored bytes while focus is held, so the result stays usable after the page is
// refilled or rotated. It spans the memory length, not the capacity: row padding is included, and
// a page that holds nothing gives an empty vector.
std::vector<uint8_t> pageTestBytes(DGImageCachePage& page)
{
    auto memory = page.backing();
    memory->lockFocus();
    std::vector<uint8_t> bytes(memory->bytes(), memory->bytes() + memory->memoryLength());
    memory->unlockFocusForPage(&page);
    return bytes;
}

// A Core Graphics image over `bytes` in `format`, rows `rowBytes` apart.
fnd::Ref<cg::Image> pageTestCGImage(const std::vector<uint8_t>& bytes, int format, size_t w, size_t h, size_t rowBytes,
    fnd::Ref<DGColorSpace> space = pageTestSpace())
{
    auto provider = cg::DataProvider::createWithData(fnd::Data::create(bytes.data(), bytes.size()));
    // Bits per pixel are the bits of one component times the component count, 8 * 4 = 32 for
    // ARGB8. The image gets its own reference to the colour space, because the Ref in `space` ends
    // with this call.
    const size_t bpc = DGBitsPerComponentsPtr[format];
    return cg::Image::create(w, h, bpc, bpc * DGComponentCountsPtr[format], rowBytes,
        fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()), DGFormatAlphaInfoPtr[format], provider, nullptr,
        false, cg::kCGRenderingIntentDefault);
}

// Serves as both the reading and the writing processor. The writing form records through the
// reading one, so `calls`, `area` and `rowBytes` mean the same for both.
struct PageTestRecordingProcessor final : DGConstImageProcessor, DGImageProcessor {
    int calls = 0;
    DGRect_st area {};
    int64_t rowBytes = 0;
    // Borrowed from the page's memory and kept only to compare addresses after the call; it does
    // not keep the bytes alive.
    const uint8_t* first = nullptr;
    void processConstArea(DGRect_st a, const void* p, int64_t r, int) override
    {
        ++calls;
        area = a;
        first = static_cast<const uint8_t*>(p);
        rowBytes = r;
    }
    void processArea(DGRect_st a, void* p, int64_t r, int f) override
    {
        processConstArea(a, p, r, f);
        // The mark goes to the first byte handed out, so the test can find in the backing which
        // pixel the pointer stood for.
        static_cast<uint8_t*>(p)[0] = 0xAB;
    }
};

} // namespace

TEST(DGImageCachePage, RequestSizesAndRowBytes)
{
    const uint32_t vm = XTCacheMemory::pageSize();
    auto plain = DGImageCachePage::createWithRequest(*pageTestRequest(DGMakeRect(0, 0, 100, 30), kDGFormatRGB8));
    ASSERT_TRUE(plain);
    // 100 pixels of 3 bytes make 300, rounded up to the next multiple of 64: 320.
    EXPECT_EQ(plain->bpr(), 320u);
    EXPECT_EQ(plain->requiredSize(), XTCacheMemory::roundToPages(320 * 30));

    auto capped = DGImageCachePage::createWithRequest(*pageTestRequest(DGMakeRect(0, 0, 100, 30), kDGFormatRGB8, 0, vm + 1));
    // The suggested capacity decides the size here and is itself rounded up to whole memory pages:
    // one byte more than a page costs two pages.
    EXPECT_EQ(capped->requiredSize(), 2 * vm);

    auto prescribed = DGImageCachePage::createWithRequest(*pageTestRequest(DGMakeRect(0, 0, 100, 30), kDGFormatRGB8, 1000));
    // A prescribed row length is taken as it is, without rounding to 64; only the total of 1000 *
    // 30 = 30000 is rounded to memory pages.
    EXPECT_EQ(prescribed->bpr(), 1000u);
    EXPECT_EQ(prescribed->requiredSize(), XTCacheMemory::roundToPages(30000));
    EXPECT_EQ(prescribed->imageKey()->extent(), DGMakeRect(0, 0, 100, 30));

    // Sizes past the 32-bit fields are refused, never wrapped.
    EXPECT_FALSE(DGImageCachePage::createWithRequest(*pageTestRequest(DGMakeRect(0, 0, 100000, 100000), kDGFormatRGBA16)));
    // Here a single row is already too long. Even at 2 bytes a pixel, 2^31 pixels make 2^32 bytes,
    // which a 32-bit field would hold as 0.
    EXPECT_FALSE(DGImageCachePage::createWithRequest(*pageTestRequest(DGMakeRect(0, 0, 1ull << 31, 1), kDGFormatRGBAf)));
    EXPECT_FALSE(DGImageCachePage::createWithImageProvider(nullptr));

    auto empty = DGEmptyImageCachePage::createWithRequest(*pageTestRequest(DGMakeRect(0, 0, 100, 30), kDGFormatARGB8));
    ASSERT_TRUE(empty);
    // 100 * 4 = 400 bytes, rounded up to 448, the same rule as for a page with data. The copy must
    // keep the derived type, which the cast below checks.
    EXPECT_EQ(empty->bpr(), 448u);
    EXPECT_TRUE(fnd::dynamicRefCast<DGEmptyImageCachePage>(empty->copyPage()));
}

// A key of another width brings its own default row bytes, replacing
// prescribed ones; an equal key keeps them.
TEST(DGImageCachePage, RekeyingRederivesRowBytes)
{
    auto page = DGImageCachePage::createWithRequest(*pageTestRequest(DGMakeRect(0, 0, 100, 30), kDGFormatRGB8, 1000));
    // This key is a different object with equal values, so the comparison that protects the
    // prescribed 1000 has to be by value.
    page->setKey(pageTestKey(DGMakeRect(0, 0, 100, 30), kDGFormatRGB8));
    EXPECT_EQ(page->bpr(), 1000u);
    page->setKey(pageTestKey(DGMakeRect(0, 0, 1000, 30), kDGFormatARGB8));
    // 1000 * 4 = 4000, and the next multiple of 64 is 4032.
    EXPECT_EQ(page->bpr(), 4032u);

    page->setBpr(5000);
    // The key is equal, so nothing is rederived, and the row bytes of the request replace the 5000
    // set on the page.
    EXPECT_TRUE(page->updatePagePropertiesWithRequest(*pageTestRequest(DGMakeRect(0, 0, 1000, 30), kDGFormatARGB8, 6000)));
    EXPECT_EQ(page->bpr(), 6000u);
    EXPECT_TRUE(page->updatePagePropertiesWithRequest(*pageTestRequest(DGMakeRect(0, 0, 10, 3), kDGFormatRGBA16, 6000, 100)));
    // The request prescribes 6000, but its key changes width and format, so the default wins: 10 *
    // 8 = 80, rounded up to 128.
    EXPECT_EQ(page->bpr(), 128u);
    // The required size stays at what the previous update needed, 6000 * 30, although the new
    // image is much smaller and suggests a capacity of 100.
    EXPECT_EQ(page->requiredSize(), XTCacheMemory::roundToPages(6000 * 30));
    EXPECT_FALSE(page->updatePagePropertiesWithRequest(*pageTestRequest(DGMakeRect(0, 0, 100000, 100000), kDGFormatRGBA16)));
    // A refused update must leave the page as it was, so it still has the size from the update
    // before.
    EXPECT_EQ(page->size(), DGMakeSize(10, 3));

    auto copy = fnd::dynamicRefCast<DGImageCachePage>(page->copyPage());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->bpr(), 128u);
    auto other = DGImageCachePage::createWithRequest(*pageTestRequest(DGMakeRect(0, 0, 10, 3), kDGFormatRGBA16, 640));
    // Copying the page data also takes over the row layout: 640 from the other page replaces 128
    // although both keys describe the same image. Bytes read with the old row length would be
    // misplaced.
    page->copyPageDataFromPage(*other);
    EXPECT_EQ(page->bpr(), 640u);
}

TEST(DGImageCachePage, StatusAndDescription)
{
    auto page = pageTestPage(DGMakeRect(0, 0, 4, 4), kDGFormatARGB8);
    EXPECT_EQ(page->imageStatus(), 0);
    page->setIsRequested(true);
    EXPECT_EQ(page->imageStatus(), 2);
    page->setIsInterpolated(true);
    // The page was marked requested just before and nothing here withdraws that, yet the status
    // moves on to 3.
    EXPECT_EQ(page->imageStatus(), 3);
    page->setIsReady(true);
    EXPECT_EQ(page->imageStatus(), 4);
    // Becoming ready ends the request, so callers do not have to clear the flag themselves.
    EXPECT_FALSE(page->isRequested());
    const std::string text(page->descriptionWithPrefix(fnd::String(">")).utf8());
    // The literal is split because a hex escape takes every hex digit that follows it: written in
    // one piece, the D of the class name would become part of the character code.
    EXPECT_EQ(text.rfind(">\x3C" "DGImageCachePage:0x", 0), 0u) << text;
    EXPECT_NE(text.find("ROI:"), std::string::npos);
    EXPECT_NE(text.find("format:ARGB8"), std::string::npos);
    // The description of the base class follows on its own line, with the caller's prefix repeated
    // and one tab added.
    EXPECT_NE(text.find("\n>\t<XTCachePage:"), std::string::npos) << text;
}

TEST(DGImageCachePage, ProvideImageDataCopiesInsideRectanglesOnly)
{
    auto page = pageTestPage(DGMakeRect(0, 0, 10, 5), kDGFormatARGB8);
    pageTestFill(*page);
    const auto stored = pageTestBytes(*page);
    std::vector<uint8_t> out(3 * 12, 0x55);
    // The rectangle ends exactly on the right and bottom edges (7 + 3 = 10, 2 + 3 = 5), the
    // largest reach that is still allowed. Stored rows are 64 bytes apart and those in `out` 12,
    // so its first pixel comes from byte 2 * 64 + 7 * 4 = 156.
    const DGRect_st rect = DGMakeRect(7, 2, 3, 3);
    ASSERT_TRUE(page->provideImageData(out.data(), 12, &rect));
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(0, std::memcmp(out.data() + y * 12, stored.data() + (2 + y) * 64 + 7 * 4, 12)) << y;

    struct Refusal {
        const char* label;
        DGRect_st rect;
        size_t rowBytes;
        bool nullDestination;
    };
    // Each case breaks one rule and keeps the others: 8 + 3 passes the width of 10, 3 + 3 passes
    // the height of 5, and four pixels need 16 bytes where the row has 15.
    const Refusal refusals[] = {
        { "one pixel past the right edge", DGMakeRect(8, 0, 3, 1), 64, false },
        { "one row past the bottom", DGMakeRect(0, 3, 1, 3), 64, false },
        { "negative origin", DGMakeRect(-1, 0, 2, 1), 64, false },
        { "destination row too short", DGMakeRect(0, 0, 4, 1), 15, false },
        { "empty rectangle", DGMakeRect(0, 0, 0, 1), 64, false },
        { "null destination", DGMakeRect(0, 0, 1, 1), 64, true },
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.label);
        std::vector<uint8_t> untouched(64 * 5, 0x55);
        EXPECT_FALSE(page->provideImageData(r.nullDestination ? nullptr : untouched.data(), r.rowBytes, &r.rect));
        // A refusal has to come before the first byte is written; a rectangle that is partly
        // outside is not clipped and partly copied.
        EXPECT_EQ(untouched, std::vector<uint8_t>(64 * 5, 0x55));
    }
    // A null rectangle is refused too and does not stand for the whole page.
    EXPECT_FALSE(page->provideImageData(out.data(), 64, nullptr));
}

// Processor areas are in the key's coordinates: a tile page at (256, 512)
// hands out only the part inside its region, from the right pixel.
TEST(DGImageCachePage, ProcessorsSeeTheAreaInsideTheRegion)
{
    auto page = pageTestPage(DGMakeRect(256, 512, 8, 4), kDGFormatARGB8);
    pageTestFill(*page);
    PageTestRecordingProcessor reader;
    page->processConstPixelsInArea(DGMakeRect(250, 514, 10, 10), &reader);
    ASSERT_EQ(reader.calls, 1);
    // The request spans x 250 to 260 and y 514 to 524, the page x 256 to 264 and y 512 to 516. The
    // common part starts at (256, 514) and is 4 wide and 2 high.
    EXPECT_EQ(reader.area, DGMakeRect(256, 514, 4, 2));
    EXPECT_EQ(reader.rowBytes, 64);
    // Row 514 is the third stored row and x 256 the first stored column, so the pointer is two
    // rows of 64 bytes into the backing.
    EXPECT_EQ(reader.first, page->backing()->bytes() + 2 * 64);
    page->processConstPixelsInArea(DGMakeRect(0, 0, 10, 10), &reader);
    // An area entirely outside the page does not reach the processor at all, not even with an
    // empty rectangle.
    EXPECT_EQ(reader.calls, 1);

    auto fresh = pageTestPage(DGMakeRect(256, 512, 8, 4), kDGFormatARGB8);
    PageTestRecordingProcessor writer;
    fresh->processPixelsInArea(DGMakeRect(257, 513, 2, 2), &writer);
    ASSERT_EQ(writer.calls, 1);
    EXPECT_TRUE(fresh->isModified());
    EXPECT_EQ(fresh->backing()->memoryLength(), 2u * 64);
    // Pixel (257, 513) lies one row down and one pixel in, at byte 64 + 4 = 68.
    EXPECT_EQ(fresh->backing()->bytes()[64 + 4], 0xAB);
}

// The Core Graphics image shares the page's memory and keeps it pinned.
TEST(DGImageCachePage, CGImageSharesMemoryAndPinsThePage)
{
    auto page = pageTestPage(DGMakeRect(0, 0, 6, 3), kDGFormatARGB8);
    EXPECT_FALSE(page->cgImageFromBytes());
    pageTestFill(*page);
    // The bytes are still stored; clearing the flag alone is enough to withhold the image.
    page->setIsReady(false);
    EXPECT_FALSE(page->cgImageFromBytes()) << "not ready";
    page->setIsReady(true);
    {
        // The inner scope ends the life of the image, which must release the pin that is checked
        // after it.
        auto image = page->cgImageFromBytes();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 6u);
        EXPECT_EQ(image->bytesPerRow(), 64u);
        EXPECT_EQ(image->bitmapInfo(), DGFormatAlphaInfoPtr[kDGFormatARGB8]);
        // Equal addresses show that no copy was made, which is why the page has to stay pinned
        // while the image lives.
        EXPECT_EQ(image->dataProvider()->directBytes(), page->backing()->bytes());
        EXPECT_TRUE(page->isPinned());
    }
    EXPECT_FALSE(page->isPinned());
}

// The Core Image form reads the page through the provider callback.
TEST(DGImageCachePage, CoreImageFormRendersThePixels)
{
    auto page = pageTestPage(DGMakeRect(0, 0, 5, 4), kDGFormatARGB8);
    auto memory = page->backing();
    memory->lockFocusForUpdate();
    // Padding is written as well. For i = 68, the second pixel of row 1, the colour bytes are 68,
    // 204 and 476 - 256 = 220, so neighbouring pixels and the three channels differ.
    for (int i = 0; i < 4 * 64; i += 4) { // opaque pixels: premultiplication changes nothing
        memory->bytes()[i] = 255;
        memory->bytes()[i + 1] = uint8_t(i);
        memory->bytes()[i + 2] = uint8_t(3 * i);
        memory->bytes()[i + 3] = uint8_t(7 * i);
    }
    memory->setMemoryLength(4 * 64);
    memory->unlockFocusForPage(page.get());
    // The page has not been marked ready in this test: unlike cgImageFromBytes, this form is
    // handed out without that flag.
    auto image = page->CIImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->extent().size.width, 5);
    std::vector<uint8_t> out(4 * 20, 0);
    auto space = pageTestSpace();
    ASSERT_TRUE(ci::Context::create()->render(*image, out.data(), 20, cg::Rect { { 0, 0 }, { 5, 4 } },
        ci::kCIFormatARGB8, space->CGColorSpaceRef()));
    const auto stored = pageTestBytes(*page);
    // The output is packed at 5 * 4 = 20 bytes a row while the page keeps 64, so the two are
    // compared by row and column. A difference of 1 allows for rounding in the renderer.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_NEAR(out[y * 20 + x], stored[y * 64 + x], 1) << x << "," << y;
    // Width doubles and height halves, so the two axes are scaled independently.
    auto scaled = page->CIImageOfSize(DGMakeSize(10, 2));
    ASSERT_TRUE(scaled);
    EXPECT_DOUBLE_EQ(scaled->extent().size.width, 10);
    EXPECT_DOUBLE_EQ(scaled->extent().size.height, 2);
}

TEST(DGImageCachePage, SetBytesFromCGImageCopiesOrDraws)
{
    // Same format and size, other row bytes: rows are copied, flags left alone.
    std::vector<uint8_t> argb(3 * 40);
    // Each fourth byte is the alpha of an ARGB8 pixel and is kept opaque; the rest vary so that a
    // shifted row would show.
    for (size_t i = 0; i < argb.size(); ++i)
        argb[i] = (i % 4 == 0) ? 255 : uint8_t(i * 5);
    auto page = pageTestPage(DGMakeRect(0, 0, 9, 3), kDGFormatARGB8);
    ASSERT_TRUE(page->setBytesFromCGImage(pageTestCGImage(argb, kDGFormatARGB8, 9, 3, 40).get()));
    EXPECT_EQ(page->backing()->memoryLength(), 3u * 64);
    // The plain row copy leaves readiness to the caller, whereas the drawing path below sets it
    // itself. Code that relies on the flag must know which path ran.
    EXPECT_FALSE(page->isReady());
    const auto copied = pageTestBytes(*page);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(0, std::memcmp(copied.data() + y * 64, argb.data() + y * 40, 36));

    // Another format is drawn: the pixels arrive in the page's layout.
    std::vector<uint8_t> rgba(3 * 36);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 10;
        rgba[i + 1] = 20;
        rgba[i + 2] = 30;
        rgba[i + 3] = 255;
    }
    auto drawn = pageTestPage(DGMakeRect(0, 0, 9, 3), kDGFormatARGB8);
    ASSERT_TRUE(drawn->setBytesFromCGImage(pageTestCGImage(rgba, kDGFormatRGBA8, 9, 3, 36).get()));
    EXPECT_TRUE(drawn->isReady());
    EXPECT_TRUE(drawn->isModified());
    const auto px = pageTestBytes(*drawn);
    // Row 1, pixel 4 starts at byte 64 + 16 = 80. The source order 10, 20, 30, 255 arrives as 255,
    // 10, 20, 30, with alpha moved to the front.
    EXPECT_EQ(px[64 + 4 * 4 + 0], 255);
    EXPECT_NEAR(px[64 + 4 * 4 + 1], 10, 1);
    EXPECT_NEAR(px[64 + 4 * 4 + 2], 20, 1);
    EXPECT_NEAR(px[64 + 4 * 4 + 3], 30, 1);

    // A tile page is filled from its own first pixel, not shifted by its origin.
    auto tile = pageTestPage(DGMakeRect(256, 0, 9, 3), kDGFormatARGB8);
    ASSERT_TRUE(tile->setBytesFromCGImage(pageTestCGImage(rgba, kDGFormatRGBA8, 9, 3, 36).get()));
    EXPECT_NEAR(pageTestBytes(*tile)[1], 10, 1);

    // Formats neither library draws into answer NO and hold nothing.
    auto rgb = pageTestPage(DGMakeRect(0, 0, 9, 3), kDGFormatRGB8);
    EXPECT_FALSE(rgb->setBytesFromCGImage(pageTestCGImage(rgba, kDGFormatRGBA8, 9, 3, 36).get()));
    // The refusal must not leave a length behind that would pass off unwritten memory as pixels.
    EXPECT_EQ(rgb->backing()->memoryLength(), 0u);
    EXPECT_FALSE(rgb->setBytesFromCGImage(nullptr));
}

// An image in another RGB space is drawn in its own space, then converted
// to the page's.
TEST(DGImageCachePage, DrawingConvertsToThePageSpace)
{
    std::vector<uint8_t> rgba(2 * 16);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 40;
        rgba[i + 1] = 200;
        rgba[i + 2] = 60;
        rgba[i + 3] = 255;
    }
    auto same = pageTestPage(DGMakeRect(0, 0, 4, 2), kDGFormatARGB8);
    ASSERT_TRUE(same->setBytesFromCGImage(pageTestCGImage(rgba, kDGFormatRGBA8, 4, 2, 16).get()));
    auto other = pageTestPage(DGMakeRect(0, 0, 4, 2), kDGFormatARGB8);
    ASSERT_TRUE(other->setBytesFromCGImage(
        pageTestCGImage(rgba, kDGFormatRGBA8, 4, 2, 16, DGColorSpace::newAdobeRGB1998ColorSpace()).get()));
    const auto a = pageTestBytes(*same);
    const auto b = pageTestBytes(*other);
    // Byte 2 of an ARGB8 pixel is green. Source and page share sRGB here, so the value passes
    // through and serves as the reference for the other page.
    EXPECT_NEAR(a[2], 200, 1);
    // The differences of the three colour channels are summed. Rounding of 1 per channel could add
    // up to only a few, so more than 10 means the colours were really converted.
    EXPECT_GT(std::abs(int(a[1]) - int(b[1])) + std::abs(int(a[2]) - int(b[2])) + std::abs(int(a[3]) - int(b[3])), 10)
        << "Adobe RGB green is more saturated than sRGB can hold unchanged";
    EXPECT_EQ(b[0], 255);
}

TEST(DGImageCachePage, CopyPageCopiesBytesOrDraws)
{
    auto source = pageTestPage(DGMakeRect(0, 0, 7, 5), kDGFormatARGB8);
    auto target = pageTestPage(DGMakeRect(0, 0, 7, 5), kDGFormatARGB8);
    EXPECT_FALSE(target->copyPage(*source, source->roi(), source->roi())) << "source not ready";
    pageTestFill(*source, 9);
    ASSERT_TRUE(target->copyPage(*source, source->roi(), source->roi()));
    EXPECT_EQ(pageTestBytes(*target), pageTestBytes(*source));
    EXPECT_TRUE(target->isReady());
    EXPECT_TRUE(target->isModified());
    // A page refuses to be copied onto itself, even when it is ready.
    EXPECT_FALSE(target->copyPage(*target, target->roi(), target->roi()));

    // Other format: drawn (opaque pixels keep their colour through the drawing).
    auto opaque = pageTestPage(DGMakeRect(0, 0, 7, 5), kDGFormatARGB8);
    pageTestFill(*opaque);
    auto memory = opaque->backing();
    memory->lockFocusForUpdate();
    // Only the alpha byte of each pixel is overwritten; the colour bytes from pageTestFill stay
    // varied.
    for (int i = 0; i < 5 * 64; i += 4)
        memory->bytes()[i] = 255;
    memory->unlockFocusForPage(opaque.get());
    auto rgba = pageTestPage(DGMakeRect(0, 0, 7, 5), kDGFormatRGBA8);
    ASSERT_TRUE(rgba->copyPageUsingCG(*opaque, rgba->roi()));
    const auto from = pageTestBytes(*opaque);
    const auto to = pageTestBytes(*rgba);
    // Row 2 is sampled. Red sits at byte 1 in ARGB8 and at byte 0 in RGBA8, blue at 3 and at 2,
    // hence the shifted indexes.
    for (int x = 0; x < 7; ++x) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(to[2 * 64 + x * 4 + 0], from[2 * 64 + x * 4 + 1], 1);
        EXPECT_NEAR(to[2 * 64 + x * 4 + 2], from[2 * 64 + x * 4 + 3], 1);
        EXPECT_EQ(to[2 * 64 + x * 4 + 3], 255);
    }
}

// The byte copy takes the target's focus before the source's, as the cache's
// base copy does, also when the target has to grow for the source's data.
TEST(DGImageCachePage, CopyPageTakesItsOwnFocusFirst)
{
    for (const bool grows : { false, true }) {
        SCOPED_TRACE(grows ? "target grows" : "same size");
        auto source = pageTestPage(DGMakeRect(0, 0, 300, 40), kDGFormatARGB8);
        auto target = pageTestPage(DGMakeRect(0, 0, 300, 40), kDGFormatARGB8);
        pageTestFill(*source, 3);
        if (grows) {
            auto memory = source->backing();
            memory->lockFocusForUpdate();
            // The source then claims three times its required size, more than the target's backing
            // was created with, so the copy has to enlarge the target while holding focus.
            // Preserving the content keeps the filled rows through the reallocation.
            memory->changeCapacity(4 * source->requiredSize(), true);
            memory->setMemoryLength(3 * source->requiredSize());
            memory->unlockFocusForPage(source.get());
        }
        std::vector<const XTCacheMemory*> log;
        // The casts hold because pageTestPage gives its pages a PageTestMemory. The raw pointers
        // stay valid as long as both pages keep their backings.
        auto* theirs = static_cast<PageTestMemory*>(source->backing().get());
        auto* own = static_cast<PageTestMemory*>(target->backing().get());
        theirs->focusLog = &log;
        own->focusLog = &log;
        ASSERT_TRUE(target->copyPage(*source, source->roi(), source->roi()));
        // Logging stops before the bytes are compared, since pageTestBytes takes focus too and
        // would add entries of its own.
        theirs->focusLog = nullptr;
        own->focusLog = nullptr;
        // Exactly two entries: each memory is focused once, and growing the target does not take
        // its focus a second time.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0], own);
        EXPECT_EQ(log[1], theirs);
        EXPECT_EQ(pageTestBytes(*target), pageTestBytes(*source));
        EXPECT_TRUE(target->isReady());
        EXPECT_FALSE(source->backing()->isFocusHeld());
        EXPECT_FALSE(target->backing()->isFocusHeld());
    }
}

TEST(DGImageCachePage, CopyFromStreamTakesTheWholeStream)
{
    auto source = pageTestPage(DGMakeRect(0, 0, 16, 8), kDGFormatARGB8);
    pageTestFill(*source, 3);
    auto target = pageTestPage(DGMakeRect(0, 0, 16, 8), kDGFormatARGB8);
    DGImageData layout;
    // The second pass writes into a target that is already full and ready. It must replace the
    // content: the length stays 64 * 8 = 512 bytes, which the comparison of the whole vectors
    // includes.
    for (int pass = 0; pass < 2; ++pass) {
        auto streamer = source->newImageDataInputStreamerForImageData(&layout);
        ASSERT_TRUE(streamer);
        streamer->lock();
        EXPECT_TRUE(target->copyFromStream(*streamer));
        streamer->unlock();
        EXPECT_EQ(pageTestBytes(*target), pageTestBytes(*source)) << "pass " << pass;
        EXPECT_TRUE(target->isReady());
    }
    // This page has no backing, so there is nowhere to put the stream and the copy answers false.
    auto bare = DGImageCachePage::createWithRequest(*pageTestRequest(DGMakeRect(0, 0, 16, 8), kDGFormatARGB8));
    auto streamer = source->newImageDataInputStreamerForImageData(&layout);
    EXPECT_FALSE(bare->copyFromStream(*streamer));
}

// Rotating from 0 to 90 turns the pixels three quarters counter-clockwise
// (one clockwise): extent and resolution swap, the row bytes follow the key.
TEST(DGImageCachePage, RotationTurnsPixelsAndRekeys)
{
    for (int format : { kDGFormatARGB8, kDGFormatRGB8, kDGFormatRGBA8 }) {
        SCOPED_TRACE(DGFormatName(format));
        auto page = pageTestPage(DGMakeRect(0, 0, 30, 4), format);
        pageTestFill(*page);
        const auto before = pageTestBytes(*page);
        // Kept from before the turn, because the page's own row bytes change from 128 to 64 with
        // the new key.
        const uint32_t oldBpr = page->bpr();
        ASSERT_TRUE(page->rotateImage(90));
        auto key = page->imageKey();
        EXPECT_EQ(key->extent(), DGMakeRect(0, 0, 4, 30));
        EXPECT_EQ(key->resolution(), DGMakeSize(4, 30));
        EXPECT_EQ(key->rotation(), 90);
        EXPECT_EQ(page->bpr(), 64u);
        EXPECT_TRUE(page->isReady());
        EXPECT_EQ(page->backing()->memoryLength(), 64u * 30);
        const auto after = pageTestBytes(*page);
        const uint32_t p = DGFormatBytesPerPixel(format);
        // The pixel at column x, row y comes from column y, row 3 - x of the original. The new top
        // left corner is thus the old bottom left one, which is a clockwise quarter turn.
        for (uint64_t y = 0; y < 30; ++y)
            for (uint64_t x = 0; x < 4; ++x)
                for (uint32_t i = 0; i < p; ++i) {
                    // RGB8 is widened with opaque alpha for the turn; ARGB8 and RGBA8 move unchanged.
                    ASSERT_EQ(after[y * 64 + x * p + i], before[(3 - x) * oldBpr + y * p + i]) << x << "," << y;
                }
        // And back: the original pixels.
        ASSERT_TRUE(page->rotateImage(0));
        // The angle is the rotation to reach, not a step, so 0 undoes the 90. Only the 30 * p
        // pixel bytes of each row are compared, as the padding does not belong to the image.
        const auto back = pageTestBytes(*page);
        for (uint64_t y = 0; y < 4; ++y)
            EXPECT_EQ(0, std::memcmp(back.data() + y * oldBpr, before.data() + y * oldBpr, 30 * p));
    }
}

TEST(DGImageCachePage, RotationOfATileTurnsItsExtentInsideTheImage)
{
    // The tile covers 30 x 40 pixels at (10, 20) of a 100 x 200 image and has index 3, so extent
    // and resolution differ and must be turned separately.
    auto request = DGImageRequest::createWithKey(
        pageTestKey(DGMakeRect(0, 0, 100, 200), kDGFormatARGB8)->newKeyWithRect(DGMakeRect(10, 20, 30, 40), DGMakeSize(100, 200), 0, kDGFormatARGB8, 3));
    auto page = DGImageCachePage::createWithRequest(*request);
    page->setBacking(PageTestMemory::create(page->requiredSize()));
    pageTestFill(*page);
    ASSERT_TRUE(page->rotateImage(-90, 7));
    auto key = page->imageKey();
    // The pixels turn one quarter (q = 1, vImage's sense); the tile's place
    // turns with them, which the rectangle function counts as three quarters.
    DGSize_st container = DGMakeSize(100, 200);
    EXPECT_EQ(key->extent(), DGRectRotateByQuartersWithSize(DGMakeRect(10, 20, 30, 40), &container, 3));
    EXPECT_EQ(key->resolution(), DGMakeSize(200, 100));
    // The second argument of rotateImage replaces the old tile index, since the tile takes another
    // place in the turned image.
    EXPECT_EQ(key->tileIndex(), 7);
}

TEST(DGImageCachePage, RotationRefusalsKeepKeyAndData)
{
    // Formats other than the 8-bit ones do not turn.
    auto wide = pageTestPage(DGMakeRect(0, 0, 8, 2), kDGFormatRGBA16);
    pageTestFill(*wide);
    auto key = wide->key();
    const auto bytes = pageTestBytes(*wide);
    EXPECT_FALSE(wide->rotateImage(90));
    EXPECT_EQ(wide->key(), key);
    EXPECT_EQ(pageTestBytes(*wide), bytes);

    // The turned rows need more memory than a backing that cannot grow holds.
    auto request = pageTestRequest(DGMakeRect(0, 0, 100, 1), kDGFormatARGB8);
    auto tall = DGImageCachePage::createWithRequest(*request);
    tall->setBacking(PageTestMemory::create(tall->requiredSize(), false));
    pageTestFill(*tall);
    key = tall->key();
    const auto data = pageTestBytes(*tall);
    EXPECT_FALSE(tall->rotateImage(90));
    EXPECT_EQ(tall->key(), key);
    // Key, row bytes, ready flag and content must all survive together; changing one of them
    // before the memory is known to suffice would leave the page misread.
    EXPECT_EQ(tall->bpr(), 448u);
    EXPECT_TRUE(tall->isReady());
    EXPECT_EQ(pageTestBytes(*tall), data);

    // Nothing stored: nothing to turn.
    auto empty = pageTestPage(DGMakeRect(0, 0, 8, 2), kDGFormatARGB8);
    key = empty->key();
    EXPECT_FALSE(empty->rotateImage(90));
    EXPECT_EQ(empty->key(), key);
}

// Engine images and the render pipeline come through the installed support.
TEST(DGImageCachePage, ImageSupportHooks)
{
    // The support is shared by all pages of the process, so the installed one is put back at the
    // end for the tests that follow.
    const auto saved = DGImageCachePage::imageSupport();
    auto page = pageTestPage(DGMakeRect(0, 0, 4, 4), kDGFormatARGB8);
    DGImageCachePage::setImageSupport({});
    EXPECT_FALSE(page->image());

    // Static storage lets the hook below write to it although the lambda captures nothing.
    static DGRect_st renderedInto;
    DGImageCachePageImageSupport support;
    // The reference to the page itself is returned as the image. Whoever holds the image thus
    // holds the reference, and the page stays pinned until it is dropped.
    support.imageWithPageRef = [](const fnd::Ref<XTCachePageRef>& ref) -> fnd::Ref<fnd::Object> { return ref; };
    support.renderImage = [](DGImageDataProvider&, int, DGColorSpace*, DGColorSpace*, void*, size_t, DGRect_st in) {
        renderedInto = in;
        return true;
    };
    DGImageCachePage::setImageSupport(support);
    {
        auto image = page->imageOfSize(DGMakeSize(4, 4));
        ASSERT_TRUE(image);
        EXPECT_TRUE(page->isPinned());
    }
    EXPECT_FALSE(page->isPinned());

    // A format only Core Image renders goes to the render pipeline.
    auto floats = pageTestPage(DGMakeRect(50, 60, 4, 4), kDGFormatRGBAf);
    ASSERT_TRUE(floats->copyImage(*page, floats->roi()));
    // The page lies at (50, 60), but the hook is asked to render at the origin, in the page's own
    // pixels. The hook writes nothing; its true result is enough to make the page ready.
    EXPECT_EQ(renderedInto, DGMakeRect(0, 0, 4, 4));
    EXPECT_TRUE(floats->isReady());
    DGImageCachePage::setImageSupport({});
    auto unrendered = pageTestPage(DGMakeRect(0, 0, 4, 4), kDGFormatRGBAf);
    // Without a render hook the same copy fails, and the length stays 0.
    EXPECT_FALSE(unrendered->copyImage(*page, unrendered->roi()));
    EXPECT_EQ(unrendered->backing()->memoryLength(), 0u);
    DGImageCachePage::setImageSupport(saved);
}

TEST(DGImageBackedCachePage, HoldsAndCopiesItsImage)
{
    auto key = pageTestKey(DGMakeRect(0, 0, 4, 4), kDGFormatARGB8);
    auto page = DGImageBackedCachePage::createWithKey(key);
    ASSERT_TRUE(page);
    // One memory page is the nominal size, though the page holds an object and no pixel bytes.
    EXPECT_EQ(page->requiredSize(), XTCacheMemory::pageSize());
    EXPECT_FALSE(page->image());
    auto image = fnd::Data::create("x", 1);
    page->setImage(image);
    auto copy = fnd::dynamicRefCast<DGImageBackedCachePage>(page->copyPage());
    ASSERT_TRUE(copy);
    // The copy shares the image object instead of duplicating it, and so does copyPageDataFromPage
    // below.
    EXPECT_EQ(copy->image().get(), image.get());
    auto other = DGImageBackedCachePage::createWithKey(key);
    other->copyPageDataFromPage(*page);
    EXPECT_EQ(other->image().get(), image.get());
    auto ref = page->newCachePageRef();
    // The reference in `ref` keeps the page pinned for as long as it lives.
    EXPECT_TRUE(page->isPinned());
    EXPECT_FALSE(DGImageBackedCachePage::createWithKey(nullptr));
}
