// Images on the CPU: colour matching into another space, the image manager's
// options, and pixel buffers over foreign memory.

#include "cg/ColorSpace.hpp"
#include "fnd/Dictionary.hpp"
#include "qc/Context.hpp"
#include "qc/Image.hpp"
#include "qc/ImageManager.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Checks how image content reaches a pixel buffer on the CPU, and who owns the memory behind it. A
// small image with known bytes is materialised into various formats and colour spaces, and the
// results are compared with values worked out by hand. The manager tests compare base addresses to
// tell sharing from copying. The wrapping tests count calls of a release callback to follow the
// lifetime of foreign memory through buffers, images and derived images.
const qc::PixelFormat& formatOf(qc::PixelFormat::Kind kind)
{
    return qc::PixelFormat::get(kind);
}

// Decodes an sRGB value in 0...1 to linear light: a straight segment up to 0.04045 and a power
// curve above it. For example 0.5 gives about 0.214, and 128/255 about 0.216.
double srgbToLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// A 2 × 1 sRGB BGRA8 image: an opaque grey of 128 and a grey of 64 at alpha
// 128 (premultiplied).
fnd::Ref<qc::Image> greyPairImage()
{
    auto buffer = qc::PixelBuffer::create(formatOf(qc::PixelFormat::Kind::BGRA8), 2, 1,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
    // The three colour bytes of each pixel are equal, so the tests can compare any colour channel
    // with one expected value, whether the target is BGRA or RGBA.
    const uint8_t pixels[8] = { 128, 128, 128, 255, 64, 64, 64, 128 };
    std::memcpy(buffer->row(0), pixels, sizeof pixels);
    return qc::Image::withPixelBuffer(buffer);
}

TEST(ImageColorMatching, MaterialisingIntoAnotherSpaceConverts)
{
    auto space8 = qc::QCGetIndexedColorSpace(8);
    auto linear = cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericRGBLinear);
    ASSERT_TRUE(space8 && linear);
    // Unpremultiplied source values: 128/255 opaque, 64/128 at alpha 128/255.
    const double a1 = 128 / 255.0;
    const double v0 = srgbToLinear(128 / 255.0), v1 = srgbToLinear(0.5);
    struct Case {
        const char* label;
        const cg::ColorSpace* space;
        double expected0, expected1; // premultiplied, 0...1
    };
    // Colour is converted unpremultiplied and multiplied by alpha again afterwards. For gamma 1.8,
    // the opaque pixel goes from 0.216 to about 0.427, byte 109, and the other from 0.214 to
    // 0.425, times 128/255, about byte 54. In linear space the bytes are about 55 and 27.
    // Converting the premultiplied 64 directly would give different numbers.
    const Case cases[] = {
        { "gamma 1.8", space8.get(), std::pow(v0, 1 / 1.8), std::pow(v1, 1 / 1.8) * a1 },
        { "linear", linear.get(), v0, v1 * a1 },
        { "same space", cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB).get(), 128 / 255.0, 64 / 255.0 },
        { "no space", nullptr, 128 / 255.0, 64 / 255.0 },
    };
    auto image = greyPairImage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // 8-bit and float targets go through the same working form.
        auto bytes = image->createPixelBuffer(formatOf(qc::PixelFormat::Kind::RGBA8), {}, c.space);
        ASSERT_TRUE(bytes);
        const uint8_t* p = bytes->row(0);
        // Two levels of slack cover 8-bit rounding. Alpha is compared exactly, since colour
        // matching must leave it alone.
        EXPECT_NEAR(p[0], c.expected0 * 255, 2.0);
        EXPECT_NEAR(p[2], c.expected0 * 255, 2.0);
        EXPECT_EQ(p[3], 255);
        EXPECT_NEAR(p[4], c.expected1 * 255, 2.0);
        EXPECT_EQ(p[7], 128);
        auto floats = image->createPixelBuffer(formatOf(qc::PixelFormat::Kind::RGBAf), {}, c.space);
        ASSERT_TRUE(floats);
        float f[8];
        // Index 1 is the first pixel's green, 5 the second's green and 7 the second's alpha.
        // Copying the bytes out avoids reading the row through a pointer of another type.
        std::memcpy(f, floats->row(0), sizeof f);
        EXPECT_NEAR(f[1], c.expected0, 0.01);
        EXPECT_NEAR(f[5], c.expected1, 0.01);
        EXPECT_NEAR(f[7], a1, 1e-6);
        if (c.space) {
            EXPECT_TRUE(bytes->colorSpace()->isEqual(*c.space));
        }
    }
}

