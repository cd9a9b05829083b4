// The text system: line breaking against pango-view, drawing against
// pango_cairo_show_layout, advances against cg, stacking, glyph slots, used
// rectangles, queries past the text, containers, re-layout after edits,
// word and sentence rules against ICU, bad input, and two threads at once.

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/LayoutManager.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/TextContainer.hpp"
#include "appkit/TextRules.hpp"
#include "appkit/TextStorage.hpp"
#include "cg/DataProvider.hpp"
#include "platform/appkit/testing/Golden.hpp"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <unistd.h>

namespace {


// A storage, layout manager and container of the test's own.
struct TextSystem {
    // The manager and the storage come from these initializers, the container from the
    // constructor, which knows the size. A test therefore gets three objects that it shares with
    // nobody.
    fnd::Ref<appkit::TextStorage> storage = appkit::TextStorage::create();
    fnd::Ref<appkit::LayoutManager> manager = appkit::LayoutManager::create();
    fnd::Ref<appkit::TextContainer> container;
    TextSystem(fnd::Size size, double padding)
        : container(appkit::TextContainer::initWithContainerSize(size))
    {
        container->setLineFragmentPadding(padding);
        manager->addTextContainer(container);
        // Joins the chain from storage to manager to container. After this it is enough to set
        // text on the storage; the tests then ask the manager for the result.
        storage->addLayoutManager(manager);
    }
    void set(const fnd::Ref<fnd::AttributedString>& text) { storage->setAttributedString(*text); }
    // The first character of every line.
    std::vector<size_t> lineStarts()
    {
        std::vector<size_t> starts;
        for (size_t g = 0; g < manager->numberOfGlyphs();) {
            // Jumps from line to line: the manager reports the glyph range of the line holding g,
            // and the next g is that range's end. The walk needs at least one glyph per line,
            // since an empty range would leave g where it is.
            fnd::Range line;
            manager->lineFragmentRectForGlyphAtIndex(g, &line);
            starts.push_back(manager->characterIndexForGlyphAtIndex(line.location));
            g = line.max();
        }
        return starts;
    }
};

fnd::Ref<fnd::Dictionary> textAttributes(const char* family, double size, fnd::Ref<appkit::ParagraphStyle> style = nullptr)
{
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(fnd::Value(appkit::Font::fontWithName(family, size)), fnd::Value(appkit::NSFontAttributeName));
    // Without a style the attribute is left out altogether, so the text takes the default
    // paragraph style.
    if (style)
        attributes->setObject(fnd::Value(style), fnd::Value(appkit::NSParagraphStyleAttributeName));
    return attributes;
}

fnd::Ref<fnd::AttributedString> textOf(std::string_view utf8, const fnd::Ref<fnd::Dictionary>& attributes)
{
    return fnd::AttributedString::create(fnd::String(utf8), attributes);
}

// UTF-16 index of a UTF-8 byte offset.
size_t utf16IndexOfByte(const std::string& utf8, size_t byte)
{
    return fnd::String(std::string_view(utf8).substr(0, byte)).length();
}

// pango-view's line starts (UTF-16 indexes) for the same text, face, width and
// options, without inserted hyphens (the platform inserts none).
std::vector<size_t> pangoViewLineStarts(const std::string& utf8, const std::string& font, double width, const char* wrap)
{
    const auto folder = std::filesystem::temp_directory_path();
    // Names of this process's own: other runs of the test may share the folder.
    const std::string tag = std::to_string(::getpid());
    const auto input = folder / ("pango-view-input-" + tag + ".txt"), output = folder / ("pango-view-output-" + tag + ".json");
    // The text goes in as markup, so its own < and & have to be escaped first. GLib allocates the
    // result, which is released once the regex has made its copy.
    gchar* escaped = g_markup_escape_text(utf8.data(), gssize(utf8.size()));
    // Markup parsing would turn CR LF into LF: carriage returns go as references.
    const std::string markup = std::regex_replace(std::string(escaped), std::regex("\r"), "&#13;");
    g_free(escaped);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // pango-view is started.
    std::ofstream(input, std::ios::binary) << "<span insert_hyphens=\"false\">" << markup << "</span>";
    // At 72 dpi a point equals a layout unit, and unhinted metrics with subpixel positions keep
    // advances fractional. Font name and paths stand in single quotes for the shell and so must
    // not contain one.
    std::string command = "pango-view -q --no-display --markup --dpi=72 --hinting=none --hint-metrics=off --subpixel-positions --font='"
        + font + "' --serialize-to='" + output.string() + "'";
    // A width of 0 leaves both options out, so lines end only at separators. The width is cut to a
    // whole number, and wrap must not be null when there is a width.
    if (width > 0)
        command += " --width=" + std::to_string(int(width)) + " --wrap=" + wrap;
    command += " '" + input.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    // Reads the output to its end, so the child can't stall on a full pipe. The pclose after it
    // waits for the child to exit, and only then is the JSON file read.
    char sink[256];
    while (std::fread(sink, 1, sizeof sink, pipe) > 0) {
    }
    ::pclose(pipe);
    // If the tool is absent or fails there is no file, the string stays empty and the function
    // returns no lines, which the calling test reports as its own failure.
    std::ifstream in(output);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With an error code, removing a file that was not written does not throw.
    std::error_code ignored;
    std::filesystem::remove(input, ignored);
    std::filesystem::remove(output, ignored);
    std::vector<size_t> starts;
    const std::regex startIndex("\"start-index\"\\s*:\\s*([0-9]+)");
    // Line records carry "paragraph-start"; runs carry their own "start-index"s too: take the lines' only.
    const size_t lines = json.find("\"lines\"");
    if (lines == std::string::npos)
        return {};
    const std::regex lineRecord("\\{\\s*\"start-index\"\\s*:\\s*([0-9]+)\\s*,\\s*\"length\"\\s*:\\s*[0-9]+\\s*,\\s*\"paragraph-start\"");
    // The search begins at the "lines" key. Pango counts in bytes of the text without its markup,
    // so the numbers are converted against the original UTF-8.
    for (auto it = std::sregex_iterator(json.begin() + long(lines), json.end(), lineRecord); it != std::sregex_iterator(); ++it)
        starts.push_back(utf16IndexOfByte(utf8, std::stoul((*it)[1].str())));
    return starts;
}

} // namespace

