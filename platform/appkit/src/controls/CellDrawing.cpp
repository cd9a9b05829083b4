// Cells: the flat look, sizes, truncation and mouse tracking.

#include "appkit/Application.hpp"
#include "appkit/Cell.hpp"
#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Event.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Image.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/TextRules.hpp"
#include "appkit/View.hpp"
#include "appkit/Window.hpp"
#include "fnd/Dictionary.hpp"

#include <algorithm>
#include <cmath>

namespace appkit {

namespace {
// Measures, draws and tracks cells in the flat look. Sizing and drawing share the same border and
// text insets, so a cell given its own size has room for its content. drawWithFrame paints the
// border and hands over to drawInteriorWithFrame, which shortens the text to the inner width
// before drawing it. trackMouse runs its own event loop and reports whether the pointer ended
// inside, which the control uses to decide on a click.
constexpr std::string_view kEllipsis = "\xe2\x80\xa6";

double frameInset(const Cell& cell)
{
    return cell.isBezeled() || cell.isBordered() ? FlatLook::borderWidth : 0;
}
} // namespace

fnd::Ref<fnd::Dictionary> Cell::textAttributes() const
{
    auto style = MutableParagraphStyle::create();
    style->setAlignment(alignment_);
    // Truncating modes become clipping here because displayedStringForWidth has already shortened
    // the text. A cell that does not wrap is clipped as well.
    style->setLineBreakMode(wraps_ && lineBreakMode_ <= NSLineBreakByCharWrapping ? lineBreakMode_ : NSLineBreakByClipping);
    return fnd::Dictionary::create({
        { fnd::Value(NSFontAttributeName), fnd::Value(font_) },
        { fnd::Value(NSForegroundColorAttributeName),
            fnd::Value(enabled_ ? Color::controlTextColor() : Color::disabledControlTextColor()) },
        { fnd::Value(NSParagraphStyleAttributeName), fnd::Value(fnd::Ref<ParagraphStyle>(style)) },
    });
}

// The text inset applies to the left and right only. With a border of 1 and a text inset of 2, a
// width of 100 leaves 94. Small frames give a size of zero, not a negative one.
fnd::Rect Cell::drawingRectForBounds(const fnd::Rect& bounds) const
{
    const double border = frameInset(*this);
    const double inset = type_ == NSTextCellType ? FlatLook::textInset : 0;
    fnd::Rect r = bounds;
    r.origin.x += border + inset;
    r.origin.y += border;
    r.size.width = std::max(0.0, r.size.width - 2 * (border + inset));
    r.size.height = std::max(0.0, r.size.height - 2 * border);
    return r;
}

fnd::Size Cell::cellSizeForBounds(const fnd::Rect& bounds) const
{
    const double border = frameInset(*this);
    if (type_ == NSImageCellType)
        return image_ ? fnd::Size { image_->size().width + 2 * border, image_->size().height + 2 * border }
                      : fnd::Size { 2 * border, 2 * border };
    const double pad = 2 * (border + FlatLook::textInset);
    const auto text = attributedStringValue();
    fnd::Size size;
    // A width of 1e6 or more counts as unlimited, so the text is measured without wrapping.
    if (wraps_ && bounds.size.width < 1e6) {
        // The width is kept at 1 or more for frames narrower than the padding, and 1e7 stands for
        // unlimited height.
        const fnd::Rect used = boundingRectWithSize(*text,
            { std::max(1.0, bounds.size.width - pad), 1e7 }, NSStringDrawingUsesLineFragmentOrigin);
        size = used.size;
    } else {
        size = attributedStringSize(*text);
    }
    // An empty text is as high as a line of the font.
    const double line = font_ ? font_->lineHeight() : 0;
    return { std::ceil(size.width + pad), std::ceil(std::max(size.height, line) + 2 * border) };
}

fnd::String Cell::displayedStringForWidth(double width) const
{
    const fnd::String text = stringValue();
    // Relies on the three truncating modes being neighbours in the enum; all other modes return
    // the text unchanged.
    if (lineBreakMode_ < NSLineBreakByTruncatingHead || lineBreakMode_ > NSLineBreakByTruncatingMiddle)
        return text;
    const auto attributes = textAttributes();
    if (sizeWithAttributes(text, attributes).width <= width)
        return text;
    // The longest prefix, cut at composed characters, that fits with the ellipsis.
    std::vector<size_t> cuts { 0 };
    for (size_t i = 0; i < text.length();) {
        const fnd::Range r = rangeOfComposedCharacterSequenceAtIndex(text, i);
        // Moves on by at least one even if the range is empty, so the loop ends.
        i = std::max(i + 1, r.max());
        cuts.push_back(std::min(i, text.length()));
    }
    // Binary search for the last cut that fits. With cuts 0 to 4 of which two characters fit: mid
    // 2 fits, so lo is 2; mid 3 fails, so hi is 2 and the search stops.
    size_t lo = 0, hi = cuts.size() - 1;
    while (lo < hi) {
        // Rounds up because lo = mid would otherwise make no progress once hi is lo + 1.
        const size_t mid = (lo + hi + 1) / 2;
        const fnd::String candidate(text.substringToIndex(cuts[mid]).str() + std::string(kEllipsis));
        if (sizeWithAttributes(candidate, attributes).width <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    // If no prefix fits, cuts[0] leaves the ellipsis alone, even where that is wider than the
    // width.
    return fnd::String(text.substringToIndex(cuts[lo]).str() + std::string(kEllipsis));
}

void Cell::drawWithFrame(const fnd::Rect& frame, View& view)
{
    if (bezeled_ || bordered_) {
        // A bezel fills its background before the frame is drawn; a plain border leaves what is
        // behind it visible.
        if (bezeled_) {
            Color::textBackgroundColor()->setFill();
            NSRectFill(frame);
        }
        Color::colorWithCalibratedWhite(enabled_ ? 0.55 : 0.75, 1)->setFill();
        NSFrameRectWithWidth(frame, FlatLook::borderWidth);
    }
    drawInteriorWithFrame(frame, view);
}

void Cell::drawInteriorWithFrame(const fnd::Rect& frame, View& view)
{
    const fnd::Rect inner = drawingRectForBounds(frame);
    if (inner.size.width <= 0 || inner.size.height <= 0)
        return;
    // Painted before the content, which would otherwise be covered.
    if (isHighlighted()) {
        Color::selectedTextBackgroundColor()->setFill();
        NSRectFill(inner);
    }
    if (type_ == NSImageCellType) {
        if (image_) {
            const fnd::Size s = image_->size();
            // The image keeps its own size and is centred, so a larger one reaches past the inner
            // rectangle on both sides.
            const fnd::Rect at = fnd::makeRect(inner.origin.x + (inner.size.width - s.width) / 2,
                inner.origin.y + (inner.size.height - s.height) / 2, s.width, s.height);
            image_->drawInRect(at, fnd::Rect {}, 2, enabled_ ? 1.0 : 0.5);
        }
        return;
    }
    const fnd::String shown = displayedStringForWidth(inner.size.width);
    const auto attributes = textAttributes();
    fnd::Rect textRect = inner;
    if (cFlags_ & kCellFlagCentredVertically) {
        // A wrapping text is as high as its lines at the drawn width, not as one line.
        const bool wrapping = wraps_ && lineBreakMode_ <= NSLineBreakByCharWrapping;
        const double needed = wrapping
            ? boundingRectWithSize(*fnd::AttributedString::create(shown, attributes), { inner.size.width, 1e7 },
                  NSStringDrawingUsesLineFragmentOrigin).size.height
            : sizeWithAttributes(shown, attributes).height;
        // Capped at the inner height, so tall text starts at the top edge and not above it. An
        // inner height of 30 and a need of 14 move the text by 8.
        const double h = std::min(inner.size.height, needed);
        textRect.origin.y += (inner.size.height - h) / 2;
        textRect.size.height = h;
    }
    (void)view;
    // The attributed text is drawn only when nothing was cut off; a shortened text is a new plain
    // string and takes the cell's own attributes.
    if (attributedValue_ && shown == stringValue())
        drawAttributedStringInRect(*attributedValue_, textRect);
    else
        drawInRectWithAttributes(shown, textRect, attributes);
}

void Cell::highlight(bool flag, const fnd::Rect& frame, View& view)
{
    setHighlighted(flag);
    view.setNeedsDisplayInRect(frame);
}

// Returns whether the last point was inside the frame, however tracking ended. A missing window, a
// disabled cell or a refusal by startTrackingAt returns false before any event is taken.
bool Cell::trackMouse(Event& event, const fnd::Rect& frame, View& view, bool untilMouseUp)
{
    Window* window = view.window();
    if (!window || !enabled_)
        return false;
    fnd::Point start = view.convertPointFromView(event.locationInWindow(), nullptr);
    if (!startTrackingAt(start, view))
        return false;
    // Set for the duration of the loop; each way out of the loop reaches the line that clears it.
    cFlags_ |= kCellFlagTracking;
    fnd::Point last = start;
    bool inside = true;
    for (;;) {
        fnd::Ref<Event> next = Application::sharedApplication().nextTrackingEvent(*window, event.locationInWindow());
        const fnd::Point at = view.convertPointFromView(next->locationInWindow(), nullptr);
        inside = NSPointInRect(at, frame);
        // Tested before the inside check, so a release outside the frame still ends tracking as a
        // mouse-up.
        if (next->type() == NSLeftMouseUp) {
            stopTracking(last, at, view, true);
            break;
        }
        // Leaving the frame ends tracking unless the caller asked to follow the mouse until it is
        // released.
        if (!inside && !untilMouseUp) {
            stopTracking(last, at, view, false);
            break;
        }
        if (!continueTracking(last, at, view)) {
            stopTracking(last, at, view, false);
            break;
        }
        // Moves on after continueTracking, so that each call gets the previous point and the new
        // one.
        last = at;
    }
    cFlags_ &= ~uint32_t(kCellFlagTracking);
    return inside;
}

} // namespace appkit
