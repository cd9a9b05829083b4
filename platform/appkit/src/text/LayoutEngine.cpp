// The per-paragraph engine: one Pango layout per paragraph for itemising,
// bidi, fallback, shaping and line breaking; the glyph stream and the
// stacking of lines are our own.

#include "appkit/LayoutManager.hpp"
#include "cg/Font.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/TextAttributes.hpp"
#include "platform/appkit/src/text/LayoutState.hpp"
#include "platform/appkit/src/text/PangoThread.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-font.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace appkit::detail {
namespace {

// Pango takes widths in ints of 1/1024 point: wider containers do not wrap.
constexpr double kEngineMaxWrapWidth = 2000000;
// Characters given to Pango at once when wrapping, and scanned for the paragraph's direction.
constexpr size_t kEngineWindow = 4096;
constexpr size_t kEngineDirectionScan = 65536;
// The first window when layout stops below the container: asking whether a text
// fits a small box then lays out about what the box shows. Lines but a window's
// last are the paragraph's own whatever the window's size, so this changes no line.
constexpr size_t kEngineStopWindow = 64;

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

bool isParagraphBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2029; }

bool isWhiteSpace(char16_t c) { return c == u' ' || c == u'\t' || c == 0x00a0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200a); }

// UTF-8 of `units` with the byte offset of every unit and the unit of every
// byte (each with one entry past the end); lone surrogates become U+FFFD.
struct Utf8Text {
    std::string bytes;
    std::vector<size_t> byteOfUnit; // units.size() + 1 entries
    std::vector<uint32_t> unitOfByte; // bytes.size() + 1 entries; a pair's bytes map to its first unit
};

Utf8Text engineUtf8(const char16_t* units, size_t count)
{
    Utf8Text out;
    out.byteOfUnit.resize(count + 1);
    out.bytes.reserve(count);
    auto put = [&](char32_t c) {
        if (c < 0x80) {
            out.bytes += char(c);
        } else if (c < 0x800) {
            out.bytes += char(0xc0 | (c >> 6));
            out.bytes += char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out.bytes += char(0xe0 | (c >> 12));
            out.bytes += char(0x80 | ((c >> 6) & 0x3f));
            out.bytes += char(0x80 | (c & 0x3f));
        } else {
            out.bytes += char(0xf0 | (c >> 18));
            out.bytes += char(0x80 | ((c >> 12) & 0x3f));
            out.bytes += char(0x80 | ((c >> 6) & 0x3f));
            out.bytes += char(0x80 | (c & 0x3f));
        }
    };
    for (size_t i = 0; i < count; ++i) {
        out.byteOfUnit[i] = out.bytes.size();
        const char16_t u = units[i];
        if (u >= 0xd800 && u < 0xdc00 && i + 1 < count && units[i + 1] >= 0xdc00 && units[i + 1] < 0xe000) {
            out.byteOfUnit[i + 1] = out.bytes.size();
            put(0x10000 + ((char32_t(u) - 0xd800) << 10) + (units[i + 1] - 0xdc00));
            ++i;
            continue;
        }
        // Lone surrogates and NUL (which Pango takes as the end) become U+FFFD.
        put((u >= 0xd800 && u < 0xe000) || u == 0 ? 0xfffd : u);
    }
    out.byteOfUnit[count] = out.bytes.size();
    out.unitOfByte.resize(out.bytes.size() + 1);
    for (size_t i = 0; i < count;) {
        // Both units of a pair start at the same byte: its bytes are the first's.
        const size_t next = i + 1 < count && out.byteOfUnit[i + 1] == out.byteOfUnit[i] ? i + 2 : i + 1;
        std::fill(out.unitOfByte.begin() + ptrdiff_t(out.byteOfUnit[i]), out.unitOfByte.begin() + ptrdiff_t(out.byteOfUnit[next]),
            uint32_t(i));
        i = next;
    }
    out.unitOfByte[out.bytes.size()] = uint32_t(count);
    return out;
}

// The unit whose bytes hold `byte` (the first unit of a surrogate pair).
size_t engineUnitOfByte(const Utf8Text& text, size_t byte)
{
    return text.unitOfByte[std::min(byte, text.bytes.size())];
}

