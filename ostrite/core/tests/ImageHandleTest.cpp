// The image handle: creation, forwarded questions, the grey colour space of
// one-channel formats, the cached Core Image form, copies and mutable images,
// scaling, Core Graphics forms, EXIF thumbnails, labelled images and text.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/image/DGLabeledImage.hpp"
#include "ostrite/core/image/DGMutableImage.hpp"
#include "ostrite/core/image/detail/DGImageScaling.hpp"
#include "ostrite/core/providers/DGBitmapProvider.hpp"
#include "ostrite/core/providers/DGCGImageProvider.hpp"
#include "ostrite/core/providers/DGCIImageProvider.hpp"

#include "cg/DataProvider.hpp"
#include "ci/Context.hpp"
#include "ci/FilterRegistry.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include "iio/ImageSource.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

fnd::Ref<DGColorSpace> handleTestSpace() { return DGColorSpace::newsRGBColorSpace(); }

// ARGB8 pixel (x, y) of the handle tests: (255, x, y, 9).
void handleTestPixel(uint8_t* p, int64_t x, int64_t y)
{
    // Alpha is fixed at 255, so premultiplying changes nothing, and red and green carry the
    // coordinates. These wrap at 256: column 300 would store 44.
    p[0] = 255;
    p[1] = uint8_t(x);
    p[2] = uint8_t(y);
    p[3] = 9;
}

fnd::Ref<DGImage> handleTestBitmapImage(
    size_t w, size_t h, int format = kDGFormatARGB8, uint8_t fill = 0)
{
    const size_t pixelBytes = DGFormatBytesPerPixel(format);
    // Rounds the row up to a multiple of 64 bytes: 5 ARGB8 pixels take 20 bytes and get 64, 20
    // pixels take 80 and get 128.
    const size_t rowBytes = (w * pixelBytes + 63) & ~size_t(63);
    std::vector<uint8_t> bytes(rowBytes * h, fill);
    // The coordinate pattern is drawn only for ARGB8 with fill 0; with another format or fill,
    // every byte including alpha holds the fill value.
    if (format == kDGFormatARGB8 && fill == 0)
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                handleTestPixel(&bytes[y * rowBytes + x * 4], int64_t(x), int64_t(y));
    auto space = handleTestSpace();
    return DGImage::imageWithBitmap(fnd::Data::create(bytes.data(), bytes.size()), rowBytes,
        DGMakeSize(w, h), format, space.get());
}

// A provider whose kind answers the tests set, counting the calls the image makes.
class HandleTestProvider final : public DGImageProvider {
    FND_CLASS(HandleTestProvider, DGImageProvider)
public:
    static fnd::Ref<HandleTestProvider> create(DGRect_st extent, int format)
    {
        auto provider = fnd::Ref<HandleTestProvider>::adopt(new HandleTestProvider());
        provider->extent_ = extent;
        provider->format_ = format;
        return provider;
    }
    DGRect_st extent() const override { return extent_; }
    int format() const override { return format_; }
    fnd::Ref<DGColorSpace> colorSpace() const override { return handleTestSpace(); }
    bool isAborted() const override { return aborted; }
    // The inner rectangle comes first: a request is ready when it lies wholly inside the extent.
    bool isReadyForRect(DGRect_st rect) override { return DGContainsRect(rect, extent_); }
    bool providesOwnCIImage() const override { return ownCIImage; }
    bool shouldUncacheCIImage() override
    {
        ++uncacheQuestions;
        // Says yes once and resets itself, so a test sees a single rebuild for each time it sets
        // uncacheNext.
        return std::exchange(uncacheNext, false);
    }
    fnd::Ref<ci::Image> CIImage() override
    {
        ++ciImagesMade;
        // A Core Image colour image is unbounded, so it is cropped, to a fixed 4 x 4 whatever
        // extent_ says.
        return ci::Image::imageWithColor(0, 0, 1, 1)
            ->imageByCroppingToRect(cg::Rect { { 0, 0 }, { 4, 4 } });
    }
    fnd::Value CIImageProviderOptions() const override { return options; }
    bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override
    {
        {
            // The lock covers only the list, so tile requests arriving on different threads can be
            // recorded. The pixels are written after it is released, each call into the
            // destination it was given. rect must not be null, as it is read without a check.
            std::lock_guard guard(lock);
            requests.push_back(*rect);
        }
        // The pattern follows image coordinates, not tile coordinates: a tile at (2, 0) starts
        // with red 2. A tile drawn in the wrong place therefore shows up in the render.
        for (uint64_t y = 0; y < rect->size.height; ++y)
            for (uint64_t x = 0; x < rect->size.width; ++x)
                handleTestPixel(static_cast<uint8_t*>(destination) + y * bytesPerRow + x * 4,
                    rect->origin.x + int64_t(x), rect->origin.y + int64_t(y));
        return true;
    }
    using DGImageProvider::provideImageData;
    void replacePixelsInArea(DGRect_st, DGImageProcessor*) override { ++replaced; }
    // Counts the call and answers true, since the counter is above 0 after the increment;
    // rotateImage works the same way.
    bool prefetchData() override { return ++prefetches > 0; }
    bool rotateImage(int64_t) override { return ++rotations > 0; }

