#pragma once
// BezierPath (NSBezierPath) as a value: a list of path elements (move, line,
// cubic curve, close) built with moves, lines, relative lines, arcs by
// angles or from point to point (approximated by cubic curves of at most a
// quarter turn each), rectangles and rounded rectangles; with its element
// access, control-point bounds, line width and dash pattern; filling,
// stroking and clipping in the current graphics context, hit testing by the
// winding rule, transforms.
// Angles are degrees, counter-clockwise in a y-up plane unless clockwise.
// Ownership: a path owns its elements. The default line width is one
// process-wide value.
// Threads: a path is confined to one thread at a time; the default line
// width is atomic.

#include "fnd/AffineTransform.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cg {
class Context;
}

namespace appkit {

class Font;

enum class BezierPathElement { MoveTo, LineTo, CurveTo, ClosePath };

class GraphicsContext;

enum WindingRule : int { NSNonZeroWindingRule = 0, NSEvenOddWindingRule = 1 };

class BezierPath final : public fnd::Object {
    FND_CLASS(BezierPath, fnd::Object)
    /// bezierPath: an empty path with the default line width.
    static fnd::Ref<BezierPath> bezierPath();
    static fnd::Ref<BezierPath> bezierPathWithRect(const fnd::Rect& rect);
    static fnd::Ref<BezierPath> bezierPathWithRoundedRect(const fnd::Rect& rect, double xRadius, double yRadius);

    /// The process-wide line width given to new paths (1.0 at start).
    static double defaultLineWidth();
    static void setDefaultLineWidth(double width);

    void moveToPoint(fnd::Point point);
    /// Starts at the origin when the path has no current point.
    void lineToPoint(fnd::Point point);
    void curveToPoint(fnd::Point end, fnd::Point control1, fnd::Point control2);
    /// Closes the current subpath; the current point returns to its start.
    void closePath();
    /// Relative to the current point (the origin when there is none).
    void relativeMoveToPoint(fnd::Point offset);
    void relativeLineToPoint(fnd::Point offset);

    /// An arc around `center` from `startAngle` to `endAngle`: a line (or a
    /// move, on an empty path) to its start, then curves.
    void appendBezierPathWithArcWithCenter(fnd::Point center, double radius, double startAngle, double endAngle,
        bool clockwise = false);
    /// An arc of the radius tangent to the lines from the current point to
    /// `point1` and from `point1` to `point2`, preceded by a line to its first
    /// tangent point; a line to `point1` when the three points are in line or
    /// the radius is not above 0. Nothing on a path without a current point.
    void appendBezierPathWithArcFromPoint(fnd::Point point1, fnd::Point point2, double radius);
    void appendBezierPathWithRect(const fnd::Rect& rect);
    /// Corners with elliptical arcs of the radii, each clamped to half the
    /// side; a plain rectangle when either is not above 0. Nothing for an
    /// empty rectangle.
    void appendBezierPathWithRoundedRect(const fnd::Rect& rect, double xRadius, double yRadius);
    void appendBezierPath(const BezierPath& other);
    /// The glyph's outline at the font's size, its origin at the current point
    /// (the origin when there is none); the current point then moves by the
    /// glyph's advance. A glyph without an outline only moves it.
    void appendBezierPathWithGlyph(uint32_t glyph, const Font& font);
    /// Each glyph in turn, as above.
    void appendBezierPathWithGlyphs(const uint32_t* glyphs, size_t count, const Font& font);
    void removeAllPoints();

    bool isEmpty() const noexcept { return elements_.empty(); }
    size_t elementCount() const noexcept { return elements_.size(); }
    /// The element's kind; its points (1 for move and line, 3 for a curve:
    /// control 1, control 2, end; none for close) go to `points` when given.
    /// Throws NSRangeException for an index out of range.
    BezierPathElement elementAtIndex(size_t index, fnd::Point* points = nullptr) const;
    /// The current point; the origin when there is none.
    fnd::Point currentPoint() const noexcept { return current_; }
    bool hasCurrentPoint() const noexcept { return hasCurrent_; }
    /// The bounding box of every point, control points included; the zero
    /// rectangle for an empty path.
    fnd::Rect controlPointBounds() const;
    /// controlPointBounds (the curves' own extent lies within it).
    fnd::Rect bounds() const { return controlPointBounds(); }

    double lineWidth() const noexcept { return lineWidth_; }
    void setLineWidth(double width) noexcept { lineWidth_ = width; }
    void setLineDash(const std::vector<double>& pattern, double phase);
    const std::vector<double>& lineDashPattern() const noexcept { return dash_; }
    double lineDashPhase() const noexcept { return dashPhase_; }

    WindingRule windingRule() const noexcept { return windingRule_; }
    void setWindingRule(WindingRule rule) noexcept { windingRule_ = rule; }
    /// Fills by the winding rule in the current context's fill colour.
    void fill() const;
    /// Strokes with the path's line width and dash in the stroke colour.
    void stroke() const;
    /// Intersects the current context's clip with the path (by the winding rule).
    void addClip() const;
    /// Whether `point` is inside by the winding rule (curves flattened finely).
    bool containsPoint(fnd::Point point) const;
    /// Applies `transform` to every point.
    void transformUsingAffineTransform(const fnd::AffineRecord& transform);
    /// A copy with every curve replaced by lines (within a tenth of a unit).
    fnd::Ref<BezierPath> bezierPathByFlatteningPath() const;

    fnd::Ref<fnd::Object> copy() const override;
    fnd::String description() const override;

private:
    BezierPath();
    struct Element {
        BezierPathElement kind;
        fnd::Point points[3];
    };
    void arcSegment(fnd::Point center, double rx, double ry, double from, double to);
    std::vector<Element> elements_;
    fnd::Point current_ {};
    fnd::Point subpathStart_ {};
    bool hasCurrent_ = false;
    double lineWidth_;
    std::vector<double> dash_;
    double dashPhase_ = 0;
    WindingRule windingRule_ = NSNonZeroWindingRule;
    void addToPort(GraphicsContext& context) const;
    /// Replaces the path of `port` by this one.
    void addToPath(cg::Context& port) const;
};

} // namespace appkit
