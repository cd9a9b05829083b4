// Text: font lookup and substitution, measuring, drawing modes, encodings,
// the label stamp over a dark band, deep layouts, and text drawn on two
// threads at once. Drawn text is compared by regions, not by pixels.

#include "cg/Context.hpp"
#include "fnd/Log.hpp"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Fontconfig keeps its configuration for the process, behind pointers stored
// as offsets that the leak checker cannot follow: release it when the tests end.
class FontconfigRelease final : public ::testing::Environment {
public:
    void TearDown() override { FcFini(); }
};
[[maybe_unused]] ::testing::Environment* const kFontconfigRelease
    = ::testing::AddGlobalTestEnvironment(new FontconfigRelease);

fnd::Ref<cg::ColorSpace> textSRGB() { return cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB); }

// An RGBA8 canvas with region statistics; regions in device pixels, y up.
struct TextCanvas {
    TextCanvas(size_t w, size_t h, uint32_t info = 1, size_t bpc = 8)
        : context(cg::Context::createBitmap(nullptr, w, h, bpc, 0, textSRGB(), info))
    {
    }
    // Red, green, blue of device pixel (x, y), 0-1, for RGBA8.
    const uint8_t* pixel(size_t x, size_t y) const
    {
        return static_cast<const uint8_t*>(context->data()) + (context->height() - 1 - y) * context->bytesPerRow() + x * 4;
    }
    double luminance(size_t x, size_t y) const
    {
        const uint8_t* p = pixel(x, y);
        return (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255;
    }
    // Pixels of [x0, x1) × [y0, y1) whose luminance passes `above` (or stays below it).
    size_t count(size_t x0, size_t y0, size_t x1, size_t y1, double threshold, bool above = true) const
    {
        size_t n = 0;
        for (size_t y = y0; y < y1; ++y)
            for (size_t x = x0; x < x1; ++x)
                n += above ? luminance(x, y) > threshold : luminance(x, y) < threshold;
        return n;
    }
    double mean(size_t x0, size_t y0, size_t x1, size_t y1) const
    {
        double s = 0;
        for (size_t y = y0; y < y1; ++y)
            for (size_t x = x0; x < x1; ++x)
                s += luminance(x, y);
        return s / double((x1 - x0) * (y1 - y0));
    }
    fnd::Ref<cg::Context> context;
};

void textFillBlack(cg::Context& c)
{
    c.setRGBFillColor(0, 0, 0, 1);
    c.fillRect(fnd::makeRect(0, 0, double(c.width()), double(c.height())));
}

} // namespace

TEST(Text, FontNamesResolveToInstalledFamilies)
{
    auto helvetica = cg::Font::create("Helvetica", 12);
    auto arial = cg::Font::create("Arial", 12);
    auto black = cg::Font::create("Arial Black", 12);
    ASSERT_TRUE(helvetica && arial && black);
    EXPECT_EQ(helvetica->faceName(), "Liberation Sans Regular");
    EXPECT_EQ(arial->faceName(), "Liberation Sans Regular");
    EXPECT_EQ(black->faceName(), "Liberation Sans Bold");
    EXPECT_EQ(black->name(), "Arial Black");
    auto installed = cg::Font::create("DejaVu Sans Bold", 12); // a weight word of an installed family
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->faceName(), "DejaVu Sans Bold");
    EXPECT_FALSE(cg::Font::create("Helvetica", 0));
    EXPECT_FALSE(cg::Font::create("Helvetica", NAN));
}