    bool ownCIImage = true, uncacheNext = false, aborted = false;
    int ciImagesMade = 0, uncacheQuestions = 0, replaced = 0, prefetches = 0, rotations = 0;
    fnd::Value options;
    std::mutex lock;
    std::vector<DGRect_st> requests;

private:
    DGRect_st extent_ {};
    int format_ = 0;
};

// A writable provider: counts copy-on-write resets and records writes; its
// mutable class makes a new one over the source.
class HandleMutableTestProvider final : public DGImageProvider, public DGMutableImageDataProvider {
    FND_CLASS(HandleMutableTestProvider, DGImageProvider)
public:
    static fnd::Ref<HandleMutableTestProvider> create()
    {
        return fnd::Ref<HandleMutableTestProvider>::adopt(new HandleMutableTestProvider());
    }
    DGRect_st extent() const override { return DGMakeRect(0, 0, 8, 8); }
    int format() const override { return kDGFormatARGB8; }
    // Hands out the function through which a mutable copy gets a provider of its own, made over
    // this one.
    DGMutableProviderMaker mutableClass() const override { return makeOver; }
    void resetCopyOnWriteFlag() override { ++resets; }
    // Records only the area and never touches the pixels, so the tests may pass a null pointer and
    // a stride of 0.
    void setPixelsForArea(DGRect_st area, const void*, size_t) override { written.push_back(area); }
    void processPixelsInArea(DGRect_st area, DGImageProcessor*) override
    {
        written.push_back(area);
    }

    static fnd::Ref<DGImageProvider> makeOver(DGImageProvider& source)
    {
        auto copy = create();
        // Kept for comparing identity, without holding a reference, so it must not be followed
        // once the source is gone.
        copy->source = &source;
        return copy;
    }
    int resets = 0;
    DGImageProvider* source = nullptr;
    std::vector<DGRect_st> written;
};

// Renders (0, 0, w, h) of `image` as ARGB8 in sRGB.
std::vector<uint8_t> handleTestRender(const ci::Image& image, size_t w, size_t h)
{
    auto context = ci::Context::create();
    std::vector<uint8_t> out(w * h * 4, 0);
    auto space = handleTestSpace();
    // Rows are tightly packed at w * 4 bytes and the target is ARGB8, so in the result byte 1 of a
    // pixel is red and byte 2 is green.
    EXPECT_TRUE(
        context->render(image, out.data(), w * 4, cg::Rect { { 0, 0 }, { double(w), double(h) } },
            ci::kCIFormatARGB8, space->CGColorSpaceRef()));
    return out;
}

// The bytes of a Core Graphics image, read through its provider.
std::vector<uint8_t> handleTestImageBytes(const cg::Image& image)
{
    auto data = image.dataProvider()->copyData();
    return data ? std::vector<uint8_t>(data->bytes(), data->bytes() + data->length())
                : std::vector<uint8_t>();
}

} // namespace

FND_DEFINE_CLASS(HandleTestProvider)
FND_DEFINE_CLASS(HandleMutableTestProvider)

// ---- Creation -------------------------------------------------------------------------

