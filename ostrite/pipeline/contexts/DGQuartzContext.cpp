/*
 * Turns engine settings and colour spaces into Core Image options, makes a Core Image context from
 * them, and hands it to the base class's initWithCIContext; only when that succeeds is the Core
 * Graphics context stored. Drawing then goes through that Core Image context, while the stored
 * Core Graphics context is used to clip. Rendering into memory is passed on to the base class. The
 * system version functions at the end stand apart and share one record behind a mutex.
 */
#include "ostrite/pipeline/contexts/DGQuartzContext.hpp"

#include "ci/Types.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "ostrite/core/facade/Ostrite.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/pipeline/contexts/DGContext.hpp"
#include "ostrite/pipeline/contexts/detail/DGContextEngineSettings.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

FND_DEFINE_CLASS(DGQuartzContext)

bool dgcontexts::engineUsesOpenCL() noexcept
{
    const Ostrite* facade = Ostrite::sharedInstance();
    return facade && facade->useOpenCL();
}

bool dgcontexts::engineUsesFullFloat() noexcept
{
    const Ostrite* facade = Ostrite::sharedInstance();
    return facade && facade->useFullFloat();
}

void dgcontexts::setColorSpaceOption(fnd::Dictionary& options, std::string_view key, const DGColorSpace* space)
{
    // Without a usable space the key is left out altogether, so Core Image falls back on its own
    // default.
    if (space && space->CGColorSpaceRef())
        options.setObject(fnd::Value(fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef())),
            fnd::Value(key));
}

fnd::Ref<fnd::Dictionary> dgcontexts::coreImageContextOptions(bool accelerated,
    std::optional<ci::Format> acceleratedWorkingFormat, const DGColorSpace* workingColorSpace,
    const DGColorSpace* outputColorSpace)
{
    auto options = fnd::Dictionary::createMutable(4);
    setColorSpaceOption(*options, ci::kCIContextWorkingColorSpace, workingColorSpace);
    setColorSpaceOption(*options, ci::kCIContextOutputColorSpace, outputColorSpace);
    if (accelerated) {
        // An accelerated context without a format gets no working format key, which is how the
        // caller asks for Core Image's default.
        if (acceleratedWorkingFormat)
            options->setObject(fnd::Value(int64_t(*acceleratedWorkingFormat)), fnd::Value(ci::kCIContextWorkingFormat));
    } else {
        options->setObject(fnd::Value(true), fnd::Value(ci::kCIContextUseSoftwareRenderer));
        if (engineUsesFullFloat())
            options->setObject(fnd::Value(int64_t(ci::kCIFormatRGBAf)), fnd::Value(ci::kCIContextWorkingFormat));
    }
    options->setObject(fnd::Value(engineUsesOpenCL()), fnd::Value(ci::kCIContextUseCLContext));
    return options;
}

namespace {

size_t quartzBytesPerPixel(int format) noexcept
{
    // The range check keeps a bad format from reading outside the two tables; the 0 it gives is
    // carried through to createWithFormat, which refuses it.
    if (format < 0 || format >= kDGFormatCount)
        return 0;
    return size_t(DGBitsPerComponentsPtr[format]) * DGComponentCountsPtr[format] / 8;
}

} // namespace

size_t DGQuartzContext::scratchRowBytesForFormat(int format) noexcept
{
    // Adding 15 and clearing the low four bits rounds up to 16: 4 bytes per pixel give 8, rounded
    // to 16; 8 give 16, unchanged; 16 give 32. An unknown format gives 0, since 15 with its low
    // four bits cleared is 0.
    return (quartzBytesPerPixel(format) * 2 + 15) & ~size_t(15);
}

fnd::Ref<ci::Context> DGQuartzContext::newCIContextForCGContext(fnd::Ref<cg::Context> cgContext,
    bool accelerated, const DGColorSpace* workingColorSpace, const DGColorSpace* outputColorSpace)
{
    if (!cgContext)
        return nullptr;
    // With the work-around Core Image keeps its own default working format.
    // The working format only counts on the card, so a processor context
    // never asks for the card test (nor brings up the graphics stack).
    std::optional<ci::Format> cardFormat;
    if (accelerated && !dgcontexts::jaggyStraightenFix())
        cardFormat = ci::kCIFormatRGBAh;
    auto options = dgcontexts::coreImageContextOptions(
        accelerated, cardFormat, workingColorSpace, outputColorSpace);
    return ci::Context::contextWithCGContext(std::move(cgContext), fnd::Value(options));
}