TEST(TextLayout, LineStartsMatchPangoView)
{
    // A paragraph longer than the engine's window, of words of changing lengths.
    std::string longParagraph;
    // The word lengths run 1, 8, 2, 9 and so on up to 13 letters. Every seventeenth word ends in a
    // two-byte letter, so byte offsets drift away from UTF-16 indexes along the paragraph.
    for (int i = 0; longParagraph.size() < 5000; ++i)
        longParagraph += std::string(size_t(1 + (i * 7) % 13), char('a' + i % 26)) + (i % 17 == 0 ? "\xd0\x96 " : " ");
    struct Row {
        const char* label;
        const char* text;
    } rows[] = {
        { "long paragraph", longParagraph.c_str() },
        { "kerning", "AVATAR Tokyo WAVE Yellow AVATAR Tokyo WAVE Yellow AVATAR Tokyo" },
        { "ligatures", "office affine ffi fluffier baffled officials affirm" },
        { "combining marks", "e\xcc\x81te\xcc\x81 cafe\xcc\x81 nai\xcc\x88ve re\xcc\x81sume\xcc\x81 de\xcc\x81ja\xcc\x80 vu encore" },
        { "Arabic", "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd8\xa8\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85 \xd9\x87\xd8\xb0\xd8\xa7 \xd9\x86\xd8\xb5 \xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a \xd8\xb7\xd9\x88\xd9\x8a\xd9\x84 \xd8\xac\xd8\xaf\xd8\xa7" },
        { "CJK", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88\xe3\x82\x92\xe6\x8a\x98\xe3\x82\x8a\xe8\xbf\x94\xe3\x81\x99\xe8\xa9\xa6\xe9\xa8\x93\xe3\x81\xa7\xe3\x81\x99" },
        { "tabs", "a\tb\tc\tlonger words here and\tmore after tabs" },
        { "line separator", "first line\xe2\x80\xa8second line that is long enough to wrap" },
        { "CR LF", "one two three\r\nfour five six seven eight nine\r\nten" },
    };
    // A null wrap stands for no width on pango-view's side. Clipping keeps its 300-point container
    // here, yet must break just where an unbounded layout does.
    struct Mode {
        double width;
        appkit::LineBreakMode mode;
        const char* wrap;
    } modes[] = {
        { 300, appkit::NSLineBreakByWordWrapping, "word-char" },
        { 300, appkit::NSLineBreakByCharWrapping, "char" },
        { 300, appkit::NSLineBreakByClipping, nullptr },
        { 0, appkit::NSLineBreakByWordWrapping, nullptr },
    };
    for (const auto& row : rows)
        for (const auto& mode : modes) {
            SCOPED_TRACE(testing::Message() << row.label << ", width " << mode.width << ", mode " << mode.mode);
            auto style = appkit::MutableParagraphStyle::create();
            style->setTabStops({}); // the engine's default tabs, as pango-view has them
            style->setLineBreakMode(mode.mode);
            // The padding is 0 because pango-view's width has none; a width of 0 turns into a
            // container too wide to wrap in.
            TextSystem system({ mode.width > 0 ? mode.width : 1e7, 1e7 }, 0);
            system.set(textOf(row.text, textAttributes("Liberation Sans", 24, style)));
            const auto ours = system.lineStarts();
            const auto theirs = pangoViewLineStarts(row.text, "Liberation Sans 24", mode.wrap ? mode.width : 0,
                mode.wrap ? mode.wrap : "word");
            // Stops the test here, so a missing tool is not mistaken for wrong line breaks.
            ASSERT_FALSE(theirs.empty()) << "pango-view gave no lines";
            EXPECT_EQ(ours, theirs);
        }
}

TEST(TextLayout, TruncationModesCutOneLineToTheWidthAsPangoDoes)
{
    const char* text = "A line far too long for its container, cut with an ellipsis somewhere";
    // The reference is built by hand with Pango: 72 dpi makes points and units equal, hinting is
    // off, and unrounded glyph positions keep the widths fractional.
    PangoFontMap* map = pango_cairo_font_map_new();
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72);
    PangoContext* pango = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(pango, FALSE);
    const std::pair<appkit::LineBreakMode, PangoEllipsizeMode> modes[] = {
        { appkit::NSLineBreakByTruncatingHead, PANGO_ELLIPSIZE_START },
        { appkit::NSLineBreakByTruncatingTail, PANGO_ELLIPSIZE_END },
        { appkit::NSLineBreakByTruncatingMiddle, PANGO_ELLIPSIZE_MIDDLE },
    };
    for (const auto& [mode, ellipsize] : modes) {
        SCOPED_TRACE(int(mode));
        auto style = appkit::MutableParagraphStyle::create();
        style->setLineBreakMode(mode);
        TextSystem system({ 200, 1e7 }, 0);
        system.set(textOf(text, textAttributes("Liberation Sans", 16, style)));
        EXPECT_EQ(system.lineStarts().size(), 1u);
        // Characters that the ellipsis hides still keep their glyph slots, so the count does not
        // fall below the text's length although only a part shows.
        EXPECT_GE(system.manager->numberOfGlyphs(), std::strlen(text));
        const fnd::Rect used = system.manager->usedRectForTextContainer(*system.container);
        EXPECT_LE(used.size.width, 200);
        PangoLayout* layout = pango_layout_new(pango);
        pango_layout_set_text(layout, text, -1);
        PangoFontDescription* desc = pango_font_description_from_string("Liberation Sans");
        // An absolute size is in device units times PANGO_SCALE and does not depend on the
        // resolution.
        pango_font_description_set_absolute_size(desc, 16 * PANGO_SCALE);
        pango_layout_set_font_description(layout, desc);
        // The layout has taken its own copy of the description, so this one can go.
        pango_font_description_free(desc);
        pango_layout_set_width(layout, 200 * PANGO_SCALE);
        pango_layout_set_ellipsize(layout, ellipsize);
        PangoRectangle logical;
        // The logical rectangle is made of advances and is the one that compares with a used
        // rectangle; the ink rectangle would follow the outlines.
        pango_layout_get_extents(layout, nullptr, &logical);
        // One Pango unit is 1/1024, about 0.00098, so the two widths may differ by about one unit.
        EXPECT_NEAR(used.size.width, double(logical.width) / PANGO_SCALE, 1e-3);
        g_object_unref(layout);
    }
    g_object_unref(pango);
    g_object_unref(map);
}

