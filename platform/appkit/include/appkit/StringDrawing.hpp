#pragma once
// String drawing and measuring through a text system of the calling thread
// (a storage, a layout manager and a container with padding 0): the natural
// size of a text, bounding rectangles for a size, and drawing at a point or
// in a rectangle of the current graphics context. In a flipped context the
// point is the text's top left, otherwise its bottom left.
// Threads: any thread; each thread has its own text system.

#include "fnd/AttributedString.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/String.hpp"

#include <cstdint>

namespace appkit {

enum StringDrawingOptions : uint32_t {
    NSStringDrawingUsesLineFragmentOrigin = 1,
    NSStringDrawingUsesFontLeading = 2
};

/// The size the text needs laid out without limits (the used rectangle's size).
fnd::Size attributedStringSize(const fnd::AttributedString& text);
/// With option 1: the used rectangle in a container of `size` (0 or 32768
/// and above: unbounded), origin at its top left. Without: the same
/// rectangle moved up by the first baseline (a single-line origin).
fnd::Rect boundingRectWithSize(const fnd::AttributedString& text, fnd::Size size, uint32_t options);
void drawAttributedStringAtPoint(const fnd::AttributedString& text, fnd::Point point);
void drawAttributedStringInRect(const fnd::AttributedString& text, const fnd::Rect& rect);

fnd::Size sizeWithAttributes(const fnd::String& text, const fnd::Ref<fnd::Dictionary>& attributes);
void drawAtPointWithAttributes(const fnd::String& text, fnd::Point point, const fnd::Ref<fnd::Dictionary>& attributes);
void drawInRectWithAttributes(const fnd::String& text, const fnd::Rect& rect, const fnd::Ref<fnd::Dictionary>& attributes);

} // namespace appkit