fnd::Ref<DGQuartzContext> DGQuartzContext::createWithCGContext(fnd::Ref<cg::Context> cgContext,
    int format, bool accelerated, const DGColorSpace* workingColorSpace,
    const DGColorSpace* outputColorSpace)
{
    if (!cgContext)
        return nullptr;
    // The context is passed by copy here and moved into the implementation only at the end, so the
    // Core Image context and the implementation are made over the same object.
    auto ciContext
        = newCIContextForCGContext(cgContext, accelerated, workingColorSpace, outputColorSpace);
    auto impl = fnd::Ref<DGQuartzContext>::adopt(new DGQuartzContext());
    if (!impl->initWithCIContext(std::move(ciContext), format, workingColorSpace, outputColorSpace))
        return nullptr;
    impl->cgContext_ = std::move(cgContext);
    return impl;
}

fnd::Ref<DGQuartzContext> DGQuartzContext::createWithFormat(int format, bool accelerated,
    const DGColorSpace* workingColorSpace, const DGColorSpace* outputColorSpace)
{
    if (!DGFormatIsSupportedByCoreImage(format))
        return nullptr;
    const size_t rowBytes = scratchRowBytesForFormat(format);
    // Two rows must fit in the 64 byte scratch block. A 16 byte pixel needs 32 bytes a row and so
    // fills it exactly; a larger format would write past the end and is refused.
    if (rowBytes == 0 || rowBytes * 2 > kScratchBytes)
        return nullptr;
    // The object is made before the bitmap because the bitmap's pixels are its own scratch_
    // member. The bitmap must therefore not be used after the implementation is gone.
    auto impl = fnd::Ref<DGQuartzContext>::adopt(new DGQuartzContext());
    if (DGFormatIsSupportedByCoreGraphics(format)) {
        // The scratch bitmap needs a space; without an output space it takes
        // generic RGB (renders name their own output space).
        fnd::Ref<cg::ColorSpace> space;
        if (outputColorSpace && outputColorSpace->CGColorSpaceRef())
            space = fnd::Ref<cg::ColorSpace>::retain(outputColorSpace->CGColorSpaceRef());
        else if (DGColorSpace* generic = DGColorSpace::privateGenericRGBSpace())
            space = fnd::Ref<cg::ColorSpace>::retain(generic->CGColorSpaceRef());
        auto bitmap
            = cg::Context::createBitmap(impl->scratch_, 2, 2, DGBitsPerComponentsPtr[format],
                rowBytes, std::move(space), DGFormatAlphaInfoPtr[format]);
        if (!bitmap)
            return nullptr;
        auto ciContext
            = newCIContextForCGContext(bitmap, accelerated, workingColorSpace, outputColorSpace);
        if (!impl->initWithCIContext(
                std::move(ciContext), format, workingColorSpace, outputColorSpace))
            return nullptr; // the bitmap context goes with the unmade implementation
        impl->cgContext_ = std::move(bitmap);
        return impl;
    }
    // A Core Image memory context stands for a bitmap context over the scratch.
    auto options = fnd::Dictionary::createMutable(3);
    dgcontexts::setColorSpaceOption(*options, ci::kCIContextWorkingColorSpace, workingColorSpace);
    dgcontexts::setColorSpaceOption(*options, ci::kCIContextOutputColorSpace, outputColorSpace);
    if (!accelerated)
        options->setObject(fnd::Value(true), fnd::Value(ci::kCIContextUseSoftwareRenderer));
    // cgContext_ stays null on this path, so drawImage finds nothing to clip with.
    if (!impl->initWithCIContext(
            ci::Context::create(fnd::Value(options)), format, workingColorSpace, outputColorSpace))
        return nullptr;
    return impl;
}

DGQuartzContext::~DGQuartzContext() = default;

