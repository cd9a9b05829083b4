// Histograms of bitmaps and engine images, auto levels with their limits and
// snapping, where an image's bitmap comes from (provider or render), the
// refusals of bad buffers, the PPM dump, and a calculator run through an
// operation's automatic-values protocol.

#include "ci/Image.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/providers/DGBitmapProvider.hpp"
#include "ostrite/pipeline/operations/DGAutoValuesCalculator.hpp"
#include "ostrite/pipeline/operations/DGHistogram.hpp"
#include "ostrite/pipeline/operations/DGOperation.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Levels = std::array<float, DGHistogram::kAutoLevelsCount>;

// ARGB8 pixels of one colour, rows `rowBytes` apart.
std::vector<uint8_t> histogramSolidPixels(
    size_t width, size_t height, size_t rowBytes, std::array<uint8_t, 4> argb)
{
    // Padding keeps the value 0xEE, so a test can tell whether anything wrote past the pixels of a
    // row. rowBytes must be at least width × 4; with less, a row's copies run into the next row
    // and the last row runs past the end of the vector.
    std::vector<uint8_t> bytes(rowBytes * height, 0xEE);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            std::memcpy(&bytes[y * rowBytes + x * 4], argb.data(), 4);
    return bytes;
}

// Bins follow one another, each with four floats: channel 0 is the luminance, 1 to 3 are red,
// green and blue. Bin 76, channel 2 is float 4 × 76 + 2 = 306, at byte 1224. There is no range
// check, so bin must stay below 256 and channel below 4.
float histogramBin(const fnd::Data& histogram, size_t bin, size_t channel)
{
    float value;
    std::memcpy(&value, histogram.bytes() + (4 * bin + channel) * sizeof(float), sizeof(float));
    return value;
}

// A histogram with all of every channel's mass in `bin`.
fnd::Ref<fnd::Data> histogramAllInBin(int bin)
{
    std::array<float, DGHistogram::kHistogramFloatCount> values {};
    // A negative bin leaves every float 0, which is the histogram of no pixels at all.
    if (bin >= 0)
        for (size_t c = 0; c < 4; ++c)
            values[4 * size_t(bin) + c] = 1.0f;
    return fnd::Data::create(values.data(), sizeof(values));
}

// Equal red, green and blue give a luminance of 128 too, so all four channels of this image's
// histogram peak in the same bin. Rows are packed without padding.
fnd::Ref<DGImage> histogramGreyImage(size_t width, size_t height)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    return DGImage::imageWithBitmap(
        fnd::Data::create(histogramSolidPixels(width, height, width * 4, { 255, 128, 128, 128 })),
        width * 4, DGSize_st { width, height }, kDGFormatARGB8, space.get());
}

// A bitmap provider that records the buffers it is asked to fill.
class RecordingBitmapProvider : public DGBitmapProvider {
    FND_CLASS(RecordingBitmapProvider, DGBitmapProvider)
public:
    // Construction takes two steps: make the object, then let the base class take the bitmap. A
    // failed second step gives null, so callers must check the result. The size decides the row
    // bytes (width × 4), so the data has to be packed.
    static fnd::Ref<RecordingBitmapProvider> create(fnd::Ref<fnd::Data> bytes, DGSize_st size)
    {
        auto provider = fnd::make<RecordingBitmapProvider>();
        auto space = DGColorSpace::newsRGBColorSpace();
        const DGRect_st extent { {}, size };
        if (!provider->initWithBitmap(std::move(bytes), size.width * 4, size, kDGFormatARGB8,
                space.get(), extent, 0))
            return nullptr;
        return provider;
    }
    // Notes the address first and then lets the base class do the real copy, so the recorded
    // provider still delivers true pixels. Declaring this function hides the base's others of the
    // same name, which is why the using declaration follows.
    bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override
    {
        destinations.push_back(destination);
        return DGBitmapProvider::provideImageData(destination, bytesPerRow, rect);
    }
    using DGBitmapProvider::provideImageData;
    // Addresses in call order, kept for comparison only. They add up until a test clears them, so
    // clear before counting the calls of one step.
    std::vector<void*> destinations;
};
FND_DEFINE_CLASS(RecordingBitmapProvider)

