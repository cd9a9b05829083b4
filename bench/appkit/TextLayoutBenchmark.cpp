// 40 paragraphs (2,000 words, kerning 0.5, a bold run per paragraph) at 12
// points in a 600-point column: our layout and drawing beside Pango's own
// layout and pango_cairo_show_layout of the same text, face, width and
// options, in one run. `pango-view -q --runs=N` with the same options gives
// the out-of-process figure.

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Font.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/LayoutManager.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/TextContainer.hpp"
#include "appkit/TextStorage.hpp"
#include "cg/Context.hpp"
#include "fnd/AttributedString.hpp"
#include "platform/appkit/testing/TestFontConfig.hpp"

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <string>

namespace {

// Lays out one generated text through the text storage, layout manager and container, and again
// through a Pango layout, drawing onto 600 by 1400 bitmaps. The font configuration is fetched
// during static initialisation, before a benchmark looks up a face. Bitmaps, contexts and the font
// map are made once per run, outside the timing. Storage, attributes and layouts are rebuilt in
// each iteration, so no finished layout is reused. The layout-only benchmark runs the same
// function with drawing switched off.
[[maybe_unused]] const std::string& kBenchFontConfig = appkit::testing::testFontConfig();

constexpr int kParagraphs = 40, kWordsPerParagraph = 50;
constexpr double kWidth = 600, kSize = 12;

const std::string& benchText()
{
    static const std::string text = [] {
        const char* words[] = { "layout", "of", "AVATAR", "glyphs", "Tokyo", "waves", "and", "office", "kerning",
            "paragraphs", "fluffier", "text" };
        std::string t;
        for (int p = 0; p < kParagraphs; ++p) {
            // Steps of 3 modulo 12 visit just four words in a paragraph, and the 7 shifts the
            // start: paragraph 0 repeats words 0, 3, 6, 9, paragraph 1 repeats 7, 10, 1, 4, and
            // paragraph 2 repeats 2, 5, 8, 11. Neighbouring paragraphs therefore differ, while the
            // text is the same in every run.
            for (int w = 0; w < kWordsPerParagraph; ++w)
                t += std::string(words[(p * 7 + w * 3) % 12]) + (w + 1 < kWordsPerParagraph ? " " : "");
            t += "\n";
        }
        return t;
    }();
    return text;
}

void appKitLayout(benchmark::State& state, bool draw)
{
    auto regular = appkit::Font::fontWithName("Liberation Sans", kSize);
    auto bold = appkit::Font::fontWithName("Liberation Sans Bold", kSize);
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(fnd::Value(regular), fnd::Value(appkit::NSFontAttributeName));
    attributes->setObject(fnd::Value(0.5), fnd::Value(appkit::NSKernAttributeName));
    auto text = fnd::AttributedString::create(fnd::String(benchText()), attributes);
    auto rep = appkit::BitmapImageRep::initWithBitmapDataPlanes(nullptr, int(kWidth), 1400, 8, 4, true, false,
        appkit::NSCalibratedRGBColorSpace, 0, 32);
    auto context = appkit::GraphicsContext::graphicsContextWithBitmapImageRep(*rep);
    // y down from the top, as a flipped view draws text.
    context->setFlipped(true);
    // The translation must come before the scale. Together they map y to 1400 - y, so a line at 12
    // lands at 1388, near the top edge. In the other order the result would be -(y + 1400),
    // outside the bitmap.
    context->graphicsPort().translateCTM(0, 1400);
    context->graphicsPort().scaleCTM(1, -1);
    for (auto _ : state) {
        auto storage = appkit::TextStorage::initWithAttributedString(*text);
        // This is the average length, not a real paragraph boundary: the first paragraph has 362
        // characters and the second 316. The bold runs are thus evenly spaced, 20 characters each,
        // starting 10 past each multiple.
        const size_t paragraph = storage->length() / kParagraphs;
        for (int p = 0; p < kParagraphs; ++p)
            storage->addAttribute(appkit::NSFontAttributeName, fnd::Value(bold), fnd::makeRange(size_t(p) * paragraph + 10, 20));
        auto manager = appkit::LayoutManager::create();
        // The container is so tall that the whole text fits in one, and a single glyph range
        // covers it all.
        auto container = appkit::TextContainer::initWithContainerSize({ kWidth, 1e7 });
        // Padding would narrow the lines below 600 points and move the breaks away from those of
        // the Pango layout.
        container->setLineFragmentPadding(0);
        manager->addTextContainer(container);
        storage->addLayoutManager(manager);
        benchmark::DoNotOptimize(manager->numberOfGlyphs());
        if (draw) {
            // Drawing goes to the current context, which is shared state, so it is set just for
            // the call and cleared afterwards.
            appkit::GraphicsContext::setCurrentContext(context.get());
            manager->drawGlyphsForGlyphRange(manager->glyphRangeForTextContainer(*container), { 0, 0 });
            appkit::GraphicsContext::setCurrentContext(nullptr);
        }
    }
}

void BM_AppKitLayoutAndDraw(benchmark::State& state) { appKitLayout(state, true); }
void BM_AppKitLayoutOnly(benchmark::State& state) { appKitLayout(state, false); }

void BM_PangoLayoutAndShow(benchmark::State& state)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kWidth), 1400);
    cairo_t* cr = cairo_create(surface);
    PangoFontMap* map = pango_cairo_font_map_new();
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72);
    PangoContext* pango = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango, options);
    cairo_font_options_destroy(options);
    // With hinting, metric rounding and position rounding all off, advances stay fractional.
    // Rounding would distort the half-point kerning and could change where lines break.
    pango_context_set_round_glyph_positions(pango, FALSE);
    const std::string& text = benchText();
    // Here offsets count bytes. The text is plain ASCII, so they fall on the same characters as
    // the bold runs of the other benchmark.
    const size_t paragraph = text.size() / kParagraphs;
    for (auto _ : state) {
        PangoLayout* layout = pango_layout_new(pango);
        pango_layout_set_text(layout, text.data(), int(text.size()));
        PangoFontDescription* desc = pango_font_description_from_string("Liberation Sans");
        // An absolute size is in Pango units and ignores the resolution: 12 × 1024 = 12288.
        pango_font_description_set_absolute_size(desc, kSize * PANGO_SCALE);
        pango_layout_set_font_description(layout, desc);
        pango_font_description_free(desc);
        PangoAttrList* attrs = pango_attr_list_new();
        // Half of PANGO_SCALE is 512 units, or 0.5 points. No indices are set, so the spacing
        // covers the whole text.
        PangoAttribute* kern = pango_attr_letter_spacing_new(PANGO_SCALE / 2);
        pango_attr_list_insert(attrs, kern);
        for (int p = 0; p < kParagraphs; ++p) {
            PangoAttribute* weight = pango_attr_weight_new(PANGO_WEIGHT_BOLD);
            weight->start_index = guint(size_t(p) * paragraph + 10);
            weight->end_index = weight->start_index + 20;
            // The list takes ownership of the attribute, so only the list itself is released, once
            // the layout holds its own reference.
            pango_attr_list_insert(attrs, weight);
        }
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
        pango_layout_set_width(layout, int(kWidth * PANGO_SCALE));
        // Lines break between words, and inside a word only if it does not fit on a line by
        // itself.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_cairo_show_layout(cr, layout);
        benchmark::DoNotOptimize(pango_layout_get_line_count(layout));
        g_object_unref(layout);
    }
    g_object_unref(pango);
    g_object_unref(map);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

} // namespace

BENCHMARK(BM_AppKitLayoutAndDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppKitLayoutOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PangoLayoutAndShow)->Unit(benchmark::kMillisecond);