TEST(ImageHandle, CreationMakesTheProviderOfEachForm)
{
    auto space = handleTestSpace();
    auto bitmap = handleTestBitmapImage(5, 4);
    ASSERT_TRUE(bitmap);
    EXPECT_TRUE(bitmap->provider()->isMemberOfClass(DGBitmapProvider::staticClass()));
    EXPECT_EQ(bitmap->extent(), DGMakeRect(0, 0, 5, 4));
    EXPECT_EQ(bitmap->rotation(), 0);

    // Four rows of 64 bytes hold 5 pixels (20 bytes) each; the explicit rectangle moves the extent
    // to (7, 8) without changing the size.
    auto placed = DGImage::imageWithBitmap(fnd::Data::dataWithLength(64 * 4), 64, DGMakeSize(5, 4),
        kDGFormatARGB8, space.get(), DGMakeRect(7, 8, 5, 4), 90);
    EXPECT_EQ(placed->extent(), DGMakeRect(7, 8, 5, 4));
    EXPECT_EQ(placed->rotation(), 90);

    auto cgImage = bitmap->newCGImage();
    auto fromCG = DGImage::imageWithCGImage(cgImage, 270);
    EXPECT_TRUE(fromCG->provider()->isMemberOfClass(DGCGImageProvider::staticClass()));
    EXPECT_EQ(fromCG->rotation(), 270);
    EXPECT_EQ(fromCG->size(), DGMakeSize(5, 4));

    // The form is 3.5 wide, while the extent expected below is 4 wide: a fractional edge rounds
    // outwards to whole pixels.
    auto form = ci::Image::imageWithColor(1, 1, 1, 1)
                    ->imageByCroppingToRect(cg::Rect { { 0, 0 }, { 3.5, 2 } });
    auto gpu = DGImage::imageWithCIImage(form, kDGFormatRGBA16, space.get(), true, 0);
    EXPECT_TRUE(gpu->provider()->isMemberOfClass(DGCIImageProvider::staticClass()));
    EXPECT_TRUE(gpu->isGpuOnly());
    EXPECT_EQ(gpu->extent(), DGMakeRect(0, 0, 4, 2));
    EXPECT_FALSE(DGImage::imageWithCIImage(form, kDGFormatRGBA16, space.get(), 0)->isGpuOnly());
    EXPECT_EQ(DGImage::imageWithCIImage(
                  form, kDGFormatRGBA16, space.get(), false, DGMakeRect(1, 1, 2, 2), 0)
                  ->extent(),
        DGMakeRect(1, 1, 2, 2));

    EXPECT_FALSE(DGImage::createWithImageProvider(nullptr));
    EXPECT_FALSE(
        DGImage::imageWithBitmap(nullptr, 64, DGMakeSize(5, 4), kDGFormatARGB8, space.get()));
    EXPECT_EQ(DGImage::mutableClass().name(), "DGMutableImage");
}

namespace {

fnd::Ref<DGImageProvider> handleTestMediumMaker(DGSize_st size, int format, const DGColorSpace*)
{
    return HandleTestProvider::create(DGMakeRect(0, 0, size.width, size.height), format);
}

} // namespace

TEST(ImageHandle, MediaComeFromTheInstalledMaker)
{
    auto space = handleTestSpace();
    const DGMediumProviderMaker installed = DGImage::mediumProviderMaker();
    DGImage::setMediumProviderMaker(nullptr);
    EXPECT_FALSE(DGImage::imageAsMediumOfSize(DGMakeSize(4, 3), kDGFormatRGBA16, space.get()));
    DGImage::setMediumProviderMaker(handleTestMediumMaker);
    auto medium = DGImage::imageAsMediumOfSize(DGMakeSize(4, 3), kDGFormatRGBA16, space.get());
    DGImage::setMediumProviderMaker(installed); // the library's own maker, for later tests
    ASSERT_TRUE(medium);
    EXPECT_EQ(medium->extent(), DGMakeRect(0, 0, 4, 3));
    EXPECT_EQ(medium->format(), kDGFormatRGBA16);
}

TEST(ImageHandle, OneChannelFormatsAnswerGenericGrey)
{
    auto grey = DGColorSpace::newGenericGrayColorSpace();
    for (int format : { kDGFormatI8, kDGFormatI16, kDGFormatARGB8, kDGFormatRGBA16 }) {
        SCOPED_TRACE(DGFormatName(format));
        // The provider reports sRGB for every format, so the grey answer for I8 and I16 has to
        // come from the image itself, which overrules its provider there.
        auto image = DGImage::createWithImageProvider(
            HandleTestProvider::create(DGMakeRect(0, 0, 4, 4), format));
        auto space = image->colorSpace();
        ASSERT_TRUE(space);
        const bool oneChannel = format == kDGFormatI8 || format == kDGFormatI16;
        EXPECT_EQ(space->isEqualToColorSpace(grey.get()), oneChannel);
        EXPECT_EQ(space->name() == fnd::String(sRGBName), !oneChannel);
    }
}

TEST(ImageHandle, ReadinessCoversTheWholeExtent)
{
    // The extent starts at (10, 10), so readiness depends on position and not just on size: (11,
    // 11, 2, 2) ends at 13, inside the limit of 14, while (0, 0, 2, 2) is small enough but lies
    // outside.
    auto provider = HandleTestProvider::create(DGMakeRect(10, 10, 4, 4), kDGFormatARGB8);
    auto image = DGImage::createWithImageProvider(provider);
    EXPECT_TRUE(image->isReady());
    EXPECT_TRUE(image->isReadyForRect(DGMakeRect(11, 11, 2, 2)));
    EXPECT_FALSE(image->isReadyForRect(DGMakeRect(0, 0, 2, 2)));
    const std::string text = image->description().str();
    // rfind from position 0 can match only at the very start, so this is a prefix test; the
    // address after 0x varies and is not compared.
    EXPECT_EQ(text.rfind("<DGImage:0x", 0), 0u) << text;
    EXPECT_NE(
        text.find(" GPU Only: NO Aborted: NO Ready: YES Format: ARGB8\n\t<DGImageProvider:0x"),
        std::string::npos)
        << text;
}

// ---- Core Image form ------------------------------------------------------------------

