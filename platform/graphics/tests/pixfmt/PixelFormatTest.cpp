// Layout descriptions, row converters (every form of every kernel), half
// floats and the direct 8-bit conversions.

#include "pixfmt/PixelFormat.hpp"
#include "platform/graphics/src/pixfmt/RowKernels.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using pixfmt::Layout;
using pixfmt::Model;
using pixfmt::RowConverter;

namespace {

// Short name for the bit that marks float components, to be combined with a byte order and an
// alpha info in the tables below.
constexpr uint32_t kF = pixfmt::kFloatComponents;

struct NamedLayout {
    const char* name;
    Model model;
    size_t bpc;
    size_t bpp;
    // Packed as in a bitmap info: the low five bits hold the alpha info and 0x7000 the byte order.
    // 0x2002, for instance, is alpha info 2 in 32-bit little-endian words.
    uint32_t info;
};

// Every layout the graphics and image code names.
const NamedLayout kPixfmtLayouts[] = {
    {"RGB8", Model::RGB, 8, 24, 0},
    {"RGB16", Model::RGB, 16, 48, 0x1000},
    {"RGB16 big", Model::RGB, 16, 48, 0x3000},
    {"RGBh", Model::RGB, 16, 48, 0x1000 | kF},
    {"RGBf", Model::RGB, 32, 96, 0x2000 | kF},
    {"RGBA8", Model::RGB, 8, 32, 1},
    {"ARGB8", Model::RGB, 8, 32, 2},
    {"RGBA8 straight", Model::RGB, 8, 32, 3},
    {"ARGB8 straight", Model::RGB, 8, 32, 4},
    {"BGRA8", Model::RGB, 8, 32, 0x2002},
    {"ABGR8", Model::RGB, 8, 32, 0x2001},
    {"BGRA8 straight", Model::RGB, 8, 32, 0x2004},
    {"XRGB8", Model::RGB, 8, 32, 6},
    {"BGRX8", Model::RGB, 8, 32, 0x2006},
    {"RGBX8", Model::RGB, 8, 32, 0x4005},
    {"XBGR8", Model::RGB, 8, 32, 0x2005},
    {"RGBA16", Model::RGB, 16, 64, 0x1001},
    {"RGBA16 big", Model::RGB, 16, 64, 0x3001},
    {"RGBA16 default", Model::RGB, 16, 64, 1},
    {"ARGB16", Model::RGB, 16, 64, 0x1002},
    {"RGBA16 straight", Model::RGB, 16, 64, 0x1003},
    {"RGBX16", Model::RGB, 16, 64, 0x1005},
    {"RGBAh", Model::RGB, 16, 64, 0x1001 | kF},
    {"RGBAf", Model::RGB, 32, 128, 0x2101},
    {"RGBAf big", Model::RGB, 32, 128, 0x4101},
    {"ARGBf straight", Model::RGB, 32, 128, 0x2104},
    {"RGBXf", Model::RGB, 32, 128, 0x2105},
    {"I8", Model::Gray, 8, 8, 0},
    {"I16", Model::Gray, 16, 16, 0x1000},
    {"I16 big", Model::Gray, 16, 16, 0},
    {"Ih", Model::Gray, 16, 16, 0x1000 | kF},
    {"If", Model::Gray, 32, 32, 0x2000 | kF},
    {"AI8", Model::Gray, 8, 16, 2},
    {"IA8 straight", Model::Gray, 8, 16, 3},
    {"AI16", Model::Gray, 16, 32, 0x1002},
    {"CMYK8", Model::CMYK, 8, 32, 0},
    {"CMYK16", Model::CMYK, 16, 64, 0x1000},
    {"A8", Model::Gray, 8, 8, 7},
    {"A16", Model::RGB, 16, 16, 0x1007},
};

// A layout that is refused is reported here under its name, and a default one is returned in its
// place. The loops over the table can then go on instead of reading an empty optional.
Layout pixfmtLayout(const NamedLayout& named) {
    auto layout = Layout::describe(named.model, named.bpc, named.bpp, named.info);
    EXPECT_TRUE(layout.has_value()) << named.name;
    return layout.value_or(Layout{});
}

/// Random stored pixels; float components get values in and beyond 0-1, NaN and infinities.
std::vector<uint8_t> pixfmtRandomRow(const Layout& layout, size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(layout.bytesPerPixel() * count);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    // 32-bit floats are replaced by chosen values, since random bits would rarely fall near 0-1.
    // Half floats keep their random bits, so any of their codes may turn up.
    if (layout.isFloat() && layout.bitsPerComponent == 32) {
        std::uniform_real_distribution<float> values(-0.5f, 1.5f);
        const bool swap = layout.byteOrder() != pixfmt::kByteOrder32Little;
        // i counts bytes in steps of 4, so the special values fall on multiples of 4 * 97, 4 * 89
        // and 4 * 83: byte 388 starts a NaN, 356 an infinity, 332 a zero. The last match wins, so
        // byte 0, which meets all three conditions, is a zero.
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            float v = values(random);
            if (i % 97 == 0) v = std::numeric_limits<float>::quiet_NaN();
            if (i % 89 == 0) v = std::numeric_limits<float>::infinity();
            if (i % 83 == 0) v = 0.0f;
            // The value is swapped as an integer, so its bits are never loaded as a float in the
            // wrong order. Little-endian layouts are stored as they are, which takes a
            // little-endian host.
            uint32_t bits = std::bit_cast<uint32_t>(v);
            if (swap) bits = __builtin_bswap32(bits);
            std::memcpy(&bytes[i], &bits, 4);
        }
    }
    return bytes;
}

