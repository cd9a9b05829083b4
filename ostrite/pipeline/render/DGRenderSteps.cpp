// The steps of a render into a page.

#include "ostrite/pipeline/render/detail/DGRenderSteps.hpp"

#include "ci/Image.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/color/DGColourWorld.hpp"
#include "ostrite/core/engine/DGEngineServices.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/keys/DGProxyKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/requests/DGImageIORequest.hpp"
#include "ostrite/core/requests/DGImageRenderRequest.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"
#include "ostrite/pipeline/description/DGDescription.hpp"
#include "ostrite/pipeline/pipeline/DGDescriptionPipeline.hpp"

#include <cmath>
#include <cstring>
#include <vector>

namespace dgrender {

// Takes a render from its request to finished page bytes in separate steps that share state only
// through their arguments. planRender comes first: it sets the flags of the master request,
// fetches the master's image and fixes the sizes that pipelineImage then reads from the plan.
// pageRows decides whether drawing goes through a mirror, and so whether reverseRows is needed
// afterwards. contextFormat and needsConversion decide whether drawn pixels still have to pass
// through convertIntoPage.
bool planRender(DGImageRenderRequest& render, DGTileRequest* tile, DGDescription& description,
    DGEngineServices& engine, RenderPlan* plan)
{
    DGImageRequest* master = render.masterImageRequest();
    if (!master)
        return false;
    master->setIsBackgroundTask(render.isBackgroundTask());
    // A master decoded from its file can be decoded again: its pages are
    // purgeable whatever the render, so the virtual store writes no second
    // copy of them behind every render (a 24-MP master is 96 MB).
    master->setIsPurgable(render.isPurgable() || dynamic_cast<DGImageIORequest*>(master));
    // The image is taken from the engine's return value below, so the request has to be
    // synchronous before it is handed over.
    master->setIsSynchronous(true);

    // The master and its size.
    DGSize_st masterSize = master->size();
    // Later sources win: the request's own size, then the render's master size if neither side is
    // zero, then the RAW protocol's original size.
    if (render.masterImageSize().width && render.masterImageSize().height)
        masterSize = render.masterImageSize();
    auto proxyKey = fnd::dynamicRefCast<DGProxyKey>(master->key());
    plan->includesGeometry = proxyKey && proxyKey->includesGeometry();
    plan->isRAW = false;
    if (auto* raw = dynamic_cast<DGRAWProxyProtocol*>(master)) {
        plan->isRAW = raw->isRAW();
        masterSize = raw->originalMasterSize();
    }
    plan->masterImage = engine.imageForRequest(fnd::Ref<DGImageRequest>::retain(master));
    // The size test also protects the divisions by masterSize further down.
    if (!plan->masterImage || !masterSize.width || !masterSize.height)
        return false;
    plan->masterSize = masterSize;

    // The region of the master this page needs.
    const DGSize_st requested = render.size();
    const DGSize_st processed = description.processedSizeFromMasterSize(masterSize);
    DGRect_st roi = tile ? tile->roi() : render.roi();
    // The region arrives in pixels of the requested size. With 6000x4000 processed and 1500x1000
    // requested, a tile at (512, 0, 512, 512) becomes (2048, 0, 2048, 2048). An empty requested
    // size skips this, as it would divide by zero.
    if (!(processed == requested) && requested.width && requested.height)
        roi = DGRectScale(roi, DGFloat(processed.width) / DGFloat(requested.width),
            DGFloat(processed.height) / DGFloat(requested.height));
    DGRect_st masterROI = description.sourceRectForDestinationRect(roi, masterSize);
    const DGRect_st masterFrame = DGMakeRect(0, 0, masterSize.width, masterSize.height);
    if (!(masterROI == roi) && (!DGRectIsEmpty(masterROI) || !DGRectIsEmpty(roi))
        && !DGContainsRect(masterROI, masterFrame))
        masterROI = DGRectClampRect(masterROI, masterFrame);
    const DGSize_st masterImageSize = plan->masterImage->size();
    // The engine may deliver an image of another size than the master. For a 3000x2000 image of a
    // 6000x4000 master, (2048, 0, 2048, 2048) becomes (1024, 0, 1024, 1024), so the stored region
    // is in pixels of the delivered image.
    if (!(masterImageSize == masterSize))
        masterROI = DGRectScale(masterROI, DGFloat(masterImageSize.width) / DGFloat(masterSize.width),
            DGFloat(masterImageSize.height) / DGFloat(masterSize.height));
    render.setMasterROI(masterROI);

    // The sizes the pipeline works at.
    plan->requested = requested;
    plan->proxySize = masterSize;
    // Only quality 0 lets the pipeline work at a reduced size; other qualities keep the full
    // master size, and quality 1 scales the result at the end of pipelineImage.
    if (render.scaleQuality() == 0)
        plan->proxySize = description.proxySizeForViewSize(requested, masterSize);
    plan->inputSize = plan->includesGeometry ? DGSizeRotate(requested, description.rotation()) : plan->proxySize;
    return true;
}

fnd::Ref<ci::Image> pipelineImage(const RenderPlan& plan, DGImageRenderRequest& render, DGDescription& description,
    DGColorSpace* working, DGColorSpace* output)
{
    DGImage& masterImage = *plan.masterImage;
    // The input image at the size the pipeline takes.
    fnd::Ref<DGColorSpace> inputSpace = masterImage.colorSpace();
    fnd::Ref<ci::Image> input;
    if (masterImage.format() == kDGFormatI8 || masterImage.format() == kDGFormatI16) {
        // Grey masters are wrapped again from a streaming image, with the rotation passed along so
        // that the new image keeps it.
        fnd::Ref<DGImage> streamed = DGImage::imageWithCGImage(masterImage.newStreamingCGImage(), masterImage.rotation());
        input = streamed ? streamed->CIImageOfSize(plan.inputSize) : nullptr;
    } else {
        input = masterImage.size() == plan.inputSize ? masterImage.CIImage() : masterImage.CIImageOfSize(plan.inputSize);
    }
    if (!input)
        return nullptr;

    DGPipelineArguments args;
    args.image = input;
    args.format = masterImage.format();
    args.masterSize = plan.masterSize;
    args.proxySize = plan.proxySize;
    // The arguments take a bare pointer; inputSpace holds the reference until the pipeline has
    // returned.
    args.inputColorSpace = inputSpace.get();
    args.workingColorSpace = working;
    args.outputColorSpace = output;
    args.rawDictionary = render.rawDictionary();
    // Geometry is applied once: here, unless the proxy already carries it.
    args.applyGeometryToMaster = !plan.includesGeometry;
    args.acceleratedHistogram = render.isAccelerated();
    fnd::Ref<ci::Image> image = DGDescriptionProcessImage(description, args);
    if (image && render.scaleQuality() == 1)
        image = DGImage::CIImageScaled(image, plan.requested, true);
    return image;
}

PageRows pageRows(fnd::Ref<ci::Image> image)
{
    PageRows rows;
    if (!image)
        return rows;
    const cg::Rect e = image->extent();
    rows.height = e.size.height;
    // The 1e15 bounds keep the integer arithmetic of imageRect exact and turn away infinite
    // extents, which would pass the floor comparisons.
    const bool whole = e.origin.x == std::floor(e.origin.x) && e.origin.y == std::floor(e.origin.y)
        && e.size.width == std::floor(e.size.width) && e.size.height == std::floor(e.size.height)
        && std::fabs(e.origin.y) < 1e15 && e.size.height < 1e15;
    if (whole) {
        rows.image = std::move(image);
        return rows;
    }
    rows.mirrored = true;
    // With a height of 100.5, a point at y = 10 lands at 90.5.
    rows.image = image->imageByApplyingTransform(fnd::AffineRecord { 1, 0, 0, -1, 0, rows.height });
    return rows;
}

DGRect_st PageRows::pageExtent(const DGRect_st& extent) const noexcept
{
    return mirrored ? extent : imageRect(extent); // the mirror is its own inverse
}

DGRect_st PageRows::imageRect(const DGRect_st& page) const noexcept
{
    if (mirrored)
        return page;
    DGRect_st r = page;
    // With a height of 1000, the page's top 256 rows (y = 0) are the image's rectangle at y = 744.
    // The cast loses nothing, since an unmirrored height is whole.
    r.origin.y = int64_t(height) - page.origin.y - int64_t(page.size.height);
    return r;
}

int contextFormat(int format, bool* converted)
{
    const bool other = format == kDGFormatCMYK8 || format == kDGFormatCMYK16 || format == kDGFormatI8
        || format == kDGFormatI16;
    if (converted)
        *converted = other;
    if (!other)
        return format;
    // Only the four formats tested above reach this lookup.
    return DGBitsPerComponentsPtr[format] == 16 ? kDGFormatRGBA16 : kDGFormatARGB8;
}

bool needsConversion(const DGDescription& description, bool converted)
{
    // Any one of the three is enough; intent 0 alone asks for no conversion.
    return description.colorRenderingIntent() != 0 || converted || description.blackPointCompensation();
}

bool convertIntoPage(DGImageCachePage& page, uint8_t* drawn, uint64_t ctxRowBytes, int ctxFormat,
    DGColorSpace* drawnSpace, const DGDescription& description)
{
    DGImageData destination = page.imageData();
    // The copy gives the source the page's dimensions, so the drawn buffer must cover the same
    // pixels; only its address, row stride and format differ.
    DGImageData source = destination;
    source.buffer = drawn;
    source.rowBytes = uint32_t(ctxRowBytes);
    source.format = ctxFormat;
    fnd::Ref<DGRenderIntentColorSpace> target = DGRenderIntentColorSpace::initWithColorSpace(page.colorSpace().get());
    if (!target)
        return false;
    target->setIntent(description.colorRenderingIntent());
    target->setBlackPointCompensation(description.blackPointCompensation());
    return DGConvertColorSpaceImageData(&source, &destination, drawnSpace, target.get()) != 0;
}

void reverseRows(uint8_t* bytes, uint64_t rowBytes, uint64_t height)
{
    // A height of 0 must leave here, as height - 1 would wrap to a huge unsigned value.
    if (!bytes || height < 2)
        return;
    std::vector<uint8_t> scratch(rowBytes);
    // The indices meet in the middle: with 5 rows, 0 and 4 then 1 and 3 change places, and row 2
    // stays.
    for (uint64_t i = 0, j = height - 1; i < j; ++i, --j) {
        uint8_t* a = bytes + i * rowBytes;
        uint8_t* b = bytes + j * rowBytes;
        std::memcpy(scratch.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, scratch.data(), rowBytes);
    }
}

} // namespace dgrender