TEST(ImageColorMatching, DisableColorMatchingKeepsTheContent)
{
    auto image = greyPairImage();
    // The last argument marks the entry as forwarded to derived images, which the scaled image
    // further down depends on.
    image->setMetadata(fnd::Value(true), "disableColorMatching", true);
    auto out = image->createPixelBuffer(formatOf(qc::PixelFormat::Kind::BGRA8), {}, qc::QCGetIndexedColorSpace(8).get());
    ASSERT_TRUE(out);
    const uint8_t expected[8] = { 128, 128, 128, 255, 64, 64, 64, 128 };
    EXPECT_EQ(std::memcmp(out->row(0), expected, 8), 0);
    // The result is labelled with the space its bytes are really in, not the one asked for.
    // Labelling unconverted bytes with the requested space would make a later reader misread them.
    EXPECT_TRUE(out->colorSpace()->isEqual(*cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB)));
    // The flag follows into derived images.
    auto scaled = image->createScaledImage(1, 1);
    auto fromScaled = scaled->createPixelBuffer(formatOf(qc::PixelFormat::Kind::BGRA8), {}, qc::QCGetIndexedColorSpace(8).get());
    // Matching into this space would have given about 109, so 128 shows that it was skipped.
    EXPECT_EQ(fromScaled->row(0)[0], 128);
}

TEST(ImageManagerOptions, SharedMemoryAvoidsTheCopyOnlyWhereItCan)
{
    auto context = qc::Context::create();
    auto& manager = context->imageManager();
    auto defaults = context->imageManagerDefaultOptions();
    ASSERT_TRUE(defaults.asDictionary());
    EXPECT_FALSE(defaults.asDictionary()->objectForKey(qc::kImageManagerSharedMemoryOption).boolValue());
    // The check above shows only that the option reads as off; this one shows that it is present
    // and is a real boolean.
    EXPECT_TRUE(defaults.asDictionary()->objectForKey(qc::kImageManagerSharedMemoryOption).isBool());

    auto source = qc::PixelBuffer::create(formatOf(qc::PixelFormat::Kind::BGRA8), 4, 4,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB));
    // Fills all four rows, including any padding at their ends. Alpha gets 0x60 as well, so no
    // colour exceeds its alpha and the pixels are valid premultiplied ones.
    std::memset(source->baseAddress(), 0x60, source->bytesPerRow() * 4);
    auto image = qc::Image::withPixelBuffer(source);
    auto shared = fnd::Value(fnd::Dictionary::create({ { qc::kImageManagerSharedMemoryOption, fnd::Value(true) } }));
    auto wrongType = fnd::Value(fnd::Dictionary::create({ { qc::kImageManagerSharedMemoryOption, fnd::Value("YES") } }));
    const auto& bgra = formatOf(qc::PixelFormat::Kind::BGRA8);
    // An empty rectangle stands for the whole image.
    const fnd::Rect whole {}, part { { 0, 0 }, { 2, 2 } };
    struct Case {
        const char* label;
        const qc::PixelFormat& format;
        fnd::Rect rect;
        // Held by reference count, so the pointer handed to the manager stays valid for the whole
        // loop.
        fnd::Ref<cg::ColorSpace> space;
        fnd::Value options;
        bool sharesMemory;
    };
    // The first row meets every condition for sharing: option on, same format, whole image, no
    // matching needed. Each later row changes one of these and must get a copy.
    const Case cases[] = {
        { "shared", bgra, whole, context->colorSpaceRef(), shared, true },
        { "defaults", bgra, whole, context->colorSpaceRef(), defaults, false },
        { "no options", bgra, whole, context->colorSpaceRef(), {}, false },
        { "value of the wrong type", bgra, whole, context->colorSpaceRef(), wrongType, false },
        { "part of the image", bgra, part, context->colorSpaceRef(), shared, false },
        { "another format", formatOf(qc::PixelFormat::Kind::RGBA8), whole, context->colorSpaceRef(), shared, false },
        { "matching needed", bgra, whole, qc::QCGetIndexedColorSpace(8), shared, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto out = manager.createPixelBuffer(*image, c.format, c.rect, c.space.get(), c.options);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->baseAddress() == source->baseAddress(), c.sharesMemory);
        // Byte 1 is green in both BGRA and RGBA, so one check serves both formats. The row that
        // needs matching is left out because conversion changes the value.
        if (c.space.get() == context->colorSpaceRef().get()) {
            EXPECT_EQ(out->row(0)[1], 0x60);
        }
    }
}