/// Random working pixels, including out-of-range values, zero alpha and NaN.
std::vector<float> pixfmtRandomWorking(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> values(-0.25f, 1.25f);
    std::vector<float> pixels(4 * count);
    // There are four floats a pixel, and neither 53 nor 101 is a multiple of 4, so the zeros and
    // NaNs move through the channels. Index 3, the alpha of pixel 0, is a zero; index 7, the alpha
    // of pixel 1, is a NaN; index 56 is a zero in a first channel.
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = values(random);
        if (i % 53 == 3) pixels[i] = 0.0f;
        if (i % 101 == 7) pixels[i] = std::numeric_limits<float>::quiet_NaN();
    }
    return pixels;
}

// Compares bits instead of values. NaN is not equal to itself, so == would fail on rows that
// agree, and it would also take -0 for 0.
bool pixfmtSameBits(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

}  // namespace

TEST(PixelLayout, DescribesEveryNamedLayout) {
    for (const auto& named : kPixfmtLayouts) {
        const Layout layout = pixfmtLayout(named);
        EXPECT_EQ(layout.bytesPerPixel(), named.bpp / 8) << named.name;
        // Describing a layout and having a converter for it are separate steps; the table demands
        // both.
        EXPECT_TRUE(RowConverter::forLayout(layout).has_value()) << named.name;
    }
}

TEST(PixelLayout, RefusesLayoutsWithoutAConverter) {
    const NamedLayout refused[] = {
        {"RGB with alpha in 24 bits", Model::RGB, 8, 24, 1},
        {"RGBA8 in 24 bits", Model::RGB, 8, 24, 2},
        {"32-bit integer", Model::RGB, 32, 128, 0x2001},
        {"8-bit float", Model::RGB, 8, 32, 0x101},
        {"CMYK with alpha", Model::CMYK, 8, 40, 1},
        {"16-bit order on a 32-bit word", Model::RGB, 8, 32, 0x1002},
        {"32-bit order on 16-bit components", Model::RGB, 16, 64, 0x2001},
        {"byte order on a 24-bit pixel", Model::RGB, 8, 24, 0x2000},
        {"unknown byte order", Model::RGB, 8, 32, 0x5002},
        {"unknown alpha info", Model::RGB, 8, 32, 8},
        {"unknown bits", Model::RGB, 8, 32, 0x80002},
        {"pixel size mismatch", Model::RGB, 8, 40, 2},
        {"1-bit", Model::Gray, 1, 1, 0},
        {"zero", Model::RGB, 0, 0, 0},
    };
    for (const auto& named : refused)
        EXPECT_FALSE(Layout::describe(named.model, named.bpc, named.bpp, named.info).has_value()) << named.name;
    // The cast makes a model outside the enumerators, which describe() has to turn down rather
    // than use.
    EXPECT_FALSE(Layout::describe(static_cast<Model>(7), 8, 8, 0).has_value());
    // forLayout() cannot count on describe() having checked the fields, so it must refuse an
    // alpha-first pixel of 24 bits by itself.
    Layout handMade;  // fields set by hand, not through describe()
    handMade.bitsPerPixel = 24;
    handMade.bitmapInfo = 2;
    EXPECT_FALSE(RowConverter::forLayout(handMade).has_value());
}