TEST(ImageHandle, CoreImageFormIsCachedAndDroppedWhenPixelsMayChange)
{
    auto provider = HandleTestProvider::create(DGMakeRect(0, 0, 4, 4), kDGFormatARGB8);
    auto image = DGImage::createWithImageProvider(provider);
    auto first = image->CIImage();
    ASSERT_TRUE(first);
    EXPECT_EQ(image->CIImage().get(), first.get());
    EXPECT_EQ(provider->ciImagesMade, 1);

    // Each step changes the image through one method after which the cached form may be out of
    // date. The lambdas capture nothing, so they convert to plain function pointers.
    struct Step {
        const char* label;
        void (*change)(DGImage&);
    } steps[] = {
        { "uncacheCIImage", [](DGImage& i) { i.uncacheCIImage(); } },
        { "replacePixelsInArea",
            [](DGImage& i) { i.replacePixelsInArea(DGMakeRect(0, 0, 1, 1), nullptr); } },
        { "prefetchImage", [](DGImage& i) { i.prefetchImage(); } },
        { "prefetchImageInRect",
            [](DGImage& i) { i.prefetchImageInRect(DGMakeRect(0, 0, 1, 1)); } },
        { "prefetchOneTileInRect",
            [](DGImage& i) { i.prefetchOneTileInRect(DGMakeRect(0, 0, 1, 1)); } },
        { "rotateImage", [](DGImage& i) { EXPECT_TRUE(i.rotateImage(90)); } },
    };
    int made = 1;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        step.change(*image);
        image->CIImage();
        // The first request after the change must build the form again and the second must not.
        // The count starts at 1 and so reaches 7 after the six steps.
        EXPECT_EQ(provider->ciImagesMade, ++made);
        image->CIImage();
        EXPECT_EQ(provider->ciImagesMade, made);
    }
    EXPECT_EQ(provider->replaced, 1);
    // Three of the steps prefetch, yet the count is 1: only one of them reaches the provider's
    // prefetchData.
    EXPECT_EQ(provider->prefetches, 1);
    EXPECT_EQ(provider->rotations, 1);

    // The provider says the cached form is stale.
    provider->uncacheNext = true;
    image->CIImage();
    EXPECT_EQ(provider->ciImagesMade, ++made);

    // An aborted image has no Core Image form and does not rotate.
    provider->aborted = true;
    EXPECT_FALSE(image->CIImage());
    // The image refuses before the provider is asked, so the rotation count stays at the 1 from
    // the step above.
    EXPECT_FALSE(image->rotateImage(180));
    EXPECT_EQ(provider->rotations, 1);
}

TEST(ImageHandle, CoreImageFormMayBeAskedForFromSeveralThreads)
{
    auto image = handleTestBitmapImage(16, 16);
    std::vector<std::thread> threads;
    std::atomic<int> missing { 0 };
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&image, &missing, t] {
            // Four threads each ask 200 times while dropping the cached form at shifted moments:
            // thread 0 at i = 0, 7, 14 and so on, thread 1 at i = 6, 13 and so on. A form dropped
            // by one thread must not leave another with null.
            for (int i = 0; i < 200; ++i) {
                if (!image->CIImage())
                    ++missing;
                if ((i + t) % 7 == 0)
                    image->uncacheCIImage();
            }
        });
    // The threads hold references to image and missing on this stack, so they must be joined
    // before the count is read or either variable goes away.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(missing.load(), 0);
}

TEST(ImageHandle, CoreImageFormOverAProviderReadsItsTilesByRectangle)
{
    const size_t w = 5, h = 3;
    auto provider = HandleTestProvider::create(DGMakeRect(0, 0, w, h), kDGFormatARGB8);
    // With this off the image builds the form itself and reads pixels through provideImageData;
    // ciImagesMade staying 0 below confirms it.
    provider->ownCIImage = false;
    // One number gives both tile sides, so the 5 x 3 image splits into 3 columns and 2 rows.
    provider->options = fnd::Value(
        fnd::Dictionary::create({ { fnd::Value(ci::kCIImageProviderTileSize), fnd::Value(2) } }));
    auto image = DGImage::createWithImageProvider(provider);
    auto form = image->CIImage();
    ASSERT_TRUE(form);
    EXPECT_EQ(provider->ciImagesMade, 0);
    EXPECT_EQ(form->extent().size.width, double(w));

    const auto pixels = handleTestRender(*form, w, h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
            // Bytes 1 and 2 are red and green, which hold x and y; one step of tolerance allows
            // for rounding in the render.
            EXPECT_NEAR(pixels[(y * w + x) * 4 + 1], x, 1);
            EXPECT_NEAR(pixels[(y * w + x) * 4 + 2], y, 1);
        }
    // Tiles of at most 2 x 2 inside the image, together covering it.
    std::lock_guard guard(provider->lock);
    // The 3 x 2 = 6 tiles have areas 4, 4, 2 and 2, 2, 1, in sum 15 = 5 * 3. Both the count and
    // the covered area are lower bounds, as a tile may be requested more than once.
    ASSERT_GE(provider->requests.size(), 6u);
    uint64_t covered = 0;
    for (const auto& r : provider->requests) {
        EXPECT_LE(r.size.width, 2u);
        EXPECT_LE(r.size.height, 2u);
        EXPECT_TRUE(DGContainsRect(r, DGMakeRect(0, 0, w, h)));
        covered += r.size.width * r.size.height;
    }
    EXPECT_GE(covered, w * h);
}