TEST(Histogram, UniformMidGreyHasAllItsMassInBin128OfEveryChannel)
{
    fnd::Ref<DGImage> image = histogramGreyImage(37, 5);
    fnd::Ref<fnd::Data> histogram = DGHistogram::createHistogramFromDGImage(image.get());
    ASSERT_TRUE(histogram);
    // 256 bins × 4 channels × 4 bytes per float = 4096 bytes.
    ASSERT_EQ(histogram->length(), 4096u);
    // All 185 pixels (37 × 5) share one bin, so its fraction is exactly 1 and the others exactly
    // 0; that allows the comparison without a tolerance.
    for (size_t bin = 0; bin < 256; ++bin)
        for (size_t c = 0; c < 4; ++c)
            EXPECT_EQ(histogramBin(*histogram, bin, c), bin == 128 ? 1.0f : 0.0f)
                << "bin " << bin << " channel " << c;
}

TEST(Histogram, BitmapAlphaReceivesTheLuminanceAndCountsAreFractions)
{
    // Three red pixels and one white in a row padded to 64 bytes.
    constexpr size_t kRowBytes = 64;
    // The alpha starts at 9, a value that no luminance here takes, so an alpha left alone would
    // show.
    std::vector<uint8_t> bytes = histogramSolidPixels(4, 1, kRowBytes, { 9, 255, 0, 0 });
    // Byte 12 is where the fourth pixel starts (3 × 4); it turns from red to white.
    std::memcpy(&bytes[12], std::array<uint8_t, 4> { 9, 255, 255, 255 }.data(), 4);
    // The bitmap is both input and output: the call writes each pixel's luminance over its alpha
    // byte. A caller that still needs the alpha has to keep a copy.
    fnd::Ref<fnd::Data> histogram
        = DGHistogram::createHistogramFromBitmap(bytes.data(), 4, 1, kRowBytes);
    ASSERT_TRUE(histogram);
    // (1225 × 255 + 2048) ÷ 4096, rounded down.
    EXPECT_EQ(bytes[0], 76);
    // White has to reach the last bin, 255, without rounding down to 254 or wrapping to 0.
    EXPECT_EQ(bytes[12], 255);
    EXPECT_EQ(bytes[1], 255); // colour bytes stay
    EXPECT_EQ(bytes[16], 0xEE); // padding untouched
    // Three of the four pixels are red with luminance 76, which makes 0.75; the white one makes
    // the 0.25 in bin 255.
    EXPECT_FLOAT_EQ(histogramBin(*histogram, 76, 0), 0.75f);
    EXPECT_FLOAT_EQ(histogramBin(*histogram, 255, 0), 0.25f);
    // Red is 255 in both colours, so all four pixels meet in one bin. Green and blue are 0 in the
    // three red pixels, hence 0.75 in bin 0 and 0.25 in bin 255.
    EXPECT_FLOAT_EQ(histogramBin(*histogram, 255, 1), 1.0f);
    EXPECT_FLOAT_EQ(histogramBin(*histogram, 0, 2), 0.75f);
    EXPECT_FLOAT_EQ(histogramBin(*histogram, 255, 3), 0.25f);
}

TEST(Histogram, BadBitmapsGiveNoHistogramAndStayUnchanged)
{
    struct Case {
        const char* what;
        size_t width, height, rowBytes;
    };
    // 31 is one byte short of the 32 that 8 pixels need. The two zero cases keep 64 bytes per row,
    // so only the zero size can be the reason for their refusal.
    const Case cases[] = {
        { "row bytes below 4 x width", 8, 2, 31 },
        { "zero width", 0, 2, 64 },
        { "zero height", 8, 0, 64 },
    };
    for (const Case& c : cases) {
        // 128 bytes cover two rows of 64, the largest area that a case describes.
        std::vector<uint8_t> bytes(64 * 2, 0x5A);
        const std::vector<uint8_t> before = bytes;
        EXPECT_FALSE(DGHistogram::createHistogramFromBitmap(bytes.data(), c.width, c.height, c.rowBytes))
            << c.what;
        EXPECT_EQ(bytes, before) << c.what;
    }
    // Width, height and row bytes are good here, which leaves the null pointer as the only reason
    // to refuse.
    EXPECT_FALSE(DGHistogram::createHistogramFromBitmap(nullptr, 8, 2, 64));
    EXPECT_FALSE(DGHistogram::createHistogramFromDGImage(nullptr));
}