TEST(PixelLayout, Accessors) {
    const Layout bgra = *Layout::describe(Model::RGB, 8, 32, 0x2002);
    EXPECT_EQ(bgra.alphaInfo(), pixfmt::kAlphaPremultipliedFirst);
    EXPECT_EQ(bgra.byteOrder(), pixfmt::kByteOrder32Little);
    EXPECT_TRUE(bgra.hasAlpha());
    EXPECT_TRUE(bgra.isPremultiplied());
    EXPECT_FALSE(bgra.isFloat());
    EXPECT_EQ(bgra.colorComponents(), 3u);

    const Layout xrgb = *Layout::describe(Model::RGB, 8, 32, 6);
    // A padding byte is not alpha: the layout is neither transparent nor premultiplied, although
    // its pixel has four bytes.
    EXPECT_FALSE(xrgb.hasAlpha());
    EXPECT_FALSE(xrgb.isPremultiplied());
    const Layout straight = *Layout::describe(Model::RGB, 8, 32, 3);
    EXPECT_TRUE(straight.hasAlpha());
    EXPECT_FALSE(straight.isPremultiplied());
    // An alpha-only layout has no colour channels, yet it counts as premultiplied.
    const Layout alphaOnly = *Layout::describe(Model::Gray, 8, 8, 7);
    EXPECT_EQ(alphaOnly.colorComponents(), 0u);
    EXPECT_TRUE(alphaOnly.hasAlpha());
    EXPECT_TRUE(alphaOnly.isPremultiplied());
    const Layout rgbaf = *Layout::describe(Model::RGB, 32, 128, 0x2101);
    EXPECT_TRUE(rgbaf.isFloat());
    EXPECT_EQ(rgbaf.bytesPerPixel(), 16u);
    // Four 16-bit inks make 8 bytes a pixel, so ten pixels take 80.
    EXPECT_EQ(*Layout::describe(Model::CMYK, 16, 64, 0x1000)->bytesPerRow(10), 80u);

    EXPECT_EQ(rgbaf.bytesPerRow(1000), std::optional<size_t>(16000));
    // An eighth of the size_t range times 16 bytes is about twice what size_t can hold, so the
    // result is empty instead of a wrapped number.
    EXPECT_FALSE(rgbaf.bytesPerRow(std::numeric_limits<size_t>::max() / 8).has_value());
}

TEST(RowConverterTest, ReadsTheNamedMemoryOrder) {
    // Four different bytes show which position feeds which channel. In the alpha-first case the
    // alpha is 10 and the colours are larger, so the read must also leave premultiplied colours
    // above their alpha alone.
    const uint8_t bytes[4] = {10, 20, 30, 255};
    struct Case {
        uint32_t info;
        float expected[4];
    } cases[] = {
        {1, {10, 20, 30, 255}},       // R G B A
        {2, {20, 30, 255, 10}},       // A R G B
        {0x2002, {30, 20, 10, 255}},  // B G R A
        {0x2001, {255, 30, 20, 10}},  // A B G R
        {6, {20, 30, 255, 255}},      // X R G B: pad ignored
        {0x2006, {30, 20, 10, 255}},  // B G R X
        {0x4005, {10, 20, 30, 255}},  // R G B X
    };
    for (const auto& c : cases) {
        const auto converter = RowConverter::forLayout(*Layout::describe(Model::RGB, 8, 32, c.info));
        float out[4];
        converter->read(bytes, out, 1);
        // Expected values are listed in working order, R G B A, whatever the order in memory. For
        // 0x2002 red comes from the third byte, 30, and blue from the first, 10.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.expected[i] / 255.0f) << std::hex << c.info << " channel " << i;
    }

    // 16-bit words: 0x1000 little-endian, 0x3000 and the default big-endian.
    const uint8_t wide[8] = {0x34, 0x12, 0, 0, 0, 0, 0xFF, 0xFF};
    float out[4];
    // The first component is the bytes 0x34, 0x12. Read little-endian they are 0x1234, read
    // big-endian 0x3412, so the value alone tells which order was used.
    RowConverter::forLayout(*Layout::describe(Model::RGB, 16, 64, 0x1001))->read(wide, out, 1);
    EXPECT_EQ(out[0], 0x1234 / 65535.0f);
    RowConverter::forLayout(*Layout::describe(Model::RGB, 16, 64, 0x3001))->read(wide, out, 1);
    EXPECT_EQ(out[0], 0x3412 / 65535.0f);
    RowConverter::forLayout(*Layout::describe(Model::RGB, 16, 64, 0x0001))->read(wide, out, 1);
    EXPECT_EQ(out[0], 0x3412 / 65535.0f);

    // Floats: 0x2101 is host little-endian, 0x4101 big-endian.
    const float native[4] = {0.25f, 0.5f, 2.0f, 1.0f};
    RowConverter::forLayout(*Layout::describe(Model::RGB, 32, 128, 0x2101))->read(native, out, 1);
    // The 2.0 has to come through unchanged: reading a float layout does not clamp to 0-1.
    EXPECT_TRUE(pixfmtSameBits(out, native, sizeof native));
    uint32_t swapped[4];
    // The floats are swapped by hand into the order that 0x4101 names, so a right read gives back
    // the native bits.
    for (int i = 0; i < 4; ++i) swapped[i] = __builtin_bswap32(std::bit_cast<uint32_t>(native[i]));
    RowConverter::forLayout(*Layout::describe(Model::RGB, 32, 128, 0x4101))->read(swapped, out, 1);
    EXPECT_TRUE(pixfmtSameBits(out, native, sizeof native));
}