TEST(TextLayout, AdvancesEqualTheGraphicsLibrarysAndLinesStackByFontHeight)
{
    // No padding and a container too wide to wrap in, so the used width is the sum of the advances
    // and nothing else.
    TextSystem system({ 1e7, 1e7 }, 0);
    system.set(textOf("Hello", textAttributes("Liberation Sans", 48)));
    const fnd::Rect used = system.manager->usedRectForTextContainer(*system.container);
    auto font = appkit::Font::fontWithName("Liberation Sans", 48);
    EXPECT_NEAR(used.size.width, font->cgFont().advanceOfString("Hello"), 1e-6);
    // Fixed figures beside the computed ones: an error shared by the font and the layout would get
    // past the comparison above, but not past these.
    EXPECT_NEAR(used.size.width, 109.38, 0.005);
    EXPECT_NEAR(used.size.height, 55.20, 0.005);
    // The baseline lies one ascender below the top of the line.
    EXPECT_NEAR(system.manager->locationForGlyphAtIndex(0).y, font->ascender(), 1e-9);
    // The style's limits, multiple and spacing.
    auto style = appkit::MutableParagraphStyle::create();
    style->setMinimumLineHeight(70);
    style->setLineHeightMultiple(2);
    style->setLineSpacing(3);
    style->setParagraphSpacing(10);
    style->setParagraphSpacingBefore(4);
    system.set(textOf("One\nTwo", textAttributes("Liberation Sans", 48, style)));
    const fnd::Rect first = system.manager->lineFragmentRectForGlyphAtIndex(0);
    // Glyph 4 is the "T": the three letters of "One" and the newline take slots 0 to 3.
    const fnd::Rect second = system.manager->lineFragmentRectForGlyphAtIndex(4);
    // The natural height of about 55.2 is raised to the minimum of 70, then multiplied by 2, and
    // the spacing of 3 is added after that: 143.
    EXPECT_DOUBLE_EQ(first.size.height, 70 * 2 + 3);
    // The spacing before a paragraph is not applied to the first one. The second starts at 143 +
    // 10 + 4 = 157, with the first's spacing after and its own spacing before.
    EXPECT_DOUBLE_EQ(first.origin.y, 0);
    EXPECT_DOUBLE_EQ(second.origin.y, 143 + 10 + 4);
    style->setMinimumLineHeight(0);
    style->setMaximumLineHeight(20);
    // A multiple of 0 means that none applies. The line is cut to the maximum of 20, not scaled
    // away to nothing.
    style->setLineHeightMultiple(0);
    style->setLineSpacing(0);
    system.set(textOf("Capped", textAttributes("Liberation Sans", 48, style)));
    EXPECT_DOUBLE_EQ(system.manager->lineFragmentRectForGlyphAtIndex(0).size.height, 20);
}

TEST(TextLayout, GlyphSlotsFollowCharacters)
{
    TextSystem system({ 1e7, 1e7 }, 0);
    system.set(textOf("plain text", textAttributes("Liberation Sans", 20)));
    ASSERT_EQ(system.manager->numberOfGlyphs(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(system.manager->glyphIndexForCharacterAtIndex(i), i);
        EXPECT_EQ(system.manager->characterIndexForGlyphAtIndex(i), i);
    }
    // A three-character ligature: one glyph and two null glyphs.
    system.set(textOf("ffi", textAttributes("DejaVu Sans", 20)));
    ASSERT_EQ(system.manager->numberOfGlyphs(), 3u);
    // Slot 1 is a null glyph if the face made one glyph of the three letters. A face that did not
    // is reported as a failure below, as the rest would then prove nothing.
    const bool ligature = !system.manager->isValidGlyphIndex(1);
    if (ligature) {
        EXPECT_TRUE(system.manager->isValidGlyphIndex(0));
        EXPECT_EQ(system.manager->glyphAtIndex(1), appkit::NSNullGlyph);
        EXPECT_EQ(system.manager->glyphAtIndex(2), appkit::NSNullGlyph);
        // A null slot still maps to its own character, not back to the ligature's first.
        EXPECT_EQ(system.manager->characterIndexForGlyphAtIndex(2), 2u);
    } else {
        ADD_FAILURE() << "the face shaped no ffi ligature";
    }
    // Line breaks are control glyphs; a combining mark keeps its own slot.
    system.set(textOf("a\nb", textAttributes("Liberation Sans", 20)));
    // The newline has a slot of its own, so the indexes after it still match the characters.
    EXPECT_EQ(system.manager->glyphAtIndex(1), appkit::NSControlGlyph);
    system.set(textOf("e\xcc\x81", textAttributes("DejaVu Sans", 20)));
    EXPECT_EQ(system.manager->numberOfGlyphs(), 2u);
    const fnd::Range range = system.manager->glyphRangeForCharacterRange(fnd::makeRange(0, 2));
    EXPECT_EQ(range.length, 2u);
}

// Characters of several UTF-8 bytes and pairs of UTF-16 units, in windows of
// a long paragraph and in right-to-left runs, keep every glyph on its own
// character: each 'b' gets the glyph of 'b' and maps back to itself.
TEST(TextLayout, GlyphsStayOnTheirCharactersPastMultiByteCharacters)
{
    std::string longParagraph;
    // The literals are split before each b because b is a hex digit: \x80b would be read as one
    // longer escape. One round holds two-byte and three-byte characters and an emoji that takes
    // two UTF-16 units.
    while (longParagraph.size() < 24000)
        longParagraph += "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80" "b \xe2\x82\xac" "b ";
    const std::string cases[] = {
        "\xc3\xa9\xf0\x9f\x98\x80" "b",
        "\xf0\x9f\x98\x80\xf0\x9f\x98\x80 b \xe2\x82\xac b",
        "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 b \xd8\xa8\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85 b",
        longParagraph,
    };
    // The glyph of a lone 'b' in the same face and size is the one to look for in the cases below.
    TextSystem plain({ 1e7, 1e7 }, 0);
    plain.set(textOf("b", textAttributes("Liberation Sans", 14)));
    const uint32_t b = plain.manager->glyphAtIndex(0);
    for (const std::string& utf8 : cases) {
        SCOPED_TRACE(utf8.substr(0, 40));
        TextSystem system({ 300, 1e7 }, 5);
        system.set(textOf(utf8, textAttributes("Liberation Sans", 14)));
        const std::u16string units = fnd::String(utf8).utf16();
        ASSERT_GE(system.manager->numberOfGlyphs(), units.size());
        size_t bs = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            const size_t g = system.manager->glyphIndexForCharacterAtIndex(i);
            // Inside a cluster a slot may lead back to an earlier character, but not on to a later
            // one.
            ASSERT_LE(system.manager->characterIndexForGlyphAtIndex(g), i) << i;
            if (units[i] != u'b')
                continue;
            ++bs;
            EXPECT_EQ(system.manager->characterIndexForGlyphAtIndex(g), i) << i;
            EXPECT_EQ(system.manager->glyphAtIndex(g), b) << i;
        }
        // Makes sure that the loop really met a 'b', since the checks above are skipped for other
        // characters.
        EXPECT_GT(bs, 0u);
    }
}

