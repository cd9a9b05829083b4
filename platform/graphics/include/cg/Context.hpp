#pragma once
// Context: a bitmap drawing context over caller memory or memory of its own,
// in one of the layouts it draws into:
//   RGB, 8 bits:  RGBA (1), ARGB (2), BGRA (0x2002), XRGB (6), BGRX (0x2006),
//                 RGBX (5, 0x4005); 16 bits: RGBA (0x1001, 1, 0x3001) and the
//                 other premultiplied or skip orders of the same word size;
//                 32-bit float: RGBA (0x2101, 0x101) and the same orders.
//   Gray: 8 bits (0), 16 bits (0x1000, 0), 32-bit float (0x2100, 0x100).
//   CMYK: 8 bits (0), 16 bits (0x1000, 0): opaque image draws and fills only.
// Anything else (24-bit RGB, straight alpha, a space whose component count
// disagrees with the layout) gives no context.
// Memory row 0 is the top row; user space has its origin at the bottom left,
// y up, one unit one pixel until the CTM says otherwise. Every operation
// converts the rows it touches to the working form (four floats per pixel),
// composites source-over in premultiplied float (clear uses copy) and writes
// them back, so 16-bit and float layouts draw at full precision. The
// compositing operation of the state (source-over at first) combines source
// and destination; coverage then blends the result with the destination.
// Rectangle coverage is exact (analytic), also under rotated transforms. The
// clip is a rectangle (a rotated one is bounded by its device bounding box),
// narrowed further by path clips, which keep a coverage mask. Bytes of
// rows beyond their pixels are never read into output nor handed on.
// Paths and glyphs are rasterised into antialiased coverage masks, clipped to
// the clip rectangle, and composited the same way. The current path holds
// device points (the CTM applies as points are added); line widths and dashes
// apply in user space at stroke time. Fills, strokes, text and image draws are
// scaled by the global alpha; clears are not. Text drawing may run on several
// threads at once (each with its own context): font faces are shared under
// one process-wide lock.
// Ownership: the caller's memory must outlive the context; own memory (null
// data) starts zeroed and goes with the context. Images made of the content
// are copies.
// Threads: confined to one thread at a time.

#include "cg/Color.hpp"
#include "cg/ColorSpace.hpp"
#include "cg/Font.hpp"
#include "cg/Geometry.hpp"
#include "cg/Gradient.hpp"
#include "cg/Image.hpp"
#include "cg/Path.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "pixfmt/PixelFormat.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace cg {

enum InterpolationQuality : int {
    kCGInterpolationDefault = 0, ///< bilinear
    kCGInterpolationNone = 1, ///< nearest pixel
    kCGInterpolationLow = 2, ///< bilinear
    kCGInterpolationHigh = 3, ///< bilinear; reductions below one half are filtered by area first
    kCGInterpolationMedium = 4 ///< bilinear
};

/// How a drawing combines with what is there: the Porter-Duff operators in
/// premultiplied colour, numbered as the kit's compositing operations
/// (11 and 12 are not offered).
enum CompositeOperation : int {
    kCGCompositeClear = 0,
    kCGCompositeCopy = 1,
    kCGCompositeSourceOver = 2,
    kCGCompositeSourceIn = 3,
    kCGCompositeSourceOut = 4,
    kCGCompositeSourceAtop = 5,
    kCGCompositeDestinationOver = 6,
    kCGCompositeDestinationIn = 7,
    kCGCompositeDestinationOut = 8,
    kCGCompositeDestinationAtop = 9,
    kCGCompositeXOR = 10,
    kCGCompositePlusLighter = 13 ///< the clamped sum
};

/// Gradient drawing options: extend the end colours past the ends.
enum GradientDrawingOptions : uint32_t {
    kCGGradientDrawsBeforeStartLocation = 1,
    kCGGradientDrawsAfterEndLocation = 2
};

namespace detail {
struct ContextBox;
class ContextImageDrawer;
struct ContextMaskJob;
}

class Context final : public fnd::Object {
    FND_CLASS(Context, fnd::Object)
    /// A bitmap context of `width` × `height` pixels over `data` (null: the
    /// context allocates zeroed memory of its own), rows of `bytesPerRow`
    /// bytes (0: tight rows). Null, with the memory untouched, for zero sizes,
    /// too few row bytes, sizes whose 64-bit product overflows, a null space
    /// and unsupported layouts.
    static fnd::Ref<Context> createBitmap(void* data, size_t width, size_t height, size_t bitsPerComponent,
        size_t bytesPerRow, fnd::Ref<ColorSpace> space, uint32_t bitmapInfo);