TEST(RowConverterTest, WorkingFormOfEachModel) {
    float out[4];
    const uint8_t gray[2] = {255, 51};  // AI8: alpha first, premultiplied
    RowConverter::forLayout(*Layout::describe(Model::Gray, 8, 16, 2))->read(gray, out, 1);
    // Gray goes into all three colour channels: 51 / 255 is 0.2, next to an alpha of 1 from the
    // first byte.
    EXPECT_EQ(out[0], 51 / 255.0f);
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(out[2], out[0]);
    EXPECT_EQ(out[3], 1.0f);

    const uint8_t straight[2] = {128, 255};  // Y, A straight: premultiplied on read
    RowConverter::forLayout(*Layout::describe(Model::Gray, 8, 16, 3))->read(straight, out, 1);
    // The colour is multiplied by its alpha, which is 255 here. The factor of 1 changes nothing,
    // so the result can be compared exactly.
    EXPECT_EQ(out[0], (128 / 255.0f) * 1.0f);

    const uint8_t cmyk[4] = {0, 64, 128, 255};
    // The four inks fill the four working floats, so the last one holds the fourth ink and not an
    // alpha.
    RowConverter::forLayout(*Layout::describe(Model::CMYK, 8, 32, 0))->read(cmyk, out, 1);
    EXPECT_EQ(out[1], 64 / 255.0f);
    EXPECT_EQ(out[3], 1.0f);

    const uint8_t alpha = 51;
    RowConverter::forLayout(*Layout::describe(Model::Gray, 8, 8, 7))->read(&alpha, out, 1);
    // Without colour in the layout the colour channels read as 0, and the stored byte goes to
    // alpha.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[3], 51 / 255.0f);

    const uint8_t rgb[3] = {1, 2, 3};
    RowConverter::forLayout(*Layout::describe(Model::RGB, 8, 24, 0))->read(rgb, out, 1);
    EXPECT_EQ(out[2], 3 / 255.0f);
    // A layout without alpha reads as opaque.
    EXPECT_EQ(out[3], 1.0f);
}

