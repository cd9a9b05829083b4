// CG images over Core Image images: a sequential provider that renders bands.

#include "ci/CGImageForm.hpp"

#include "ci/Context.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace ci {

namespace {

// Rows rendered per band.
constexpr size_t kFormBandRows = 256;

// The stream state of one CG image (touched only by its one access session).
struct BandStream {
    fnd::Ref<Image> image;
    fnd::Ref<cg::ColorSpace> space;
    fnd::Ref<Context> context;
    // Memory rows run down from y1 while user space runs up, hence the top edge rather than the
    // origin.
    double x0 = 0, y1 = 0; ///< left edge and top edge of the extent
    size_t width = 0, height = 0, rowBytes = 0;
    size_t position = 0; ///< bytes delivered so far
    // The band holds rows bandFirst to bandFirst + bandRows - 1; bandRows of 0 means it holds
    // none, so the first read renders.
    size_t bandFirst = 0, bandRows = 0;
    std::vector<uint8_t> band;

    // Needs row < height, since the subtraction is unsigned. Read in sequence, 600 rows come as
    // bands of 256, 256 and 88.
    bool renderBand(size_t row)
    {
        size_t rows = std::min(kFormBandRows, height - row);
        band.resize(rows * rowBytes);
        // Memory row `row` is the row of y = y1 - row - 1.
        cg::Rect bounds = fnd::makeRect(x0, y1 - double(row + rows), double(width), double(rows));
        if (!context->render(*image, band.data(), rowBytes, bounds, kCIFormatRGBA8, space.get())) {
            // The buffer may no longer match the old row range, so the band is marked empty and a
            // later read renders again.
            bandRows = 0;
            return false;
        }
        bandFirst = row;
        bandRows = rows;
        return true;
    }
};

// Copies from the current band and renders a new one whenever the position leaves it, so one
// request may span several bands. A result below count means the end of the image or a failed
// render.
size_t formGetBytes(void* info, void* buffer, size_t count)
{
    auto& s = *static_cast<BandStream*>(info);
    const size_t total = s.rowBytes * s.height;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count && s.position < total) {
        size_t row = s.position / s.rowBytes;
        if (row < s.bandFirst || row >= s.bandFirst + s.bandRows)
            if (!s.renderBand(row))
                break;
        size_t bandEnd = (s.bandFirst + s.bandRows) * s.rowBytes;
        size_t n = std::min(count - done, bandEnd - s.position);
        // The position may lie inside a row: with 400 bytes a row, position 1000 is in row 2, and
        // a band starting there is read from byte 200.
        std::memcpy(out + done, s.band.data() + (s.position - s.bandFirst * s.rowBytes), n);
        done += n;
        s.position += n;
    }
    return done;
}

// Only moves the position, clamped to the end; bands skipped entirely are not rendered.
int64_t formSkipForward(void* info, int64_t count)
{
    auto& s = *static_cast<BandStream*>(info);
    if (count <= 0)
        return 0;
    size_t left = s.rowBytes * s.height - s.position;
    size_t n = std::min(size_t(count), left);
    s.position += n;
    return int64_t(n);
}

// The band is kept, so a reread from the top renders nothing if it still covers row 0.
void formRewind(void* info) { static_cast<BandStream*>(info)->position = 0; }
void formRelease(void* info) { delete static_cast<BandStream*>(info); }

} // namespace

fnd::Ref<cg::Image> createCGImageWithCoreImage(fnd::Ref<Image> image, const cg::Rect& extent, fnd::Ref<cg::ColorSpace> space)
{
    cg::Rect e = cg::rectStandardize(extent);
    // The finiteness and size checks come before the conversions to size_t below, which are
    // undefined for values out of range.
    if (!image || cg::rectIsEmpty(image->extent()) || cg::rectIsEmpty(e) || rectIsInfinite(e) || !std::isfinite(e.origin.x)
        || !std::isfinite(e.origin.y) || !std::isfinite(e.size.width) || !std::isfinite(e.size.height)
        || e.size.width > double(1 << 20) || e.size.height > double(1 << 20)) {
        fnd::log("ci::createCGImageWithCoreImage: empty, infinite or out-of-range extent");
        return nullptr;
    }
    // Rounds outward to whole pixels: x 0.25 with width 10.5 ends at 10.75 and becomes 0 to 11, so
    // 11 columns.
    e = rectIntegral(e);
    if (!space)
        space = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto context = Context::create();
    if (!context || !space)
        return nullptr;
    auto* stream = new BandStream();
    stream->image = std::move(image);
    stream->space = space;
    stream->context = std::move(context);
    stream->x0 = e.origin.x;
    stream->y1 = e.origin.y + e.size.height;
    stream->width = size_t(e.size.width);
    stream->height = size_t(e.size.height);
    stream->rowBytes = stream->width * 4;
    cg::DataProviderSequentialCallbacks callbacks;
    callbacks.getBytes = formGetBytes;
    callbacks.skipForward = formSkipForward;
    callbacks.rewind = formRewind;
    callbacks.releaseInfo = formRelease;
    // Copied out first because the provider owns the stream once created and may release it at any
    // time.
    const size_t width = stream->width, height = stream->height, rowBytes = stream->rowBytes;
    auto provider = cg::DataProvider::createSequential(stream, callbacks); // owns `stream` from here
    if (!provider)
        return nullptr;
    // 8 bits a channel, 32 a pixel and premultiplied alpha last describe the kCIFormatRGBA8 bytes
    // that renderBand writes, tagged with the colour space it renders into; these must change
    // together.
    return cg::Image::create(width, height, 8, 32, rowBytes, std::move(space), pixfmt::kAlphaPremultipliedLast,
        std::move(provider), nullptr, false, cg::kCGRenderingIntentDefault);
}

} // namespace ci
