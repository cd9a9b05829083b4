/*
 * Converts sizes and rectangles to and from text, with checks on the way in. Both parsers refuse
 * values that are not text, texts containing "nan" or "inf" and texts with too few numbers before
 * calling the library's parser, then test the range of what it returns. The two writers check
 * nothing.
 */
#include "TavoloProducer/catalogues/assets/GeometryText.hpp"

#include <cmath>

namespace tp {
namespace {

bool sane(double value, double limit) { return std::isfinite(value) && std::fabs(value) <= limit; }

// The text holds at least `count` numbers (the platform's parser reads 0 for
// missing ones, which would turn garbage into a zero region).
bool hasNumbers(std::string_view text, int count)
{
    int found = 0;
    bool inNumber = false;
    for (char c : text) {
        const bool digit = (c >= '0' && c <= '9');
        if (digit && !inNumber)
            ++found;
        // A dot, exponent letter or sign continues a number but cannot start one, so "{12.5,
        // 3e-2}" counts as two numbers and not four.
        inNumber
            = digit || (inNumber && (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'));
    }
    return found >= count;
}

} // namespace

std::optional<fnd::Size> parseSizeText(const fnd::Value& value)
{
    if (!value.isString())
        return std::nullopt;
    const fnd::String text = value.asString();
    const fnd::String lower = text.lowercaseString();
    if (lower.contains("nan") || lower.contains("inf") || !hasNumbers(text.utf8(), 2))
        return std::nullopt;
    const fnd::Size size = fnd::sizeFromString(text.utf8());
    // The limit is inclusive: a width of 1048576 passes and 1048577 does not. Zero is accepted.
    if (!sane(size.width, kLargestPixelSize) || !sane(size.height, kLargestPixelSize)
        || size.width < 0 || size.height < 0)
        return std::nullopt;
    return size;
}

std::optional<fnd::Rect> parseRegionText(const fnd::Value& value)
{
    if (!value.isString())
        return std::nullopt;
    const fnd::String text = value.asString();
    const fnd::String lower = text.lowercaseString();
    if (lower.contains("nan") || lower.contains("inf") || !hasNumbers(text.utf8(), 4))
        return std::nullopt;
    const fnd::Rect rect = fnd::rectFromString(text.utf8());
    // Origins may be negative, so x = -0.1 passes; only the width and height are refused below
    // zero, after this loop.
    for (double component : { rect.origin.x, rect.origin.y, rect.size.width, rect.size.height }) {
        if (!sane(component, kLargestRegionComponent))
            return std::nullopt;
    }
    if (rect.size.width < 0 || rect.size.height < 0)
        return std::nullopt;
    return rect;
}

fnd::String sizeText(fnd::Size size) { return fnd::stringFromSize(size); }

fnd::String regionText(const fnd::Rect& rect) { return fnd::stringFromRect(rect); }

} // namespace tp