    // Graphics state.
    void saveGState();
    /// Restores the state of the matching save; ignored without one.
    void restoreGState();
    void translateCTM(double tx, double ty);
    void scaleCTM(double sx, double sy);
    /// Rotates by `radians`, counter-clockwise; whole quarter turns are exact.
    void rotateCTM(double radians);
    /// `transform` acts on user points before the current CTM.
    void concatCTM(const AffineTransform& transform);
    /// User space to device space (origin bottom left, y up).
    AffineTransform getCTM() const noexcept { return state_.ctm; }
    /// Intersects the clip with `rect` (user space; a rotated rectangle adds its device bounding box).
    void clipToRect(const Rect& rect);
    /// The clip in user space (the bounding box through the inverse CTM).
    Rect getClipBoundingBox() const;
    /// Intersects the clip with the current path filled by the non-zero rule
    /// (a coverage mask); empties the path. An empty path clips everything away.
    void clip();
    /// As clip, by the even-odd rule.
    void eoClip();
    /// True while a path clip narrows the clip rectangle.
    bool hasPathClip() const noexcept { return bool(state_.clipMask); }
    /// The compositing operation of fills, strokes, text, images and gradients
    /// (clears always copy); values outside the enumeration are ignored.
    void setCompositeOperation(int operation) noexcept;
    CompositeOperation compositeOperation() const noexcept { return state_.operation; }
    /// A shadow under everything drawn after (not clears): the source's alpha
    /// blurred by a Gaussian of sigma `blur` / 2, moved by `offset` (device
    /// units, y up, not scaled by the CTM), in `color` (null: no shadow),
    /// composited before the drawing itself. Images cast shadows of their
    /// alpha too. Non-finite values give no shadow.
    void setShadowWithColor(Size offset, double blur, const Color* color);
    /// As setShadowWithColor, in black at alpha 1/3.
    void setShadow(Size offset, double blur);
    bool hasShadow() const noexcept { return state_.shadow.active; }
    /// Stored only: text is always drawn in grey antialiasing.
    void setShouldSmoothFonts(bool smooth) noexcept { state_.smoothFonts = smooth; }
    bool shouldSmoothFonts() const noexcept { return state_.smoothFonts; }
    void setInterpolationQuality(InterpolationQuality quality) noexcept { state_.interpolation = quality; }
    InterpolationQuality interpolationQuality() const noexcept { return state_.interpolation; }
    /// Fill colour in the context's own RGB values (gray contexts take their luminance;
    /// CMYK contexts convert from device RGB).
    void setRGBFillColor(double red, double green, double blue, double alpha);
    /// Fill colour as a gray level (RGB contexts take it for all three channels).
    void setGrayFillColor(double gray, double alpha);
    /// Fill colour matched from the colour's space to the context's.
    void setFillColorWithColor(const Color& color);
    /// Stroke colours, as the fill colours above (black at first).
    void setRGBStrokeColor(double red, double green, double blue, double alpha);
    void setGrayStrokeColor(double gray, double alpha);
    void setStrokeColorWithColor(const Color& color);
    /// Global alpha (clamped to 0-1), multiplying everything drawn but clears.
    void setAlpha(double alpha);
    double getAlpha() const noexcept { return state_.alpha; }
    /// Line width in user space; 0 strokes the thinnest line (one device pixel).
    /// Negative and non-finite widths are ignored.
    void setLineWidth(double width);
    double lineWidth() const noexcept { return state_.lineWidth; }
    /// Dash pattern: alternating on and off lengths (user space) starting
    /// `phase` into the pattern; no lengths (or any negative or non-finite
    /// length, or all zero) strokes solid lines.
    void setLineDash(double phase, const double* lengths, size_t count);

    // The current path (not part of the saved state; fills and strokes empty it).
    void beginPath();
    void moveToPoint(double x, double y);
    void addLineToPoint(double x, double y);
    void addQuadCurveToPoint(double cpx, double cpy, double x, double y);
    void addCurveToPoint(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y);
    void addRect(const Rect& rect);
    void addEllipseInRect(const Rect& rect);
    void closePath();
    /// Adds `path` (user space) through the CTM.
    void addPath(const Path& path);
    bool isPathEmpty() const noexcept { return path_->isEmpty(); }
    /// The current point in user space; (0, 0) without a path.
    Point getPathCurrentPoint() const;
    /// The current path's box (control points included) in user space; null when empty.
    Rect getPathBoundingBox() const;
    /// Fills the current path by the non-zero winding rule.
    void fillPath();
    /// Fills the current path by the even-odd rule.
    void eoFillPath();
    /// Strokes the current path with the line width, dash and stroke colour
    /// (butt caps, mitred joins, miter limit 10).
    void strokePath();
    /// Strokes the outline of `rect` (user space); the current path is kept.
    void strokeRect(const Rect& rect);

