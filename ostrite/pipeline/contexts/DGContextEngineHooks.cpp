// Installs, when the library loads, what the engine core renders through the
// context manager: the cache page's render hook (an engine image into a page
// of a format only Core Image renders, through a cached bitmap context) and
// the Core Image provider's rendering (its pixels and its Core Graphics form,
// through new, not accelerated bitmap contexts), and the image handle's render
// into memory (through the shared OpenGL drawing context, or a cached
// processor context where there is none). Only these members are set;
// the other members of the page hooks stay as their libraries installed them.

#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/providers/DGCIImageProvider.hpp"
#include "ostrite/pipeline/contexts/DGContext.hpp"
#include "ostrite/pipeline/contexts/DGContextMgr.hpp"
#include "ostrite/pipeline/contexts/DGOpenGL.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"

namespace {

// The engine image a page draws: the image itself, or an image over the
// source's Core Image form (pages) or its Core Graphics form (others).
fnd::Ref<DGImage> contextHooksImageOf(DGImageDataProvider& source)
{
    if (auto* image = dynamic_cast<DGImage*>(&source))
        return fnd::Ref<DGImage>::retain(image);
    if (auto* page = dynamic_cast<DGImageCachePage*>(&source)) {
        auto ciImage = page->CIImage();
        auto space = page->colorSpace();
        return ciImage
            ? DGImage::imageWithCIImage(ciImage, page->format(), space.get(), page->rotation())
            : nullptr;
    }
    auto cgImage = source.newStreamingCGImage();
    return cgImage ? DGImage::imageWithCGImage(cgImage, source.rotation()) : nullptr;
}

bool contextHooksRenderIntoPage(DGImageDataProvider& source, int format, DGColorSpace* workingSpace,
    DGColorSpace* outputSpace, void* buffer, size_t rowBytes, DGRect_st inRect)
{
    fnd::Ref<DGImage> image = contextHooksImageOf(source);
    if (!image)
        return false;
    fnd::Ref<DGContext> context
        = DGContextMgr::newBitmapContextCached(true, format, workingSpace, outputSpace, false);
    if (!context)
        return false;
    const DGRect_st extent = image->extent();
    const bool rendered = context->renderImage(image.get(), buffer, rowBytes, &extent, &inRect);
    context->clearCaches();
    return rendered;
}

// What the Core Image provider's rendering draws: an engine image, or one over a provider.
fnd::Ref<DGImage> contextHooksProviderImageOf(DGImageDataProvider& source)
{
    if (auto* image = dynamic_cast<DGImage*>(&source))
        return fnd::Ref<DGImage>::retain(image);
    if (auto* provider = dynamic_cast<DGImageProvider*>(&source))
        return DGImage::createWithImageProvider(fnd::Ref<DGImageProvider>::retain(provider));
    return nullptr;
}

bool contextHooksRenderProvider(DGImageDataProvider& source, int format, DGColorSpace* outputSpace, void* buffer,
    size_t rowBytes, DGRect_st fromRect, DGRect_st inRect)
{
    fnd::Ref<DGImage> image = contextHooksProviderImageOf(source);
    if (!image)
        return false;
    fnd::Ref<DGContext> context
        = DGContextMgr::newBitmapContextWithFormat(format, outputSpace, false);
    return context && context->renderImage(image.get(), buffer, rowBytes, &fromRect, &inRect);
}

fnd::Ref<cg::Image> contextHooksCreateCGImage(
    const fnd::Ref<ci::Image>& image, DGColorSpace* outputSpace, const cg::Rect& fromRect)
{
    if (!image)
        return nullptr;
    fnd::Ref<DGContext> context
        = DGContextMgr::newBitmapContextWithOutputColorSpace(outputSpace, false);
    ci::Context* ciContext = context ? context->context() : nullptr;
    if (!ciContext)
        return nullptr;
    context->updateLastAccess();
    return ciContext->createCGImage(*image, fromRect);
}

// The handle's render into memory: ARGB8 through the shared OpenGL context
// (cached), a new working space, the image's own space as output; a cached
// processor context when there is no OpenGL context.
bool contextHooksTransferToMemory(DGImage& image, void* buffer, size_t rowBytes)
{
    fnd::Ref<DGColorSpace> working = DGColorSpace::newWorkingColorSpace();
    fnd::Ref<DGColorSpace> output = image.colorSpace();
    DGOpenGL& openGL = DGOpenGL::sharedInstance();
    fnd::Ref<DGContext> context;
    if (!openGL.isOnlyUseCpuForImageProcessing() && openGL.sharedCGLContextObj())
        context = DGContextMgr::newDrawingContextForCGLContext(openGL.sharedCGLContextObj(),
            openGL.sharedCGLPixelFormatObj(), true, kDGFormatARGB8, working.get(), output.get());
    if (!context)
        context = DGContextMgr::newBitmapContextCached(true, kDGFormatARGB8, working.get(), output.get(), false);
    if (!context)
        return false;
    return context->renderImage(&image, buffer, rowBytes, image.extent());
}

const bool gContextHooksInstalled = [] {
    DGImage::setGpuTransferRenderer(contextHooksTransferToMemory);

    DGImageCachePageImageSupport pages = DGImageCachePage::imageSupport();
    pages.renderImage = contextHooksRenderIntoPage;
    DGImageCachePage::setImageSupport(pages);

    DGCIImageProviderRendering providers = DGCIImageProvider::rendering();
    providers.renderImage = contextHooksRenderProvider;
    providers.createCGImage = contextHooksCreateCGImage;
    DGCIImageProvider::setRendering(providers);
    return true;
}();

} // namespace
