// RectGroup and its layouts.

#include "helvick/geometry/RectGroup.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Range.hpp"

#include <cmath>
#include <limits>

// Keeps a list of elements, each with a start, a current and a final rectangle and a caller's
// context pointer, and computes layouts for them. A layout first copies the current rectangle into
// the other two, then places only the final one; interpolateRects or easeInterpolateRects
// afterwards carries the current rectangle from start to final. arrangeRects and compactRects
// share one route: a grid of equal cells, rows closed up, attraction for compactRects only, a
// squeeze into the container, and centring. expandAround instead moves the other elements pair by
// pair around an anchor that stays put.
FND_DEFINE_CLASS(RectGroup)

namespace {

// The square shape makes the grid take the square-root branch of _calculateColumns. The centre is
// -32000 + 65000 / 2 = 500 on both axes, so layouts without a container of their own end up
// centred on (500, 500).
constexpr fnd::Rect kRectGroupDefaultContainer { { -32000, -32000 }, { 65000, 65000 } };
// The jitter table: successive pairs give an element a direction to move in.
constexpr double kRectGroupJitter[6] = { 0.5, -0.2, -0.1, 0.3, 0.2, -0.7 };

// A count from a float result: clamped below at 0, saturated at the largest value.
size_t rectGroupCount(double value)
{
    // Written as a negated test so that NaN also gives 0.
    if (!(value > 0))
        return 0;
    // An infinite quotient, as from dividing by a cell of size 0, ends here; converting it to
    // size_t would be undefined.
    if (value >= double(std::numeric_limits<size_t>::max()))
        return std::numeric_limits<size_t>::max();
    return size_t(value);
}

// The point where the segment from p1 (inside r) toward p2 leaves r.
fnd::Point rectGroupBoundaryPoint(const fnd::Rect& r, fnd::Point p1, fnd::Point p2)
{
    // NSRectIntersectLine reports an exit only when the segment really leaves r. If p2 is still
    // inside, the segment is lengthened 10000 times in the same direction and tried again. When p1
    // equals p2 there is no direction, both tries fail and p1 comes back.
    fnd::Point hit;
    if (NSRectIntersectLine(r, p1, p2, &hit))
        return hit;
    fnd::Point far { p1.x + (p2.x - p1.x) * 10000, p1.y + (p2.y - p1.y) * 10000 };
    if (NSRectIntersectLine(r, p1, far, &hit))
        return hit;
    return p1;
}

fnd::Point rectGroupUnit(fnd::Point v)
{
    double length = std::hypot(v.x, v.y);
    // The zero vector is returned as it is, which avoids a division by zero and lets callers add
    // it as no movement.
    if (length == 0)
        return v;
    return { v.x / length, v.y / length };
}

} // namespace

fnd::Ref<RectGroup> RectGroup::create()
{
    auto group = fnd::Ref<RectGroup>::adopt(new RectGroup);
    group->m_array = MutableBlockArray::create(sizeof(RectGroupData), 0, 5);
    if (!group->m_array)
        return nullptr;
    return group;
}

void RectGroup::addRect(const fnd::Rect& rect, void* context)
{
    // All three rectangles start equal, so interpolating before any layout leaves the element
    // where it is.
    RectGroupData data { rect, rect, rect, context, 0 };
    m_array->addBlock(&data);
}

size_t RectGroup::count() const noexcept
{
    return m_array->count();
}

void RectGroup::removeAllRects()
{
    m_array->removeAll();
}

void RectGroup::removeRectAtIndex(size_t index)
{
    m_array->removeBlockAtIndex(index);
}

void RectGroup::removeRectWithContext(const void* context)
{
    // Only the first element with this context is removed, even if several share it.
    removeRectAtIndex(indexOfRectWithContext(context));
}

void RectGroup::moveRectAtIndex(size_t from, size_t to)
{
    m_array->moveBlockAtIndex(from, to);
}

fnd::Rect RectGroup::rectAtIndex(size_t index) const
{
    RectGroupData* data = element(index);
    return data ? data->currentRect : NSZeroRect;
}

fnd::Rect RectGroup::rectWithContext(const void* context) const
{
    return rectAtIndex(indexOfRectWithContext(context));
}

void* RectGroup::contextAtIndex(size_t index) const
{
    RectGroupData* data = element(index);
    return data ? data->context : nullptr;
}

