// Contexts: option handling, rendering to memory and drawing into CG contexts.

#include "ci/Context.hpp"

#include "cg/DataProvider.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "platform/coreimage/src/evaluator/HugePages.hpp"
#include "platform/coreimage/src/evaluator/OutputBands.hpp"
#include "platform/coreimage/src/evaluator/Plan.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Evaluates an image over a rectangle and delivers the pixels to caller memory, a new CG image or
// a CG context. Both createCGImage and the CG path of drawImage allocate zeroed pixels, fill them
// through render and wrap them as a CG image. The call render makes to renderPlan with no plan
// checks the arguments; a second one, with the plan built from the image, writes the rows. The
// colour spaces set from the options, the optional target and the abort flag are shared by these
// calls. Failures give false or null, mostly after a log line.
FND_DEFINE_CLASS_NAMED(ci::Context, "CIContext", nullptr)

namespace ci {

namespace {

// Bounds each side of a render. With 16 bytes a pixel the largest image drawImage can ask for is
// 2^20 × 2^20 × 16 = 2^44 bytes, so its size products fit a 64-bit size_t.
constexpr int64_t kContextMaxSide = int64_t(1) << 20;

// Answers false in every case, so that a bool method can log and fail in one return statement;
// createCGImage ignores the result and returns null itself.
bool contextRefuse(const char* why)
{
    fnd::log("ci::Context: %s", why);
    return false;
}

// Zeroed memory for a rendered image, owned by the provider it answers (null
// when it cannot be had). calloc hands out a large block as fresh zero pages
// without touching them, so the render's threads fault them in as they write;
// a zero-filled vector would first touch every page on the calling thread.
fnd::Ref<cg::DataProvider> zeroedPixels(size_t size, uint8_t*& bytes)
{
    bytes = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!bytes)
        return nullptr;
    // From here the provider owns the block: the callback frees it with the counterpart of calloc
    // when the provider is done with it, so callers of zeroedPixels must not free `bytes`.
    auto provider = cg::DataProvider::createWithData(nullptr, bytes, size,
        [](void*, const void* data, size_t) { std::free(const_cast<void*>(data)); });
    if (!provider)
        std::free(bytes);
    return provider;
}

} // namespace


fnd::Ref<Context> Context::create(const fnd::Value& options)
{
    auto c = fnd::Ref<Context>::adopt(new Context());
    if (!c->applyOptions(options))
        return nullptr;
    return c;
}

fnd::Ref<Context> Context::contextWithCGContext(fnd::Ref<cg::Context> target, const fnd::Value& options)
{
    if (!target)
        return nullptr;
    auto c = create(options);
    if (c)
        c->target_ = std::move(target);
    return c;
}

// Starts from the defaults and overrides them key by key. Values of an unsuitable type are passed
// over rather than refused, so this answers true for every input, including options that are not a
// dictionary.
bool Context::applyOptions(const fnd::Value& options)
{
    working_ = cg::ColorSpace::createWithName(cg::kCGColorSpaceGenericHDR);
    auto dict = options.asDictionary();
    if (!dict)
        return true;
    fnd::Value w = dict->objectForKey(fnd::Value(kCIContextWorkingColorSpace));
    // Three outcomes: a null value clears the working space, a colour space replaces it, and a
    // value of another type leaves the default set above.
    if (w.isNull())
        working_ = nullptr;
    else if (auto s = w.as<cg::ColorSpace>())
        working_ = s;
    if (auto s = dict->objectForKey(fnd::Value(kCIContextOutputColorSpace)).as<cg::ColorSpace>())
        output_ = s;
    fnd::Value f = dict->objectForKey(fnd::Value(kCIContextWorkingFormat));
    if (f.isNumber()) {
        int v = f.intValue();
        // Only these three formats are taken; another number leaves workingFormat_ as it was.
        if (v == kCIFormatRGBAh || v == kCIFormatRGBA14 || v == kCIFormatRGBAf)
            workingFormat_ = Format(v);
    }
    software_ = dict->objectForKey(fnd::Value(kCIContextUseSoftwareRenderer)).boolValue();
    useCL_ = dict->objectForKey(fnd::Value(kCIContextUseCLContext)).boolValue();
    return true;
}

void Context::clearCaches()
{
    // Pixels are never kept between renders; colour transforms live in the
    // graphics library's shared cache and are looked up per render.
}