TEST(RowConverterTest, WritesRoundClampPadAndUnpremultiply) {
    const auto straight = RowConverter::forLayout(*Layout::describe(Model::RGB, 8, 32, 3));
    const float pixels[12] = {0.25f, 0.5f, 0.125f, 0.5f,   // half transparent
                              0.3f, 0.2f, 0.1f, 0.0f,      // alpha 0 writes 0
                              2.0f, -1.0f, 0.5f, 0.5f};    // clamped after unpremultiplying
    uint8_t out[12];
    straight->write(pixels, out, 3);
    // Pixel 0 is divided by its alpha of 0.5: 0.25 becomes 0.5 and is stored as 128, 0.5 becomes 1
    // and 0.125 becomes 0.25, stored as 64. Pixel 1 has alpha 0 and is not divided at all. In
    // pixel 2 the quotients 4 and -2 are clamped to 255 and 0.
    const uint8_t expected[12] = {128, 255, 64, 128, 0, 0, 0, 0, 255, 0, 255, 128};
    EXPECT_TRUE(pixfmtSameBits(out, expected, sizeof expected));

    const auto padded = RowConverter::forLayout(*Layout::describe(Model::RGB, 8, 32, 6));
    const float grey[4] = {0.5f, 0.5f, 0.5f, 0.25f};
    padded->write(grey, out, 1);
    // The pad byte is filled with 0xFF and the alpha of 0.25 is dropped. The colours are not
    // divided by it: 0.5 is stored as 128.
    const uint8_t pad[4] = {0xFF, 128, 128, 128};
    EXPECT_TRUE(pixfmtSameBits(out, pad, 4));

    const auto paddedFloat = RowConverter::forLayout(*Layout::describe(Model::RGB, 32, 128, 0x2105));
    float outFloat[4];
    paddedFloat->write(grey, outFloat, 1);
    EXPECT_EQ(outFloat[3], 1.0f);

    const auto paddedHalf = RowConverter::forLayout(*Layout::describe(Model::RGB, 16, 64, 0x1005 | kF));
    uint16_t outHalf[4];
    paddedHalf->write(grey, outHalf, 1);
    // 0x3800 is 0.5 as a half float and 0x3C00 is 1, so the pad is written as a full component in
    // the layout's own number format.
    EXPECT_EQ(outHalf[0], 0x3800);
    EXPECT_EQ(outHalf[3], 0x3C00);

    // Float layouts keep values outside 0-1.
    const auto rgbaf = RowConverter::forLayout(*Layout::describe(Model::RGB, 32, 128, 0x2101));
    const float wide[4] = {-0.5f, 3.0f, 0.5f, 1.0f};
    rgbaf->write(wide, outFloat, 1);
    EXPECT_TRUE(pixfmtSameBits(outFloat, wide, sizeof wide));
}

TEST(RowConverterTest, EveryEightBitValueSurvives) {
    for (const auto& named : kPixfmtLayouts) {
        const Layout layout = pixfmtLayout(named);
        if (layout.bitsPerComponent != 8) continue;
        const auto converter = RowConverter::forLayout(layout);
        const size_t bpp = layout.bytesPerPixel();
        // The plan says where things sit in a pixel: index[3] is the position of the fourth
        // working channel, skip that of the padding. A negative number means that there is none.
        const auto plan = pixfmt::detail::makeRowPlan(layout);
        // Every (colour, alpha) pair: colours from the low byte, alpha from the high byte.
        std::vector<uint8_t> row(65536 * bpp);
        // i runs through 256 by 256 combinations: 0x8040, for instance, is colour 0x40 with alpha
        // 0x80.
        for (size_t i = 0; i < 65536; ++i) {
            uint8_t* p = &row[i * bpp];
            const uint8_t low = static_cast<uint8_t>(i), high = static_cast<uint8_t>(i >> 8);
            // The offset of 37 per byte keeps the channels of a pixel different, so a write that
            // mixes them up cannot pass.
            for (size_t c = 0; c < bpp; ++c) p[c] = static_cast<uint8_t>(low + 37 * c);
            if (plan.index[3] >= 0) p[plan.index[3]] = high;
            // Writing fills the padding with 0xFF, so the source must hold the same value for the
            // rows to compare equal.
            if (plan.skip >= 0) p[plan.skip] = 0xFF;
            if (plan.alphaMode == pixfmt::detail::kRowAlphaStraight && high == 0)
                for (size_t c = 0; c < bpp; ++c) p[c] = 0;  // alpha 0 keeps no colour
        }
        std::vector<float> working(4 * 65536);
        std::vector<uint8_t> back(row.size());
        converter->read(row.data(), working.data(), 65536);
        converter->write(working.data(), back.data(), 65536);
        // Byte equality holds only if reading and writing undo each other, also for premultiplied
        // colours larger than their alpha and for straight colours under a very small alpha.
        EXPECT_EQ(row, back) << named.name;
    }
}