TEST(Text, UnknownFontFallsBackWithOneLogLine)
{
    std::vector<std::string> lines;
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
    auto first = cg::Font::create("Nonexistent Typeface Qz", 10);
    auto second = cg::Font::create("Nonexistent Typeface Qz", 20);
    auto installed = cg::Font::create("Liberation Serif", 10);
    fnd::setLogSinkForTesting(previous);
    ASSERT_TRUE(first && second && installed);
    EXPECT_FALSE(first->faceName().isEmpty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"Nonexistent Typeface Qz\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(first->faceName().str()), std::string::npos) << lines[0];
}

TEST(Text, MeasuringAdvancesAndLineHeight)
{
    auto font = cg::Font::create("Helvetica", 12);
    auto twice = cg::Font::create("Helvetica", 24);
    ASSERT_TRUE(font && twice);
    EXPECT_GT(font->advanceOfString("WWWW"), font->advanceOfString("iiii"));
    EXPECT_NEAR(font->advanceOfString("nnnn"), 2 * font->advanceOfString("nn"), 1e-9);
    EXPECT_NEAR(twice->advanceOfString("Label"), 2 * font->advanceOfString("Label"), 1e-9);
    EXPECT_EQ(font->advanceOfString(""), 0);
    EXPECT_GT(font->ascent(), 0);
    EXPECT_GT(font->descent(), 0);
    EXPECT_GE(font->leading(), 0);
    EXPECT_GT(font->lineHeight(), 12);
    EXPECT_LT(font->lineHeight(), 18);
    EXPECT_GT(font->advanceOfString("\xff\xfe"), 0); // invalid UTF-8: replacement characters

    // Drawing advances the text position by the same amount.
    TextCanvas canvas(64, 16);
    canvas.context->selectFont("Helvetica", 12, cg::kCGEncodingMacRoman);
    canvas.context->showTextAtPoint(3, 4, "Label", 5);
    EXPECT_NEAR(canvas.context->getTextPosition().x, 3 + font->advanceOfString("Label"), 1e-9);
    EXPECT_EQ(canvas.context->getTextPosition().y, 4);
    canvas.context->setTextDrawingMode(cg::kCGTextInvisible);
    canvas.context->showText("Label", 5);
    EXPECT_NEAR(canvas.context->getTextPosition().x, 3 + 2 * font->advanceOfString("Label"), 1e-9);
}

TEST(Text, GlyphsStandUprightAtTheTextPosition)
{
    TextCanvas canvas(60, 60);
    auto& c = *canvas.context;
    textFillBlack(c);
    c.setRGBFillColor(1, 1, 1, 1);
    c.selectFont("Helvetica", 40, cg::kCGEncodingMacRoman);
    c.showTextAtPoint(10, 10, "T", 1);
    // The bar of the T is at the top of the glyph: lit across the top rows, only the stem below.
    EXPECT_EQ(canvas.count(0, 0, 60, 9, 0.5), 0u); // nothing below the baseline
    EXPECT_GT(canvas.count(0, 36, 60, 38, 0.5), 2 * canvas.count(0, 14, 60, 16, 0.5));
    EXPECT_EQ(canvas.count(0, 0, 9, 60, 0.5), 0u); // nothing left of the text position

    // A quarter turn of the CTM turns the text: it now runs up from the position.
    TextCanvas turned(60, 60);
    textFillBlack(*turned.context);
    turned.context->setRGBFillColor(1, 1, 1, 1);
    turned.context->translateCTM(50, 5);
    turned.context->rotateCTM(M_PI / 2);
    turned.context->selectFont("Helvetica", 20, cg::kCGEncodingMacRoman);
    turned.context->showTextAtPoint(0, 0, "lll", 3);
    EXPECT_EQ(turned.count(51, 0, 60, 60, 0.5), 0u);
    EXPECT_GT(turned.count(30, 5, 50, 20, 0.5), 0u);
    EXPECT_EQ(turned.count(0, 0, 30, 60, 0.5), 0u);
}

TEST(Text, FillStrokeAndFillStrokeModesDiffer)
{
    struct Drawn {
        size_t white, red;
    };
    auto drawIn = [](cg::TextDrawingMode mode) {
        TextCanvas canvas(120, 60);
        auto& c = *canvas.context;
        textFillBlack(c);
        c.setRGBFillColor(1, 1, 1, 1);
        c.setRGBStrokeColor(1, 0, 0, 1);
        c.setLineWidth(2);
        c.setTextDrawingMode(mode);
        c.selectFont("Arial Black", 44, cg::kCGEncodingMacRoman);
        c.showTextAtPoint(4, 10, "OHO", 3);
        Drawn d { 0, 0 };
        for (size_t y = 0; y < 60; ++y)
            for (size_t x = 0; x < 120; ++x) {
                const uint8_t* p = canvas.pixel(x, y);
                d.white += p[0] > 200 && p[1] > 200;
                d.red += p[0] > 200 && p[1] < 60;
            }
        return d;
    };
    const Drawn fill = drawIn(cg::kCGTextFill), stroke = drawIn(cg::kCGTextStroke),
                both = drawIn(cg::kCGTextFillStroke), invisible = drawIn(cg::kCGTextInvisible);
    EXPECT_GT(fill.white, 500u);
    EXPECT_EQ(fill.red, 0u);
    EXPECT_EQ(stroke.white, 0u);
    EXPECT_GT(stroke.red, 200u);
    EXPECT_LT(stroke.red, fill.white); // outlines of bold glyphs cover less than their fill
    EXPECT_GT(both.white, fill.white / 2); // the fill stays inside
    EXPECT_LT(both.white, fill.white); // the stroke covers its edges
    EXPECT_GT(both.red, stroke.red / 2);
    EXPECT_EQ(invisible.white + invisible.red, 0u);
}

TEST(Text, MacRomanBytesDrawAsTheirUnicodeForm)
{
    auto drawIn = [](const char* bytes, cg::TextEncoding encoding) {
        TextCanvas canvas(80, 24);
        canvas.context->setRGBFillColor(1, 1, 1, 1);
        canvas.context->selectFont("Helvetica", 16, encoding);
        canvas.context->showTextAtPoint(2, 6, bytes, std::strlen(bytes));
        const auto* px = static_cast<const uint8_t*>(canvas.context->data());
        return std::vector<uint8_t>(px, px + 80 * 24 * 4);
    };
    const auto roman = drawIn("caf\x8E \xA5", cg::kCGEncodingMacRoman); // é and the bullet
    EXPECT_EQ(roman, drawIn("caf\xC3\xA9 \xE2\x80\xA2", cg::kCGEncodingUTF8));
    EXPECT_EQ(drawIn("caf\x8E", cg::kCGEncodingFontSpecific), drawIn("caf\xC3\xA9", cg::kCGEncodingUTF8));
    EXPECT_NE(roman, drawIn("cafe \xE2\x80\xA2", cg::kCGEncodingUTF8));
}

// The label stamp: a band along the bottom at black 0.5, white text over it, stroked in black.
TEST(Text, LabelStampKeepsTheBandDarkAndTheTextLight)
{
    constexpr size_t kW = 240, kH = 160;
    TextCanvas canvas(kW, kH);
    auto& c = *canvas.context;
    c.setRGBFillColor(0.8, 0.8, 0.8, 1); // the image under the stamp
    c.fillRect(fnd::makeRect(0, 0, kW, kH));
    c.setRGBFillColor(0, 0, 0, 0.5);
    c.fillRect(fnd::makeRect(0, 0, kW, kH * 0.125));
    const char* message = "Offline";
    c.selectFont("Arial Black", 18, cg::kCGEncodingMacRoman);
    c.setTextDrawingMode(cg::kCGTextFill);
    c.setRGBFillColor(1, 1, 1, 1);
    c.showTextAtPoint(0, 2, message, std::strlen(message));
    c.setTextDrawingMode(cg::kCGTextStroke);
    c.setRGBStrokeColor(0, 0, 0, 1);
    c.showTextAtPoint(0, 2, message, std::strlen(message));

    const auto advance = size_t(cg::Font::create("Arial Black", 18)->advanceOfString(message));
    ASSERT_LT(advance + 10, kW);
    EXPECT_NEAR(canvas.mean(advance + 10, 0, kW, 20), 0.4, 0.02); // the band right of the text
    EXPECT_NEAR(canvas.mean(0, 30, kW, kH), 0.8, 0.01); // above the band: untouched
    EXPECT_GT(canvas.count(0, 2, advance, 16, 0.9), 60u); // light text pixels
    EXPECT_GT(canvas.count(0, 2, advance, 16, 0.1, false), 20u); // and their dark outline
}

TEST(Text, DeepLayoutsTakeTheSameCoverage)
{
    TextCanvas eight(90, 30, 1);
    TextCanvas sixteen(90, 30, 0x1001, 16);
    TextCanvas single(90, 30, 0x2101, 32);
    std::vector<double> sums;
    for (TextCanvas* canvas : { &eight, &sixteen, &single }) {
        auto& c = *canvas->context;
        c.setRGBFillColor(1, 1, 1, 1);
        c.selectFont("Helvetica", 20, cg::kCGEncodingMacRoman);
        c.showTextAtPoint(2, 8, "Graph", 5);
        auto image = c.createImage();
        // Read every layout back through an 8-bit context of the same size.
        TextCanvas reader(90, 30);
        reader.context->drawImage(fnd::makeRect(0, 0, 90, 30), *image);
        sums.push_back(reader.mean(0, 0, 90, 30));
    }
    EXPECT_GT(sums[0], 0.05);
    EXPECT_NEAR(sums[1], sums[0], 1e-3);
    EXPECT_NEAR(sums[2], sums[0], 1e-3);
}

TEST(Text, TextClipsToTheClipRectangle)
{
    TextCanvas canvas(80, 30);
    auto& c = *canvas.context;
    c.clipToRect(fnd::makeRect(0, 0, 20, 30));
    c.setRGBFillColor(1, 1, 1, 1);
    c.selectFont("Helvetica", 24, cg::kCGEncodingMacRoman);
    c.showTextAtPoint(2, 6, "MMMM", 4);
    EXPECT_GT(canvas.count(0, 0, 20, 30, 0.5), 20u);
    EXPECT_EQ(canvas.count(20, 0, 80, 30, 0.01), 0u);
}

// Each thread draws into its own context at the same time; every result equals the one-thread drawing.
TEST(Text, TwoThreadsDrawTextAtOnce)
{
    auto render = [](const char* text) {
        TextCanvas canvas(100, 30);
        auto& c = *canvas.context;
        c.setRGBFillColor(1, 1, 0, 1);
        c.setRGBStrokeColor(0, 0, 1, 1);
        c.setTextDrawingMode(cg::kCGTextFillStroke);
        c.selectFont(text[0] == 'A' ? "Arial Black" : "Helvetica", 18, cg::kCGEncodingMacRoman);
        c.showTextAtPoint(2, 8, text, std::strlen(text));
        const auto* px = static_cast<const uint8_t*>(c.data());
        return std::vector<uint8_t>(px, px + 100 * 30 * 4);
    };
    const auto expectedA = render("Alpha \x8E"), expectedB = render("beta gamma");
    bool sameA = true, sameB = true;
    std::thread a([&] {
        for (int i = 0; i < 40; ++i)
            sameA = sameA && render("Alpha \x8E") == expectedA;
    });
    std::thread b([&] {
        for (int i = 0; i < 40; ++i)
            sameB = sameB && render("beta gamma") == expectedB;
    });
    a.join();
    b.join();
    EXPECT_TRUE(sameA);
    EXPECT_TRUE(sameB);
}