TEST(TextLayout, UsedRectanglesCarryThePaddingAndLeaveTrailingSpacesOut)
{
    for (double padding : { 5.0, 0.0 }) {
        SCOPED_TRACE(padding);
        TextSystem system({ 1e7, 1e7 }, padding);
        auto font = appkit::Font::fontWithName("Liberation Sans", 20);
        system.set(textOf("Hello", textAttributes("Liberation Sans", 20)));
        // The expected width comes straight from the font's advances, so the layout is not
        // measured against itself.
        const double width = font->cgFont().advanceOfString("Hello");
        const fnd::Rect used = system.manager->lineFragmentUsedRectForGlyphAtIndex(0);
        // The rectangle begins at the container's edge and takes in the padding on both sides:
        // with padding 5 it is 10 wider than the text, with 0 just as wide.
        EXPECT_NEAR(used.origin.x, 0, 1e-9);
        EXPECT_NEAR(used.size.width, width + 2 * padding, 1e-6);
        // A paragraph's last line keeps its trailing spaces; wrapped lines leave them out.
        system.set(textOf("Hello   ", textAttributes("Liberation Sans", 20)));
        EXPECT_NEAR(system.manager->lineFragmentUsedRectForGlyphAtIndex(0).size.width,
            font->cgFont().advanceOfString("Hello   ") + 2 * padding, 1e-6);
        // Just wide enough for "Hello w", so "world" must go to the second line. The three spaces
        // stay at the end of the first line, whose used width is then that of "Hello" alone.
        TextSystem narrow({ font->cgFont().advanceOfString("Hello w") + 2 * padding, 1e7 }, padding);
        narrow.set(textOf("Hello   world", textAttributes("Liberation Sans", 20)));
        ASSERT_EQ(narrow.lineStarts().size(), 2u);
        EXPECT_NEAR(narrow.manager->lineFragmentUsedRectForGlyphAtIndex(0).size.width, width + 2 * padding, 1e-6);
    }
}

TEST(TextLayout, QueriesPastTheTextAndBelowTheContainer)
{
    TextSystem system({ 200, 60 }, 5);
    system.set(textOf("one\ntwo\nthree", textAttributes("Liberation Sans", 40)));
    const size_t count = system.manager->numberOfGlyphs();
    // Two lines of four slots, newline included, and five for "three".
    ASSERT_EQ(count, 13u);
    fnd::Range range;
    // Index 13 is one past the last glyph. The result is an empty rectangle, and the range, which
    // is still written, says that nothing was found.
    EXPECT_TRUE(appkit::NSIsEmptyRect(system.manager->lineFragmentUsedRectForGlyphAtIndex(count, &range)));
    EXPECT_EQ(range.location, fnd::kNotFound);
    system.manager->lineFragmentRectForGlyphAtIndex(count + 1000, &range);
    EXPECT_EQ(range.location, fnd::kNotFound);
    EXPECT_EQ(system.manager->glyphAtIndex(count), appkit::NSNullGlyph);
    // An index past the glyphs gives the text's length, 13, not a number beyond it.
    EXPECT_EQ(system.manager->characterIndexForGlyphAtIndex(count + 5), 13u);
    // Lines 46 high: only the first fits in 60 points.
    EXPECT_EQ(system.manager->glyphRangeForTextContainer(*system.container).length, 4u);
    // Glyph 5 is in "two", a line that did not fit. Its slot exists but belongs to no container.
    EXPECT_EQ(system.manager->textContainerForGlyphAtIndex(5), nullptr);
    EXPECT_EQ(system.manager->textContainerForGlyphAtIndex(1), system.container.get());
    EXPECT_LT(system.manager->usedRectForTextContainer(*system.container).size.height, 60);
    // The same four glyphs as above, "one" with its newline: the lines below the container are not
    // reported even for its full rectangle.
    const fnd::Range all = system.manager->glyphRangeForBoundingRect(fnd::makeRect(0, 0, 200, 60), *system.container);
    EXPECT_EQ(all.length, 4u);
    double fraction = 0;
    const size_t hit = system.manager->glyphIndexForPoint({ 1000, 10 }, *system.container, &fraction);
    // Far to the right of the first line, the hit is the "e" in slot 2, not the newline in slot 3.
    // The fraction of 1 says that the point lies past its trailing edge.
    EXPECT_EQ(hit, 2u);
    EXPECT_EQ(fraction, 1);
    // An empty storage has no glyphs and a zero used rectangle.
    system.set(textOf("", textAttributes("Liberation Sans", 40)));
    EXPECT_EQ(system.manager->numberOfGlyphs(), 0u);
    EXPECT_TRUE(appkit::NSIsEmptyRect(system.manager->usedRectForTextContainer(*system.container)));
}

TEST(TextLayout, BoundingRectOfAStringIsTheUsedRectangle)
{
    auto text = textOf("A line that wraps once it passes the width", textAttributes("Liberation Sans", 18));
    // The width is more than the text needs, so this is a single line. The system compared with it
    // has no padding, as the string functions add none.
    const fnd::Rect bounds = appkit::boundingRectWithSize(*text, { 65536, 65536 }, appkit::NSStringDrawingUsesLineFragmentOrigin);
    TextSystem system({ 65536, 65536 }, 0);
    system.set(text);
    const fnd::Rect used = system.manager->usedRectForTextContainer(*system.container);
    EXPECT_DOUBLE_EQ(bounds.size.width, used.size.width);
    EXPECT_DOUBLE_EQ(bounds.size.height, used.size.height);
    const fnd::Size natural = appkit::attributedStringSize(*text);
    EXPECT_DOUBLE_EQ(natural.width, used.size.width);
    // The height of 0 does not limit the text: it wraps at 150 and grows taller than the single
    // line.
    const fnd::Rect wrapped = appkit::boundingRectWithSize(*text, { 150, 0 }, appkit::NSStringDrawingUsesLineFragmentOrigin);
    EXPECT_LE(wrapped.size.width, 150);
    EXPECT_GT(wrapped.size.height, bounds.size.height);
}

TEST(TextLayout, AnEditReLaysFromItsParagraphOn)
{
    TextSystem system({ 300, 1e7 }, 5);
    system.set(textOf("first paragraph\nsecond paragraph\nthird paragraph", textAttributes("Liberation Sans", 16)));
    // Called for its effect: asking for the glyph count brings the layout up to date before the
    // counter is read.
    system.manager->numberOfGlyphs();
    // A running total, so the test compares differences and not the figure itself.
    const size_t before = system.manager->paragraphsLaidOut();
    // The first two paragraphs take 16 and 17 characters with their newlines, so the third starts
    // at 33 and index 40 lies inside it. Only that paragraph is laid out again.
    system.storage->replaceCharactersInRange(fnd::makeRange(40, 0), fnd::String("X"));
    system.manager->numberOfGlyphs();
    EXPECT_EQ(system.manager->paragraphsLaidOut(), before + 1);
    // Two changes within one editing group count as one edit. Both touch the first paragraph, so
    // the three paragraphs are laid out again once: 1 from before and 3 now make 4.
    system.storage->beginEditing();
    system.storage->replaceCharactersInRange(fnd::makeRange(2, 1), fnd::String("RR"));
    system.storage->addAttribute(appkit::NSKernAttributeName, fnd::Value(1.5), fnd::makeRange(0, 3));
    system.storage->endEditing();
    EXPECT_EQ(system.manager->numberOfGlyphs(), system.storage->length());
    EXPECT_EQ(system.manager->paragraphsLaidOut(), before + 4);
    // "RR" for one letter makes the first paragraph 17 characters long, so the next ones start at
    // 17 and 17 + 17 = 34. The X lies in the third and moves no start.
    EXPECT_EQ(system.lineStarts(), (std::vector<size_t> { 0, 17, 34 }));
}