TEST(RowConverterTest, EverySixteenBitValueSurvives) {
    for (const auto& named : kPixfmtLayouts) {
        const Layout layout = pixfmtLayout(named);
        // Half floats are left out here. Their codes are checked one by one in
        // HalfFloatsRoundToNearestEven.
        if (layout.bitsPerComponent != 16 || layout.isFloat()) continue;
        const auto converter = RowConverter::forLayout(layout);
        const auto plan = pixfmt::detail::makeRowPlan(layout);
        const size_t channels = plan.channels;
        std::vector<uint16_t> row(65536 * channels);
        for (size_t i = 0; i < 65536; ++i) {
            // Each channel starts 7919 further on than the one before and wraps at 65536, so as i
            // runs each channel takes every 16-bit value. That also makes the byte order
            // unimportant: the swapped values are the same set.
            for (size_t c = 0; c < channels; ++c) row[i * channels + c] = static_cast<uint16_t>(i + 7919 * c);
            // Opaque alpha keeps every colour value exact; straight alpha is checked below.
            if (plan.index[3] >= 0 && plan.alphaMode == pixfmt::detail::kRowAlphaStraight)
                row[i * channels + plan.index[3]] = 0xFFFF;
            // 0xFFFF reads the same in both byte orders, so this needs no swap for big-endian
            // layouts.
            if (plan.skip >= 0) row[i * channels + plan.skip] = 0xFFFF;
        }
        std::vector<float> working(4 * 65536);
        std::vector<uint16_t> back(row.size());
        converter->read(row.data(), working.data(), 65536);
        converter->write(working.data(), back.data(), 65536);
        EXPECT_EQ(row, back) << named.name;
    }
}

TEST(RowConverterTest, AllKernelFormsAgreeAndRowEndsDoNotMatter) {
    constexpr size_t kCount = 1000;
    for (const auto& named : kPixfmtLayouts) {
        const Layout layout = pixfmtLayout(named);
        const auto converter = RowConverter::forLayout(layout);
        const auto plan = pixfmt::detail::makeRowPlan(layout);
        const size_t bpp = layout.bytesPerPixel();
        const auto row = pixfmtRandomRow(layout, kCount, 17);
        const auto working = pixfmtRandomWorking(kCount, 23);

        // The pieces start from -7 and 0xAB while the whole rows start from zeros. A pixel that a
        // short call leaves out keeps its filler and shows as a difference.
        std::vector<float> whole(4 * kCount), pieces(4 * kCount, -7.0f);
        converter->read(row.data(), whole.data(), kCount);
        std::vector<uint8_t> written(bpp * kCount), writtenPieces(bpp * kCount, 0xAB);
        converter->write(working.data(), written.data(), kCount);

        // Odd pieces: 1, 3, 5, ... pixels at a time.
        for (size_t at = 0, piece = 1; at < kCount; at += piece, piece += 2) {
            // The pieces start at pixels 0, 1, 4, 9 and so on up to 961, where 63 would be next
            // and the 39 that are left are taken. This moves the start through many alignments and
            // gives kernels tails of many lengths.
            const size_t n = std::min(piece, kCount - at);
            converter->read(row.data() + at * bpp, pieces.data() + 4 * at, n);
            converter->write(working.data() + 4 * at, writtenPieces.data() + at * bpp, n);
        }
        // The rows hold NaNs, so they are compared bit by bit.
        EXPECT_TRUE(pixfmtSameBits(whole.data(), pieces.data(), whole.size() * 4)) << named.name;
        EXPECT_EQ(written, writtenPieces) << named.name;

        // The per-pixel path, and both vector forms where a kernel exists, give the same bits.
        std::vector<float> other(4 * kCount);
        std::vector<uint8_t> otherWritten(bpp * kCount);
        // Runs the plan through the plain per-pixel code, so a kernel that differs from it in
        // rounding or NaN handling fails here.
        pixfmt::detail::readPerPixel(plan, row.data(), other.data(), kCount);
        EXPECT_TRUE(pixfmtSameBits(whole.data(), other.data(), whole.size() * 4)) << named.name << " per pixel";
        pixfmt::detail::writePerPixel(plan, working.data(), otherWritten.data(), kCount);
        EXPECT_EQ(written, otherWritten) << named.name << " per pixel";
        // These layouts have no vector kernel, so there are no further forms to compare.
        if (plan.kernel == pixfmt::detail::kKernelPerPixel) continue;
        // Form 0 is the Highway code and form 1 the code behind readVector and writeVector. Both
        // are called directly, whichever of them the converter itself would choose.
        for (int form = 0; form < 2; ++form) {
            // Refilled for each form; results left from the one before would hide pixels that this
            // one does not write.
            std::fill(other.begin(), other.end(), -7.0f);
            std::fill(otherWritten.begin(), otherWritten.end(), 0xAB);
            if (form == 0) {
                pixfmt::detail::readHighway(plan, row.data(), other.data(), kCount);
                pixfmt::detail::writeHighway(plan, working.data(), otherWritten.data(), kCount);
            } else {
                pixfmt::detail::readVector(plan, row.data(), other.data(), kCount);
                pixfmt::detail::writeVector(plan, working.data(), otherWritten.data(), kCount);
            }
            EXPECT_TRUE(pixfmtSameBits(whole.data(), other.data(), whole.size() * 4)) << named.name << " form " << form;
            EXPECT_EQ(written, otherWritten) << named.name << " form " << form;
        }
    }
}

