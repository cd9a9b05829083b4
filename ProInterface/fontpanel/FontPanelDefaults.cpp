// The font panel's defaults texts, read as "%ld" would read them.

#include "ProInterface/fontpanel/FontPanelDefaults.hpp"

#include <cctype>
#include <charconv>

namespace tenebrel {
namespace {

// Reads one "%ld" at `at`: leading white space, a sign, digits. Empty (and
// `at` unchanged) when none is there or the number does not fit a long.
std::optional<long> readLong(std::string_view text, size_t& at)
{
    size_t i = at;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    if (i == digits)
        return std::nullopt;
    long value = 0;
    const char* first = text.data() + start + (text[start] == '+' ? 1 : 0);
    auto [end, error] = std::from_chars(first, text.data() + i, value);
    if (error != std::errc() || end != text.data() + i)
        return std::nullopt;
    at = i;
    return value;
}

bool isUsableSize(long size) { return size > 0 && size <= kMaxFontPanelSliderSize; }

} // namespace

SizeSliderParams parseSizeSliderParams(std::string_view text)
{
    SizeSliderParams params;
    size_t at = 0;
    std::optional<long> style = readLong(text, at);
    std::optional<long> minimum = style ? readLong(text, at) : std::nullopt;
    std::optional<long> maximum = minimum ? readLong(text, at) : std::nullopt;
    if (!maximum || *style < 0 || *style > 2 || !isUsableSize(*minimum) || !isUsableSize(*maximum) || *minimum >= *maximum)
        return params; // fewer than three good values
    params.sizeStyle = *style;
    params.minimum = double(*minimum);
    params.maximum = double(*maximum);
    params.fixedListButtonOn = *style == 0 || *style == 2;
    params.sliderButtonOn = *style == 1 || *style == 2;
    return params;
}

FontPanelAttributes parseFontPanelAttributes(std::string_view text)
{
    FontPanelAttributes attributes;
    size_t at = 0;
    std::optional<long> showEffects = readLong(text, at);
    if (!showEffects)
        return attributes;
    attributes.showEffects = *showEffects != 0;
    // The format's ", ": the comma right after the number, then white space.
    if (at < text.size() && text[at] == ',') {
        ++at;
        attributes.collectionRow = readLong(text, at);
    }
    return attributes;
}

std::optional<size_t> collectionRowToSelect(const FontPanelAttributes& attributes, size_t rowCount)
{
    if (!attributes.collectionRow || *attributes.collectionRow < 0 || size_t(*attributes.collectionRow) >= rowCount)
        return std::nullopt;
    return size_t(*attributes.collectionRow);
}

} // namespace tenebrel
