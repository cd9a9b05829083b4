// Face thumbnails: the padded rectangle, the thumbnail maker, the watermark
// drawn over thumbnails and JPEG files.
#include "facerecognition/FaceRecognitionManager.hpp"
#include "facerecognition/WatermarkInfo.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Value.hpp"
#include "iio/ImageDestination.hpp"
#include "iio/ImageIOKeys.hpp"
#include <algorithm>
#include <string>

namespace {

// Works out padded face crops in unit coordinates, saves images as JPEG and draws watermarks.
// padAxis widens one axis and shifts it back into 0..1, noting in a Padding how far it moved;
// paddedUnitRectFromUnitRect runs it on both axes and uses those amounts to recover the part that
// lay inside the image. Thumbnails are made by handing fixed options to the general image maker.
// drawWatermark strokes the outline in a flipped frame, restores the frame, then stacks text bands
// downward from the top.
struct Padding {
    double origin = 0, length = 0;
    double cut = 0; // cut off below 0
    double excess = 0; // moved back from beyond 1
};

// Shifts rather than shrinks: origin 0.75, length 0.2 and factor 0.5 give 0.65 to 1.05, which
// becomes 0.6 to 1 with an excess of 0.05.
Padding padAxis(double origin, double length, double factor)
{
    Padding result;
    double pad = factor * length;
    // Brings the padded length to 1, the most that the shifts below can fit into the unit range.
    if (length + 2 * pad > 1)
        pad = (1 - length) / 2;
    result.origin = origin - pad;
    if (result.origin < 0) {
        result.cut = -result.origin;
        result.origin = 0;
    }
    result.length = length + 2 * pad;
    if (result.origin + result.length > 1) {
        result.excess = result.origin + result.length - 1;
        result.origin -= result.excess;
    }
    return result;
}

bool isLineBreak(char c) noexcept { return c == '\n' || c == '\r'; }

} // namespace

cg::Rect FaceRecognitionManager::paddedUnitRectFromUnitRect(const cg::Rect& rect, double factor, cg::Size minUnitSize,
    int32_t* pinnedPosition, cg::Rect* maskedUnitRect) noexcept
{
    if (maskedUnitRect)
        *maskedUnitRect = rect;
    const double w = rect.size.width, h = rect.size.height;
    // The negated tests also catch NaN, and the divisions below need positive sizes.
    // pinnedPosition is left unwritten on this path.
    if (!(w > 0) || !(h > 0))
        return rect;
    if (pinnedPosition)
        *pinnedPosition = 0;
    // Width 0.1 with minimum 0.3 raises the factor to 1. Both axes share one factor, so the height
    // test starts from the raised value and can only raise it further.
    if ((2 * factor + 1) * w < minUnitSize.width)
        factor = (minUnitSize.width / w - 1) / 2;
    if ((2 * factor + 1) * h < minUnitSize.height)
        factor = (minUnitSize.height / h - 1) / 2;
    const Padding across = padAxis(rect.origin.x, w, factor);
    const Padding down = padAxis(rect.origin.y, h, factor);
    if (pinnedPosition) {
        if (down.cut > 0)
            *pinnedPosition = 1;
        if (down.excess > 0)
            *pinnedPosition = 2;
    }
    // Undoes the shifts: this is the unshifted padded rectangle clipped to the unit square, 0.65
    // to 1 in the example at padAxis.
    if (maskedUnitRect)
        *maskedUnitRect = { { across.origin + across.excess, down.origin + down.excess },
            { across.length - across.excess - across.cut, down.length - down.excess - down.cut } };
    return { { across.origin, down.origin }, { across.length, down.length } };
}

fnd::Ref<cg::Image> FaceRecognitionManager::makeFaceThumbnailImageOfMaxDimension(double maxDimension,
    const cg::Image* image, const cg::Rect& cropRect, double rotate, const WatermarkInfo* watermark)
{
    return makeCGImageOfMaxDimension(maxDimension, true, rotate, true, 1, false, image, cropRect, nullptr, watermark,
        nullptr);
}