TEST(TextLayout, DrawingMatchesPangoCairo)
{
    const char* text = "Hello world, AVATAR office";
    constexpr int W = 400, H = 60;
    auto rep = appkit::BitmapImageRep::initWithBitmapDataPlanes(nullptr, W, H, 8, 4, true, false,
        appkit::NSCalibratedRGBColorSpace, 0, 32);
    auto context = appkit::GraphicsContext::graphicsContextWithBitmapImageRep(*rep);
    // The flag tells the text code that y runs down, and the two transforms below make it so: the
    // origin goes to the top and y is negated, as in the cairo surface used for comparison.
    context->setFlipped(true);
    context->graphicsPort().translateCTM(0, H);
    context->graphicsPort().scaleCTM(1, -1);
    // The current context is shared state that drawGlyphsForGlyphRange draws into. It is set back
    // to null once the drawing is done.
    appkit::GraphicsContext::setCurrentContext(context.get());
    TextSystem system({ double(W), double(H) }, 0);
    system.set(textOf(text, textAttributes("Liberation Sans", 24)));
    system.manager->drawGlyphsForGlyphRange(system.manager->glyphRangeForTextContainer(*system.container), { 0, 0 });
    appkit::GraphicsContext::setCurrentContext(nullptr);
    const double baseline = system.manager->locationForGlyphAtIndex(0).y;

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
    cairo_t* cr = cairo_create(surface);
    PangoFontMap* map = pango_cairo_font_map_new();
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72);
    PangoContext* pango = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    // Gray antialiasing puts the same coverage into the three colours, with no coloured fringes in
    // the reference.
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(pango, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(pango, FALSE);
    PangoLayout* layout = pango_layout_new(pango);
    pango_layout_set_text(layout, text, -1);
    PangoFontDescription* desc = pango_font_description_from_string("Liberation Sans");
    pango_font_description_set_absolute_size(desc, 24 * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    // Moves the Pango layout by the difference between the two baselines, so what gets compared is
    // the shapes and their spacing, not each side's choice of line top.
    cairo_translate(cr, 0, baseline - double(pango_layout_get_baseline(layout)) / PANGO_SCALE);
    cairo_set_source_rgb(cr, 0, 0, 0);
    pango_cairo_show_layout(cr, layout);
    // Cairo asks for a flush before its pixels are read directly.
    cairo_surface_flush(surface);
    std::vector<uint8_t> bytes(W * H * 4);
    // Copied row by row, because cairo's stride may be wider than W * 4 while the image built
    // below has packed rows.
    for (int y = 0; y < H; ++y)
        std::memcpy(&bytes[size_t(y) * W * 4], cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface), W * 4);
    g_object_unref(layout);
    g_object_unref(pango);
    g_object_unref(map);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    auto reference = cg::Image::create(W, H, 8, 32, W * 4, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 0x2002,
        cg::DataProvider::createWithData(fnd::Data::create(bytes.data(), bytes.size())), nullptr, false,
        cg::kCGRenderingIntentDefault);
    const auto d = appkit::testing::compareImages(*rep->CGImage(), *reference);
    ASSERT_TRUE(d.sameSize);
    // Counts pixels by their fourth byte, the alpha. Without this, two blank images would pass as
    // equal.
    size_t inked = 0;
    for (size_t i = 3; i < bytes.size(); i += 4)
        inked += bytes[i] > 128;
    EXPECT_GT(inked, 500u);
    // At most one pixel in a thousand may lie beyond the comparison's tolerance: of 400 * 60 =
    // 24000, that is 24.
    EXPECT_LE(d.beyond * 1000, d.pixels) << d.beyond << " pixels differ, largest " << d.maxDelta;
}

TEST(TextRules, DoubleClickRanges)
{
    // The word "ab" is at 0 and 1, two spaces at 2 and 3, and "cd" at 4 and 5. A run of spaces is
    // selected whole, like a word.
    const fnd::String text("ab  cd");
    EXPECT_EQ(appkit::doubleClickAtIndex(text, 1), fnd::makeRange(0, 2));
    EXPECT_EQ(appkit::doubleClickAtIndex(text, 2), fnd::makeRange(2, 2));
    EXPECT_EQ(appkit::doubleClickAtIndex(text, 4), fnd::makeRange(4, 2));
    // The index equal to the length gives an empty range at the end, not the last word.
    EXPECT_EQ(appkit::doubleClickAtIndex(text, 6), fnd::makeRange(6, 0));
    // A line break is selected by itself. CR LF counts as one, also when the index falls on its
    // second unit, and a comma does not take the space after it.
    EXPECT_EQ(appkit::doubleClickAtIndex(fnd::String("one\ntwo"), 3), fnd::makeRange(3, 1));
    EXPECT_EQ(appkit::doubleClickAtIndex(fnd::String("a\r\nb"), 2), fnd::makeRange(1, 2));
    EXPECT_EQ(appkit::doubleClickAtIndex(fnd::String("hi, there"), 2), fnd::makeRange(2, 1));
}

TEST(TextRules, ComposedSequencesStayWhole)
{
    // In UTF-16 units: e at 0 with its accent at 1, x at 2, the emoji's pair at 3 and 4, and y at
    // 5. An index inside a sequence gives the whole of it.
    const fnd::String text = fnd::String::fromUTF16(u"e\u0301x\U0001F600y");
    EXPECT_EQ(appkit::rangeOfComposedCharacterSequenceAtIndex(text, 0), fnd::makeRange(0, 2));
    EXPECT_EQ(appkit::rangeOfComposedCharacterSequenceAtIndex(text, 1), fnd::makeRange(0, 2));
    EXPECT_EQ(appkit::rangeOfComposedCharacterSequenceAtIndex(text, 3), fnd::makeRange(3, 2));
    EXPECT_EQ(appkit::rangeOfComposedCharacterSequenceAtIndex(text, 4), fnd::makeRange(3, 2));
    EXPECT_EQ(appkit::rangeOfComposedCharacterSequenceAtIndex(text, 5), fnd::makeRange(5, 1));
    // Index 4 is the accent, and the word found runs from c up to and including it: five units for
    // four visible letters.
    EXPECT_EQ(appkit::doubleClickAtIndex(fnd::String::fromUTF16(u"caf\u0065\u0301 bar"), 4), fnd::makeRange(0, 5));
    // Forward, the answer is the end of the word, 3. Backward from 9, inside "three", it is that
    // word's start, 8.
    EXPECT_EQ(appkit::nextWordFromIndex(fnd::String("one two three"), 0, true), 3u);
    EXPECT_EQ(appkit::nextWordFromIndex(fnd::String("one two three"), 9, false), 8u);
}

