// The label stamp: an image with a half-transparent black band along its
// bottom edge and a message written into the band.

#include "ostrite/core/io/DGCGImageHelpers.hpp"

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

#include "cg/Context.hpp"
#include "fnd/Data.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

namespace {

std::mutex& dgLabelMeasurerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const DGLabelTextMeasurer>& dgLabelMeasurerSlot()
{
    static std::shared_ptr<const DGLabelTextMeasurer> slot;
    return slot;
}

// The label's font: the system font (Liberation Sans, or the face the
// graphics library substitutes for it) at 12 points, made once for the process.
const cg::Font* dgLabelMeasuringFont()
{
    static const fnd::Ref<cg::Font> font = cg::Font::create("Liberation Sans", 12);
    return font.get();
}

// The graphics library's measure of a label, as string drawing lays it out:
// the widest line's advance and one font line height per line (lines end at
// LF, CR, CR LF, U+2028 and U+2029). Nothing for an empty message.
cg::Size dgLabelMeasureWithGraphicsText(const fnd::String& message)
{
    const std::string_view text = message.utf8();
    const cg::Font* font = dgLabelMeasuringFont();
    if (text.empty() || !font)
        return {};
    double width = 0;
    size_t lines = 0;
    size_t start = 0;
    for (size_t i = 0; i <= text.size();) {
        size_t breakLength = 0;
        if (i < text.size()) {
            if (text[i] == '\r')
                breakLength = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            else if (text[i] == '\n')
                breakLength = 1;
            else if (text.compare(i, 3, "\xe2\x80\xa8") == 0 || text.compare(i, 3, "\xe2\x80\xa9") == 0)
                breakLength = 3;
        }
        if (i == text.size() || breakLength > 0) {
            width = std::max(width, font->advanceOfString(text.substr(start, i - start)));
            ++lines;
            if (i == text.size())
                break;
            i += breakLength;
            start = i;
            continue;
        }
        ++i;
    }
    // A final line break starts no line of its own.
    if (start == text.size() && lines > 1)
        --lines;
    return { width, double(lines) * font->lineHeight() };
}

std::shared_ptr<const DGLabelTextMeasurer> dgLabelMeasurer()
{
    std::lock_guard<std::mutex> lock(dgLabelMeasurerMutex());
    return dgLabelMeasurerSlot();
}

uint64_t dgLabelUnsignedBound(double value)
{
    if (!(value > 0))
        return 0;
    if (value >= double(std::numeric_limits<uint64_t>::max()))
        return std::numeric_limits<uint64_t>::max();
    return uint64_t(value);
}

// Steps 4-6 of the stamp: the message fitted into the band and drawn filled
// in white, then stroked in black, at (0, 2).
void dgLabelDrawMessage(cg::Context& context, const DGLabelTextMeasurer& measure, const fnd::String& message,
    size_t width, size_t height)
{
    cg::Size measured = measure(message);
    DGSize_st textSize { dgLabelUnsignedBound(std::ceil(measured.width)), dgLabelUnsignedBound(std::ceil(measured.height)) };
    DGSize_st bounds { dgLabelUnsignedBound(double(height) * 0.125), dgLabelUnsignedBound(double(width)) };
    const double fontSize = double(DGSizeFitSizeInSize(textSize, bounds).height);
    if (!(fontSize > 0))
        return;
    context.selectFont("Arial Black", fontSize, cg::kCGEncodingMacRoman);
    fnd::Ref<fnd::Data> bytes = message.dataUsingEncoding(fnd::StringEncoding::ASCII, true);
    if (!bytes || bytes->length() == 0)
        return;
    const char* text = reinterpret_cast<const char*>(bytes->bytes());
    context.setTextDrawingMode(cg::kCGTextFill);
    context.setRGBFillColor(1, 1, 1, 1);
    context.showTextAtPoint(0, 2, text, bytes->length());
    context.setTextDrawingMode(cg::kCGTextStroke);
    context.setRGBStrokeColor(0, 0, 0, 1);
    context.showTextAtPoint(0, 2, text, bytes->length());
}

} // namespace

void DGSetLabelTextMeasurer(DGLabelTextMeasurer measurer)
{
    std::shared_ptr<const DGLabelTextMeasurer> next;
    if (measurer)
        next = std::make_shared<const DGLabelTextMeasurer>(std::move(measurer));
    std::lock_guard<std::mutex> lock(dgLabelMeasurerMutex());
    dgLabelMeasurerSlot() = std::move(next);
}

fnd::Ref<cg::Image> replaceCGImageAddingMessage(fnd::Ref<cg::Image> image, const fnd::String& message, bool)
{
    if (!image)
        return nullptr;
    const size_t width = image->width();
    const size_t height = image->height();
    const size_t bitsPerComponent = image->bitsPerComponent();
    const uint64_t rowBytes64 = uint64_t(width) * bitsPerComponent * 4 / 8;
    const uint64_t bytes64 = rowBytes64 * height;
    if (rowBytes64 == 0 || bytes64 / rowBytes64 != height || bytes64 > std::numeric_limits<size_t>::max())
        return image;

    fnd::Ref<cg::ColorSpace> space = image->colorSpace();
    fnd::Ref<DGColorSpace> working;
    if (!space || space->numberOfComponents() != 3) {
        working = DGColorSpace::newWorkingColorSpace();
        space = working ? fnd::Ref<cg::ColorSpace>::retain(working->CGColorSpaceRef()) : nullptr;
    }
    if (!space)
        return image;
    std::unique_ptr<void, decltype(&std::free)> buffer(std::calloc(1, size_t(bytes64)), &std::free);
    if (!buffer)
        return image;
    // Premultiplied alpha last.
    fnd::Ref<cg::Context> context = cg::Context::createBitmap(buffer.get(), width, height, bitsPerComponent,
        size_t(rowBytes64), space, 1);
    if (!context)
        return image;

    context->drawImage(cg::Rect { { 0, 0 }, { double(width), double(height) } }, *image);
    context->setRGBFillColor(0, 0, 0, 0.5);
    context->fillRect(cg::Rect { { 0, 0 }, { double(width), double(height) * 0.125 } });
    if (std::shared_ptr<const DGLabelTextMeasurer> measure = dgLabelMeasurer())
        dgLabelDrawMessage(*context, *measure, message, width, height);
    else
        dgLabelDrawMessage(*context, dgLabelMeasureWithGraphicsText, message, width, height);

    fnd::Ref<cg::Image> stamped = context->createImage();
    return stamped ? stamped : image;
}