bool FaceRecognitionManager::saveCGImage(const cg::Image* image, std::string_view path)
{
    if (!image || path.empty())
        return false;
    auto destination = iio::ImageDestination::createWithURL(path, iio::kUTTypeJPEG, 1);
    if (!destination)
        return false;
    auto properties = fnd::Value(fnd::Dictionary::create({ { fnd::Value(iio::kCGImageDestinationLossyCompressionQuality),
        fnd::Value(0.6) } }));
    // The reference type holds a non-const image, hence the cast; retaining leaves the caller's
    // own reference as it was.
    destination->addImage(fnd::Ref<cg::Image>::retain(const_cast<cg::Image*>(image)), properties);
    return destination->finalize();
}

namespace frm::detail {

void drawWatermark(cg::Context& context, double width, double height, const WatermarkInfo& watermark)
{
    // The outline, in unit coordinates from the top left.
    context.saveGState();
    // Flips the frame so that y runs down from the top: at height 100, unit y 0.2 lands at 80 in
    // the outer frame. The state is restored before the text, which would otherwise come out
    // mirrored.
    context.translateCTM(0, height);
    context.scaleCTM(1, -1);
    context.setLineWidth(1);
    auto at = [&](cg::Point p) { return cg::Point { width * p.x, height * p.y }; };
    const cg::Point tl = at(watermark.faceUnitTopLeft()), tr = at(watermark.faceUnitTopRight());
    const cg::Point bl = at(watermark.faceUnitBottomLeft()), br = at(watermark.faceUnitBottomRight());
    // The top edge is stroked alone in green, so a rotated face shows which side is up.
    context.setRGBStrokeColor(0, 1, 0, 1);
    context.beginPath();
    context.moveToPoint(tl.x, tl.y);
    context.addLineToPoint(tr.x, tr.y);
    context.strokePath();
    context.setRGBStrokeColor(1, 1, 1, 1);
    context.beginPath();
    context.moveToPoint(tr.x, tr.y);
    context.addLineToPoint(br.x, br.y);
    context.addLineToPoint(bl.x, bl.y);
    context.addLineToPoint(tl.x, tl.y);
    context.strokePath();
    context.restoreGState();

    if (!watermark.string())
        return;
    const double lineHeight = std::min(width, height) / 14;
    auto setBandColour = [&] {
        if (watermark.bannerColor())
            context.setFillColorWithColor(*watermark.bannerColor());
        else
            context.setRGBFillColor(0.5, 0.5, 0.5, 0.75);
    };
    context.setRGBStrokeColor(1, 1, 1, 1);
    context.setTextDrawingMode(cg::kCGTextFillStroke);
    const std::string text = watermark.string()->str();
    // With lineHeight 20 and height 280 the baseline is 260 and the band covers 256 to 280; the
    // next band, 24 lower, meets it without a gap.
    double baseline = height - lineHeight;
    size_t position = 0;
    while (position < text.size()) {
        size_t end = position;
        while (end < text.size() && !isLineBreak(text[end]))
            ++end;
        if (end == position)
            break; // a string that begins with a line break draws nothing
        const size_t length = end - position;
        setBandColour();
        context.fillRect({ { 0, baseline - 0.2 * lineHeight }, { width, 1.2 * lineHeight } });
        context.setLineWidth(1);
        context.setRGBFillColor(1, 1, 1, 1);
        // Longer lines shrink in proportion to their byte count: 50 bytes halve the size.
        const double size = length > 24 ? lineHeight * 25 / double(length) : lineHeight;
        context.selectFont("Helvetica", size, cg::kCGEncodingMacRoman);
        context.showTextAtPoint(2, baseline, text.data() + position, length);
        position = end;
        // Swallows a whole run of breaks, so "\r\n" counts once and blank lines get no band.
        while (position < text.size() && isLineBreak(text[position]))
            ++position;
        baseline -= 1.2 * lineHeight;
    }
}

} // namespace frm::detail