// ---- Copies and mutable images --------------------------------------------------------

TEST(ImageHandle, CopiesShareTheProviderAndResetItsCopyOnWrite)
{
    auto provider = HandleMutableTestProvider::create();
    auto image = DGImage::createWithImageProvider(provider);
    auto copy = fnd::dynamicRefCast<DGImage>(image->copy());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isMemberOfClass(DGImage::staticClass()));
    EXPECT_EQ(copy->provider().get(), provider.get());
    EXPECT_EQ(provider->resets, 1);

    // A mutable copy gets its own provider copy.
    auto mutableCopy = fnd::dynamicRefCast<DGMutableImage>(image->mutableCopy());
    ASSERT_TRUE(mutableCopy);
    auto own = fnd::dynamicRefCast<HandleMutableTestProvider>(mutableCopy->provider());
    ASSERT_TRUE(own);
    EXPECT_NE(own.get(), provider.get());
    // source shows that the new provider was made by makeOver from the original one.
    EXPECT_EQ(own->source, provider.get());
    // The mutable interface is the second base class, so its address inside the object can differ
    // from the object's own; the cast makes both sides pointers to the same base.
    EXPECT_EQ(mutableCopy->mutableProvider(), static_cast<DGMutableImageDataProvider*>(own.get()));

    // Writes go to the mutable provider.
    mutableCopy->setPixelsForArea(DGMakeRect(1, 1, 2, 2), nullptr, 0);
    mutableCopy->processPixelsInArea(DGMakeRect(3, 3, 1, 1), nullptr);
    ASSERT_EQ(own->written.size(), 2u);
    EXPECT_EQ(own->written[1], DGMakeRect(3, 3, 1, 1));

    // Copying a mutable image makes another mutable copy and resets the receiver's provider.
    auto again = fnd::dynamicRefCast<DGMutableImage>(mutableCopy->copy());
    ASSERT_TRUE(again);
    EXPECT_NE(again->provider().get(), own.get());
    // The reset reaches the provider of the image being copied. The 1 on the original provider
    // still comes from the first copy, so a reset does not travel back to the source.
    EXPECT_EQ(own->resets, 1);
    EXPECT_EQ(provider->resets, 1);
}

TEST(ImageHandle, SourceImagesHaveNoMutableForm)
{
    auto image = handleTestBitmapImage(4, 4);
    // A bitmap provider offers no mutable provider, so the mutable forms are null, while the plain
    // copy below still works by sharing the provider.
    EXPECT_FALSE(image->mutableCopy());
    EXPECT_FALSE(DGMutableImage::createWithImage(*image));
    EXPECT_FALSE(DGMutableImage::createWithImageProvider(nullptr));
    auto copy = fnd::dynamicRefCast<DGImage>(image->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->provider().get(), image->provider().get());
}

// ---- Scaling --------------------------------------------------------------------------

TEST(ImageScaling, LanczosOnlyForStrongReductionsWhenSwitchedOn)
{
    struct Case {
        double sw, sh;
        uint64_t tw, th;
        bool allowed;
        int lanczos;
        bool expected;
    } cases[] = {
        { 1000, 800, 400, 300, true, 1, true },
        { 1000, 800, 600, 300, true, 1, false }, // width not below half
        { 1000, 800, 400, 400, true, 1, false }, // height exactly half
        { 1000, 800, 400, 300, false, 1, false }, // not allowed
        { 1000, 800, 400, 300, true, 0, false }, // switched off
        { 1000, 800, 400, 300, true, 7, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tw << " x " << c.th << " switch " << c.lanczos);
        // Both target sides must lie strictly below half of the source: for 1000 x 800 that means
        // below 500 and below 400, so 400 x 300 passes and 400 x 400 does not. A switch of 7
        // counts as on just like 1.
        EXPECT_EQ(
            dgimage::usesLanczosScaling(c.sw, c.sh, c.tw, c.th, c.allowed, c.lanczos), c.expected);
    }
    // An unset variable means on. Text is read for its leading digits: "12x" gives 12, while "abc"
    // and "-1" give 0, which is off.
    struct Value {
        const char* text;
        int expected;
    } values[] = { { nullptr, 1 }, { "0", 0 }, { "1", 1 }, { "abc", 0 }, { "", 0 }, { "12x", 12 },
        { "-1", 0 } };
    for (const auto& v : values) {
        SCOPED_TRACE(v.text ? v.text : "(unset)");
        EXPECT_EQ(dgimage::lanczosSwitchForValue(v.text), v.expected);
    }
}