TEST(RowConverterTest, HalfFloatsRoundToNearestEven) {
    using pixfmt::detail::floatToHalf;
    using pixfmt::detail::halfToFloat;
    const struct {
        float value;
        uint16_t half;
    } cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {0.5f, 0x3800},
        {65504.0f, 0x7BFF},
        {65519.0f, 0x7BFF},                      // below the rounding boundary
        {65520.0f, 0x7C00},                      // rounds to infinity
        {1.0f + 0x1p-11f, 0x3C00},               // tie: stays on the even code
        {1.0f + 3 * 0x1p-11f, 0x3C02},           // tie: goes up to the even code
        {1.0f + 0x1p-11f + 0x1p-20f, 0x3C01},    // just above the tie
        {0x1p-24f, 0x0001},                      // smallest subnormal
        {0x1p-25f, 0x0000},                      // tie to even zero
        {3 * 0x1p-25f, 0x0002},                  // tie to even 2
        {0x1p-14f - 0x1p-25f, 0x0400},           // rounds up into the smallest normal
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-1e10f, 0xFC00},
    };
    // Compares codes, so -0 has to keep its sign bit: 0x8000 and not 0.
    for (const auto& c : cases) EXPECT_EQ(floatToHalf(c.value), c.half) << c.value;
    // The mask keeps the five exponent bits and the top fraction bit, which together mark a quiet
    // NaN. Sign and remaining payload are left open.
    EXPECT_EQ(floatToHalf(std::numeric_limits<float>::quiet_NaN()) & 0x7E00, 0x7E00);
    for (uint32_t h = 0; h < 65536; ++h) {
        const uint16_t half = static_cast<uint16_t>(h);
        // An exponent of all ones with a fraction other than 0 is a NaN, whose payload need not
        // survive the round trip. The two infinities have a zero fraction and stay in the test.
        if ((half & 0x7C00) == 0x7C00 && (half & 0x3FF)) continue;  // NaNs
        ASSERT_EQ(floatToHalf(halfToFloat(half)), half) << h;
    }
    // The exponent field is 13, which stands for 2^-2, and the fraction is 341: (1 + 341 / 1024) /
    // 4 is 0.333251953125.
    EXPECT_EQ(halfToFloat(0x3555), 0.333251953125f);
    EXPECT_EQ(halfToFloat(0x0001), 0x1p-24f);

    // The bulk conversions (F16C where the processor has it) give the scalar bits, NaNs included.
    std::vector<uint16_t> halves(65536);
    for (uint32_t h = 0; h < 65536; ++h) halves[h] = static_cast<uint16_t>(h);
    std::vector<float> floats(65536);
    pixfmt::detail::halvesToFloats(reinterpret_cast<const uint8_t*>(halves.data()), floats.data(), 65536, false);
    // All 65536 codes are compared as bits, since a NaN would fail a comparison of floats.
    for (uint32_t h = 0; h < 65536; ++h)
        ASSERT_EQ(std::bit_cast<uint32_t>(floats[h]), std::bit_cast<uint32_t>(halfToFloat(static_cast<uint16_t>(h)))) << h;
    std::mt19937 random(29);
    std::vector<float> values(1 << 18);
    // Random bits rather than random numbers reach every sort of float: tiny, huge, infinite and
    // NaN.
    for (auto& v : values) v = std::bit_cast<float>(static_cast<uint32_t>(random()));
    // Steps from 2^-15 up to 2^-13, across 2^-14 where half floats change from subnormal to
    // normal. The step is half the spacing of normal halves, so many values are exact ties: i =
    // 2049 gives 0x38801000, midway between the codes 0x0400 and 0x0401.
    for (size_t i = 0; i < 4096; ++i) values[i] = std::bit_cast<float>(0x38000000u + static_cast<uint32_t>(i) * 0x1000u);
    std::vector<uint16_t> bulk(values.size());
    pixfmt::detail::floatsToHalves(values.data(), reinterpret_cast<uint8_t*>(bulk.data()), values.size(), false);
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(bulk[i], floatToHalf(values[i])) << values[i];
}

