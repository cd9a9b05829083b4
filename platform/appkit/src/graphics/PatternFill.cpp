// Pattern fills: whole tiles in device space. A rectangle clips them; a
// path's coverage is drawn apart and multiplies the tiles pixel by pixel (the
// graphics library copies whole-pixel images past a path clip), and the
// result is drawn in one piece.

#include "PatternFill.hpp"

#include "cg/ColorSpace.hpp"

#include <algorithm>
#include <cmath>

namespace appkit::detail {
namespace {

// Paints a repeated tile through a rectangle or a path. Both routes cancel the port's transform
// and place tiles in device space at multiples of the tile size, so neighbouring fills line up. A
// rectangle becomes a clip and the tiles go straight to the port. A path needs two bitmaps of
// equal size, one with tiles and one with the shape's coverage, which are multiplied and drawn as
// one image. The port's graphics state is saved before it is changed and restored afterwards.
constexpr uint32_t kPremultipliedLast = 1;
// Limits each side of the two bitmaps a path fill allocates.
constexpr double kMaximumSide = 16384;

// The pattern's tile size in device pixels under `ctm`; empty when it cannot be drawn.
fnd::Size deviceTileSize(const FillPattern& pattern, const cg::AffineTransform& ctm)
{
    // Each hypot is the length of a unit step along one user axis after the transform: a tile 8
    // wide under a scale of 2 measures 16 device pixels. Rotation does not change the size.
    const double w = pattern.size.width * std::hypot(ctm.m11, ctm.m12), h = pattern.size.height * std::hypot(ctm.m21, ctm.m22);
    // Tiles under one pixel are refused, as they would make the loops in drawTiles very long; the
    // negated comparisons catch NaN too.
    if (!(w >= 1) || !(h >= 1) || !std::isfinite(w) || !std::isfinite(h))
        return {};
    return { w, h };
}

// Tiles over `box` (device space), `port` drawing in device space.
void drawTiles(cg::Context& port, const cg::Image& tile, fnd::Size size, const fnd::Rect& box, fnd::Point offset)
{
    const double right = box.origin.x + box.size.width, top = box.origin.y + box.size.height;
    // Starts at the last multiple of the tile height at or below the box, and likewise for x: a
    // box starting at 35 with tiles of 16 begins at 32. This ties the tiles to the device origin
    // and not to the shape.
    for (double y = std::floor(box.origin.y / size.height) * size.height; y < top; y += size.height)
        for (double x = std::floor(box.origin.x / size.width) * size.width; x < right; x += size.width)
            port.drawImage(fnd::makeRect(x - offset.x, y - offset.y, size.width, size.height), tile);
}

fnd::Rect deviceBounds(const cg::AffineTransform& ctm, const fnd::Rect& user)
{
    const fnd::Point corners[4] = { user.origin, { user.origin.x + user.size.width, user.origin.y },
        { user.origin.x, user.origin.y + user.size.height }, { user.origin.x + user.size.width, user.origin.y + user.size.height } };
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    // All four corners are needed, since under rotation or a flip any of them can be the
    // outermost.
    for (const fnd::Point& p : corners) {
        const double x = ctm.m11 * p.x + ctm.m21 * p.y + ctm.tX, y = ctm.m12 * p.x + ctm.m22 * p.y + ctm.tY;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    return fnd::makeRect(x0, y0, x1 - x0, y1 - y0);
}

} // namespace

void fillRectWithPattern(GraphicsContext& context, const fnd::Rect& rect, int operation)
{
    const FillPattern& pattern = context.fillPattern();
    cg::Context& port = context.graphicsPort();
    const cg::AffineTransform ctm = port.getCTM();
    const fnd::Size size = deviceTileSize(pattern, ctm);
    // There is no inverse for a transform that flattens the plane, and then nothing is drawn.
    const std::optional<cg::AffineTransform> toDevice = fnd::affineInverted(ctm);
    if (!pattern.tile || !(rect.size.width > 0) || !(rect.size.height > 0) || !(size.width > 0) || !toDevice)
        return;
    port.saveGState();
    // The clip must come before the transform is cancelled, because `rect` is in user space.
    // Afterwards the clip's bounding box reads in device space, ready for drawTiles.
    port.clipToRect(rect);
    port.concatCTM(*toDevice);
    const fnd::Rect box = port.getClipBoundingBox();
    if (box.size.width > 0 && box.size.height > 0) {
        port.setCompositeOperation(operation);
        // Multiplies the port's alpha instead of replacing it, so a fade already set still
        // applies.
        port.setAlpha(port.getAlpha() * std::clamp(pattern.alpha, 0.0, 1.0));
        drawTiles(port, *pattern.tile, size, box, { 0, 0 });
    }
    port.restoreGState();
}

void fillPathWithPattern(GraphicsContext& context, const std::function<void(cg::Context&)>& addPath, bool evenOdd)
{
    const FillPattern& pattern = context.fillPattern();
    cg::Context& port = context.graphicsPort();
    const cg::AffineTransform ctm = port.getCTM();
    const fnd::Size size = deviceTileSize(pattern, ctm);
    const std::optional<cg::AffineTransform> toDevice = fnd::affineInverted(ctm);
    if (!pattern.tile || !(size.width > 0) || !toDevice)
        return;
    // The path's whole-pixel box in device space, within the port's clip.
    port.beginPath();
    addPath(port);
    const fnd::Rect userBox = port.getPathBoundingBox();
    // Throws away the path that was added only to be measured; a path the caller had begun on the
    // port is lost as well.
    port.beginPath();
    if (!(userBox.size.width > 0) || !(userBox.size.height > 0))
        return;
    // The port gives its clip box in user space, so it goes through the same transform as the
    // path's box.
    const fnd::Rect shape = deviceBounds(ctm, userBox), clip = deviceBounds(ctm, port.getClipBoundingBox());
    // Rounding outwards keeps partly covered edge pixels: a shape from 10.3 to 20.6 gives x0 = 10,
    // x1 = 21 and a bitmap 11 pixels wide.
    const double x0 = std::floor(std::max(shape.origin.x, clip.origin.x)), y0 = std::floor(std::max(shape.origin.y, clip.origin.y));
    const double x1 = std::ceil(std::min(shape.origin.x + shape.size.width, clip.origin.x + clip.size.width));
    const double y1 = std::ceil(std::min(shape.origin.y + shape.size.height, clip.origin.y + clip.size.height));
    if (!(x1 > x0) || !(y1 > y0) || x1 - x0 > kMaximumSide || y1 - y0 > kMaximumSide)
        return;
    const auto W = size_t(x1 - x0), H = size_t(y1 - y0);
    auto space = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    fnd::Ref<cg::Context> tiles = cg::Context::createBitmap(nullptr, W, H, 8, 0, space, kPremultipliedLast);
    fnd::Ref<cg::Context> mask = cg::Context::createBitmap(nullptr, W, H, 8, 0, space, kPremultipliedLast);
    if (!tiles || !mask)
        return;
    // The offset moves device coordinates to the bitmap's own origin without changing where the
    // tiles fall relative to the device.
    drawTiles(*tiles, *pattern.tile, size, fnd::makeRect(x0, y0, x1 - x0, y1 - y0), { x0, y0 });
    // The shape's coverage, in the box's pixels.
    mask->translateCTM(-x0, -y0);
    // With the translation set first, a user point goes through `ctm` to device space and then
    // loses the box's origin, landing on the pixel that the tiles bitmap uses for the same place.
    mask->concatCTM(ctm);
    addPath(*mask);
    // The colour does not matter as only the alpha is read, but it must be opaque so that alpha
    // equals coverage.
    mask->setRGBFillColor(0, 0, 0, 1);
    if (evenOdd)
        mask->eoFillPath();
    else
        mask->fillPath();
    // Premultiplied tiles times coverage (the alpha byte is last in both).
    auto* out = static_cast<uint8_t*>(tiles->data());
    const auto* cover = static_cast<const uint8_t*>(mask->data());
    for (size_t row = 0; row < H; ++row) {
        uint8_t* o = out + row * tiles->bytesPerRow();
        const uint8_t* c = cover + row * mask->bytesPerRow();
        for (size_t x = 0; x < W; ++x) {
            const unsigned a = c[x * 4 + 3];
            // Adding 127 rounds to the nearest value: 200 at coverage 128 gives 25727 / 255 = 100,
            // and full coverage leaves 200 as it is. Alpha is scaled with the colours, which keeps
            // the pixel premultiplied.
            for (size_t k = 0; k < 4; ++k)
                o[x * 4 + k] = uint8_t((o[x * 4 + k] * a + 127) / 255);
        }
    }
    fnd::Ref<cg::Image> painted = tiles->createImage();
    if (!painted)
        return;
    port.saveGState();
    // In device space the image lands on whole pixels at its own size, so it is not resampled.
    port.concatCTM(*toDevice);
    port.setAlpha(port.getAlpha() * std::clamp(pattern.alpha, 0.0, 1.0));
    port.drawImage(fnd::makeRect(x0, y0, x1 - x0, y1 - y0), *painted);
    port.restoreGState();
}

} // namespace appkit::detail