TEST(ImageScalingDeathTest, EnvironmentSwitchIsReadOnceAtFirstUse)
{
    // The switch is kept for the life of the process, and earlier tests may have read it already.
    // The threadsafe style runs the test binary anew for the child, where the first read still
    // lies ahead. Exit code 3 means both reads gave 0, and 4 means at least one did not.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: letters without digits switch Lanczos off, later changes are not seen.
    EXPECT_EXIT(
        {
            setenv("OSTRITE_USE_LANCZOS", "off", 1);
            const int first = DGImage::lanczosSwitch();
            setenv("OSTRITE_USE_LANCZOS", "1", 1);
            std::exit(first == 0 && DGImage::lanczosSwitch() == 0 ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
}

TEST(ImageScaling, ScaledImagesHaveExactlyTheTargetSize)
{
    auto big = handleTestBitmapImage(1000, 800, kDGFormatARGB8, 0x80);
    auto form = big->CIImage();
    ASSERT_TRUE(form);
    // Both filters are checked up front, so that a missing one fails here by name and not as an
    // odd result below.
    ASSERT_TRUE(ci::filterWithName("CIAffineClamp"));
    ASSERT_TRUE(ci::filterWithName("CILanczosScaleTransform"));
    // 400 x 300 is below half on both sides, 600 x 300 on one only, 1001 x 3 enlarges the width
    // while shrinking the height strongly, and 1 x 1 is the smallest target with any pixels. The
    // extent must match exactly in each case.
    for (DGSize_st target :
        { DGMakeSize(400, 300), DGMakeSize(600, 300), DGMakeSize(1001, 3), DGMakeSize(1, 1) }) {
        SCOPED_TRACE(testing::Message() << target.width << " x " << target.height);
        auto scaled = DGImage::CIImageScaled(form, target, true);
        ASSERT_TRUE(scaled);
        const cg::Rect e = scaled->extent();
        EXPECT_EQ(e.origin.x, 0);
        EXPECT_EQ(e.origin.y, 0);
        EXPECT_EQ(e.size.width, double(target.width));
        EXPECT_EQ(e.size.height, double(target.height));
    }
    // A flat image stays flat through the Lanczos path, edges included.
    auto reduced = DGImage::CIImageScaled(form, DGMakeSize(40, 30), true);
    const auto pixels = handleTestRender(*reduced, 40, 30);
    // Red is the byte at i + 1. Filtering past the border would mix in transparent pixels and pull
    // the edge values below 0x80; the tolerance of 2 leaves room for rounding only.
    for (size_t i = 0; i < pixels.size(); i += 4)
        ASSERT_NEAR(pixels[i + 1], 0x80, 2) << "pixel " << i / 4;

    // A target with a zero side is not scaled: the same form comes back, not null. Null is the
    // answer to a null form.
    EXPECT_EQ(DGImage::CIImageScaled(form, DGMakeSize(0, 30), true).get(), form.get());
    EXPECT_EQ(DGImage::CIImageScaled(form, DGMakeSize(30, 0), true).get(), form.get());
    EXPECT_FALSE(DGImage::CIImageScaled(nullptr, DGMakeSize(30, 30), true));
}

TEST(ImageScaling, ImageOfSizeIsTheImageItselfOrACoreImageBackedOne)
{
    auto image = handleTestBitmapImage(20, 10);
    EXPECT_EQ(image->imageOfSize(DGMakeSize(20, 10)).get(), image.get());
    auto half = image->imageOfSize(DGMakeSize(10, 5));
    ASSERT_TRUE(half);
    EXPECT_TRUE(half->provider()->isMemberOfClass(DGCIImageProvider::staticClass()));
    EXPECT_EQ(half->extent(), DGMakeRect(0, 0, 10, 5));
    EXPECT_EQ(half->format(), kDGFormatARGB8);
}

// ---- Core Graphics forms --------------------------------------------------------------

TEST(ImageHandle, SourceProvidersGiveTheirOwnCoreGraphicsImage)
{
    auto image = handleTestBitmapImage(6, 2);
    auto direct = image->newCGImage();
    auto streamed = image->newStreamingCGImage();
    ASSERT_TRUE(direct);
    ASSERT_TRUE(streamed);
    // A bitmap has no streaming data provider, as checked next, yet newStreamingCGImage still
    // gives an image with the same bytes as the direct one.
    EXPECT_EQ(handleTestImageBytes(*direct), handleTestImageBytes(*streamed));
    EXPECT_FALSE(DGImage::newStreamingDataProviderFromDGImage(
        image.get(), nullptr)); // bitmaps stream nothing
    auto overCG = DGImage::imageWithCGImage(direct, 0);
    // Pointer equality: an image made from a Core Graphics image hands back that very object.
    EXPECT_EQ(overCG->newCGImage().get(), direct.get());
    EXPECT_FALSE(DGImage::newStreamingDataProviderFromDGImage(overCG.get(), nullptr));
    EXPECT_FALSE(DGImage::newCGImageFromDGImage(nullptr));
    EXPECT_FALSE(DGImage::streamingCGImageFromDGImage(nullptr));

    // A provider without any form and without a streamer gives none.
    auto bare = DGImage::createWithImageProvider(
        HandleTestProvider::create(DGMakeRect(0, 0, 4, 4), kDGFormatARGB8));
    // This provider can make a Core Image form, but newCGImage does not fall back to it.
    EXPECT_FALSE(bare->newCGImage());
}

TEST(ImageHandle, CoreImageRenderedCoreGraphicsImageShowsThePixels)
{
    auto image = handleTestBitmapImage(6, 3);
    auto rendered = DGImage::newCGImageWithCIFromDGImage(image.get());
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->width(), 6u);
    EXPECT_EQ(rendered->height(), 3u);
    const auto bytes = handleTestImageBytes(*rendered); // RGBA8
    ASSERT_GE(bytes.size(), rendered->bytesPerRow() * 3);
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 6; ++x) {
            const uint8_t* p = &bytes[y * rendered->bytesPerRow() + x * 4];
            // The bytes are RGBA here, so red is at index 0 and not at 1 as in the ARGB8 source.
            EXPECT_NEAR(p[0], x, 1);
            EXPECT_NEAR(p[1], y, 1);
        }
    EXPECT_FALSE(DGImage::newCGImageWithCIFromDGImage(nullptr));
}

// ---- EXIF thumbnails and labels -------------------------------------------------------

namespace {

// JPEG bytes of a w x h opaque image written by the image library.
fnd::Ref<fnd::Data> handleTestJPEG(size_t w, size_t h)
{
    std::vector<uint8_t> rgba(w * h * 4);
    for (size_t i = 0; i < w * h; ++i) {
        // Red varies with the position and wraps at 256: pixel 36 gives 252 and pixel 37 gives 3.
        rgba[i * 4 + 0] = uint8_t(i * 7);
        rgba[i * 4 + 1] = 128;
        rgba[i * 4 + 2] = 64;
        rgba[i * 4 + 3] = 255;
    }
    auto space = handleTestSpace();
    // There are 8 bits per channel and 32 per pixel. Alpha info 5 marks the last byte as skipped,
    // so the encoder is given an opaque picture.
    auto image = cg::Image::create(w, h, 8, 32, w * 4,
        fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()), 5,
        cg::DataProvider::createWithData(fnd::Data::create(rgba.data(), rgba.size())), nullptr,
        false, cg::kCGRenderingIntentDefault);
    auto data = fnd::Data::createMutable();
    auto destination = iio::ImageDestination::createWithData(data, iio::kUTTypeJPEG, 1);
    destination->addImage(image);
    // The file is complete only after finalize, so data must not be read before it.
    EXPECT_TRUE(destination->finalize());
    return data;
}

} // namespace