RectGroupData* RectGroup::dataAtIndex(size_t index) const
{
    return element(index);
}

RectGroupData* RectGroup::dataWithContext(const void* context) const
{
    return element(indexOfRectWithContext(context));
}

size_t RectGroup::indexOfRectWithContext(const void* context) const
{
    // Contexts are compared as pointers, not by content. A null context finds the first element
    // that was added with null.
    for (size_t i = 0, n = count(); i < n; ++i)
        if (element(i)->context == context)
            return i;
    return fnd::kNotFound;
}

size_t RectGroup::indexOfRect(const fnd::Rect& rect) const
{
    for (size_t i = 0, n = count(); i < n; ++i)
        if (NSEqualRects(element(i)->currentRect, rect))
            return i;
    return fnd::kNotFound;
}

size_t RectGroup::indexOfFirstRectIntersecting(const fnd::Rect& rect) const
{
    for (size_t i = 0, n = count(); i < n; ++i)
        if (NSIntersectsRect(element(i)->currentRect, rect))
            return i;
    return fnd::kNotFound;
}

size_t RectGroup::indexOfFirstRectIntersectingRectAtIndex(size_t index) const
{
    RectGroupData* data = element(index);
    // The element itself takes part in the search, so for a rectangle of positive size the answer
    // is never beyond index. Getting index back means that no earlier element overlaps it.
    return data ? indexOfFirstRectIntersecting(data->currentRect) : fnd::kNotFound;
}

size_t RectGroup::indexOfFirstRectContainingPoint(fnd::Point point) const
{
    for (size_t i = 0, n = count(); i < n; ++i)
        if (NSPointInRect(point, element(i)->currentRect))
            return i;
    return fnd::kNotFound;
}

size_t RectGroup::_indexOfFirstFinalRectIntersecting(const fnd::Rect& rect) const
{
    for (size_t i = 0, n = count(); i < n; ++i)
        if (NSIntersectsRect(element(i)->finalRect, rect))
            return i;
    return fnd::kNotFound;
}

// Bounds of the final rectangles from start to end, both inclusive. An end past the last element
// is clamped, so callers may pass count() or the nominal end of a partly filled row; a start past
// the last element gives NSZeroRect.
fnd::Rect RectGroup::finalBoundsAtIndex(size_t start, size_t end) const
{
    size_t n = count();
    fnd::Rect bounds = NSZeroRect;
    // Must come before n - 1, which would wrap around for an empty group.
    if (n == 0)
        return bounds;
    size_t last = std::min(end, n - 1);
    for (size_t i = start; i <= last; ++i)
        bounds = NSUnionRect(bounds, element(i)->finalRect);
    return bounds;
}

fnd::Rect RectGroup::finalBounds() const
{
    return finalBoundsAtIndex(0, count());
}

fnd::Rect RectGroup::currentBounds() const
{
    fnd::Rect bounds = NSZeroRect;
    // Current rectangles may have negative sizes, so each is normalised before the union.
    for (size_t i = 0, n = count(); i < n; ++i)
        bounds = NSUnionRect(bounds, NSRectNormalize(element(i)->currentRect));
    return bounds;
}

// Takes the same inclusive, clamped range as finalBoundsAtIndex, so a row can be measured and then
// shifted with the same two indexes.
void RectGroup::offsetFinalRectsAtIndex(size_t start, size_t end, fnd::Point offset)
{
    size_t n = count();
    if (n == 0)
        return;
    size_t last = std::min(end, n - 1);
    for (size_t i = start; i <= last; ++i) {
        element(i)->finalRect.origin.x += offset.x;
        element(i)->finalRect.origin.y += offset.y;
    }
}

void RectGroup::offsetFinalRects(fnd::Point offset)
{
    offsetFinalRectsAtIndex(0, count(), offset);
}

void RectGroup::offsetRects(fnd::Point offset)
{
    for (size_t i = 0, n = count(); i < n; ++i) {
        RectGroupData* d = element(i);
        for (fnd::Rect* r : { &d->currentRect, &d->startRect, &d->finalRect })
            *r = NSOffsetRect(*r, offset.x, offset.y);
    }
}