bool Context::render(const Image& image, void* bytes, size_t rowBytes, const cg::Rect& bounds, Format format,
    const cg::ColorSpace* space)
{
    // Cleared once per render, before any work: an abort raised earlier does not stop this render,
    // while one raised from here on, even while the plan is being built, is seen by renderPlan.
    aborted_.store(false, std::memory_order_release);
    if (cg::rectIsEmpty(image.extent()))
        return contextRefuse("render of an image with a null extent");
    // A trial call without a plan runs the argument checks only, so that bad bounds, memory or
    // format are refused before the cost of building a plan for the image.
    if (!renderPlan(nullptr, bytes, rowBytes, bounds, format))
        return false;
    // Written as 8-bit levels without unpremultiplying: the plan may round to them itself.
    const auto layout = layoutForFormat(format);
    const bool output8 = layout && layout->bitsPerComponent == 8 && !layout->isFloat()
        && (!layout->hasAlpha() || layout->isPremultiplied());
    // A space passed by the caller wins over the context's output space.
    detail::Plan plan(image, working_, space ? space : output_.get(), output8);
    return renderPlan(&plan, bytes, rowBytes, bounds, format);
}

// Checks the destination and, when `plan` is given, renders it there. It leaves the abort flag as
// it finds it: a caller that renders one plan in several chunks, as the OpenGL path does, clears
// the flag once, and an abort then stops all the chunks that remain.
bool Context::renderPlan(detail::Plan* plan, void* bytes, size_t rowBytes, const cg::Rect& bounds, Format format)
{
    if (aborted_.load(std::memory_order_acquire))
        return false;
    cg::Rect s = cg::rectStandardize(bounds);
    // Finite values are required before boxOfRect turns the rectangle into integer pixel bounds.
    if (cg::rectIsEmpty(s) || !std::isfinite(s.origin.x) || !std::isfinite(s.origin.y) || !std::isfinite(s.size.width)
        || !std::isfinite(s.size.height))
        return contextRefuse("render with empty or non-finite bounds");
    detail::Box box = detail::boxOfRect(s);
    if (box.empty() || box.width() > kContextMaxSide || box.height() > kContextMaxSide)
        return contextRefuse("render bounds out of range");
    auto layout = layoutForFormat(format);
    auto converter = layout ? pixfmt::RowConverter::forLayout(*layout) : std::nullopt;
    if (!bytes || !converter)
        return contextRefuse("render into no memory or an unsupported format");
    auto tight = layout->bytesPerRow(size_t(box.width()));
    // The upper limit keeps height × rowBytes within 2^40 bytes, so the row offsets below cannot
    // overflow. For a height of 1024 a row may take up to 2^30 bytes.
    if (!tight || rowBytes < *tight || rowBytes > (size_t(1) << 40) / size_t(box.height()))
        return contextRefuse("render with too few row bytes");
    if (!plan)
        return true;
    auto* base = static_cast<uint8_t*>(bytes);
    const size_t bpp = layout->bytesPerPixel();
    // A large output is usually fresh memory that the render's threads fault
    // in: with huge pages a few hundred faults instead of tens of thousands.
    const size_t extent = size_t(box.height() - 1) * rowBytes + *tight;
    detail::adviseHugePages(base, extent);
    const detail::OutputMemory memory { reinterpret_cast<uintptr_t>(base), rowBytes, bpp, box.x0, box.y1 };
    const pixfmt::RowConverter& conv = *converter;
    return plan->render(box,
        [&](int64_t x, int64_t y, size_t count, const float* pixels) {
            // Image rows count upwards and memory rows downwards from the top. For a box with y0 =
            // 0 and y1 = 4, row y = 3 goes to memory row 0 and y = 0 to memory row 3.
            uint8_t* row = base + size_t(box.y1 - 1 - y) * rowBytes + size_t(x - box.x0) * bpp;
            conv.write(pixels, row, count);
        },
        aborted_, extent >= detail::kHugePageBytes ? &memory : nullptr);
}