PangoFontDescription* engineDescription(const Font& font)
{
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.familyName().c_str());
    std::string style = font.cgFont().styleName().str();
    for (char& c : style)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    PangoWeight weight = PANGO_WEIGHT_NORMAL;
    if (style.find("extralight") != std::string::npos)
        weight = PANGO_WEIGHT_ULTRALIGHT;
    else if (style.find("light") != std::string::npos)
        weight = PANGO_WEIGHT_LIGHT;
    else if (style.find("semibold") != std::string::npos || style.find("demibold") != std::string::npos)
        weight = PANGO_WEIGHT_SEMIBOLD;
    else if (style.find("bold") != std::string::npos)
        weight = PANGO_WEIGHT_BOLD;
    else if (style.find("black") != std::string::npos || style.find("heavy") != std::string::npos)
        weight = PANGO_WEIGHT_HEAVY;
    pango_font_description_set_weight(desc, weight);
    if (style.find("italic") != std::string::npos)
        pango_font_description_set_style(desc, PANGO_STYLE_ITALIC);
    else if (style.find("oblique") != std::string::npos)
        pango_font_description_set_style(desc, PANGO_STYLE_OBLIQUE);
    if (style.find("condensed") != std::string::npos)
        pango_font_description_set_stretch(desc, PANGO_STRETCH_CONDENSED);
    pango_font_description_set_absolute_size(desc, font.pointSize() * PANGO_SCALE);
    return desc;
}

// Faces by file, index and size, kept per thread (a face opens its file): the
// cache is dropped when fonts are activated and when it grows past a bound.
fnd::Ref<Font> engineFontForFile(const char* file, int index, double size)
{
    struct Cache {
        uint64_t generation = UINT64_MAX;
        std::map<std::tuple<std::string, int, double>, fnd::Ref<Font>> faces;
    };
    thread_local Cache cache;
    const uint64_t generation = cg::fontGeneration();
    if (cache.generation != generation || cache.faces.size() > 256) {
        cache.faces.clear();
        cache.generation = generation;
    }
    auto key = std::make_tuple(std::string(file), index, size);
    if (auto it = cache.faces.find(key); it != cache.faces.end())
        return it->second;
    auto font = Font::fontWithFile(file, index, size);
    if (font)
        cache.faces.emplace(std::move(key), font);
    return font;
}

// The face a Pango font draws with, at its size (cached by file, index and size).
uint32_t engineFace(LayoutState& state, PangoFont* font, std::map<PangoFont*, uint32_t>& cache, uint32_t fallback)
{
    if (!font)
        return fallback;
    if (auto it = cache.find(font); it != cache.end())
        return it->second;
    uint32_t index = fallback;
    if (PANGO_IS_FC_FONT(font)) {
        FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
        FcChar8* file = nullptr;
        int faceIndex = 0;
        if (pattern && FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch) {
            FcPatternGetInteger(pattern, FC_INDEX, 0, &faceIndex);
            PangoFontDescription* desc = pango_font_describe_with_absolute_size(font);
            const double size = double(pango_font_description_get_size(desc)) / PANGO_SCALE;
            pango_font_description_free(desc);
            if (auto face = engineFontForFile(reinterpret_cast<const char*>(file), faceIndex, size))
                index = state.faceIndex(face);
        }
    }
    cache[font] = index;
    return index;
}

// A glyph as Pango placed it, with the cluster it came from.
struct ClusterGlyph {
    size_t start, count; // the cluster's characters, absolute, as first met
    uint32_t glyph;
    bool drawn;
    double x, yOffset, advance;
    uint32_t face;
};

// A cluster's glyphs: `count` entries of the sorted glyphs from `first`.
struct Cluster {
    size_t start = 0, count = 0; // characters, absolute
    size_t first = 0, glyphCount = 0;
};

// The glyphs grouped by cluster, clusters in character order, each cluster's
// glyphs in the order met (a cluster split by a line joins its own).
std::vector<Cluster> engineClusters(std::vector<ClusterGlyph>& glyphs)
{
    auto byStart = [](const ClusterGlyph& a, const ClusterGlyph& b) { return a.start < b.start; };
    if (!std::is_sorted(glyphs.begin(), glyphs.end(), byStart))
        std::stable_sort(glyphs.begin(), glyphs.end(), byStart);
    std::vector<Cluster> clusters;
    clusters.reserve(glyphs.size());
    for (size_t g = 0; g < glyphs.size(); ++g) {
        if (clusters.empty() || clusters.back().start != glyphs[g].start)
            clusters.push_back({ glyphs[g].start, glyphs[g].count, g, 0 });
        ++clusters.back().glyphCount;
    }
    return clusters;
}