// A negative inset grows the rectangles about their centres. The layouts rely on this: they grow
// all three rectangles by the padding, place the final ones, and undo the growth with the opposite
// inset.
void RectGroup::insetRects(fnd::Size inset)
{
    for (size_t i = 0, n = count(); i < n; ++i) {
        RectGroupData* d = element(i);
        for (fnd::Rect* r : { &d->startRect, &d->currentRect, &d->finalRect })
            *r = NSInsetRect(*r, inset.width, inset.height);
    }
}

void RectGroup::integralRects()
{
    for (size_t i = 0, n = count(); i < n; ++i) {
        RectGroupData* d = element(i);
        for (fnd::Rect* r : { &d->startRect, &d->currentRect, &d->finalRect })
            *r = NSIntegralRect(*r);
    }
}

void RectGroup::interpolateRects(double t)
{
    // The start and final rectangles are only read, so this can be called repeatedly with t in any
    // order.
    for (size_t i = 0, n = count(); i < n; ++i)
        element(i)->currentRect = NSRectInterpolate(element(i)->startRect, element(i)->finalRect, t);
}

void RectGroup::easeInterpolateRects(double t)
{
    for (size_t i = 0, n = count(); i < n; ++i)
        element(i)->currentRect = NSRectEaseInterpolate(element(i)->startRect, element(i)->finalRect, t);
}

// ---- Motion -----------------------------------------------------------------

void RectGroup::_resetRects()
{
    // A new layout starts from where the elements are now, even midway through an interpolation;
    // the previous target is dropped.
    for (size_t i = 0, n = count(); i < n; ++i) {
        RectGroupData* d = element(i);
        d->startRect = d->currentRect;
        d->finalRect = d->currentRect;
    }
}

// Fills the longer side of the container first and derives the other count from it. With cells of
// 100 and 20 elements, an 800 x 300 container gives 8 columns and ceil(20 / 8) = 3 rows, while 300
// x 800 gives 8 rows and 3 columns. Equal sides ignore the cell size: 10 elements give ceil(3.16)
// = 4 columns and 3 rows.
void RectGroup::_calculateColumns(size_t* columns, size_t* rows, const fnd::Rect& container, const fnd::Rect& model) const
{
    size_t n = count();
    size_t c = 0, r = 0;
    if (n == 0) {
        // Nothing to place.
    } else if (container.size.height > container.size.width) {
        r = rectGroupCount(std::floor(container.size.height / model.size.height));
        if (r == 0)
            c = n;
        else
            c = rectGroupCount(std::ceil(double(n) / double(r)));
    } else if (container.size.width > container.size.height) {
        c = rectGroupCount(std::floor(container.size.width / model.size.width));
        if (c == 0)
            r = n;
        else
            r = rectGroupCount(std::ceil(double(n) / double(c)));
    } else {
        c = rectGroupCount(std::ceil(std::sqrt(double(n))));
        r = rectGroupCount(std::ceil(double(n) / double(c)));
    }
    if (columns)
        *columns = c;
    if (rows)
        *rows = r;
}

// Centres each final rectangle in a square cell whose side is the largest width or height in the
// group, so neighbours cannot overlap. The container only decides the number of columns and rows;
// cells are laid out from (0, 0), and centring in the container comes later. The returned cell
// lets the caller compute the same columns again.
fnd::Rect RectGroup::_fitFinalRectsIntoRegularGrid(const fnd::Rect& container)
{
    size_t n = count();
    double cell = 0;
    for (size_t i = 0; i < n; ++i)
        cell = std::max({ cell, element(i)->currentRect.size.width, element(i)->currentRect.size.height });
    fnd::Rect model = fnd::makeRect(0, 0, cell, cell);
    size_t columns = 0, rows = 0;
    _calculateColumns(&columns, &rows, container, model);
    size_t index = 0;
    for (size_t r = 0; r < rows && index < n; ++r) {
        for (size_t c = 0; c < columns && index < n; ++c, ++index) {
            fnd::Rect slot = fnd::makeRect(double(c) * cell, double(r) * cell, cell, cell);
            RectGroupData* d = element(index);
            d->finalRect = NSRectAlignWithRect(d->finalRect, RectPointCenter, slot, RectPointCenter);
        }
    }
    return model;
}