TEST(ConvertRow8, AgreesWithTheFloatPath) {
    const NamedLayout rgbFamily[] = {
        {"RGBA8", Model::RGB, 8, 32, 1},    {"ARGB8", Model::RGB, 8, 32, 2},   {"RGBA8 straight", Model::RGB, 8, 32, 3},
        {"BGRA8", Model::RGB, 8, 32, 0x2002}, {"BGRA8 straight", Model::RGB, 8, 32, 0x2004},
        {"XRGB8", Model::RGB, 8, 32, 6},    {"BGRX8", Model::RGB, 8, 32, 0x2006}, {"RGBX8", Model::RGB, 8, 32, 0x4005},
        {"RGB8", Model::RGB, 8, 24, 0},
    };
    const NamedLayout grayFamily[] = {
        {"I8", Model::Gray, 8, 8, 0}, {"AI8", Model::Gray, 8, 16, 2}, {"IA8 straight", Model::Gray, 8, 16, 3},
        {"IX8", Model::Gray, 8, 16, 5},
    };
    // A generic lambda, because the two families are arrays of different lengths. Each layout is
    // converted to each one of its family, itself included.
    auto check = [](const auto& family) {
        constexpr size_t kCount = 65536;
        for (const auto& from : family) {
            const Layout in = pixfmtLayout(from);
            std::vector<uint8_t> row(kCount * in.bytesPerPixel());
            // A multiplicative hash of the index fills the row with mixed bytes that are the same
            // on every run.
            for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
            // Rows of straight layouts hold every (colour, alpha) pair.
            const auto plan = pixfmt::detail::makeRowPlan(in);
            // The second condition does not change within a layout: without a fourth channel the
            // loop does not run and the hashed bytes stay. Otherwise the first colour takes the
            // low byte of i and the alpha the high byte, so all 65536 pairs occur.
            for (size_t i = 0; i < kCount && plan.index[3] >= 0; ++i) {
                row[i * in.bytesPerPixel() + plan.index[0]] = static_cast<uint8_t>(i);
                row[i * in.bytesPerPixel() + plan.index[3]] = static_cast<uint8_t>(i >> 8);
            }
            std::vector<float> working(4 * kCount);
            // Read once for each source; the loop below writes the same working pixels out in each
            // target layout.
            RowConverter::forLayout(in)->read(row.data(), working.data(), kCount);
            for (const auto& to : family) {
                const Layout out = pixfmtLayout(to);
                // The two buffers start with different fillers, so a byte that both paths leave
                // unwritten still shows as a difference.
                std::vector<uint8_t> direct(kCount * out.bytesPerPixel(), 0xAB), viaFloat(direct.size(), 0xCD);
                // A failed ASSERT returns from the lambda alone, so the other family is still
                // checked.
                ASSERT_TRUE(pixfmt::convertRow8(in, row.data(), out, direct.data(), kCount)) << from.name << " to " << to.name;
                RowConverter::forLayout(out)->write(working.data(), viaFloat.data(), kCount);
                EXPECT_EQ(direct, viaFloat) << from.name << " to " << to.name;
            }
        }
    };
    check(rgbFamily);
    check(grayFamily);

    // Four bytes are enough for the layouts of up to 32 bits. The 16-bit target would need eight,
    // so convertRow8 must refuse it before it writes anything.
    uint8_t a[4] = {}, b[4] = {};
    const Layout argb = *Layout::describe(Model::RGB, 8, 32, 2);
    // Refused because the models differ, although both layouts have 8-bit components. The CMYK
    // case below even has the same pixel size.
    EXPECT_FALSE(pixfmt::convertRow8(argb, a, *Layout::describe(Model::Gray, 8, 8, 0), b, 1));
    EXPECT_FALSE(pixfmt::convertRow8(argb, a, *Layout::describe(Model::RGB, 16, 64, 0x1001), b, 1));
    EXPECT_FALSE(pixfmt::convertRow8(argb, a, *Layout::describe(Model::CMYK, 8, 32, 0), b, 1));
}