// The paragraph's direction as Pango's own automatic direction finds it: that
// of the first character with a strong direction (left to right when there is
// none), and where the characters deciding it end.
struct EngineDirection {
    PangoDirection direction = PANGO_DIRECTION_LTR;
    size_t decidedBy = 0;
};

EngineDirection engineBaseDirection(const std::u16string& text, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        char32_t c = text[i];
        size_t units = 1;
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < to && text[i + 1] >= 0xdc00 && text[i + 1] < 0xe000) {
            c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
            units = 2;
        } else if ((c >= 0xd800 && c < 0xe000) || c == 0) {
            c = 0xfffd; // as the engine's UTF-8 has it
        }
        // Deprecated in Pango without a replacement; it is the rule Pango's automatic direction uses.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
        const PangoDirection d = pango_unichar_direction(gunichar(c));
#pragma clang diagnostic pop
        if (d != PANGO_DIRECTION_NEUTRAL)
            return { d == PANGO_DIRECTION_RTL ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR, i + units };
        i += units - 1;
    }
    return { PANGO_DIRECTION_LTR, to };
}

// The height of a line whose fonts are `fontHeight` high: the style's limits,
// multiple and spacing.
double engineLineHeight(const ParagraphStyle& style, double fontHeight)
{
    const double minimum = std::max(0.0, finiteOr(style.minimumLineHeight(), 0));
    const double maximum = std::max(0.0, finiteOr(style.maximumLineHeight(), 0));
    const double multiple = finiteOr(style.lineHeightMultiple(), 0);
    double h = std::max(fontHeight, minimum);
    if (maximum > 0)
        h = std::min(h, maximum);
    if (multiple > 0)
        h *= multiple;
    return h + std::max(0.0, finiteOr(style.lineSpacing(), 0));
}

} // namespace

