// Word, white-space and grapheme rules over Pango's text attributes;
// sentences over ICU's sentence iterator.

#include "appkit/TextRules.hpp"

#include <pango/pango.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace appkit {
namespace {

bool rulesSpace(char16_t c) { return c == u' ' || c == u'\t'; }
bool rulesBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }

// Pango's attributes per UTF-16 unit (the second unit of a pair repeats the
// first's), plus one for the end.
struct UnitAttributes {
    std::vector<PangoLogAttr> attrs;
};

UnitAttributes rulesAttributes(const std::u16string& units)
{
    std::string utf8;
    std::vector<size_t> charOfUnit(units.size() + 1);
    size_t chars = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        charOfUnit[i] = chars;
        char32_t c = units[i];
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 && units[i + 1] < 0xe000) {
            c = 0x10000 + ((c - 0xd800) << 10) + (units[i + 1] - 0xdc00);
            charOfUnit[++i] = chars;
        } else if ((c >= 0xd800 && c < 0xe000) || c == 0) {
            c = 0xfffd;
        }
        char buffer[6];
        const int n = g_unichar_to_utf8(gunichar(c), buffer);
        utf8.append(buffer, size_t(n));
        ++chars;
    }
    charOfUnit[units.size()] = chars;
    std::vector<PangoLogAttr> perChar(chars + 1);
    pango_get_log_attrs(utf8.data(), int(utf8.size()), -1, pango_language_get_default(), perChar.data(), int(chars + 1));
    UnitAttributes out;
    out.attrs.resize(units.size() + 1);
    for (size_t i = 0; i <= units.size(); ++i)
        out.attrs[i] = perChar[charOfUnit[i]];
    // A pair's second unit is never a boundary.
    for (size_t i = 1; i < units.size(); ++i)
        if (charOfUnit[i] == charOfUnit[i - 1]) {
            out.attrs[i].is_cursor_position = 0;
            out.attrs[i].is_word_start = 0;
            out.attrs[i].is_word_end = 0;
        }
    return out;
}

fnd::Range rulesComposed(const std::u16string& units, const UnitAttributes& a, size_t index)
{
    size_t s = index, e = index + 1;
    while (s > 0 && !a.attrs[s].is_cursor_position)
        --s;
    while (e < units.size() && !a.attrs[e].is_cursor_position)
        ++e;
    return fnd::makeRange(s, e - s);
}

// ICU's sentence iterator with the English abbreviations, one per thread: an
// iterator serves one thread at a time and costs far more to make than a query.
struct RulesSentences {
    std::unique_ptr<icu::BreakIterator> iterator;
    const icu::UnicodeString none;
    RulesSentences()
    {
        UErrorCode status = U_ZERO_ERROR;
        iterator.reset(icu::BreakIterator::createSentenceInstance(icu::Locale("en_US@ss=standard"), status));
        if (U_FAILURE(status))
            iterator.reset();
    }
};

} // namespace

fnd::Range doubleClickAtIndex(const fnd::String& text, size_t index)
{
    const std::u16string units = text.utf16();
    if (index >= units.size())
        return fnd::makeRange(units.size(), 0);
    const char16_t c = units[index];
    if (rulesSpace(c)) {
        size_t s = index, e = index + 1;
        while (s > 0 && rulesSpace(units[s - 1]))
            --s;
        while (e < units.size() && rulesSpace(units[e]))
            ++e;
        return fnd::makeRange(s, e - s);
    }
    if (rulesBreak(c)) {
        if (c == u'\r' && index + 1 < units.size() && units[index + 1] == u'\n')
            return fnd::makeRange(index, 2);
        if (c == u'\n' && index > 0 && units[index - 1] == u'\r')
            return fnd::makeRange(index - 1, 2);
        return fnd::makeRange(index, 1);
    }
    const UnitAttributes a = rulesAttributes(units);
    // Inside a word: the nearest start at or before, the nearest end after, no end between.
    size_t s = index;
    while (s > 0 && !a.attrs[s].is_word_start)
        --s;
    bool inside = a.attrs[s].is_word_start;
    for (size_t k = s + 1; inside && k <= index; ++k)
        if (a.attrs[k].is_word_end)
            inside = false;
    if (inside) {
        size_t e = index + 1;
        while (e < units.size() && !a.attrs[e].is_word_end)
            ++e;
        return fnd::makeRange(s, e - s);
    }
    return rulesComposed(units, a, index);
}

fnd::Range rangeOfComposedCharacterSequenceAtIndex(const fnd::String& text, size_t index)
{
    const std::u16string units = text.utf16();
    if (index >= units.size())
        return fnd::makeRange(units.size(), 0);
    return rulesComposed(units, rulesAttributes(units), index);
}

fnd::Range rangeOfSentenceAtIndex(const fnd::String& text, size_t index)
{
    const std::u16string units = text.utf16();
    const size_t n = units.size();
    if (index >= n)
        return fnd::makeRange(n, 0);
    thread_local RulesSentences sentences;
    icu::BreakIterator* it = sentences.iterator.get();
    if (!it || n > size_t(INT32_MAX))
        return fnd::makeRange(0, n);
    const icu::UnicodeString icuText(false, units.data(), int32_t(n));
    it->setText(icuText);
    // ICU's sentence rules can end a sentence inside a composed sequence (a
    // prepended mark after a space goes with the space); such a boundary moves
    // to the start of the sequence, which then begins the next sentence.
    const UnitAttributes a = rulesAttributes(units);
    const auto snap = [&](size_t b) {
        while (b > 0 && b < n && !a.attrs[b].is_cursor_position)
            --b;
        return b;
    };
    // ICU's DONE (-1) past the last boundary stands for the end, before the first for the start.
    const auto after = [&](size_t b) { return std::min(size_t(it->following(int32_t(b))), n); };
    size_t end = after(index);
    const int32_t before = it->preceding(int32_t(end));
    size_t start = before < 0 ? 0 : size_t(before);
    while (end < n && snap(end) <= index) {
        start = end;
        end = after(end);
    }
    // The iterator keeps no reference to this call's text.
    it->setText(sentences.none);
    start = snap(start);
    return fnd::makeRange(start, snap(end) - start);
}

size_t nextWordFromIndex(const fnd::String& text, size_t index, bool forward)
{
    const std::u16string units = text.utf16();
    if (units.empty())
        return 0;
    const UnitAttributes a = rulesAttributes(units);
    if (forward) {
        size_t e = std::min(index, units.size()) + 1;
        while (e < units.size() && !a.attrs[e].is_word_end)
            ++e;
        return std::min(e, units.size());
    }
    size_t s = std::min(index, units.size());
    if (s == 0)
        return 0;
    --s;
    while (s > 0 && !a.attrs[s].is_word_start)
        --s;
    return s;
}

} // namespace appkit
