#pragma once
// The font panel's two defaults texts, outside data read at set-up:
//   "NSFontPanelSizeSliderParams": "<style> <minimum> <maximum>" (whole
//     numbers apart by white space). Three good values set the slider range
//     and the size style (0 list, 1 slider, 2 both); anything else leaves
//     the range and selects style 2 with both buttons on.
//   "NSFontPanelAttributes": "<show effects>, <collection row>". A first
//     value of 0 hides the effects box; a row is selected only when it exists.
// Numbers are read as the C library's "%ld" reads them (white space, a sign,
// digits), but a number out of range, a negative size, a minimum not below
// the maximum, a size above kMaxFontPanelSliderSize or a style outside 0-2
// counts as no value. Threads: any (pure functions).

#include <cstddef>
#include <optional>
#include <string_view>

namespace tenebrel {

inline constexpr std::string_view kSizeSliderParamsKey = "NSFontPanelSizeSliderParams";
inline constexpr std::string_view kFontPanelAttributesKey = "NSFontPanelAttributes";
inline constexpr std::string_view kFontPanelPreviewHeightKey = "NSFontPanelPreviewHeight";
/// The largest slider size kept (points).
inline constexpr long kMaxFontPanelSliderSize = 10000;
/// The size style when the parameters give none: list and slider both.
inline constexpr long kDefaultSizeStyle = 2;

struct SizeSliderParams {
    long sizeStyle = kDefaultSizeStyle;
    /// The slider's range; empty when the text gives none (the range stays).
    std::optional<double> minimum, maximum;
    bool fixedListButtonOn = true;
    bool sliderButtonOn = true;
};
SizeSliderParams parseSizeSliderParams(std::string_view text);

struct FontPanelAttributes {
    /// Whether the effects box shows (YES unless the first value is 0).
    bool showEffects = true;
    /// The collection row to select; empty when none was given.
    std::optional<long> collectionRow;
};
FontPanelAttributes parseFontPanelAttributes(std::string_view text);

/// The row to select for `attributes` in a list of `rowCount` rows (none when out of range).
std::optional<size_t> collectionRowToSelect(const FontPanelAttributes& attributes, size_t rowCount);

} // namespace tenebrel