// A CG target takes precedence over an OpenGL context. The CG path renders whole pixels as
// premultiplied floats and leaves the scaling from fromRect to inRect to the target's own image
// drawing.
bool Context::drawImage(const Image& image, const cg::Rect& inRect, const cg::Rect& fromRect)
{
    if (!target_) {
        if (glContext_)
            return drawImageIntoGL(image, inRect, fromRect);
        return contextRefuse("drawImage without a CG or OpenGL context");
    }
    cg::Rect from = cg::rectStandardize(fromRect), in = cg::rectStandardize(inRect);
    if (cg::rectIsEmpty(from) || cg::rectIsEmpty(in) || rectIsInfinite(from))
        return contextRefuse("drawImage with an empty rectangle");
    cg::Rect whole = rectIntegral(from);
    size_t w = size_t(whole.size.width), h = size_t(whole.size.height);
    if (whole.size.width > double(kContextMaxSide) || whole.size.height > double(kContextMaxSide))
        return contextRefuse("drawImage rectangle out of range");
    size_t rowBytes = w * 16;
    uint8_t* bytes = nullptr;
    auto provider = zeroedPixels(rowBytes * h, bytes);
    if (!provider)
        return contextRefuse("drawImage could not allocate its pixels");
    // Without an output space the pixels are rendered in the target's own colour space. The CG
    // image below must be tagged with this same space, or its values would be read as other
    // colours.
    const cg::ColorSpace* space = output_ ? output_.get() : target_->colorSpace().get();
    if (!render(image, bytes, rowBytes, whole, kCIFormatRGBAf, space))
        return false;
    fnd::Ref<cg::ColorSpace> imageSpace = fnd::Ref<cg::ColorSpace>::retain(const_cast<cg::ColorSpace*>(space));
    auto cgImage = cg::Image::create(w, h, 32, 128, rowBytes, imageSpace,
        pixfmt::kAlphaPremultipliedLast | pixfmt::kFloatComponents | pixfmt::kByteOrder32Little, provider, nullptr,
        false, cg::kCGRenderingIntentDefault);
    if (!cgImage)
        return contextRefuse("drawImage could not wrap its pixels");
    // The integral source rectangle maps to the part of inRect it covers.
    double sx = in.size.width / from.size.width, sy = in.size.height / from.size.height;
    // Example: a source from 0.5 to 2.5 widens to 0 to 3. Drawn into 10 to 14 the scale is 2, so
    // the target starts at 10 + (0 - 0.5) × 2 = 9 and is 6 wide, which puts source 0.5 exactly at
    // 10.
    cg::Rect target = fnd::makeRect(in.origin.x + (whole.origin.x - from.origin.x) * sx,
        in.origin.y + (whole.origin.y - from.origin.y) * sy, whole.size.width * sx, whole.size.height * sy);
    return target_->drawImage(target, *cgImage);
}

fnd::Ref<cg::Image> Context::createCGImage(const Image& image, const cg::Rect& fromRect)
{
    cg::Rect from = cg::rectStandardize(fromRect);
    if (cg::rectIsEmpty(from) || rectIsInfinite(from) || !std::isfinite(from.origin.x) || !std::isfinite(from.origin.y)
        || !std::isfinite(from.size.width) || !std::isfinite(from.size.height)) {
        contextRefuse("createCGImage with an empty or non-finite rectangle");
        return nullptr;
    }
    cg::Rect whole = rectIntegral(from);
    if (whole.size.width > double(kContextMaxSide) || whole.size.height > double(kContextMaxSide)) {
        contextRefuse("createCGImage rectangle out of range");
        return nullptr;
    }
    // The depth follows the target: float components give 32-bit floats, 16-bit components give
    // 16-bit integers, and other targets or none give 8 bits. `format`, `bpc` and `info` describe
    // the same pixels to render and to cg::Image, so they must change together.
    Format format = kCIFormatRGBA8;
    size_t bpc = 8;
    uint32_t info = pixfmt::kAlphaPremultipliedLast;
    if (target_ && (target_->bitmapInfo() & pixfmt::kFloatComponents)) {
        format = kCIFormatRGBAf, bpc = 32;
        info = pixfmt::kAlphaPremultipliedLast | pixfmt::kFloatComponents | pixfmt::kByteOrder32Little;
    } else if (target_ && target_->bitsPerComponent() == 16) {
        format = kCIFormatRGBA16, bpc = 16;
        info = pixfmt::kAlphaPremultipliedLast | pixfmt::kByteOrder16Little;
    }
    size_t w = size_t(whole.size.width), h = size_t(whole.size.height);
    // Four components of bpc / 8 bytes are bpc / 2 bytes a pixel: 4 for 8 bits, 8 for 16 bits and
    // 16 for 32 bits.
    size_t rowBytes = w * bpc / 2;
    fnd::Ref<cg::ColorSpace> space = output_ ? output_ : target_ ? target_->colorSpace() : working_;
    uint8_t* bytes = nullptr;
    auto pixels = zeroedPixels(rowBytes * h, bytes);
    if (!pixels) {
        contextRefuse("createCGImage could not allocate its pixels");
        return nullptr;
    }
    if (!render(image, bytes, rowBytes, whole, format, space.get()))
        return nullptr;
    auto cgImage = cg::Image::create(w, h, bpc, bpc * 4, rowBytes, space, info, pixels,
        nullptr, false, cg::kCGRenderingIntentDefault);
    if (!cgImage)
        contextRefuse("createCGImage could not wrap its pixels");
    return cgImage;
}

// Draws unscaled: the destination takes the size of the standardized source, so both scale factors
// are 1.
bool Context::drawImage(const Image& image, cg::Point atPoint, const cg::Rect& fromRect)
{
    cg::Rect from = cg::rectStandardize(fromRect);
    return drawImage(image, cg::Rect { atPoint, from.size }, from);
}

} // namespace ci
