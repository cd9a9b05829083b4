#pragma once
// The exported rectangle, size and aspect functions: the nine points of a
// rectangle, aligning, containing and clamping, scaling to fit or to fill,
// mapping between frames, interpolation and easing, whole and half pixels,
// segment clipping, transform builders and whole-number aspect ratios.
// Geometry is fnd::Point, Size and Rect in doubles, y growing upward.
// Rectangle points are plain integers in keypad order (1 top left ... 9
// bottom right, 0 none).
// Ownership: the transform builders answer new transforms owned by the caller.
// Threads: pure functions, except NSRectRandom, which draws from the
// process-wide random sequence (helvick/geometry/RandomSequence.hpp).

#include "helvick/geometry/RectPrimitives.hpp"

#include "fnd/AffineTransform.hpp"
#include "fnd/Geometry.hpp"

#include <utility>

/// A rectangle point, laid out like a keypad.
using RectPoint = int;
inline constexpr RectPoint RectPointNone = 0;
inline constexpr RectPoint RectPointTopLeft = 1;
inline constexpr RectPoint RectPointTopCenter = 2;
inline constexpr RectPoint RectPointTopRight = 3;
inline constexpr RectPoint RectPointLeftCenter = 4;
inline constexpr RectPoint RectPointCenter = 5;
inline constexpr RectPoint RectPointRightCenter = 6;
inline constexpr RectPoint RectPointBottomLeft = 7;
inline constexpr RectPoint RectPointBottomCenter = 8;
inline constexpr RectPoint RectPointBottomRight = 9;

// Points of a rectangle.
/// The rectangle's point of that number; the origin for 0 and above 9.
fnd::Point NSRectPoint(const fnd::Rect& rect, RectPoint point);
/// 10 − p for 1…9; 0 otherwise.
RectPoint OppositeRectPoint(RectPoint point);
/// NSRectPoint(b, pb) − NSRectPoint(a, pa).
fnd::Point NSRectVector(const fnd::Rect& a, RectPoint pa, const fnd::Rect& b, RectPoint pb);
fnd::Rect NSRectFromPoints(fnd::Point p, fnd::Point q);
/// The bounding box of four points.
fnd::Rect NSRectMakeBoundingRect(const fnd::Point points[4]);
/// Bottom-left, bottom-right, top-right, top-left; with a transform, each
/// transformed and rounded, the lowest brought first and ordered
/// counter-clockwise.
void NSRectGetCornerPoints(const fnd::Rect& rect, const fnd::AffineTransform* transform, fnd::Point out[4]);
/// The axis-parallel rectangle inscribed in the transformed rectangle.
fnd::Rect NSRectMakeInscribed(const fnd::Rect& rect, const fnd::AffineTransform* transform);

// Shape tests and simple changes.
/// Negative sizes made positive, the origin moved by them.
fnd::Rect NSRectNormalize(const fnd::Rect& rect);
/// width / height; 0 when the height is 0.
double NSRectAspectRatio(const fnd::Rect& rect);
bool NSRectIsLandscape(const fnd::Rect& rect);
/// Width and height exchanged.
fnd::Rect NSRectRotate(const fnd::Rect& rect);
/// a lies within b, edges included.
bool NSRectIsInside(const fnd::Rect& a, const fnd::Rect& b);
/// a's size fits b's.
bool NSRectCouldContainRect(const fnd::Rect& a, const fnd::Rect& b);
/// The larger of width and height lies in [low, high].
bool NSRectEdgeInRange(const fnd::Rect& rect, double low, double high);
fnd::Rect NSRectUniformScale(const fnd::Rect& rect, double scale);
fnd::Rect NSRectScale(const fnd::Rect& rect, double sx, double sy);
/// The scaled size centred on the rectangle's centre.
fnd::Rect NSRectCenteredScale(const fnd::Rect& rect, double sx, double sy);
fnd::Rect NSRectUniformCenteredScale(const fnd::Rect& rect, double scale);
/// Origin transformed as a point, size as a vector; no normalisation.
fnd::Rect NSRectScaleByCGAffineTransform(const fnd::Rect& rect, const fnd::AffineRecord& transform);

// Aligning, containing and clamping.
/// r's size placed so that its point p lies on q; r itself for RectPointNone.
fnd::Rect NSRectAlignToPoint(const fnd::Rect& r, RectPoint p, fnd::Point q);
fnd::Rect NSRectAlignWithRect(const fnd::Rect& r, RectPoint pr, const fnd::Rect& t, RectPoint pt);
/// r moved inside c when it fits, else r.
fnd::Rect NSRectContainRect(const fnd::Rect& r, const fnd::Rect& c);
/// p clamped into r, edges included.
fnd::Point NSRectContainPoint(fnd::Point p, const fnd::Rect& r);
/// r cut at b's far edges after its origin is brought inside.
fnd::Rect NSRectClampRect(const fnd::Rect& r, const fnd::Rect& b);
/// b grown until it contains a.
fnd::Rect NSRectGrowToContainRect(const fnd::Rect& a, const fnd::Rect& b);
/// A rectangle of the size at a random place within b.
fnd::Rect NSRectRandom(fnd::Size size, const fnd::Rect& bounds);
/// a minus b as one rectangle: a strip cut off when b spans a side, else a.
fnd::Rect NSRectDifference(const fnd::Rect& a, const fnd::Rect& b);