TEST(ImageHandle, JpegThumbnailsAreWidenedToTheOriginalAspectWhenSmall)
{
    auto jpeg = handleTestJPEG(100, 50);
    // The thumbnail is 100 x 50, an aspect of 2. A square original brings it to 50 x 50; an
    // original of 400 x 200 has the same aspect and leaves it alone; one with a zero side gives no
    // usable aspect and leaves it alone as well.
    struct Case {
        const char* label;
        DGSize_st original;
        DGSize_st expected;
    } cases[] = {
        { "square original", DGMakeSize(400, 400), DGMakeSize(50, 50) },
        { "same aspect", DGMakeSize(400, 200), DGMakeSize(100, 50) },
        { "no original size", DGMakeSize(0, 400), DGMakeSize(100, 50) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto image = DGImage::createWithJpegExifNSData(jpeg, c.original);
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->provider()->isMemberOfClass(DGCGImageProvider::staticClass()));
        EXPECT_EQ(image->size(), c.expected);
        EXPECT_EQ(image->rotation(), 0);
    }
    // A thumbnail of 200 pixels or more keeps its size.
    EXPECT_EQ(
        DGImage::createWithJpegExifNSData(handleTestJPEG(200, 50), DGMakeSize(400, 400))->size(),
        DGMakeSize(200, 50));
    const uint8_t junk[] = { 0xFF, 0xD8, 0x00, 0x01, 0x02 };
    EXPECT_FALSE(DGImage::createWithJpegExifNSData(
        fnd::Data::create(junk, sizeof junk), DGMakeSize(10, 10)));
    EXPECT_FALSE(DGImage::createWithJpegExifNSData(fnd::Data::create(), DGMakeSize(10, 10)));
}