TEST(AutoLevels, MidGreyAtBlackGreyWhite)
{
    // The temporary image lives until the end of this full expression, so the raw pointer stays
    // valid throughout the call.
    fnd::Ref<fnd::Data> histogram = DGHistogram::createHistogramFromDGImage(histogramGreyImage(8, 8).get());
    ASSERT_TRUE(histogram);
    Levels levels;
    // No level is negative, so -1 shows up a value that the call failed to write.
    levels.fill(-1);
    ASSERT_TRUE(DGHistogram::calculateAutoLevelsForHistogram(histogram.get(), 0, 0.5f, 1, levels));
    for (size_t c = 0; c < 4; ++c) {
        // Levels lie as black, grey, white for one channel after another. Each is (bin + position
        // inside the bin) ÷ 256, and with all mass in bin 128 the position is the requested
        // fraction: grey 0.5 gives 128.5 ÷ 256 = 0.50195. Fractions 0 and 1 are held just inside
        // the bin, at 0.000001 and 0.999999.
        EXPECT_FLOAT_EQ(levels[3 * c + 0], float((128 + 0.000001) / 256)) << c;
        EXPECT_FLOAT_EQ(levels[3 * c + 1], float((128 + 0.5) / 256)) << c;
        EXPECT_FLOAT_EQ(levels[3 * c + 2], float((128 + 0.999999) / 256)) << c;
    }
}

TEST(AutoLevels, EndsSnapAndMissingWhitePointsComeFromTheLastFilledBin)
{
    struct Case {
        const char* what;
        fnd::Ref<fnd::Data> histogram;
        float black, grey, white;
        Levels::value_type expectBlack, expectGrey, expectWhite;
    };
    // Each point snaps on its own. For all black, the white point 0.999999 ÷ 256 = 0.0039 lies
    // above 0.002 and stays. For all white, the black point 255.000001 ÷ 256 = 0.9961 lies below
    // 0.998 and stays, while the white point snaps to 1.
    const Case cases[] = {
        // (0 + 0.5) ÷ 256 is below 0.002.
        { "all black", histogramAllInBin(0), 0, 0.5f, 1, 0, 0, float(0.999999 / 256) },
        // (255 + 0.5) ÷ 256 is above 0.998.
        { "all white", histogramAllInBin(255), 0, 0.5f, 1, float((255 + 0.000001) / 256), 1, 1 },
        // No pixels: no sum reaches a point; white is the first bin's end.
        { "empty", histogramAllInBin(-1), 0, 0.5f, 1, 0, 0, float(1.0 / 256) },
        // Points inside one bin in the middle.
        { "one middle bin", histogramAllInBin(100), 0.2f, 0.5f, 1, float(100.2 / 256),
            float(100.5 / 256), float((100 + 0.999999) / 256) },
    };
    for (const Case& c : cases) {
        // Nothing is filled in beforehand, so the twelve values compared below must all come from
        // the call.
        Levels levels;
        ASSERT_TRUE(DGHistogram::calculateAutoLevelsForHistogram(
            c.histogram.get(), c.black, c.grey, c.white, levels));
        for (size_t channel = 0; channel < 4; ++channel) {
            EXPECT_FLOAT_EQ(levels[3 * channel + 0], c.expectBlack) << c.what;
            EXPECT_FLOAT_EQ(levels[3 * channel + 1], c.expectGrey) << c.what;
            EXPECT_FLOAT_EQ(levels[3 * channel + 2], c.expectWhite) << c.what;
        }
    }
    // A grey fraction above every sum leaves the grey point 0; the white
    // point then comes from the last filled bin, 100.
    std::array<float, DGHistogram::kHistogramFloatCount> half {};
    // The running sum stops at 0.5, below both the grey fraction 0.75 and the white fraction 0.9.
    for (size_t c = 0; c < 4; ++c)
        half[4 * 100 + c] = 0.5f;
    Levels levels;
    ASSERT_TRUE(DGHistogram::calculateAutoLevelsForHistogram(
        fnd::Data::create(half.data(), sizeof(half)).get(), 0, 0.75f, 0.9f, levels));
    EXPECT_FLOAT_EQ(levels[1], 0);
    // The end of bin 100 is 101 ÷ 256 = 0.3945. White doesn't fall back to 1, as it would if the
    // last bin of the histogram were taken instead of the last filled one.
    EXPECT_FLOAT_EQ(levels[2], float(101.0 / 256));
}

