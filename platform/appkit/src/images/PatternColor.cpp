// Pattern colours: an image, its tile (whole copies of it, at least 64
// pixels each way, so that a fill draws few tiles) and its mean colour.

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Color.hpp"
#include "appkit/Image.hpp"

#include "cg/ColorSpace.hpp"

#include <algorithm>
#include <cmath>

namespace appkit {
namespace {

constexpr size_t kMinimumTilePixels = 64;

// The image repeated into a tile of at least kMinimumTilePixels each way.
fnd::Ref<cg::Image> repeatedTile(const cg::Image& image, size_t* across, size_t* down)
{
    const size_t w = image.width(), h = image.height();
    *across = std::max<size_t>(1, (kMinimumTilePixels + w - 1) / w);
    *down = std::max<size_t>(1, (kMinimumTilePixels + h - 1) / h);
    auto canvas = cg::Context::createBitmap(nullptr, w * *across, h * *down, 8, 0,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), 1 /* premultiplied last */);
    if (!canvas)
        return nullptr;
    canvas->setCompositeOperation(cg::kCGCompositeCopy);
    for (size_t y = 0; y < *down; ++y)
        for (size_t x = 0; x < *across; ++x)
            canvas->drawImage(fnd::makeRect(double(x * w), double(y * h), double(w), double(h)), image);
    return canvas->createImage();
}

} // namespace

fnd::Ref<Color> Color::colorWithPatternImage(const fnd::Ref<Image>& image)
{
    BitmapImageRep* rep = image ? image->bestRepresentationForDevice() : nullptr;
    const fnd::Size size = image ? image->size() : fnd::Size {};
    if (!rep || rep->pixelsWide() <= 0 || rep->pixelsHigh() <= 0 || !(size.width > 0) || !(size.height > 0))
        return nullptr;
    fnd::Ref<cg::Image> pixels = rep->CGImage();
    size_t across = 1, down = 1;
    fnd::Ref<cg::Image> tile = pixels ? repeatedTile(*pixels, &across, &down) : nullptr;
    if (!tile)
        return nullptr;
    // The mean colour, alpha-weighted: what strokes and text drawn in the pattern take.
    double sum[4] = { 0, 0, 0, 0 };
    for (long y = 0; y < rep->pixelsHigh(); ++y)
        for (long x = 0; x < rep->pixelsWide(); ++x)
            if (fnd::Ref<Color> c = rep->colorAtX(x, y)) {
                double r, g, b, a;
                c->getRed(&r, &g, &b, &a);
                sum[0] += r * a, sum[1] += g * a, sum[2] += b * a, sum[3] += a;
            }
    const double covered = sum[3] > 0 ? sum[3] : 1;
    auto colour = fnd::Ref<Color>::adopt(new Color(Space::Pattern, sum[0] / covered, sum[1] / covered, sum[2] / covered, 1));
    colour->patternImage_ = image;
    colour->patternTile_ = std::move(tile);
    colour->patternTileSize_ = { size.width * double(across), size.height * double(down) };
    return colour;
}

Image* Color::patternImage() const { return static_cast<Image*>(patternImage_.get()); }

} // namespace appkit