TEST(TextRules, WordsAgreeWithICUOutsideTheDocumentedDifferences)
{
    // Differences from ICU's word iterator, by this rule: none for letters,
    // digits and spaces; ICU keeps "don't" and "3.5" whole where the
    // double-click rule here stops at the apostrophe and the point.
    const char16_t* sentences[] = { u"The quick brown fox jumps over the lazy dog", u"Hello, world! How are you?",
        u"a1 b2 c3 x", u"na\u00efve caf\u00e9 r\u00e9sum\u00e9", u"tab\tseparated words" };
    for (const char16_t* sentence : sentences) {
        const std::u16string units(sentence);
        SCOPED_TRACE(fnd::String::fromUTF16(units).str());
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getUS(), status));
        ASSERT_TRUE(U_SUCCESS(status));
        // This constructor refers to the buffer without copying it, so units must live as long as
        // the iterator reads from it. The false says that no terminating zero is promised.
        const icu::UnicodeString icuText(false, units.data(), int32_t(units.size()));
        words->setText(icuText);
        for (size_t i = 0; i < units.size(); ++i) {
            // The segment holding i runs from the last boundary at or before it to the first one
            // after it. In "The quick", i = 1 gives end 3 and, going back from there, start 0.
            const int32_t end = words->following(int32_t(i));
            const int32_t start = words->preceding(end);
            const fnd::Range ours = appkit::doubleClickAtIndex(fnd::String::fromUTF16(units), i);
            EXPECT_EQ(ours, fnd::makeRange(size_t(start), size_t(end - start))) << "at " << i;
        }
    }
    // The documented differences, fixed on this side: the rule stops at the apostrophe after "don"
    // and at the point after "3".
    EXPECT_EQ(appkit::doubleClickAtIndex(fnd::String("don't"), 1), fnd::makeRange(0, 3));
    EXPECT_EQ(appkit::doubleClickAtIndex(fnd::String("3.5 kg"), 0), fnd::makeRange(0, 1));
}

TEST(TextRules, SentenceRanges)
{
    struct Case {
        const char16_t* text;
        size_t index;
        fnd::Range sentence;
    };
    // Ranges are in UTF-16 units, and the space after a sentence belongs to it: "Hello there." has
    // 12 units, so its range has 13. An index at or past the end gives an empty range at the
    // text's length, also for 99 in a text of five.
    const Case cases[] = {
        { u"Hello there. How are you? Fine!", 3, fnd::makeRange(0, 13) },
        { u"Hello there. How are you? Fine!", 12, fnd::makeRange(0, 13) }, // the space after the point
        { u"Hello there. How are you? Fine!", 13, fnd::makeRange(13, 13) },
        { u"Hello there. How are you? Fine!", 30, fnd::makeRange(26, 5) },
        { u"Mr. Smith went home. He slept.", 5, fnd::makeRange(0, 21) },
        { u"It costs 3.5 dollars. Cheap.", 10, fnd::makeRange(0, 22) },
        { u"He said \"Stop.\" Then he left.", 14, fnd::makeRange(0, 16) },
        { u"He said \"Stop.\" Then he left.", 16, fnd::makeRange(16, 13) },
        { u"one\u2028two", 3, fnd::makeRange(0, 4) },
        { u"one\u2028two", 4, fnd::makeRange(4, 3) },
        { u"First.\r\nSecond.", 6, fnd::makeRange(0, 8) },
        { u"First.\r\nSecond.", 7, fnd::makeRange(0, 8) },
        { u"First.\r\nSecond.", 8, fnd::makeRange(8, 7) },
        { u"no stop here\nnext line", 3, fnd::makeRange(0, 13) },
        { u"no stop here\nnext line", 20, fnd::makeRange(13, 9) },
        { u"Go.\u0301 Now.", 3, fnd::makeRange(0, 5) }, // a mark after the point stays with it
        { u"Yes. \U0001F600 Next.", 6, fnd::makeRange(5, 8) }, // the second unit of a pair
        // ICU alone ends the first sentence after the prepended mark, inside its sequence.
        { u"Hi. \u0600X more.", 3, fnd::makeRange(0, 4) },
        { u"Hi. \u0600X more.", 4, fnd::makeRange(4, 8) },
        { u"Ends.", 5, fnd::makeRange(5, 0) },
        { u"Ends.", 99, fnd::makeRange(5, 0) },
        { u"", 0, fnd::makeRange(0, 0) },
    };
    for (const Case& c : cases) {
        const fnd::String text = fnd::String::fromUTF16(c.text);
        SCOPED_TRACE(text.str());
        EXPECT_EQ(appkit::rangeOfSentenceAtIndex(text, c.index), c.sentence) << "at " << c.index;
        // The sentences tile the text, each holding its indexes and starting a composed sequence.
        fnd::Range previous = appkit::rangeOfSentenceAtIndex(text, 0);
        // Walks the whole text again for each case. Where the range changes, the new one must
        // begin at the end of the one before, so there is neither a gap nor an overlap. An empty
        // text skips the loop.
        for (size_t i = 0; i < text.length(); ++i) {
            const fnd::Range r = appkit::rangeOfSentenceAtIndex(text, i);
            if (r != previous) {
                EXPECT_EQ(r.location, previous.max()) << "at " << i;
                previous = r;
            }
            EXPECT_TRUE(r.location <= i && i < r.max()) << "at " << i;
            EXPECT_EQ(appkit::rangeOfComposedCharacterSequenceAtIndex(text, r.location).location, r.location)
                << "at " << i;
        }
    }
}

TEST(TextLayout, BadInputLaysOutWithoutCrashing)
{
    auto style = appkit::MutableParagraphStyle::create();
    // Values that can't be used as lengths, and a negative maximum. The used rectangle checked
    // below must come out finite all the same.
    style->setLineSpacing(NAN);
    style->setHeadIndent(INFINITY);
    style->setLineHeightMultiple(NAN);
    style->setMaximumLineHeight(-5);
    std::u16string lone = u"lone ";
    lone += char16_t(0xd800);
    lone += u" surrogates ";
    lone += char16_t(0xdfff);
    lone += u"\u0001\u0007\u200f mixed \u05e9\u05dc\u05d5\u05dd abc \u0645\u0631\u062d\u0628\u0627";
    // Pushed as a single unit: appended as a string, the text would end at the zero.
    lone.push_back(u'\0');
    lone += u"after nul\u2028\u2029end";
    // One word of 100000 letters without a place to break, in a container 300 wide.
    const std::u16string longParagraph(100000, u'w');
    const fnd::Ref<fnd::AttributedString> texts[] = {
        fnd::AttributedString::create(fnd::String::fromUTF16(lone), textAttributes("Liberation Sans", 14, style)),
        fnd::AttributedString::create(fnd::String::fromUTF16(longParagraph), textAttributes("Liberation Sans", 14)),
        fnd::AttributedString::create(fnd::String("no attributes at all\n\n\r\r\n")),
    };
    auto rep = appkit::BitmapImageRep::initWithBitmapDataPlanes(nullptr, 64, 64, 8, 4, true, false,
        appkit::NSCalibratedRGBColorSpace, 0, 32);
    auto context = appkit::GraphicsContext::graphicsContextWithBitmapImageRep(*rep);
    appkit::GraphicsContext::setCurrentContext(context.get());
    for (const auto& text : texts) {
        TextSystem system({ 300, 1e7 }, 5);
        system.set(text);
        const size_t count = system.manager->numberOfGlyphs();
        EXPECT_GE(count, text->length());
        // Samples about fifty glyphs per text. For a count below 50 the division gives 0, and
        // without the lower bound of 1 the loop would not move on.
        for (size_t g = 0; g < count; g += std::max<size_t>(1, count / 50)) {
            system.manager->lineFragmentUsedRectForGlyphAtIndex(g);
            system.manager->locationForGlyphAtIndex(g);
            // Near the end of the text these three glyphs reach past the last one, which the
            // manager has to put up with.
            system.manager->characterRangeForGlyphRange(fnd::makeRange(g, 3));
            appkit::doubleClickAtIndex(text->string(), system.manager->characterIndexForGlyphAtIndex(g));
        }
        const fnd::Rect used = system.manager->usedRectForTextContainer(*system.container);
        EXPECT_TRUE(std::isfinite(used.size.width) && std::isfinite(used.size.height));
        // Draws at most 200 glyphs, which keeps the long word cheap. The 64 by 64 bitmap is
        // smaller than the line width, so drawing outside it is covered too.
        system.manager->drawGlyphsForGlyphRange(fnd::makeRange(0, std::min<size_t>(count, 200)), { 0, 0 });
    }
    appkit::GraphicsContext::setCurrentContext(nullptr);
}

