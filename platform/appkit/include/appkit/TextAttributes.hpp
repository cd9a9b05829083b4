/*
 * Gives compile-time string keys for looking up text attributes; being inline constexpr views of
 * literals, they can be included in many sources without duplicate definitions and need no
 * start-up initialisation or freeing.
 */
#pragma once
// The text attribute names (the platform's strings) the text system reads.

#include <string_view>

namespace appkit {

inline constexpr std::string_view NSFontAttributeName = "NSFont";
// The string is "NSColor", not "NSForegroundColor", so a key typed by hand from the constant's
// name would not match.
inline constexpr std::string_view NSForegroundColorAttributeName = "NSColor";
inline constexpr std::string_view NSBackgroundColorAttributeName = "NSBackgroundColor";
inline constexpr std::string_view NSParagraphStyleAttributeName = "NSParagraphStyle";
inline constexpr std::string_view NSKernAttributeName = "NSKern";
inline constexpr std::string_view NSBaselineOffsetAttributeName = "NSBaselineOffset";
inline constexpr std::string_view NSShadowAttributeName = "NSShadow";
// The style keys drop "Style" from their strings: "NSUnderline" here, distinct from
// "NSUnderlineColor" below, which holds the line's colour separately.
inline constexpr std::string_view NSUnderlineStyleAttributeName = "NSUnderline";
inline constexpr std::string_view NSStrikethroughStyleAttributeName = "NSStrikethrough";
inline constexpr std::string_view NSUnderlineColorAttributeName = "NSUnderlineColor";
inline constexpr std::string_view NSStrikethroughColorAttributeName = "NSStrikethroughColor";
inline constexpr std::string_view NSLinkAttributeName = "NSLink";
inline constexpr std::string_view NSCursorAttributeName = "NSCursor";
inline constexpr std::string_view NSLigatureAttributeName = "NSLigature";
inline constexpr std::string_view NSStrokeWidthAttributeName = "NSStrokeWidth";
inline constexpr std::string_view NSStrokeColorAttributeName = "NSStrokeColor";

} // namespace appkit