// Closes the gaps in one row, leaving its first element in place, and answers the row's width.
// Widths 40, 60 and 30 starting at x = 30 get the origins 30, 70 and 130, and the result is 160 -
// 30 = 130. Vertical positions do not change.
double RectGroup::_horizontallyCompactRowStarting(size_t start, size_t end)
{
    size_t n = count();
    if (n == 0 || start >= n)
        return 0;
    if (end >= n)
        end = n - 1;
    if (end < start)
        return 0;
    for (size_t i = start + 1; i <= end; ++i) {
        const fnd::Rect& previous = element(i - 1)->finalRect;
        element(i)->finalRect.origin.x = previous.origin.x + previous.size.width;
    }
    return NSMaxX(element(end)->finalRect) - element(start)->finalRect.origin.x;
}

void RectGroup::_horizontallyCenterRowStarting(size_t start, size_t end, double horizontalCenter)
{
    fnd::Rect bounds = finalBoundsAtIndex(start, end);
    offsetFinalRectsAtIndex(start, end, { horizontalCenter - NSMidX(bounds), 0 });
}

// Tightens the regular grid in three steps whose order matters. Each row is closed up
// horizontally, which also yields the widest row; each row is then centred on half that width;
// finally the rows are stacked so that each begins where the one before it ends.
fnd::Rect RectGroup::_fitFinalRectsIntoCompactedGrid(const fnd::Rect& container)
{
    fnd::Rect model = _fitFinalRectsIntoRegularGrid(container);
    size_t columns = 0, rows = 0;
    _calculateColumns(&columns, &rows, container, model);
    // With 0 columns a row's end wraps to the largest index, clamped later.
    auto rowStart = [&](size_t r) { return r * columns; };
    auto rowEnd = [&](size_t r) { return r * columns + columns - 1; };
    double widest = 0;
    for (size_t r = 0; r < rows; ++r)
        widest = std::max(widest, _horizontallyCompactRowStarting(rowStart(r), rowEnd(r)));
    for (size_t r = 0; r < rows; ++r)
        _horizontallyCenterRowStarting(rowStart(r), rowEnd(r), widest * 0.5);
    if (rows > 0) {
        fnd::Rect previous = finalBoundsAtIndex(rowStart(0), rowEnd(0));
        for (size_t r = 1; r < rows; ++r) {
            // A tall container can yield more rows than are used: 10 elements in 8 rows need 2
            // columns, so rows 5 to 7 are empty and row 5 would start at index 10.
            if (rowStart(r) >= count())
                break;
            fnd::Rect bounds = finalBoundsAtIndex(rowStart(r), rowEnd(r));
            offsetFinalRectsAtIndex(rowStart(r), rowEnd(r), { 0, NSMaxY(previous) - bounds.origin.y });
            // Measured again because the row has just moved, and the next one must be placed
            // against its new position.
            previous = finalBoundsAtIndex(rowStart(r), rowEnd(r));
        }
    }
    return model;
}

// Draws the final rectangles toward the group's centre when the group is larger than the
// container; sizes stay the same, so elements may come to overlap. For a group 1000 wide in a
// container of 800, the leftmost element has dx = 500 and moves 500 / 1000 * 200 = 100 to the
// right, and the rightmost moves 100 to the left. Elements nearer the centre move less.
void RectGroup::_ensureFitWithinContainer(const fnd::Rect& container, const fnd::Rect& model)
{
    (void)model;
    fnd::Rect fb = finalBounds();
    if (fb.size.width <= container.size.width && fb.size.height <= container.size.height)
        return;
    fnd::Point c = NSRectPoint(fb, RectPointCenter);
    double excessWidth = std::max(0.0, fb.size.width - container.size.width);
    double excessHeight = std::max(0.0, fb.size.height - container.size.height);
    for (size_t i = 0, n = count(); i < n; ++i) {
        fnd::Rect& f = element(i)->finalRect;
        fnd::Point p = NSRectPoint(f, RectPointCenter);
        double dx = c.x > p.x ? c.x - f.origin.x : c.x - NSMaxX(f);
        double dy = c.y > p.y ? c.y - f.origin.y : c.y - NSMaxY(f);
        if (excessHeight > 0)
            f.origin.y += std::nearbyint(dy / fb.size.height * excessHeight);
        if (excessWidth > 0)
            f.origin.x += std::nearbyint(dx / fb.size.width * excessWidth);
    }
}