TEST(WrapMemory, ReleaseRunsExactlyOnceWhenTheLastReferenceGoes)
{
    auto context = qc::Context::create();
    auto& manager = context->imageManager();
    // A movie frame: XRGB8, not flipped, colour space 2.
    std::vector<uint8_t> frame = { 0xFF, 10, 20, 30, 0x00, 40, 50, 60, 0, 0, 0, 0 }; // two pixels, 4 spare bytes
    // Atomic because the second buffer's callback runs on another thread.
    std::atomic<int> releases { 0 };
    // The row length is all 12 bytes although two pixels fill only 8, so the spare bytes must be
    // skipped. The pad bytes are 0xFF and 0x00, so an opaque result for both shows that they are
    // ignored.
    auto buffer = manager.wrapMemory(frame.data(), frame.size(), 2, 1, formatOf(qc::PixelFormat::Kind::XRGB8), false,
        qc::QCGetIndexedColorSpace(2), [&] { ++releases; });
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->baseAddress(), frame.data());
    auto image = qc::Image::withPixelBuffer(buffer);
    // From here only the image keeps the buffer alive.
    buffer = nullptr;
    auto rgba = manager.createPixelBuffer(*image, formatOf(qc::PixelFormat::Kind::RGBA8), {}, nullptr);
    ASSERT_TRUE(rgba);
    const uint8_t expected[8] = { 10, 20, 30, 255, 40, 50, 60, 255 }; // the pad byte reads as opaque
    EXPECT_EQ(std::memcmp(rgba->row(0), expected, 8), 0);
    auto derived = image->createScaledImage(2, 1);
    image = nullptr;
    EXPECT_EQ(releases.load(), 0); // the derived image still reads the frame
    ASSERT_TRUE(derived->createPixelBuffer(formatOf(qc::PixelFormat::Kind::BGRA8), {}, nullptr));
    EXPECT_EQ(releases.load(), 0);
    // The last reference goes on another thread; the callback runs there, once.
    std::thread::id releasedOn;
    auto onThread = manager.wrapMemory(frame.data(), 8, 2, 1, formatOf(qc::PixelFormat::Kind::BGRA8), true,
        qc::QCGetIndexedColorSpace(2), [&] { ++releases, releasedOn = std::this_thread::get_id(); });
    std::thread::id worker;
    // Moving the reference into the lambda leaves none on this thread, so clearing it in the
    // worker is the final release. The join makes the thread ids and the count readable afterwards
    // without a race.
    std::thread([&, held = std::move(onThread)]() mutable {
        worker = std::this_thread::get_id();
        held = nullptr;
    }).join();
    EXPECT_EQ(releasedOn, worker);
    // This is the worker's buffer alone; the first one is still held through the derived image.
    EXPECT_EQ(releases.load(), 1);
    derived = nullptr;
    rgba = nullptr;
    // One call for each of the two wrapped buffers, though both lie over the same bytes.
    EXPECT_EQ(releases.load(), 2);
}

TEST(WrapMemory, RefusedArgumentsReleaseAtOnce)
{
    auto context = qc::Context::create();
    auto& manager = context->imageManager();
    uint8_t bytes[16] = {};
    struct Case {
        const char* label;
        void* base;
        size_t bytesPerRow;
        int width, height;
    };
    const Case cases[] = {
        { "null base", nullptr, 8, 2, 1 },
        { "no width", bytes, 8, 0, 1 },
        { "negative height", bytes, 8, 2, -1 },
        { "rows shorter than the pixels", bytes, 7, 2, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int releases = 0;
        auto buffer = manager.wrapMemory(c.base, c.bytesPerRow, c.width, c.height, formatOf(qc::PixelFormat::Kind::BGRA8),
            false, nullptr, [&] { ++releases; });
        EXPECT_FALSE(buffer);
        // The callback has already run when wrapMemory returns null. A caller therefore hands over
        // its memory in either case and must not free it again after a refusal.
        EXPECT_EQ(releases, 1);
    }
}

} // namespace
