// Segmented controls: segments, modes, layout, clicks.

#include "appkit/SegmentedControl.hpp"

#include "appkit/BezierPath.hpp"
#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Event.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Image.hpp"
#include "appkit/Menu.hpp"
#include "appkit/StringDrawing.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>

namespace {
// Makes selectedSegment reachable by name through its getter and setter, and registers
// SegmentedCell as the cell class for the control. The control's own methods reach that cell
// through segmentedCell() and do nothing, or return a default, when it is null.
void setUpSegmentedControl(fnd::ClassBuilder<appkit::SegmentedControl>& c)
{
    using appkit::SegmentedControl;
    c.property("selectedSegment", &SegmentedControl::selectedSegment, &SegmentedControl::setSelectedSegment);
    appkit::Control::setCellClassFor(c.info(), appkit::SegmentedCell::staticClass());
}
// Space on each side of a segment's content in cellSizeForBounds; segmentRects and the drawing
// code don't use it.
constexpr double kSegmentPadding = 8;
} // namespace

APPKIT_DEFINE_CLASS(appkit::SegmentedCell, "NSSegmentedCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::SegmentedControl, "NSSegmentedControl", setUpSegmentedControl)

namespace appkit {

// Bounds check shared by the per-segment accessors below: an index outside the list yields null,
// so setters ignore it and getters return an empty, zero or false value.
const SegmentedCell::Segment* SegmentedCell::at(long s) const
{
    return s >= 0 && s < long(segments_.size()) ? &segments_[size_t(s)] : nullptr;
}
SegmentedCell::Segment* SegmentedCell::at(long s)
{
    return s >= 0 && s < long(segments_.size()) ? &segments_[size_t(s)] : nullptr;
}

void SegmentedCell::setSegmentCount(long count)
{
    // Negative counts become 0 and large ones stop at 4096. Resizing keeps the settings of the
    // segments that remain.
    segments_.resize(size_t(std::clamp(count, 0L, 4096L)));
    // A selection past the new end is dropped: with segment 4 selected, shrinking to 3 segments
    // leaves -1.
    if (selected_ >= long(segments_.size()))
        selected_ = -1;
}

void SegmentedCell::setSelectedSegment(long segment)
{
    // -1 is accepted and means no selection; any other index outside the list leaves the state as
    // it was.
    if (segment < -1 || segment >= long(segments_.size()))
        return;
    // Outside select-any mode at most one segment may be selected, so all flags are cleared first.
    // In select-any mode the others keep theirs, and selected_ only names the segment chosen last.
    if (mode_ != NSSegmentSwitchTrackingSelectAny)
        for (auto& s : segments_)
            s.selected = false;
    if (segment >= 0)
        segments_[size_t(segment)].selected = true;
    selected_ = segment;
    // Stores the index through the base class too, so the cell's object value follows the
    // selection.
    Cell::setObjectValue(fnd::Value(int64_t(segment)));
}

bool SegmentedCell::isSelectedForSegment(long s) const { return at(s) && at(s)->selected; }

// Selecting goes through setSelectedSegment, so the mode's rule about the other segments applies.
// Deselecting clears just this flag, and selected_ only if it named this segment.
void SegmentedCell::setSelected(bool selected, long segment)
{
    if (!at(segment))
        return;
    if (selected)
        return setSelectedSegment(segment);
    at(segment)->selected = false;
    if (selected_ == segment)
        selected_ = -1;
}

void SegmentedCell::setLabel(const fnd::String& l, long s) { if (auto* g = at(s)) g->label = l; }
fnd::String SegmentedCell::labelForSegment(long s) const { return at(s) ? at(s)->label : fnd::String(); }
void SegmentedCell::setImage(fnd::Ref<Image> i, long s) { if (auto* g = at(s)) g->image = std::move(i); }
fnd::Ref<Image> SegmentedCell::imageForSegment(long s) const { return at(s) ? at(s)->image : nullptr; }
void SegmentedCell::setMenu(fnd::Ref<Menu> m, long s) { if (auto* g = at(s)) g->menu = std::move(m); }
fnd::Ref<Menu> SegmentedCell::menuForSegment(long s) const { return at(s) ? at(s)->menu : nullptr; }
void SegmentedCell::setTag(long t, long s) { if (auto* g = at(s)) g->tag = t; }
long SegmentedCell::tagForSegment(long s) const { return at(s) ? at(s)->tag : 0; }
// Negative, infinite and NaN widths are stored as 0, which segmentRects reads as "share the space
// left over".
void SegmentedCell::setWidth(double w, long s) { if (auto* g = at(s)) g->width = std::isfinite(w) && w > 0 ? w : 0; }
double SegmentedCell::widthForSegment(long s) const { return at(s) ? at(s)->width : 0; }
void SegmentedCell::setEnabled(bool e, long s) { if (auto* g = at(s)) g->enabled = e; }
bool SegmentedCell::isEnabledForSegment(long s) const { return at(s) && at(s)->enabled; }

// Lays the segments out from left to right, one rect per segment in the same order, so callers may
// use one index for both. In a frame 300 wide, widths of 100, 0 and 0 leave 200 for two flexible
// segments: each is 100 wide, and they start at offsets 0, 100 and 200.
std::vector<fnd::Rect> SegmentedCell::segmentRects(const fnd::Rect& f) const
{
    std::vector<fnd::Rect> rects;
    if (segments_.empty())
        return rects;
    double fixed = 0;
    size_t flexible = 0;
    for (const auto& s : segments_)
        s.width > 0 ? fixed += s.width : ++flexible;
    // With no flexible segment there is nothing to divide by. When the fixed widths already exceed
    // the frame the share is 0, and the fixed segments run past its right edge.
    const double share = flexible ? std::max(0.0, f.size.width - fixed) / double(flexible) : 0;
    double x = f.origin.x;
    for (const auto& s : segments_) {
        const double w = s.width > 0 ? s.width : share;
        rects.push_back(fnd::makeRect(x, f.origin.y, w, f.size.height));
        x += w;
    }
    return rects;
}

// Tests the same rects that drawing uses, so a click lands on the segment seen under it. A point
// outside them gives -1.
long SegmentedCell::segmentAtPoint(fnd::Point p, const fnd::Rect& f) const
{
    const auto rects = segmentRects(f);
    for (size_t i = 0; i < rects.size(); ++i)
        if (NSPointInRect(p, rects[i]))
            return long(i);
    return -1;
}

void SegmentedCell::drawBackgroundWithFrame(const fnd::Rect& f, View&)
{
    // The half-point inset keeps a one-point outline inside the frame instead of straddling its
    // edge.
    auto path = BezierPath::bezierPathWithRoundedRect(NSInsetRect(f, 0.5, 0.5), 4, 4);
    Color::colorWithCalibratedWhite(0.93, 1)->setFill();
    path->fill();
    Color::colorWithCalibratedWhite(0.55, 1)->setStroke();
    path->stroke();
}

void SegmentedCell::drawWithFrame(const fnd::Rect& f, View& view)
{
    drawBackgroundWithFrame(f, view);
    drawInteriorWithFrame(f, view);
}

void SegmentedCell::drawInteriorWithFrame(const fnd::Rect& f, View&)
{
    const auto rects = segmentRects(f);
    const auto attributes = textAttributes();
    for (size_t i = 0; i < rects.size(); ++i) {
        const Segment& s = segments_[i];
        if (s.selected) {
            Color::colorWithCalibratedWhite(0.72, 1)->setFill();
            NSRectFill(NSInsetRect(rects[i], 1, 1));
        }
        // An image takes precedence over the label, here and in cellSizeForBounds; a segment with
        // neither shows only its background.
        if (s.image) {
            const fnd::Size z = s.image->size();
            // Centres the image at its natural size: 16 points wide in a segment of 100 starts 42
            // points in. A larger image gets a negative offset and overhangs both sides equally.
            // Disabled segments draw theirs at half opacity.
            s.image->drawInRect(fnd::makeRect(rects[i].origin.x + (rects[i].size.width - z.width) / 2,
                                    rects[i].origin.y + (rects[i].size.height - z.height) / 2, z.width, z.height),
                fnd::Rect {}, 2, s.enabled ? 1.0 : 0.5);
        } else if (!s.label.isEmpty()) {
            const fnd::Size z = sizeWithAttributes(s.label, attributes);
            drawAtPointWithAttributes(s.label,
                { rects[i].origin.x + (rects[i].size.width - z.width) / 2, rects[i].origin.y + (rects[i].size.height - z.height) / 2 },
                attributes);
        }
    }
}

// Adds up natural widths and ignores the bounds. A label 31.4 wide needs 31.4 + 16 = 47.4, rounded
// up to 48, unless the segment has a fixed width. The height is that of the tallest content plus
// 4, and at least 20.
fnd::Size SegmentedCell::cellSizeForBounds(const fnd::Rect&) const
{
    double width = 0, height = 20;
    const auto attributes = textAttributes();
    for (const auto& s : segments_) {
        const fnd::Size z = s.image ? s.image->size() : sizeWithAttributes(s.label, attributes);
        width += s.width > 0 ? s.width : std::ceil(z.width + 2 * kSegmentPadding);
        height = std::max(height, std::ceil(z.height + 4));
    }
    return { width, height };
}

bool SegmentedCell::initWithCoder(fnd::Coder& coder)
{
    if (!Cell::initWithCoder(coder))
        return false;
    // The mode must be decoded before the selection, because setSelectedSegment consults it. An
    // unknown mode falls back to select-one.
    const int mode = coder.decodeInt32("trackingMode");
    mode_ = mode >= 0 && mode <= 2 ? SegmentSwitchTracking(mode) : NSSegmentSwitchTrackingSelectOne;
    if (auto labels = coder.decodeObjectOfClass("labels", fnd::Array::staticClass()).asArray()) {
        // Segments must exist before labels and selection are applied, since both ignore indexes
        // outside the list. That also drops labels beyond the count limit.
        setSegmentCount(long(labels->count()));
        for (size_t i = 0; i < labels->count(); ++i)
            setLabel(labels->objectAtIndex(i).asString(), long(i));
    }
    if (coder.containsValueForKey("selectedSegment"))
        setSelectedSegment(coder.decodeInt32("selectedSegment"));
    return coder.error() == nullptr;
}

void SegmentedCell::copyInto(Cell& into) const
{
    Cell::copyInto(into);
    // A target of another cell type gets only the base part.
    if (auto* s = dynamic_cast<SegmentedCell*>(&into)) {
        s->segments_ = segments_;
        s->selected_ = selected_;
        s->mode_ = mode_;
    }
}

// Returns null both when allocation fails and when initWithFrame refuses, so callers must check.
fnd::Ref<SegmentedControl> SegmentedControl::create(const fnd::Rect& frame)
{
    auto control = ClassPosing::allocate<SegmentedControl>();
    if (!control)
        return nullptr;
    return control->initWithFrame(frame) ? control : nullptr;
}

long SegmentedControl::selectedSegment() const { return segmentedCell() ? segmentedCell()->selectedSegment() : -1; }

void SegmentedControl::setSelectedSegment(long segment)
{
    if (auto* c = segmentedCell())
        c->setSelectedSegment(segment);
    setNeedsDisplay(true);
}

void SegmentedControl::setSegmentCount(long count)
{
    if (auto* c = segmentedCell())
        c->setSegmentCount(count);
    setNeedsDisplay(true);
}

long SegmentedControl::segmentCount() const { return segmentedCell() ? segmentedCell()->segmentCount() : 0; }

// Finds the segment under the press, lets the cell track the mouse inside that segment's rect, and
// changes the selection only if tracking succeeds. Presses outside the segments or on a disabled
// one are ignored.
void SegmentedControl::mouseDown(Event& event)
{
    auto* c = segmentedCell();
    if (!c || !isEnabled())
        return;
    const long segment = c->segmentAtPoint(convertPointFromView(event.locationInWindow(), nullptr), bounds());
    if (segment < 0 || !c->isEnabledForSegment(segment))
        return;
    // The action can run code that drops the last outside reference; this one keeps the control
    // alive until the method ends.
    fnd::Ref<SegmentedControl> keep = fnd::Ref<SegmentedControl>::retain(this);
    if (c->trackMouse(event, c->segmentRects(bounds())[size_t(segment)], *this, false)) {
        // Select-any toggles the clicked segment; the other modes select it, which clears the
        // rest.
        if (c->trackingMode() == NSSegmentSwitchTrackingSelectAny)
            c->setSelected(!c->isSelectedForSegment(segment), segment);
        else
            c->setSelectedSegment(segment);
        // Sent after the selection changes, so the target reads the new state.
        sendAction(action(), target());
        // A momentary segment is released only after the action, so the target can still ask which
        // one was clicked.
        if (c->trackingMode() == NSSegmentSwitchTrackingMomentary)
            c->setSelected(false, segment);
        setNeedsDisplay(true);
    }
}

} // namespace appkit