void DGQuartzContext::getSystemVersion(int* major, int* minor, int* bugFix)
{
    DGGetSystemVersion(major, minor, bugFix);
}

bool DGQuartzContext::renderImage(DGImage& image, void* buffer, size_t bytesPerRow,
    const DGRect_st& fromRect, const DGRect_st& inRect, DGContext* handle)
{
    return renderImageSteps(image, buffer, bytesPerRow, fromRect, inRect, handle, true);
}

void DGQuartzContext::drawImage(
    DGImage& image, const cg::Rect& S, const cg::Rect& D, const DGRect_st& R, DGContext* handle)
{
    ci::Context* ciContext = context();
    if (!ciContext)
        return;
    // Decided before any Core Image work, from the destination and dirty rectangles alone; the
    // same flag later pairs the save with the restore, so the two can't come apart.
    const bool clip = cgContext_ && clipsToDirtyRect(D, R);
    fnd::Ref<ci::Image> ciImage = image.CIImage();
    if (!ciImage)
        return;
    // The crop comes before the filters, which therefore receive the source region still in image
    // coordinates; the move to the origin and the scaling follow them. Either step may give null,
    // and then nothing is drawn.
    ciImage = ciImage->imageByCroppingToRect(S);
    if (ciImage && handle)
        ciImage = handle->applyCustomFilters(ciImage);
    if (!ciImage)
        return;
    // Moves the corner of S to the origin, then scales to the size of D. With S at (100, 50) sized
    // 200 x 100 and D sized 400 x 300, the point (150, 70) goes to (50, 20) and then, scaled by 2
    // and 3, to (100, 60).
    cg::AffineTransform t = fnd::affineMakeTranslation(-S.origin.x, -S.origin.y);
    t = fnd::affineConcatenate(
        t, fnd::affineMakeScale(D.size.width / S.size.width, D.size.height / S.size.height));
    ciImage = ciImage->imageByApplyingTransform(t);
    if (!ciImage)
        return;
    if (clip) {
        // Core Graphics clips only ever shrink by intersection, so the state is saved first;
        // without the restore below, later draws into the caller's context would stay confined to
        // R.
        cgContext_->saveGState();
        cgContext_->clipToRect(fnd::makeRect(
            double(R.origin.x), double(R.origin.y), double(R.size.width), double(R.size.height)));
    }
    // After the transform the image starts at the origin, so the source rectangle is (0, 0) with
    // the size of D, and D itself only places it.
    ciContext->drawImage(*ciImage, D, fnd::makeRect(0, 0, D.size.width, D.size.height));
    if (clip)
        cgContext_->restoreGState();
}

// ---- System version ------------------------------------------------------------------

namespace {

// Guards the record below, which the setter replaces whole and the getter copies whole.
std::mutex gSystemVersionLock;
DGSystemVersionCodes gSystemVersionCodes;

} // namespace

void DGSetSystemVersionCodes(const DGSystemVersionCodes& codes)
{
    std::lock_guard guard(gSystemVersionLock);
    gSystemVersionCodes = codes;
}

void DGGetSystemVersion(int* major, int* minor, int* bugFix)
{
    DGSystemVersionCodes codes;
    {
        // The lock covers only the copy. Decoding works on that copy, so it can't mix fields from
        // two different records.
        std::lock_guard guard(gSystemVersionLock);
        codes = gSystemVersionCodes;
    }
    int a = 10, b = 0, c = 0;
    if (codes.answered) {
        // Below 0x1040 the combined code is read digit by digit: 0x1039 gives 10 * 1 + 0 = 10,
        // then 3, then 9. From 0x1040 on the three separate codes are used and the digits of sysv
        // are ignored, so a record with such a sysv must fill sys1 to sys3 as well.
        if (codes.sysv < 0x1040) {
            a = int(10 * ((codes.sysv >> 12) & 0xF) + ((codes.sysv >> 8) & 0xF));
            b = int((codes.sysv >> 4) & 0xF);
            c = int(codes.sysv & 0xF);
        } else {
            a = int(codes.sys1);
            b = int(codes.sys2);
            c = int(codes.sys3);
        }
    }
    if (major)
        *major = a;
    if (minor)
        *minor = b;
    if (bugFix)
        *bugFix = c;
}