TEST(ImageHandle, SourceThumbnailsFollowTheOriginalsOrientation)
{
    auto source = iio::ImageSource::createWithData(handleTestJPEG(300, 150));
    ASSERT_TRUE(source);
    // The thumbnail is made from the full 300 x 150 image, so no embedded one is needed, and its
    // longer side is limited to 100. That gives 100 x 50 before the aspect is fitted.
    auto options = fnd::Value(fnd::Dictionary::create({
        { fnd::Value(iio::kCGImageSourceCreateThumbnailFromImageAlways), fnd::Value(true) },
        { fnd::Value(iio::kCGImageSourceThumbnailMaxPixelSize), fnd::Value(100) },
    }));
    struct Case {
        const char* label;
        DGSize_st original;
        DGSize_st expected;
    } cases[] = {
        { "landscape original", DGMakeSize(300, 150), DGMakeSize(100, 50) },
        // A portrait original of a landscape thumbnail: its turned aspect (2.0) is the thumbnail's
        // own.
        { "portrait original", DGMakeSize(150, 300), DGMakeSize(100, 50) },
        { "square original", DGMakeSize(300, 300), DGMakeSize(50, 50) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto image = DGImage::createWithExifCGImageSource(source.get(), options, c.original);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), c.expected);
    }
    // The pad byte of the JPEG thumbnail reads as (opaque) alpha.
    auto image = DGImage::createWithExifCGImageSource(source.get(), options, DGMakeSize(300, 150));
    EXPECT_EQ(image->format(), kDGFormatRGBA8);
    EXPECT_FALSE(DGImage::createWithExifCGImageSource(nullptr, options, DGMakeSize(1, 1)));
}

TEST(ImageHandle, LabelledImagesCarryTheLabelInTheirPixels)
{
    auto image = handleTestBitmapImage(64, 64, kDGFormatARGB8, 0xFF);
    auto before = handleTestImageBytes(*image->newCGImage());
    auto rotated = DGImage::imageWithCGImage(image->newCGImage(), 90);
    auto labelled = rotated->imageWithLabel(fnd::String("label"));
    ASSERT_TRUE(labelled);
    EXPECT_TRUE(labelled->isMemberOfClass(DGLabeledImage::staticClass()));
    EXPECT_EQ(labelled->size(), DGMakeSize(64, 64));
    EXPECT_EQ(labelled->rotation(), 90);
    auto picture = labelled->newCGImage();
    ASSERT_TRUE(picture);
    auto after = handleTestImageBytes(*picture);
    // The band darkens the bottom rows and leaves the top ones.
    const size_t bottom = 62 * picture->bytesPerRow() + 32 * 4;
    EXPECT_LT(after[bottom + 1], 0xF0);
    EXPECT_EQ(after[1], before[1]);

    // The label's text stands in the band, white on the darkened white image
    // (measured by the graphics library's text: nothing is installed here).
    auto tall = handleTestBitmapImage(100, 800, kDGFormatARGB8, 0xFF);
    auto tallPicture = tall->imageWithLabel(fnd::String("Label"))->newCGImage();
    ASSERT_TRUE(tallPicture);
    auto tallBytes = handleTestImageBytes(*tallPicture);
    size_t textPixels = 0, bandPixels = 0;
    // Looks at the lowest 100 of 800 rows, 10000 pixels in all; each condition adds 0 or 1. Text
    // pixels have all three colours near white, while band pixels have a red of about half of
    // 0xFF.
    for (size_t y = 700; y < 800; ++y)
        for (size_t x = 0; x < 100; ++x) {
            const uint8_t* p = tallBytes.data() + y * tallPicture->bytesPerRow() + x * 4;
            textPixels += p[1] > 0xF0 && p[2] > 0xF0 && p[3] > 0xF0;
            bandPixels += p[1] < 0x90 && p[1] > 0x70;
        }
    // Lower bounds and not exact counts, since the number of white pixels depends on the shapes of
    // the glyphs.
    EXPECT_GT(textPixels, 200u);
    EXPECT_GT(bandPixels, 2000u);

    // An image without a Core Graphics form is its own labelled image.
    auto bare = DGImage::createWithImageProvider(
        HandleTestProvider::create(DGMakeRect(0, 0, 4, 4), kDGFormatARGB8));
    EXPECT_EQ(bare->imageWithLabel(fnd::String("x")).get(), bare.get());
    // Copying keeps the class: the copy is again a labelled image and not a plain DGImage.
    auto copy = fnd::dynamicRefCast<DGImage>(labelled->copy());
    EXPECT_TRUE(copy && copy->isMemberOfClass(DGLabeledImage::staticClass()));
}