    // Text (the font, its encoding and the drawing mode are saved state; the
    // text position is not). Text space is user space moved to the text position.
    /// Selects the font `name` resolves to at `size` (see Font), reading bytes as `encoding`.
    void selectFont(std::string_view name, double size, TextEncoding encoding);
    /// The selected font; null before one is selected.
    const fnd::Ref<Font>& font() const noexcept { return state_.font; }
    void setTextDrawingMode(TextDrawingMode mode) noexcept { state_.textMode = mode; }
    TextDrawingMode textDrawingMode() const noexcept { return state_.textMode; }
    void setTextPosition(double x, double y) noexcept { textPosition_ = { x, y }; }
    /// Where the next text starts (user space); text drawing advances it.
    Point getTextPosition() const noexcept { return textPosition_; }
    /// Draws `length` bytes, read in the selected encoding, at the text
    /// position: filled with the fill colour, stroked with the stroke colour and
    /// line width, or both (fill first), as the mode says. Without a font nothing
    /// is drawn.
    void showText(const char* bytes, size_t length);
    /// Moves the text position to (x, y), then draws as showText.
    void showTextAtPoint(double x, double y, const char* bytes, size_t length);
    /// Glyph space to text space (identity at first; a scale by (1, -1)
    /// keeps glyphs upright in a y-down user space). Saved state.
    void setTextMatrix(const AffineTransform& matrix) noexcept { state_.textMatrix = matrix; }
    AffineTransform textMatrix() const noexcept { return state_.textMatrix; }
    /// Draws `count` glyphs of `font` (glyph ids of its face) with their
    /// origins at `positions` (user space), in the text drawing mode, the fill
    /// and stroke colours; the text position is neither used nor moved.
    void showGlyphsAtPositions(const Font& font, const uint32_t* glyphs, const Point* positions, size_t count);

    // Drawing.
    /// Fills `rect` (user space) with the fill colour, source-over.
    void fillRect(const Rect& rect);
    /// Makes `rect` (user space) transparent black (black in layouts without alpha).
    void clearRect(const Rect& rect);
    /// Paints `gradient` along the line from `start` to `end` (user space)
    /// over the whole clip: colours are constant on lines perpendicular to it;
    /// before the start and after the end nothing is painted unless the options say so.
    void drawLinearGradient(const Gradient& gradient, Point start, Point end, uint32_t options);
    /// Paints `gradient` between two circles (user space): location t lies on
    /// the circle whose centre and radius are interpolated at t, the largest t
    /// winning where circles overlap.
    void drawRadialGradient(const Gradient& gradient, Point startCenter, double startRadius, Point endCenter,
        double endRadius, uint32_t options);
    /// Draws `image` scaled into `rect` (user space) through the CTM and clip:
    /// sampled as the interpolation quality says, colour matched from the
    /// image's space and intent to the context's (no matching when either
    /// space is null). False when the image's bytes cannot be read (nothing is
    /// drawn then); true otherwise, also when nothing falls inside the clip.
    bool drawImage(const Rect& rect, const Image& image);

    /// A copy of the content as an image (tight rows, the context's layout and space).
    fnd::Ref<Image> createImage() const;

    // The bitmap.
    void* data() const noexcept { return data_; }
    size_t width() const noexcept { return width_; }
    size_t height() const noexcept { return height_; }
    size_t bitsPerComponent() const noexcept { return layout_.bitsPerComponent; }
    size_t bitsPerPixel() const noexcept { return layout_.bitsPerPixel; }
    size_t bytesPerRow() const noexcept { return bytesPerRow_; }
    uint32_t bitmapInfo() const noexcept { return layout_.bitmapInfo; }
    const fnd::Ref<ColorSpace>& colorSpace() const noexcept { return space_; }
    const pixfmt::Layout& layout() const noexcept { return layout_; }