// The offset for a that brings the facing boundary points, taken on the line between the two
// centres, together. Take 10 x 10 squares: with a at x = 0 and b at x = 30 the points are 10 and
// 30, so a moves by +20 and touches b. With b at x = 6 they are 10 and 6, so a backs off by 4.
// Equal centres give no direction and a zero offset.
fnd::Point RectGroup::_movementToMinimizeDistance(const fnd::Rect& a, const fnd::Rect& b)
{
    fnd::Point ca = NSRectPoint(a, RectPointCenter), cb = NSRectPoint(b, RectPointCenter);
    fnd::Point pa = rectGroupBoundaryPoint(a, ca, cb);
    fnd::Point pb = rectGroupBoundaryPoint(b, cb, ca);
    fnd::Point d { pb.x - pa.x, pb.y - pa.y };
    fnd::Rect moved = NSOffsetRect(a, d.x, d.y);
    fnd::Rect overlap = NSIntersectionRect(moved, b);
    if (NSIsEmptyRect(overlap))
        return d;
    // The rectangles can still overlap after the move when the line crosses differently oriented
    // edges. The offset is then lengthened without turning it, so that along the overlap's shorter
    // side it grows by that side's length: an offset of (-4, -2) with an overlap 5 wide and 1 high
    // becomes (-6, -3).
    double k;
    if (overlap.size.width > overlap.size.height)
        k = d.y == 0 ? 1 : overlap.size.height / d.y;
    else
        k = d.x == 0 ? 1 : overlap.size.width / d.x;
    double factor = 1 + std::fabs(k);
    return { d.x * factor, d.y * factor };
}

// A step of length 1 toward b when the two are apart, zero when they overlap. _repulsion covers
// the opposite case, so their sum acts on a pair in one way at a time.
fnd::Point RectGroup::_attraction(const fnd::Rect& a, const fnd::Rect& b)
{
    if (NSIntersectsRect(a, b))
        return {};
    return rectGroupUnit(_movementToMinimizeDistance(a, b));
}

fnd::Point RectGroup::_repulsion(const fnd::Rect& a, const fnd::Rect& b)
{
    if (!NSIntersectsRect(a, b))
        return {};
    return rectGroupUnit(_movementToMinimizeDistance(a, b));
}

// Each element is pulled or pushed by the elements after it, so the last one stays fixed and the
// rest gather toward it. Moves apply at once, and later elements in a pass see them. It ends when
// a pass moves everything by a total of 1 or less, or after n * 10 passes. The count is read once,
// so the delegate must not remove elements while being called.
void RectGroup::_attractRects()
{
    size_t n = count();
    double energy = 10.0;
    size_t pass = 0;
    while (energy > 1.0 && pass < n * 10) {
        energy = 0;
        for (size_t i = 0; i < n; ++i) {
            fnd::Rect fi = element(i)->finalRect;
            fnd::Point impulse {};
            for (size_t j = i + 1; j < n; ++j) {
                const fnd::Rect& fj = element(j)->finalRect;
                fnd::Point attraction = _attraction(fi, fj), repulsion = _repulsion(fi, fj);
                impulse.x += attraction.x + repulsion.x;
                impulse.y += attraction.y + repulsion.y;
            }
            element(i)->finalRect.origin.x += impulse.x;
            element(i)->finalRect.origin.y += impulse.y;
            if (m_delegate)
                m_delegate->rectGroupDidMove(*this);
            energy += std::hypot(impulse.x, impulse.y);
        }
        ++pass;
    }
}

// Moves element i against element j, never j itself, and tells whether it moved. Without compact
// only overlapping pairs are separated; with it, distant ones are also drawn together.
bool RectGroup::_minimizeFinalDistance(size_t i, size_t j, bool compact)
{
    if (i == j)
        return false;
    fnd::Rect& fi = element(i)->finalRect;
    const fnd::Rect& fj = element(j)->finalRect;
    if (!NSIntersectsRect(fi, fj) && !compact)
        return false;
    fnd::Point m = _movementToMinimizeDistance(fi, fj);
    // Offsets below one unit on both axes count as settled, otherwise tiny corrections could keep
    // the caller's loop running.
    if (std::fabs(m.x) < 1.0 && std::fabs(m.y) < 1.0)
        return false;
    fi.origin.x += m.x;
    fi.origin.y += m.y;
    return true;
}

