#pragma once
// RectGroup and RectGroup(Motion): an ordered group of rectangles, each with
// an opaque context pointer, that lays its rectangles out (a regular grid, a
// grid compacted row by row, an attraction and repulsion pass, an expansion
// around an anchor) and animates them from where they were to where the
// layout put them. Layouts change final rectangles only; interpolateRects
// and easeInterpolateRects move the current rectangles, which the caller
// draws. The same input always gives the same layout.
// Ownership: the group owns its element storage (one MutableBlockArray);
// contexts and the delegate are not retained.
// Threads: none; a group belongs to one thread, and delegate calls are made
// synchronously on the calling thread.

#include "helvick/containers/MutableBlockArray.hpp"
#include "helvick/geometry/RectFunctions.hpp"

#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"

#include <cstddef>
#include <cstdint>

/// One element of a group, stored by value.
struct RectGroupData {
    /// Where the rectangle is now (what the caller draws).
    fnd::Rect currentRect;
    /// Where an animation starts.
    fnd::Rect startRect;
    /// Where the layout wants the rectangle.
    fnd::Rect finalRect;
    /// The caller's object for this rectangle; not retained.
    void* context = nullptr;
    /// Spare word for the caller: 0 when added, never touched by the group.
    uint64_t tag = 0;
};

class RectGroup;

/// The group's delegate; both calls are optional (the defaults do nothing).
class RectGroupDelegate {
public:
    virtual ~RectGroupDelegate() = default;
    /// After each step of a layout.
    virtual void rectGroupDidMove(RectGroup& group) { (void)group; }
    /// At the end of expandAround.
    virtual void rectGroupDidFinish(RectGroup& group) { (void)group; }
};

class RectGroup final : public fnd::Object {
    FND_CLASS(RectGroup, fnd::Object)
    /// An empty group; null when the storage cannot be made.
    static fnd::Ref<RectGroup> create();

    void setDelegate(RectGroupDelegate* delegate) noexcept { m_delegate = delegate; }
    RectGroupDelegate* delegate() const noexcept { return m_delegate; }

    /// Appends an element whose three rectangles are `rect`, with tag 0.
    void addRect(const fnd::Rect& rect, void* context);
    size_t count() const noexcept;
    void removeAllRects();
    /// An index out of range is ignored.
    void removeRectAtIndex(size_t index);
    void removeRectWithContext(const void* context);
    void moveRectAtIndex(size_t from, size_t to);

    /// The current rectangle; the zero rectangle out of range.
    fnd::Rect rectAtIndex(size_t index) const;
    fnd::Rect rectWithContext(const void* context) const;
    /// Null out of range.
    void* contextAtIndex(size_t index) const;
    /// The element itself, changeable in place until the group next changes;
    /// null out of range.
    RectGroupData* dataAtIndex(size_t index) const;
    RectGroupData* dataWithContext(const void* context) const;

    // Searches: the first match, fnd::kNotFound when none.
    size_t indexOfRectWithContext(const void* context) const;
    size_t indexOfRect(const fnd::Rect& rect) const;
    size_t indexOfFirstRectIntersecting(const fnd::Rect& rect) const;
    /// Tests the element itself too, so an element that overlaps no earlier
    /// one answers its own index; kNotFound out of range.
    size_t indexOfFirstRectIntersectingRectAtIndex(size_t index) const;
    size_t indexOfFirstRectContainingPoint(fnd::Point point) const;

    /// Union of the final rectangles of start … min(end, count − 1).
    fnd::Rect finalBoundsAtIndex(size_t start, size_t end) const;
    fnd::Rect finalBounds() const;
    /// Union of the normalised current rectangles.
    fnd::Rect currentBounds() const;
    void offsetFinalRectsAtIndex(size_t start, size_t end, fnd::Point offset);
    void offsetFinalRects(fnd::Point offset);
    /// All three rectangles of every element.
    void offsetRects(fnd::Point offset);
    void insetRects(fnd::Size inset);
    void integralRects();
    /// currentRect = NSRectInterpolate(startRect, finalRect, t) for every element.
    void interpolateRects(double t);
    void easeInterpolateRects(double t);

    // RectGroup(Motion). The one-argument forms lay out within the container
    // (−32000, −32000, 65000, 65000).
    /// A compacted grid with `padding` between neighbours, fitted and centred in the container.
    void arrangeRects(double padding);
    void arrangeRects(double padding, const fnd::Rect& container);
    /// As arrangeRects, with the attraction pass before shrinking back.
    void compactRects(double padding);
    void compactRects(double padding, const fnd::Rect& container);
    /// Moves every other element against the anchor or its neighbours, keeping
    /// twice the padding between them; nothing for an index out of range.
    void expandAround(size_t anchorIndex, double padding);
    size_t baseRectIndex() const noexcept { return m_baseRectIndex; }

    // Internal steps, public for the tests of the layouts.
    void _resetRects();
    void _calculateColumns(size_t* columns, size_t* rows, const fnd::Rect& container, const fnd::Rect& model) const;
    fnd::Rect _fitFinalRectsIntoRegularGrid(const fnd::Rect& container);
    double _horizontallyCompactRowStarting(size_t start, size_t end);
    void _horizontallyCenterRowStarting(size_t start, size_t end, double horizontalCenter);
    fnd::Rect _fitFinalRectsIntoCompactedGrid(const fnd::Rect& container);
    void _ensureFitWithinContainer(const fnd::Rect& container, const fnd::Rect& model);
    static fnd::Point _movementToMinimizeDistance(const fnd::Rect& a, const fnd::Rect& b);
    static fnd::Point _attraction(const fnd::Rect& a, const fnd::Rect& b);
    static fnd::Point _repulsion(const fnd::Rect& a, const fnd::Rect& b);
    void _attractRects();
    bool _minimizeFinalDistance(size_t i, size_t j, bool compact);
    size_t _indexOfFirstFinalRectIntersecting(const fnd::Rect& rect) const;

private:
    RectGroup() = default;
    RectGroupData* element(size_t index) const { return static_cast<RectGroupData*>(m_array->blockAtIndex(index)); }
    void jitter(size_t index, double scale, size_t& cursor);
    void arrangeOrCompact(double padding, const fnd::Rect& container, bool attract);

    fnd::Ref<MutableBlockArray> m_array;
    size_t m_baseRectIndex = 0;
    RectGroupDelegate* m_delegate = nullptr;
};