    /// Internal: a paint in the working form of the context's model, with the factor
    /// its coverage takes (CMYK has no alpha: there the colour's alpha scales coverage).
    struct WorkingPaint {
        std::array<float, 4> colour {};
        float coverageScale = 1;
    };
    /// Internal: how a coverage mask combines its colour with the destination.
    enum class Blend { SourceOver, Copy };
    /// Internal: per-pixel coverage (0-1) of pixels [x0, x0 + count) of memory row `row`.
    using CoverageRow = std::function<void(size_t row, size_t x0, size_t count, float* coverage)>;
    /// Internal: composites `colour` (a working pixel of the context's model)
    /// over the pixels of the box [x0, x1) × [row0, row1) (memory coordinates,
    /// rows downward) through the coverage `coverageRow` gives, limited by the
    /// clip, scaled by the global alpha for source-over. Every mask drawing
    /// (rectangles, paths, glyphs) ends here.
    void compositeMask(size_t x0, size_t x1, size_t row0, size_t row1, const CoverageRow& coverageRow,
        const std::array<float, 4>& colour, Blend blend);
    /// Internal: composites the A8 coverage rows `mask` (rows of `stride` bytes,
    /// the first at memory row `row0`, column `x0`) in `colour`, coverage scaled
    /// by `coverageScale`.
    void compositeA8(const uint8_t* mask, size_t stride, size_t x0, size_t x1, size_t row0, size_t row1,
        const std::array<float, 4>& colour, float coverageScale);
    /// Internal: composites working pixels `source` (count × 4 floats) over pixels
    /// [x0, x0 + count) of memory row `row` with per-pixel coverage (null: 1).
    void compositeSpan(size_t row, size_t x0, size_t count, const float* source, const float* coverage, Blend blend);

    ~Context() override;

private:
    friend class detail::ContextImageDrawer;
    /// A fill or stroke colour as set: RGBA or gray values, or a colour object.
    struct Paint {
        std::array<double, 4> rgba { 0, 0, 0, 1 };
        bool gray = false;
        fnd::Ref<Color> color;
    };
    struct Shadow {
        bool active = false;
        Size offset {}; // device units, y up
        double blur = 0;
        Paint colour;
    };
    struct GState {
        AffineTransform ctm;
        Rect clip; // device space (y up); may be empty
        std::shared_ptr<const std::vector<uint8_t>> clipMask; // path clips: A8, memory rows; null without
        CompositeOperation operation = kCGCompositeSourceOver;
        Shadow shadow;
        AffineTransform textMatrix;
        bool smoothFonts = true;
        InterpolationQuality interpolation = kCGInterpolationDefault;
        Paint fill;
        Paint stroke;
        double alpha = 1;
        double lineWidth = 1;
        double dashPhase = 0;
        std::vector<double> dash;
        fnd::Ref<Font> font;
        TextEncoding encoding = kCGEncodingMacRoman;
        TextDrawingMode textMode = kCGTextFill;
    };
    Context() = default;
    WorkingPaint workingPaint(const Paint& paint) const;
    void fillCoverage(const Rect& rect, const std::array<float, 4>& colour, float coverageScale, Blend blend);
    void drawPathMask(const Path& devicePath, bool stroke, bool evenOdd);
    void clipWithPath(bool evenOdd);
    void drawGlyphRun(const Font& font, const AffineTransform& textToDevice, const std::vector<uint32_t>& glyphs,
        const std::vector<Point>& positions);
    void paintGradient(const Gradient& gradient, const std::function<bool(Point user, double& t)>& locate,
        uint32_t options);
    /// Runs `draw` with the state's shadow: once capturing the source alpha,
    /// then the blurred shadow, then `draw` again for real.
    void withShadow(const std::function<void()>& draw);
    void compositeShadow(std::vector<float>& capture);
    float clipCoverage(size_t row, size_t x) const noexcept
    {
        return state_.clipMask ? float((*state_.clipMask)[row * width_ + x]) * (1.f / 255) : 1.f;
    }
    void renderMask(detail::ContextMaskJob& job, const WorkingPaint& paint);
    uint8_t* rowAddress(size_t row) const noexcept { return static_cast<uint8_t*>(data_) + row * bytesPerRow_; }

    void* data_ = nullptr;
    bool ownsData_ = false;
    size_t width_ = 0, height_ = 0, bytesPerRow_ = 0;
    fnd::Ref<ColorSpace> space_;
    pixfmt::Layout layout_;
    std::optional<pixfmt::RowConverter> converter_;
    GState state_;
    std::vector<GState> stack_;
    std::vector<float> scratch_; // destination row in working form
    std::vector<float> coverage_; // one row of mask coverage
    std::vector<float>* capture_ = nullptr; // while capturing a shadow: source alpha per pixel, memory rows
    fnd::Ref<MutablePath> path_ = MutablePath::create(); // the current path, device space
    Point textPosition_ {};
};

} // namespace cg
