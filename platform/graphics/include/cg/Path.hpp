#pragma once
// Path and MutablePath: outlines made of subpaths of lines and quadratic and
// cubic Bézier curves, each begun by a move and optionally closed. Points are
// in whatever space the caller builds in (a context's current path holds
// device points: the CTM is applied as they are added). Every building call
// takes an optional transform applied to its points first. Elements whose
// points are not finite are ignored, so a path never holds NaN or infinity.
// Ownership: reference counted; copies are independent.
// Threads: a Path is immutable once built (share freely); a MutablePath is
// confined to one thread at a time.

#include "cg/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <span>
#include <vector>

namespace cg {

enum PathElementType : int {
    kCGPathElementMoveToPoint = 0,
    kCGPathElementAddLineToPoint = 1,
    kCGPathElementAddQuadCurveToPoint = 2, ///< points: control, end
    kCGPathElementAddCurveToPoint = 3, ///< points: control 1, control 2, end
    kCGPathElementCloseSubpath = 4
};

/// One element; the number of points used follows the type (0-3).
struct PathElement {
    PathElementType type = kCGPathElementMoveToPoint;
    Point points[3] {};
};

class MutablePath;

class Path : public fnd::Object {
    FND_CLASS(Path, fnd::Object)
    /// An immutable copy.
    fnd::Ref<Path> createCopy() const;
    /// A mutable copy.
    fnd::Ref<MutablePath> createMutableCopy() const;

    /// True without elements.
    bool isEmpty() const noexcept { return elements_.empty(); }
    /// The elements in order (what CGPathApply visits).
    std::span<const PathElement> elements() const noexcept { return elements_; }
    /// The end point of the last element (the subpath's start after a close); (0, 0) when empty.
    Point currentPoint() const noexcept { return current_; }
    /// The box of every point, control points included; the null rectangle when empty.
    Rect boundingBox() const noexcept;

protected:
    Path() = default;
    std::vector<PathElement> elements_;
    Point current_ {};
    Point subpathStart_ {};
    bool open_ = false; // a subpath has begun and is not closed
};

class MutablePath final : public Path {
    FND_CLASS(MutablePath, Path)
    static fnd::Ref<MutablePath> create();

    /// Begins a subpath at (x, y).
    void moveToPoint(double x, double y, const AffineTransform* transform = nullptr);
    /// A line from the current point (a move to (x, y) when the path is empty; likewise for curves).
    void addLineToPoint(double x, double y, const AffineTransform* transform = nullptr);
    void addQuadCurveToPoint(double cpx, double cpy, double x, double y, const AffineTransform* transform = nullptr);
    void addCurveToPoint(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y,
        const AffineTransform* transform = nullptr);
    /// A closed subpath: origin, then along x, up, back (counter-clockwise with y up).
    void addRect(const Rect& rect, const AffineTransform* transform = nullptr);
    /// A closed ellipse inscribed in `rect`: four cubic arcs, counter-clockwise
    /// with y up, from the middle of the right edge.
    void addEllipseInRect(const Rect& rect, const AffineTransform* transform = nullptr);
    /// Closes the current subpath; nothing without one.
    void closeSubpath();
    /// Appends every element of `path`.
    void addPath(const Path& path, const AffineTransform* transform = nullptr);
    /// Removes every element.
    void removeAll() noexcept;

private:
    MutablePath() = default;
    void append(PathElementType type, std::span<const Point> points, const AffineTransform* transform);
};

} // namespace cg