// Walks through three fixed directions in turn, with the cursor owned by the caller, so the same
// input repeats the same layout. With scale 10 the first call shifts by (5, -2) and the second by
// (-1, 3).
void RectGroup::jitter(size_t index, double scale, size_t& cursor)
{
    fnd::Rect& f = element(index)->finalRect;
    f.origin.x += scale * kRectGroupJitter[cursor % 6];
    f.origin.y += scale * kRectGroupJitter[(cursor + 1) % 6];
    cursor += 2;
}

void RectGroup::arrangeOrCompact(double padding, const fnd::Rect& container, bool attract)
{
    // Each side grows by half the padding, so two grown rectangles that touch are a full padding
    // apart once shrunk back.
    double half = 0.5 * padding;
    _resetRects();
    insetRects({ -half, -half });
    fnd::Rect model = _fitFinalRectsIntoCompactedGrid(container);
    if (attract)
        _attractRects();
    // The growth is undone before fitting and centring, so that both work with the real sizes.
    insetRects({ half, half });
    _ensureFitWithinContainer(container, model);
    fnd::Rect fb = finalBounds();
    fnd::Rect centred = NSRectAlignWithRect(fb, RectPointCenter, container, RectPointCenter);
    offsetFinalRects({ centred.origin.x - fb.origin.x, centred.origin.y - fb.origin.y });
}

void RectGroup::arrangeRects(double padding)
{
    arrangeRects(padding, kRectGroupDefaultContainer);
}

void RectGroup::arrangeRects(double padding, const fnd::Rect& container)
{
    RectGroupDelegate* silenced = m_delegate;
    m_delegate = nullptr; // arranging sends no delegate message
    arrangeOrCompact(padding, container, false);
    m_delegate = silenced;
}

void RectGroup::compactRects(double padding)
{
    compactRects(padding, kRectGroupDefaultContainer);
}

void RectGroup::compactRects(double padding, const fnd::Rect& container)
{
    // The delegate receives rectGroupDidMove for each step of the attraction, but no
    // rectGroupDidFinish on this route.
    arrangeOrCompact(padding, container, true);
}

void RectGroup::expandAround(size_t anchor, double padding)
{
    size_t n = count();
    if (anchor >= n)
        return;
    size_t passLimit = n * 10;
    RectGroupDelegate* delegate = m_delegate;
    m_baseRectIndex = anchor;
    _resetRects();
    // The full padding is added on every side here, so grown rectangles that touch end up twice
    // the padding apart.
    insetRects({ -padding, -padding });
    fnd::Point anchorCentre = NSRectPoint(element(anchor)->finalRect, RectPointCenter);
    size_t cursor = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i == anchor)
            continue;
        fnd::Point c = NSRectPoint(element(i)->finalRect, RectPointCenter);
        // Nearly equal centres give no usable direction for the move, so the element is first
        // nudged off the anchor.
        if (std::hypot(c.x - anchorCentre.x, c.y - anchorCentre.y) < 2.0)
            jitter(i, 10.0, cursor);
        _minimizeFinalDistance(i, anchor, true);
        if (delegate)
            delegate->rectGroupDidMove(*this);
    }
    bool settled = false;
    size_t passes = 0;
    while (passes < passLimit && !settled) {
        settled = true;
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = i + 1; j < n; ++j) {
                if (j == anchor)
                    continue;
                // Element j is the one that moves, and the anchor is skipped as j, so it keeps its
                // place. Overlaps between other elements are only separated, while a pair with the
                // anchor as i is also drawn together.
                if (_minimizeFinalDistance(j, i, i == anchor)) {
                    // The nudge keeps elements from pushing each other back and forth between the
                    // same positions; with a padding of 0 it does nothing.
                    jitter(j, padding, cursor);
                    settled = false;
                }
            }
        }
        if (delegate)
            delegate->rectGroupDidMove(*this);
        ++passes;
    }
    // When the pass limit is reached first, one last round moves elements that overlap the anchor
    // off it. Overlaps among the others are not looked at again.
    if (!settled) {
        for (size_t i = 0; i < n; ++i)
            if (i != anchor)
                _minimizeFinalDistance(i, anchor, false);
        if (delegate)
            delegate->rectGroupDidMove(*this);
    }
    // Shrinking back comes before the finish message, so the delegate then sees the real sizes.
    insetRects({ padding, padding });
    if (delegate)
        delegate->rectGroupDidFinish(*this);
}
