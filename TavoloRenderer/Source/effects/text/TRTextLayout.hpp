#pragma once
// TRTextLayout: the text system that the glyph-range renderer and the text
// size patch own (a storage, a container and a layout manager without
// background layout) and the operations on it: scaling a text for the
// output resolution, measuring what a range of lines covers, drawing whole
// lines into an image, and shortening a text that does not fit with "...".
// Geometry is in points of the text system (output pixels after scaling),
// y downwards. A container dimension of 32768 or more stands for an
// unbounded one. The shadow of the storage's first character (only that
// one) widens every measurement by |offset| + 2 × blur on each axis.
// Glyph indexes are the layout manager's slots, one per UTF-16 unit of
// plain text, so they compare with character counts.
// Errors: a text too large, empty or past its end gives no image (null; too
// large is logged).
// Threads: confined to the owning patch's thread (the render thread).

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "appkit/Image.hpp"
#include "appkit/LayoutManager.hpp"
#include "appkit/TextContainer.hpp"
#include "appkit/TextStorage.hpp"
#include "fnd/Geometry.hpp"

class TR_EXPORT TRTextLayout {
public:
    /// A dimension that stands for unbounded.
    static constexpr double kUnbounded = 32768;
    /// The largest image side and pixel count drawn; larger texts give no image.
    static constexpr long kMaximumImageSide = 16384;
    static constexpr long kMaximumImagePixels = 1L << 26;

    /// A container of 32768 by 32768 points with `lineFragmentPadding`
    /// (negative: the kit's default, 5 points).
    explicit TRTextLayout(double lineFragmentPadding = -1);

    appkit::TextStorage& storage() const noexcept { return *mTextStorage; }
    appkit::TextContainer& container() const noexcept { return *mTextContainer; }
    appkit::LayoutManager& layoutManager() const noexcept { return *mLayoutManager; }
    /// The kit's container gets `size`, but for a width that stands for
    /// unbounded (32768 or more): that becomes kKitUnboundedWidth, which the
    /// kit lays out without a right edge, so that lines align within the
    /// text's own extent. At 32768 points a right-to-left (or right-aligned,
    /// or centred) line would stand at the far edge, outside every image the
    /// operations draw from the container's left.
    void setContainerSize(fnd::Size size) { mTextContainer->setContainerSize(kitContainerSize(size)); }
    /// The kit's width for an unbounded one.
    static constexpr double kKitUnboundedWidth = 10000000;
    static fnd::Size kitContainerSize(fnd::Size size) noexcept
    {
        return { size.width >= kUnbounded ? kKitUnboundedWidth : size.width, size.height };
    }

    /// Multiplies font sizes, kerning, baseline offsets and the paragraph
    /// styles' lengths, line height multiple and tab stop locations by
    /// `factor`, run by run (products in double, stored in single precision).
    /// Scaled font sizes are kept between 0.01 and 16384 points.
    static void resizeTextStorage(appkit::TextStorage& storage, double factor);
    /// A point size times a factor (single-precision size, double product)
    /// kept between 0.01 and 16384 points; 16384 for a product that is not finite.
    static double scaledFontSize(double pointSize, double factor);

    /// The extent of the lines from the one holding glyph `index` up to the
    /// one reaching glyph end `end`: the largest right edge and the last
    /// bottom edge of their used rectangles, plus the shadow widening.
    /// (0, 0) when `index` is past the text.
    fnd::Size renderedSizeForGlyphRange(size_t index, size_t end);
    /// The bounding rectangle of glyphs (index, count), its size widened by
    /// the shadow; zero when `index` is past the text.
    fnd::Rect rectForGlyphRange(size_t index, size_t count);
    /// The whole lines from the one holding `index` to the one reaching
    /// `end`, drawn without font smoothing into a transparent image as large
    /// as the container's bounded dimensions (else the used rectangle's)
    /// plus the shadow widening. Null when `index` is past the text, the
    /// size is empty or larger than the maximum (logged).
    fnd::Ref<appkit::Image> imageForGlyphRange(size_t index, size_t end);
    /// Shortens the text with "..." (carrying the first character's
    /// attributes) until the container shows all of it, cutting whole
    /// composed character sequences from the end or, with `fromCenter`,
    /// from the middle. Unless `editing`, line feeds right before a final
    /// "..." are removed. NO, unchanged, when the text fits.
    bool truncateTextToFitContainer(bool fromCenter, bool editing);

    /// The used rectangle of the line holding `glyph` and that line's range;
    /// zero for a line the container does not hold (the kit measures those
    /// lines too; the text system laid out nothing there).
    fnd::Rect laidOutUsedRect(size_t glyph, fnd::Range* lineRange);

    /// The shadow widening of the storage's first character (width, height)
    /// and the drawing origin that keeps the shadow inside the image.
    fnd::Size shadowWidening() const;
    fnd::Point shadowDrawingOrigin() const;

private:
    bool fitsContainer(const fnd::Rect& visible);
    fnd::Ref<appkit::TextStorage> mTextStorage;
    fnd::Ref<appkit::TextContainer> mTextContainer;
    fnd::Ref<appkit::LayoutManager> mLayoutManager;
};

/// A measure truncated towards zero to an unsigned 32-bit integer: negative
/// and NaN give 0, 4294967296 and more give 4294967295.
TR_EXPORT uint32_t trPixelCount(double value);