// Fitting and filling (r scaled, b the bounds).
fnd::Rect NSRectScaleToFill2(const fnd::Rect& r, const fnd::Rect& b, double* scale);
fnd::Rect NSRectScaleToFill(const fnd::Rect& r, const fnd::Rect& b);
fnd::Rect NSRectScaleToFit(const fnd::Rect& r, const fnd::Rect& b);
fnd::Rect NSRectCenteredScaleToFillByCropping(const fnd::Rect& r, const fnd::Rect& b);
fnd::Rect NSRectCenteredScaleToFill(const fnd::Rect& r, const fnd::Rect& b);
fnd::Rect NSRectCenteredScaleToContain(const fnd::Rect& r, const fnd::Rect& b);
fnd::Rect NSRectCenteredScaleToFill2(const fnd::Rect& r, const fnd::Rect& b, double* scale);
fnd::Rect NSRectCenteredScaleToFit(const fnd::Rect& r, const fnd::Rect& b);

// Mapping between frames and transforms.
fnd::Point NSRectMapPoint(fnd::Point p, const fnd::Rect& from, const fnd::Rect& to);
/// As NSRectMapPoint, the axes exchanged when the orientations differ.
fnd::Point NSRectMapPoint2(fnd::Point p, const fnd::Rect& from, const fnd::Rect& to);
fnd::Rect NSRectMapRect(const fnd::Rect& r, const fnd::Rect& from, const fnd::Rect& to);
fnd::Rect NSRectMapRect2(const fnd::Rect& r, const fnd::Rect& from, const fnd::Rect& to, bool sameOrientation);
/// The record that maps `from` onto `to` (scale, then translation).
fnd::AffineRecord NSRectGetTransform(const fnd::Rect& from, const fnd::Rect& to);
fnd::Ref<fnd::AffineTransform> NSRectGetNSAffineTransform(const fnd::Rect& from, const fnd::Rect& to);
fnd::Ref<fnd::AffineTransform> NSRectScaleAroundCenter(const fnd::Rect& rect, double sx, double sy);
fnd::Ref<fnd::AffineTransform> NSRectRotateByDegrees(const fnd::Rect& rect, double degrees);

// Interpolation: t clamped to [0, 1]; each field a − (a − b)·t.
fnd::Rect NSRectInterpolate(const fnd::Rect& a, const fnd::Rect& b, double t);
fnd::Rect NSRectEaseInterpolate(const fnd::Rect& a, const fnd::Rect& b, double t);
fnd::Rect NSRectEaseInterpolateBend(const fnd::Rect& a, const fnd::Rect& b, double t, double bend);

// Whole and half pixels.
fnd::Rect NSRectIntegralFloorRect(const fnd::Rect& rect);
fnd::Rect NSRectIntegralModRect(const fnd::Rect& rect, fnd::Size modulus);
/// The largest whole-number rectangle inside.
fnd::Rect NSRectIntegralContainedRect(const fnd::Rect& rect);
/// Edges on pixel centres.
fnd::Rect NSRectPixelAlignedRect(const fnd::Rect& rect);

/// Clips the segment p1 → p2 to the rectangle: YES with the entry point when
/// it starts outside, with the exit point when it starts inside and leaves;
/// NO when it misses, only touches a corner or lies wholly inside. `out`
/// (may be null) is written only on YES.
bool NSRectIntersectLine(const fnd::Rect& rect, fnd::Point p1, fnd::Point p2, fnd::Point* out);

// Sizes (aspect = width / height).
fnd::Size NSSizeFitAspectInSize(double aspect, fnd::Size box);
fnd::Size NSSizeFitAspectInSizeRounded(double aspect, fnd::Size box);
fnd::Size NSSizeFitAspectInSizeNoRounding(double aspect, fnd::Size box);
fnd::Size NSSizeFitSizeInSize(fnd::Size size, fnd::Size box);
fnd::Size NSSizeFitSizeInSquare(fnd::Size size, unsigned side);
double NSSizeGetScaleToFit(fnd::Size size, fnd::Size box);
fnd::Size NSSizeEnforceMinDimensions(fnd::Size size, fnd::Size minimum, bool keepAspect);
fnd::Size NSSizeEnforceMaxDimensions(fnd::Size size, fnd::Size maximum, bool keepAspect);
fnd::Size NSSizeEnforceMinDimension(fnd::Size size, double minimum, bool keepAspect);
fnd::Size NSSizeEnforceMaxDimension(fnd::Size size, double maximum, bool keepAspect);
/// Width and height exchanged unless |degrees| is a multiple of 180.
fnd::Size NSSizeRotate(fnd::Size size, int degrees);
/// A quarter-turn rotation that keeps the content in positive coordinates;
/// the identity for other angles.
fnd::Ref<fnd::AffineTransform> NSSizeRotateByDegrees(fnd::Size size, int degrees);
fnd::Ref<fnd::AffineTransform> NSSizeRotateAboutCenterByDegrees(fnd::Size size, double degrees);
/// The projection of the size onto the aspect's direction.
fnd::Size NSSizeConformToAspect(fnd::Size size, double aspect);
/// Two small whole numbers whose quotient is the ratio (16:9, 4:3, ...), else
/// 100 and the ratio × 100. Each pointer that is not null gets its number.
std::pair<int, int> AspectRatioToWholeLengths(double ratio, int* width, int* height);