TEST(AutoLevels, AHistogramOfTheWrongLengthIsRefused)
{
    Levels levels;
    // 7 lies outside the range of levels. Finding it again after both refusals proves that the
    // output is left alone when the call returns false.
    levels.fill(7);
    // One byte short of the 4096 that a histogram has.
    const std::vector<uint8_t> shortData(4095);
    EXPECT_FALSE(DGHistogram::calculateAutoLevelsForHistogram(
        fnd::Data::create(shortData.data(), shortData.size()).get(), 0, 0.5f, 1, levels));
    EXPECT_FALSE(DGHistogram::calculateAutoLevelsForHistogram(nullptr, 0, 0.5f, 1, levels));
    for (float level : levels)
        EXPECT_EQ(level, 7);
}

TEST(HistogramBitmap, OwnFormatWithoutAccelerationComesFromTheProvider)
{
    constexpr DGSize_st kSize { 5, 3 };
    auto provider = RecordingBitmapProvider::create(
        fnd::Data::create(histogramSolidPixels(5, 3, 20, { 255, 10, 20, 30 })), kSize);
    ASSERT_TRUE(provider);
    fnd::Ref<DGImage> image = DGImage::createWithImageProvider(provider);
    for (const bool accelerated : { false, true }) { // not a Core Image provider: either way
        // Without this, the second pass would count the first pass's call as well.
        provider->destinations.clear();
        DGHistogramBitmap bitmap
            = DGHistogram::createBitmapFromDGImage(image.get(), 4, kDGFormatARGB8, nullptr, accelerated);
        ASSERT_TRUE(bitmap);
        // 5 pixels × 4 bytes make 20, and the row is widened to 64.
        EXPECT_EQ(bitmap.rowBytes, 64u);
        ASSERT_EQ(provider->destinations.size(), 1u);
        // The provider was called once and was handed the bitmap's own memory, so the pixels
        // arrive without a buffer in between.
        EXPECT_EQ(provider->destinations[0], bitmap.bytes.get());
        // Blue of the last pixel: row 2, column 4, byte 3. It is found only if the rows were set
        // 64 bytes apart although the source has them 20 apart.
        EXPECT_EQ(bitmap.bytes[2 * 64 + 4 * 4 + 3], 30);
    }
    // Another format is rendered: the provider fills nothing.
    provider->destinations.clear();
    // 8 bytes per pixel make 40 per row, which is widened to 64 again.
    DGHistogramBitmap rendered = DGHistogram::createBitmapFromDGImage(image.get(), 8, kDGFormatRGBA16);
    ASSERT_TRUE(rendered);
    EXPECT_TRUE(provider->destinations.empty());
    EXPECT_EQ(rendered.rowBytes, 64u);
    uint16_t red;
    std::memcpy(&red, &rendered.bytes[0], 2);
    // An 8-bit value v is v × 257 in 16 bits, so the source's red 10 is about 2570 here. The
    // tolerance of one 8-bit step leaves room for rounding in the render.
    EXPECT_NEAR(red / 257.0, 10, 1);
}

TEST(HistogramBitmap, FormatsNoContextRendersGiveNoBitmap)
{
    fnd::Ref<DGImage> image = histogramGreyImage(4, 4);
    // The refusal comes back as an empty bitmap that tests false, so callers have to check it
    // before they use its bytes.
    EXPECT_FALSE(DGHistogram::createBitmapFromDGImage(image.get(), 3, kDGFormatRGB8));
}

TEST(Histogram, CoreImageImageIsReadInARGB8)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    auto ci = ci::Image::imageWithBitmapData(
        fnd::Data::create(histogramSolidPixels(6, 4, 24, { 255, 128, 128, 128 })), 24,
        cg::Size { 6, 4 }, ci::kCIFormatARGB8, fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()));
    // The source and the read use the same sRGB space, so no colour conversion moves 128 into a
    // neighbouring bin.
    fnd::Ref<fnd::Data> histogram = DGHistogram::createHistogramFromCIImage(ci, space.get());
    ASSERT_TRUE(histogram);
    for (size_t c = 0; c < 4; ++c)
        EXPECT_FLOAT_EQ(histogramBin(*histogram, 128, c), 1.0f) << c;
}