TEST(TextLayout, TwoThreadsLayOutWithTheirOwnTextSystems)
{
    // The attributed string, with its font, is shared by both threads, which only read it.
    // Storage, manager and container are made anew in each round.
    auto text = textOf("Threads lay text out side by side, each with its own text system and fonts.",
        textAttributes("Liberation Serif", 15));
    TextSystem reference({ 200, 1e7 }, 5);
    reference.set(text);
    // The reference is taken on the main thread before the workers start, so they have a finished
    // result to compare with.
    const auto expected = reference.lineStarts();
    const fnd::Rect expectedUsed = reference.manager->usedRectForTextContainer(*reference.container);
    std::atomic<int> agreed { 0 };
    auto work = [&] {
        for (int i = 0; i < 20; ++i) {
            TextSystem system({ 200, 1e7 }, 5);
            system.set(text);
            // Widths are compared exactly: the same text and sizes must give the same number,
            // whatever the other thread does meanwhile.
            const bool same = system.lineStarts() == expected
                && system.manager->usedRectForTextContainer(*system.container).size.width == expectedUsed.size.width;
            // The workers only count, in an atomic; the expectation is checked after both joins.
            agreed += same ? 1 : 0;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    // Two threads of 20 rounds each, so one differing layout brings the total below 40.
    EXPECT_EQ(agreed.load(), 40);
}

// Text without a font attribute, or with another kind of value there, takes
// the default text font; where its family is not installed, an installed
// face stands in (never none).
TEST(TextLayout, DefaultFontFallsBackToAnInstalledFace)
{
    // A machine without fonts has nothing to fall back to, so it fails here with a clear message.
    const std::vector<cg::FontMatch> installed = cg::installedFaces();
    ASSERT_FALSE(installed.empty()) << "fontconfig lists no font at all";
    auto missing = appkit::Font::fontWithNameOrInstalledFallback("No Such Family 5e1b0c", 12);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(std::filesystem::exists(missing->cgFont().file().utf8()));
    // The fallback replaces a missing family, not a bad size: a negative size still gives null.
    EXPECT_FALSE(appkit::Font::fontWithNameOrInstalledFallback("No Such Family 5e1b0c", -1));
    EXPECT_TRUE(appkit::Font::systemFontOfSize(12));

    for (const char* family : { "", "No Such Family 5e1b0c" }) {
        // The family belongs to the Font class and not to a text system, so it stays set for later
        // text until it is changed again, as the last statement of this test does.
        appkit::Font::setDefaultTextFontFamily(family);
        auto font = appkit::Font::defaultTextFont();
        ASSERT_TRUE(font) << family;
        EXPECT_EQ(font->pointSize(), 12);
        // A string under the font's key: the wrong kind of value has to be treated as no font.
        auto stringWhereTheFontGoes = fnd::Dictionary::createMutable();
        stringWhereTheFontGoes->setObject(fnd::Value(fnd::String("Helvetica")), fnd::Value(appkit::NSFontAttributeName));
        const fnd::Ref<fnd::AttributedString> texts[] = {
            fnd::AttributedString::create(fnd::String("No font attribute\nat all")),
            fnd::AttributedString::create(fnd::String("A string where the font goes"), stringWhereTheFontGoes),
        };
        for (const auto& text : texts) {
            TextSystem system({ 300, 1e7 }, 5);
            system.set(text);
            // No letter is lost or merged: the fallback gives one slot per character, the newline
            // included.
            ASSERT_EQ(system.manager->numberOfGlyphs(), text->length()) << family;
            ASSERT_TRUE(system.manager->fontForGlyphAtIndex(0));
            EXPECT_NE(system.manager->glyphAtIndex(0), appkit::NSNullGlyph);
            // Some real width, which a run of empty glyphs would not have.
            EXPECT_GT(system.manager->usedRectForTextContainer(*system.container).size.width, 20);
        }
    }
    appkit::Font::setDefaultTextFontFamily("");
}

// The platform inserts no hyphens at breaks inside a word: one glyph per
// character, each the character's own.
TEST(TextLayout, BreaksInsideAWordAddNoHyphen)
{
    const std::string word = "Pneumonoultramicroscopicsilicovolcanoconiosis";
    // The padding takes 5 on either side, which leaves 140 for a word of 45 letters and forces
    // breaks inside it.
    TextSystem system({ 150, 1e7 }, 5);
    system.set(textOf(word, textAttributes("Liberation Sans", 20)));
    ASSERT_EQ(system.manager->numberOfGlyphs(), word.size());
    EXPECT_GE(system.manager->numberOfLines(), 3u);
    auto font = appkit::Font::fontWithName("Liberation Sans", 20);
    ASSERT_TRUE(font);
    for (size_t i = 0; i < word.size(); ++i) {
        EXPECT_EQ(system.manager->glyphIndexForCharacterAtIndex(i), i);
        // Compares with the font's own glyph for the letter, so a hyphen put in place of a letter
        // would show just as an added one would.
        EXPECT_EQ(system.manager->glyphAtIndex(i), font->cgFont().glyphForCharacter(char32_t(word[i]))) << i;
    }

    // No 'm' fits a width of 1, yet each line has to take one, as the layout would get no further
    // otherwise: 10000 letters give 10000 lines. The container is tall enough to hold them.
    TextSystem narrow({ 1, 1e9 }, 0);
    narrow.set(textOf(std::string(10000, 'm'), textAttributes("Liberation Sans", 20)));
    EXPECT_EQ(narrow.manager->numberOfGlyphs(), 10000u);
    EXPECT_EQ(narrow.manager->numberOfLines(), 10000u);
}

// Natural alignment follows the paragraph's direction: right-to-left
// paragraphs stand flush right in a bounded box, left-to-right ones flush
// left; an explicit alignment stays as asked.
TEST(TextLayout, RightToLeftParagraphsAlignNaturallyToTheRight)
{
    // Checked first, since another face standing in could have other widths, or lack the Hebrew
    // and Arabic letters.
    ASSERT_TRUE(appkit::Font::fontWithName("DejaVu Sans", 20)) << "DejaVu Sans (fonts-dejavu-core) is not installed";
    struct Case {
        const char* text;
        appkit::TextAlignment alignment;
        bool flushRight;
    };
    // The justified Hebrew line is expected on the right as well: a single line is a paragraph's
    // last, which is not stretched and falls back to the paragraph's direction.
    const Case cases[] = {
        { "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", appkit::NSNaturalTextAlignment, true },
        { "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", appkit::NSNaturalTextAlignment, true },
        { "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", appkit::NSJustifiedTextAlignment, true },
        { "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd", appkit::NSLeftTextAlignment, false },
        { "Hello world", appkit::NSNaturalTextAlignment, false },
        { "Hello world", appkit::NSRightTextAlignment, true },
    };
    const double width = 300, padding = 5;
    for (const Case& c : cases) {
        auto style = appkit::MutableParagraphStyle::create();
        style->setAlignment(c.alignment);
        TextSystem system({ width, 1e7 }, padding);
        system.set(textOf(c.text, textAttributes("DejaVu Sans", 20, style)));
        const fnd::Rect used = system.manager->lineFragmentUsedRectForGlyphAtIndex(0);
        // The text must be between 50 and 200 wide in a box of 300. Otherwise flush left and flush
        // right would lie too close together for the checks below to tell them apart.
        ASSERT_GT(used.size.width, 2 * padding + 40) << c.text;
        ASSERT_LT(used.size.width, width - 100) << c.text;
        // The leftmost and rightmost glyph positions. They are checked beside the used rectangle,
        // so a rectangle that moved without its glyphs would not pass.
        double x0 = INFINITY, x1 = -INFINITY;
        for (size_t g = 0; g < system.manager->numberOfGlyphs(); ++g) {
            const double x = system.manager->locationForGlyphAtIndex(g).x;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
        }
        if (c.flushRight) {
            EXPECT_NEAR(used.origin.x + used.size.width, width, 0.5) << c.text << " " << c.alignment;
            // A line narrower than 200 that ends at 300 starts beyond 100, a third of the width.
            // Flush left, the same line ends before 200, two thirds of it.
            EXPECT_GT(x0, width / 3) << c.text;
        } else {
            EXPECT_NEAR(used.origin.x, 0, 0.5) << c.text << " " << c.alignment;
            EXPECT_LT(x1, width * 2 / 3) << c.text;
        }
    }
}

// Layout that stops below the container lays out the lines the container
// holds exactly as a whole layout does, and a text that keeps the characters
// those lines depend on (and goes on after them) lays out the same lines.
TEST(TextLayout, LayoutStoppingBelowTheContainerKeepsTheLinesItHolds)
{
    std::string longParagraph;
    for (int i = 0; longParagraph.size() < 6000; ++i)
        longParagraph += std::string(size_t(1 + (i * 7) % 13), char('a' + i % 26)) + " ";
    const std::string arabic = "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd8\xa8\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85 ";
    // Digits do not decide a paragraph's direction, so it is the Arabic letters after them that
    // make this one run from right to left.
    std::string rightToLeft = "12 34 ";
    while (rightToLeft.size() < 3000)
        rightToLeft += arabic;
    const std::string texts[] = { longParagraph, "short first\nsecond paragraph\n" + longParagraph, rightToLeft };
    for (const std::string& utf8 : texts)
        for (const double height : { 30.0, 100.0, 400.0 }) {
            SCOPED_TRACE(testing::Message() << utf8.substr(0, 20) << ", height " << height);
            auto text = textOf(utf8, textAttributes("DejaVu Sans", 16));
            // Two systems of the same size and text that differ in one setting, made before the
            // text goes in.
            TextSystem whole({ 250, height }, 5), stopping({ 250, height }, 5);
            stopping.manager->setStopsAtContainerEnd(true);
            whole.set(text);
            stopping.set(text);
            // The glyphs that fit the container in the full layout are the measure for the rest of
            // the round.
            const fnd::Range held = whole.manager->glyphRangeForTextContainer(*whole.container);
            ASSERT_GT(held.length, 0u);
            EXPECT_EQ(stopping.manager->glyphRangeForTextContainer(*stopping.container).max(), held.max());
            // Shows that the layout really stopped: it made fewer glyphs than the full one, while
            // the lines in the container agree.
            EXPECT_LT(stopping.manager->numberOfGlyphs(), whole.manager->numberOfGlyphs());
            EXPECT_TRUE(appkit::NSEqualRects(stopping.manager->usedRectForTextContainer(*stopping.container),
                whole.manager->usedRectForTextContainer(*whole.container)));
            // Every seventh glyph is compared, exactly and without a tolerance, since both sides
            // do the same work.
            for (size_t g = 0; g < held.max(); g += 7) {
                EXPECT_EQ(stopping.manager->locationForGlyphAtIndex(g).x, whole.manager->locationForGlyphAtIndex(g).x) << g;
                EXPECT_EQ(stopping.manager->glyphAtIndex(g), whole.manager->glyphAtIndex(g)) << g;
            }
            // The same characters up to where the lines were decided, then others.
            const size_t deciding = stopping.manager->charactersDecidingLayout();
            ASSERT_LT(deciding, text->length());
            EXPECT_LT(deciding, 2000u);
            // Keeps just those characters and puts different words after them. The lines held must
            // come out the same, which shows that the count was not too small.
            auto changed = fnd::AttributedString::createMutable();
            changed->appendAttributedString(*text->attributedSubstring(fnd::makeRange(0, deciding)));
            changed->appendAttributedString(*textOf("zz other words after it", textAttributes("DejaVu Sans", 16)));
            TextSystem other({ 250, height }, 5);
            other.manager->setStopsAtContainerEnd(true);
            other.set(changed);
            EXPECT_EQ(other.manager->glyphRangeForTextContainer(*other.container).max(), held.max());
            EXPECT_TRUE(appkit::NSEqualRects(other.manager->usedRectForTextContainer(*other.container),
                whole.manager->usedRectForTextContainer(*whole.container)));
            // Turned off, the whole text is laid out again.
            stopping.manager->setStopsAtContainerEnd(false);
            // Changing the setting is enough to start a new layout; the text is not set again. The
            // whole text then counts as deciding.
            EXPECT_EQ(stopping.manager->numberOfGlyphs(), whole.manager->numberOfGlyphs());
            EXPECT_EQ(stopping.manager->charactersDecidingLayout(), text->length());
        }
}
