// Area-averaging reduction of an image into an RGBX thumbnail.

#include "Thumbnail.hpp"

#include "ImageRows.hpp"

#include "cg/DataProvider.hpp"
#include "fnd/Data.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace iio::detail {

// The longer side becomes exactly maxPixelSize and the other is scaled and rounded, but kept at 1
// or more: 4000x3000 at 160 gives 160x120, and 1000x1 at 100 gives 100x1 instead of a height of 0.
void thumbnailSize(size_t width, size_t height, size_t maxPixelSize, size_t& outWidth, size_t& outHeight)
{
    const size_t longer = std::max(width, height);
    if (maxPixelSize == 0 || maxPixelSize >= longer) {
        outWidth = width;
        outHeight = height;
        return;
    }
    const double scale = double(maxPixelSize) / double(longer);
    outWidth = width >= height ? maxPixelSize : std::max<size_t>(1, size_t(std::lround(double(width) * scale)));
    outHeight = height > width ? maxPixelSize : std::max<size_t>(1, size_t(std::lround(double(height) * scale)));
}

namespace {

// Source pixel ranges and weights of each output column.
struct ThumbnailSpan {
    size_t first = 0;
    std::vector<float> weights;
};

// Splits `source` pixels evenly over `target` columns, weighting a pixel by the share of the
// column it covers, so a column's weights add up to 1. For 5 onto 2 the step is 2.5: column 0
// starts at pixel 0 with 0.4, 0.4, 0.2, and column 1 starts at pixel 2 with 0.2, 0.4, 0.4.
std::vector<ThumbnailSpan> thumbnailSpans(size_t source, size_t target)
{
    std::vector<ThumbnailSpan> spans(target);
    const double step = double(source) / double(target);
    for (size_t i = 0; i < target; ++i) {
        // The clamp stops rounding from carrying the last column past the source, which would make
        // the caller index beyond its row.
        const double start = double(i) * step, end = std::min(double(source), start + step);
        auto& span = spans[i];
        span.first = size_t(start);
        for (size_t p = span.first; double(p) < end; ++p) {
            const double overlap = std::min(end, double(p + 1)) - std::max(start, double(p));
            span.weights.push_back(float(overlap / step));
        }
    }
    return spans;
}

// Working pixels are four floats whatever the model. CMYK scales the inverse of each ink by 1 - K:
// C 0.2 with K 0.5 gives red 0.8 * 0.5 = 0.4.
void thumbnailToRGB(pixfmt::Model model, const float* working, float* rgb, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const float* p = working + 4 * i;
        float* o = rgb + 3 * i;
        if (model == pixfmt::Model::CMYK) {
            const float k = 1.0f - p[3];
            o[0] = (1.0f - p[0]) * k;
            o[1] = (1.0f - p[1]) * k;
            o[2] = (1.0f - p[2]) * k;
        } else {
            o[0] = p[0];
            o[1] = model == pixfmt::Model::Gray ? p[0] : p[1];
            o[2] = model == pixfmt::Model::Gray ? p[0] : p[2];
        }
    }
}

uint8_t thumbnailByte(float v)
{
    return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

} // namespace

// Streams the source one row at a time: a row is narrowed into `row`, then added by weight into
// `sums` until an output row is complete, so the float buffers do not grow with the image height.
fnd::Ref<cg::Image> makeRGBXThumbnail(const cg::Image& image, size_t maxPixelSize)
{
    const size_t w = image.width(), h = image.height();
    size_t tw = 0, th = 0;
    thumbnailSize(w, h, maxPixelSize, tw, th);
    const auto rgbx = pixfmt::Layout::describe(pixfmt::Model::RGB, 8, 32, pixfmt::kAlphaNoneSkipLast);
    ImageRowFeeder feeder(image, *rgbx);
    if (!feeder.ok())
        return {};
    const auto columns = thumbnailSpans(w, tw);
    const double stepY = double(h) / double(th);
    std::vector<float> working(4 * w), rgb(3 * w), row(3 * tw), sums(3 * tw, 0.0f);
    auto out = fnd::Data::dataWithLength(tw * th * 4);
    uint8_t* pixels = out->mutableBytes();
    size_t outRow = 0;
    for (size_t y = 0; y < h && outRow < th; ++y) {
        if (!feeder.nextWorking(working.data()))
            return {};
        thumbnailToRGB(image.layout().model, working.data(), rgb.data(), w);
        for (size_t x = 0; x < tw; ++x) {
            float r = 0, g = 0, b = 0;
            const auto& span = columns[x];
            for (size_t k = 0; k < span.weights.size(); ++k) {
                const float* p = &rgb[3 * (span.first + k)];
                r += p[0] * span.weights[k];
                g += p[1] * span.weights[k];
                b += p[2] * span.weights[k];
            }
            row[3 * x] = r;
            row[3 * x + 1] = g;
            row[3 * x + 2] = b;
        }
        // This source row covers [y, y + 1); output rows cover [j·step, (j + 1)·step).
        double rowStart = double(y);
        // A source row may straddle output rows. With 5 rows onto 2, stepY is 2.5, so source row 2
        // gives 0.5 / 2.5 = 0.2 of its value to output row 0 and 0.2 to output row 1.
        while (rowStart < double(y + 1) && outRow < th) {
            const double outEnd = std::min(double(h), double(outRow + 1) * stepY);
            const double part = std::min(double(y + 1), outEnd) - rowStart;
            const float weight = float(part / stepY);
            for (size_t i = 0; i < 3 * tw; ++i)
                sums[i] += row[i] * weight;
            rowStart += part;
            // The tolerance finishes a row whose end was missed by a rounding error.
            if (rowStart >= outEnd - 1e-9) {
                uint8_t* o = pixels + outRow * tw * 4;
                for (size_t x = 0; x < tw; ++x) {
                    o[4 * x] = thumbnailByte(sums[3 * x]);
                    o[4 * x + 1] = thumbnailByte(sums[3 * x + 1]);
                    o[4 * x + 2] = thumbnailByte(sums[3 * x + 2]);
                    o[4 * x + 3] = 0xFF;
                }
                std::fill(sums.begin(), sums.end(), 0.0f);
                ++outRow;
            }
            // Without progress in rowStart the loop would not end.
            if (part <= 0)
                break;
        }
    }
    if (outRow != th)
        return {};
    // Gray and CMYK samples were turned into RGB above, so their own colour space no longer
    // describes the pixels.
    fnd::Ref<cg::ColorSpace> space = image.layout().model == pixfmt::Model::RGB && image.colorSpace()
        ? image.colorSpace() : cg::ColorSpace::createDeviceRGB();
    return cg::Image::create(tw, th, 8, 32, tw * 4, space, pixfmt::kAlphaNoneSkipLast,
        cg::DataProvider::createWithData(out), nullptr, true, cg::kCGRenderingIntentDefault);
}

} // namespace iio::detail