TEST(Histogram, PPMDumpWritesRedGreenBlue)
{
    // Two ARGB pixels. Their alphas, 1 and 2, must not turn up in the file.
    const std::array<uint8_t, 8> pixels { 1, 10, 20, 30, 2, 40, 50, 60 };
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/histogramDumpXXXXXX";
    // mkdtemp writes the real name over the six X characters in place, so it needs the string's
    // own writable buffer, and the path can be built only afterwards.
    ASSERT_TRUE(::mkdtemp(folder.data()));
    const std::string path = folder + "/dump.ppm";
    DGHistogram::dumpPPM(path.c_str(), 2, 1, pixels.data());
    std::ifstream file(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The length 6 is given because pixel bytes are not text: the first one, 10, equals a newline.
    // The binary mode of the stream above keeps such bytes as they are.
    EXPECT_EQ(written, std::string("P6\n2 1\n255\n") + std::string("\x0a\x14\x1e\x28\x32\x3c", 6));
    const std::string missing = folder + "/no-such-folder/dump.ppm";
    // The function reports nothing, so the absent file is the only sign that the dump was dropped.
    DGHistogram::dumpPPM(missing.c_str(), 2, 1, pixels.data()); // skipped
    EXPECT_FALSE(std::ifstream(missing).good());
    std::filesystem::remove_all(folder);
}

// Auto levels as an operation's automatic values: the calculator stores the
// luminance's levels, the operation takes them on.
class AutoLevelsCalculator : public DGAutoValuesCalculator {
    FND_CLASS(AutoLevelsCalculator, DGAutoValuesCalculator)
    void calculateValuesForOperation(DGOperation&, DGImage* image, const fnd::Dictionary*) override
    {
        // The histogram may be null when the image can't be read. The level calculation refuses
        // null, so the single check below covers both failures, and the values then stay unset.
        fnd::Ref<fnd::Data> histogram = DGHistogram::createHistogramFromDGImage(image);
        Levels levels {};
        if (!DGHistogram::calculateAutoLevelsForHistogram(histogram.get(), 0, 0.5f, 1, levels))
            return;
        // Indexes 0 and 2 are the black and white points of channel 0, the luminance. Its grey
        // point, index 1, is not handed on. The keys must match those that the operation looks up.
        setValues(fnd::Dictionary::create({ { fnd::Value("black"), fnd::Value(double(levels[0])) },
            { fnd::Value("white"), fnd::Value(double(levels[2])) } }));
    }
};
FND_DEFINE_CLASS(AutoLevelsCalculator)

class AutoLevelsOperation : public DGOperation {
    FND_CLASS(AutoLevelsOperation, DGOperation)
    bool supportsAutoCalculatedValues() const override { return true; }
    fnd::Ref<DGAutoValuesCalculator> autoValuesCalculator() override
    {
        return fnd::make<AutoLevelsCalculator>();
    }
    void applySettingsFromAutoValuesCalculator(DGAutoValuesCalculator& calculator) override
    {
        // A calculator that failed has no values; black then keeps what it had.
        if (fnd::Ref<fnd::Dictionary> values = calculator.values())
            black = values->objectForKey(fnd::Value("black")).doubleValue();
    }
    // No black point is negative, so -1 means that nothing has been taken on yet.
    double black = -1;
};
FND_DEFINE_CLASS(AutoLevelsOperation)

TEST(AutoValuesCalculator, AnOperationTakesOnTheCalculatedValues)
{
    auto operation = fnd::make<AutoLevelsOperation>();
    operation->setInputUseAutoCalculatedValues(true);
    // Switching the automatic values on is enough to get a calculator; it waits without values,
    // unfinished, until an image arrives.
    DGAutoValuesCalculator* calculator = operation->pendingAutoValuesCalculator();
    ASSERT_TRUE(calculator);
    // The pointer above owns nothing. This reference keeps the calculator alive for the checks
    // after the calculation, whatever the operation does with its own.
    fnd::Ref<DGAutoValuesCalculator> keep = fnd::Ref<DGAutoValuesCalculator>::retain(calculator);
    EXPECT_FALSE(keep->values());
    EXPECT_FALSE(keep->isFinished());
    // The results are checked straight after this call, so calculating, storing and taking on the
    // values must all be over when it returns.
    operation->calculateValuesForImage(histogramGreyImage(4, 4).get(), nullptr);
    EXPECT_TRUE(keep->isFinished());
    ASSERT_TRUE(keep->values());
    EXPECT_FLOAT_EQ(float(operation->black), float((128 + 0.000001) / 256));
    EXPECT_FALSE(operation->isWaitingForAutoValuesCalculation());
}

} // namespace