void layoutParagraph(LayoutState& state, const fnd::AttributedString& text, fnd::Range range, double top,
    bool firstParagraph, const LayoutParameters& parameters)
{
    const std::u16string& all = state.text;
    size_t contentEnd = range.max();
    while (contentEnd > range.location && isParagraphBreak(all[contentEnd - 1]))
        --contentEnd;
    const size_t p0 = range.location;
    const auto style = styleAtIndex(text, p0);
    const double padding = parameters.padding;
    const double headIndent = std::max(0.0, finiteOr(style->headIndent(), 0));
    const double firstIndent = std::max(0.0, finiteOr(style->firstLineHeadIndent(), 0));
    const double tail = finiteOr(style->tailIndent(), 0);
    double lineWidth = tail > 0 ? tail - headIndent : parameters.width - 2 * padding - headIndent + tail;
    lineWidth = std::max(0.0, lineWidth);
    const int mode = style->lineBreakMode();
    const bool wraps = (mode == NSLineBreakByWordWrapping || mode == NSLineBreakByCharWrapping)
        && lineWidth < kEngineMaxWrapWidth;

    PangoContext* context = pangoThreadContext();
    const auto baseFont = fontAtIndex(text, p0);
    const uint32_t baseFace = state.faceIndex(baseFont);
    std::map<PangoFont*, uint32_t> faceCache;
    std::vector<ClusterGlyph> placed;
    placed.reserve(std::min(contentEnd - p0, parameters.stopBelowContainer ? 16 * kEngineStopWindow : 262144) + 1);
    std::vector<int> starts;
    struct PangoLine {
        size_t start, end; // characters, absolute
        double x;
    };
    std::vector<PangoLine> pangoLines;
    // Pango's line breaking costs grow with the square of a paragraph's length, so long
    // paragraphs go to it in windows: every line of a window but its last is kept (it
    // can only end early there), and the next window starts where that line began.
    // The paragraph's direction is found once, for all windows alike.
    PangoDirection direction = PANGO_DIRECTION_LTR;
    size_t directionDecidedBy = p0; // the characters the direction depends on end here
    if (style->baseWritingDirection() == NSWritingDirectionRightToLeft) {
        direction = PANGO_DIRECTION_RTL;
    } else if (style->baseWritingDirection() == NSWritingDirectionNatural) {
        const EngineDirection found = engineBaseDirection(all, p0, std::min(contentEnd, p0 + kEngineDirectionScan));
        direction = found.direction;
        directionDecidedBy = found.decidedBy;
    }
    const bool stops = parameters.stopBelowContainer && wraps;
    size_t windowStart = p0, windowLength = stops ? kEngineStopWindow : kEngineWindow;
    // With stops: the lines stacked so far (own line heights), to see when one leaves the container.
    const double spacingBefore = firstParagraph ? 0 : std::max(0.0, finiteOr(style->paragraphSpacingBefore(), 0));
    double stackedBottom = top + spacingBefore;
    size_t stackedLines = 0;
    while (context && (windowStart < contentEnd || pangoLines.empty())) {
        size_t windowEnd = wraps ? std::min(contentEnd, windowStart + windowLength) : contentEnd;
        // Never split a surrogate pair.
        if (windowEnd < contentEnd && all[windowEnd] >= 0xdc00 && all[windowEnd] < 0xe000)
            ++windowEnd;
        const bool lastWindow = windowEnd == contentEnd;
        const bool firstWindow = windowStart == p0;
        const size_t w0 = windowStart;
        const Utf8Text utf8 = engineUtf8(all.data() + w0, windowEnd - w0);
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_text(layout, utf8.bytes.data(), int(utf8.bytes.size()));
        PangoAttrList* attrs = pango_attr_list_new();
        // Runs of the paragraph's characters: fonts, kerning, baseline offsets.
        size_t at = w0;
        while (at < windowEnd) {
            fnd::Range effective;
            auto attributes = text.attributesAtIndex(at, &effective);
            const size_t end = std::min(windowEnd, std::max(effective.max(), at + 1));
            const auto b0 = guint(utf8.byteOfUnit[at - w0]), b1 = guint(utf8.byteOfUnit[end - w0]);
            auto font = fontAtIndex(text, at);
            PangoFontDescription* desc = engineDescription(*font);
            PangoAttribute* fontAttr = pango_attr_font_desc_new(desc);
            pango_font_description_free(desc);
            fontAttr->start_index = b0, fontAttr->end_index = b1;
            pango_attr_list_insert(attrs, fontAttr);
            const fnd::Value kern = attributes->objectForKey(fnd::Value(NSKernAttributeName));
            if (kern.isNumber() && std::isfinite(kern.doubleValue()) && std::fabs(kern.doubleValue()) < 10000) {
                PangoAttribute* a = pango_attr_letter_spacing_new(int(std::lround(kern.doubleValue() * PANGO_SCALE)));
                a->start_index = b0, a->end_index = b1;
                pango_attr_list_insert(attrs, a);
            }
            const fnd::Value rise = attributes->objectForKey(fnd::Value(NSBaselineOffsetAttributeName));
            if (rise.isNumber() && std::isfinite(rise.doubleValue()) && std::fabs(rise.doubleValue()) < 10000) {
                PangoAttribute* a = pango_attr_rise_new(int(std::lround(rise.doubleValue() * PANGO_SCALE)));
                a->start_index = b0, a->end_index = b1;
                pango_attr_list_insert(attrs, a);
            }
            at = end;
        }
#if PANGO_VERSION_CHECK(1, 44, 0)
        // Pango would add a hyphen glyph at each break inside a word; the platform adds
        // none, so that plain text keeps one glyph per character.
        pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
#endif
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
        PangoFontDescription* desc = engineDescription(*baseFont);
        pango_layout_set_font_description(layout, desc);
        pango_font_description_free(desc);
        if (wraps) {
            pango_layout_set_width(layout, int(std::floor(lineWidth * PANGO_SCALE)));
            pango_layout_set_wrap(layout, mode == NSLineBreakByCharWrapping ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
        } else if (mode >= NSLineBreakByTruncatingHead && mode <= NSLineBreakByTruncatingMiddle
            && lineWidth < kEngineMaxWrapWidth) {
            // One line, cut to the width with an ellipsis at the head, the tail or the middle.
            pango_layout_set_width(layout, int(std::floor(lineWidth * PANGO_SCALE)));
            pango_layout_set_ellipsize(layout, mode == NSLineBreakByTruncatingHead ? PANGO_ELLIPSIZE_START
                    : mode == NSLineBreakByTruncatingTail                          ? PANGO_ELLIPSIZE_END
                                                                                   : PANGO_ELLIPSIZE_MIDDLE);
        } else {
            pango_layout_set_width(layout, -1);
        }
        if (firstWindow)
            pango_layout_set_indent(layout, int(std::lround((firstIndent - headIndent) * PANGO_SCALE)));
        // Natural alignment (and the last line of a justified paragraph) follows the
        // paragraph's direction: flush right in a right-to-left paragraph. Pango's own
        // swap of left and right only happens with automatic direction, which is off.
        const PangoAlignment natural = direction == PANGO_DIRECTION_RTL ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
        switch (style->alignment()) {
        case NSLeftTextAlignment:
            pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
            break;
        case NSRightTextAlignment:
            pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
            break;
        case NSCenterTextAlignment:
            pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
            break;
        case NSJustifiedTextAlignment:
            pango_layout_set_justify(layout, TRUE);
            pango_layout_set_alignment(layout, natural);
            break;
        default:
            pango_layout_set_alignment(layout, natural);
            break;
        }
        pango_layout_set_auto_dir(layout, FALSE);
        pango_context_set_base_dir(context, direction);
        pango_layout_context_changed(layout);
        // Tab stops, then the default interval (or Pango's own default of 8 spaces).
        const auto& tabs = style->tabStops();
        if (!tabs.empty()) {
            PangoTabArray* array = pango_tab_array_new(int(tabs.size()), TRUE);
            for (size_t i = 0; i < tabs.size(); ++i) {
                PangoTabAlign align = PANGO_TAB_LEFT;
                switch (tabs[i]->tabStopType()) {
                case NSRightTabStopType: align = PANGO_TAB_RIGHT; break;
                case NSCenterTabStopType: align = PANGO_TAB_CENTER; break;
                case NSDecimalTabStopType: align = PANGO_TAB_DECIMAL; break;
                default: break;
                }
                const double location = std::max(0.0, finiteOr(tabs[i]->location(), 0) - headIndent);
                pango_tab_array_set_tab(array, int(i), align, int(std::lround(std::min(location, 1e6))));
            }
            pango_layout_set_tabs(layout, array);
            pango_tab_array_free(array);
        }

        const int lineCount = pango_layout_get_line_count(layout);
        // A window holding less than one whole line is widened and laid out again.
        if (!lastWindow && lineCount < 2) {
            g_object_unref(layout);
            pango_context_set_base_dir(context, PANGO_DIRECTION_LTR);
            windowLength *= 2;
            continue;
        }
        const int keep = lastWindow ? lineCount : lineCount - 1;
        const size_t placedBefore = placed.size();
        PangoLayoutIter* iter = pango_layout_get_iter(layout);
        for (int kept = 0; kept < keep; ++kept) {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            const size_t ls = w0 + engineUnitOfByte(utf8, size_t(line->start_index));
            const size_t le = w0 + engineUnitOfByte(utf8, size_t(line->start_index + line->length));
            double x = double(logical.x) / PANGO_SCALE;
            pangoLines.push_back({ ls, le, x });
            for (GSList* l = line->runs; l; l = l->next) {
                auto* run = static_cast<PangoGlyphItem*>(l->data);
                PangoGlyphString* glyphs = run->glyphs;
                const uint32_t face = engineFace(state, run->item->analysis.font, faceCache, baseFace);
                const double runY = -double(run->y_offset) / PANGO_SCALE;
                const int itemStart = run->item->offset, itemEnd = run->item->offset + run->item->length;
                // The run's cluster starts, sorted: a cluster ends where the next larger one starts.
                starts.assign(glyphs->log_clusters, glyphs->log_clusters + glyphs->num_glyphs);
                if (std::is_sorted(starts.begin(), starts.end(), std::greater<int>()))
                    std::reverse(starts.begin(), starts.end()); // right to left
                else if (!std::is_sorted(starts.begin(), starts.end()))
                    std::sort(starts.begin(), starts.end());
                auto after = starts.begin(); // the first start past the last glyph's cluster
                for (int g = 0; g < glyphs->num_glyphs; ++g) {
                    const PangoGlyphInfo& info = glyphs->glyphs[g];
                    const int cluster = glyphs->log_clusters[g];
                    // Left to right, clusters only grow: walk on from the last one, else search.
                    if (after != starts.begin() && *(after - 1) > cluster)
                        after = std::upper_bound(starts.begin(), after, cluster);
                    while (after != starts.end() && *after <= cluster)
                        ++after;
                    const int byte = itemStart + cluster, next = after == starts.end() ? itemEnd : itemStart + *after;
                    const size_t c0 = w0 + engineUnitOfByte(utf8, size_t(byte));
                    const size_t c1 = w0 + engineUnitOfByte(utf8, size_t(next));
                    const bool empty = (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0 || info.glyph == PANGO_GLYPH_EMPTY
                        || info.glyph == PANGO_GLYPH_INVALID_INPUT;
                    placed.push_back({ c0, std::max<size_t>(c1 > c0 ? c1 - c0 : 1, 1), empty ? NSNullGlyph : info.glyph,
                        !empty,
                        x + double(info.geometry.x_offset) / PANGO_SCALE,
                        runY + double(info.geometry.y_offset) / PANGO_SCALE, double(info.geometry.width) / PANGO_SCALE,
                        face });
                    x += double(info.geometry.width) / PANGO_SCALE;
                }
            }
            pango_layout_iter_next_line(iter);
        }
        if (!lastWindow)
            windowStart = pangoLines.back().end;
        else
            windowStart = contentEnd;
        pango_layout_iter_free(iter);
        g_object_unref(layout);
        pango_context_set_base_dir(context, PANGO_DIRECTION_LTR);
        if (lastWindow)
            break;
        if (stops) {
            // The new lines' heights, from the faces of the clusters that start in them
            // (as the stacking below measures them); a line with none takes its font's.
            const size_t firstNew = stackedLines;
            std::vector<double> fontHeights(pangoLines.size() - firstNew, -1);
            for (size_t g = placedBefore; g < placed.size(); ++g) {
                auto line = std::upper_bound(pangoLines.begin() + ptrdiff_t(firstNew), pangoLines.end(), placed[g].start,
                    [](size_t c, const PangoLine& l) { return c < l.start; });
                if (line == pangoLines.begin() + ptrdiff_t(firstNew))
                    continue;
                double& h = fontHeights[size_t(line - pangoLines.begin()) - 1 - firstNew];
                h = std::max(h, state.faces[placed[g].face]->lineHeight());
            }
            bool below = false;
            for (size_t li = firstNew; li < pangoLines.size(); ++li) {
                double fontHeight = fontHeights[li - firstNew];
                if (fontHeight < 0)
                    fontHeight = fontAtIndex(text, pangoLines[li].start)->lineHeight();
                stackedBottom += engineLineHeight(*style, fontHeight);
                below = below || !(stackedBottom <= parameters.height + 1e-6);
            }
            stackedLines = pangoLines.size();
            if (below) {
                // Ended below the container. The lines depend on the characters up to the
                // window's end and on the one after it (the paragraph goes on there), and on
                // those that decided the direction.
                state.stopped = true;
                state.decidingEnd = std::max(windowEnd + 1, directionDecidedBy);
                break;
            }
        }
    }
    if (pangoLines.empty())
        pangoLines.push_back({ p0, contentEnd, 0 });
    // The terminator belongs to the last line (of a paragraph laid out to its end).
    if (!state.stopped)
        pangoLines.back().end = range.max();
    const std::vector<Cluster> clusters = engineClusters(placed);

    ParagraphRecord paragraph;
    paragraph.characters = range;
    paragraph.firstLine = state.lines.size();
    paragraph.firstGlyph = state.glyphs.size();
    double y = top + spacingBefore;
    const double xBase = padding + headIndent;
    size_t ci = 0;
    for (size_t li = 0; li < pangoLines.size(); ++li) {
        const PangoLine& pl = pangoLines[li];
        LineRecord line;
        line.characters = fnd::makeRange(pl.start, pl.end - pl.start);
        line.glyphs.location = state.glyphs.size();
        const size_t lineIndex = state.lines.size();
        double ascent = 0, descent = 0, height = 0;
        uint32_t lastMeasured = UINT32_MAX; // the maxima need each face once, and faces come in runs
        auto measure = [&](uint32_t face) {
            if (face == lastMeasured)
                return;
            lastMeasured = face;
            const Font& f = *state.faces[face];
            ascent = std::max(ascent, f.ascender());
            descent = std::max(descent, -f.descender());
            height = std::max(height, f.lineHeight());
        };
        bool measured = false;
        for (size_t c = pl.start; c < pl.end;) {
            while (ci < clusters.size() && clusters[ci].start < c)
                ++ci;
            if (ci < clusters.size() && clusters[ci].start == c) {
                const Cluster& cluster = clusters[ci];
                const size_t n = std::min(cluster.count, pl.end - c);
                const ClusterGlyph* glyphs = placed.data() + cluster.first;
                const size_t slots = std::max(n, cluster.glyphCount);
                const size_t first = state.glyphs.size();
                for (size_t k = 0; k < slots; ++k) {
                    // Filled in place: a slot built aside and copied in stalls on the copy.
                    GlyphSlot& slot = state.glyphs.emplace_back();
                    slot.character = c + std::min(k, n - 1);
                    slot.line = lineIndex;
                    if (k < cluster.glyphCount) {
                        const ClusterGlyph& g = glyphs[k];
                        slot.glyph = g.glyph, slot.drawn = g.drawn, slot.x = xBase + g.x, slot.yOffset = g.yOffset;
                        slot.advance = g.advance, slot.face = g.face;
                        measure(g.face);
                        measured = true;
                    } else {
                        const ClusterGlyph* last = cluster.glyphCount ? glyphs + cluster.glyphCount - 1 : nullptr;
                        slot.face = last ? last->face : baseFace;
                        slot.x = last ? xBase + last->x + last->advance : xBase + pl.x;
                    }
                }
                for (size_t k = 0; k < n; ++k)
                    state.charToGlyph.push_back(first + std::min(k, slots - 1));
                c += n;
                ++ci;
                continue;
            }
            // A character no glyph came from (line and paragraph breaks): a control glyph.
            GlyphSlot slot;
            slot.glyph = NSControlGlyph;
            slot.character = c;
            slot.line = lineIndex;
            slot.face = baseFace;
            const bool hasPrevious = state.glyphs.size() > line.glyphs.location;
            slot.x = hasPrevious ? state.glyphs.back().x + state.glyphs.back().advance : xBase + pl.x;
            state.charToGlyph.push_back(state.glyphs.size());
            state.glyphs.push_back(slot);
            ++c;
        }
        if (!measured)
            measure(state.faceIndex(fontAtIndex(text, std::min(pl.start, all.empty() ? 0 : all.size() - 1))));
        line.glyphs.length = state.glyphs.size() - line.glyphs.location;
        // Stacking: the fonts' height, the style's limits, multiple and spacing.
        const double h = engineLineHeight(*style, height);
        line.top = y;
        line.height = h;
        line.baseline = y + ascent;
        // The shown extent: trailing white space out on wrapped lines, kept on the last.
        const bool lastLine = li + 1 == pangoLines.size() && !state.stopped;
        double x0 = INFINITY, x1 = -INFINITY;
        size_t shownEnd = line.glyphs.max();
        if (!lastLine)
            while (shownEnd > line.glyphs.location
                && (state.glyphs[shownEnd - 1].glyph == NSControlGlyph
                    || isWhiteSpace(all[state.glyphs[shownEnd - 1].character])))
                --shownEnd;
        for (size_t g = line.glyphs.location; g < line.glyphs.max(); ++g) {
            const GlyphSlot& s = state.glyphs[g];
            if (s.glyph == NSControlGlyph)
                continue;
            x0 = std::min(x0, s.x);
            if (g < shownEnd)
                x1 = std::max(x1, s.x + s.advance);
        }
        if (!(x0 < INFINITY))
            x0 = xBase + pl.x;
        if (!(x1 > -INFINITY))
            x1 = x0;
        line.x0 = x0;
        line.x1 = std::max(x0, x1);
        line.inContainer = y + h <= parameters.height + 1e-6;
        state.lines.push_back(line);
        y += h;
    }
    paragraph.lineCount = state.lines.size() - paragraph.firstLine;
    paragraph.glyphCount = state.glyphs.size() - paragraph.firstGlyph;
    paragraph.bottom = y + std::max(0.0, finiteOr(style->paragraphSpacing(), 0));
    state.paragraphs.push_back(paragraph);
    ++state.paragraphsLaidOut;
}

} // namespace appkit::detail
