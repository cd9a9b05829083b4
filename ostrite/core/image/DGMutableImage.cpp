/*
 * Gives an image pixels of its own to write to. Both factories end in initWithImageProvider, which
 * hands DGImage a mutable copy, so writes never reach the provider passed in. Each write looks up
 * the current provider again through mutableProvider and forwards to it, with no result to say
 * whether anything was written.
 */
#include "ostrite/core/image/DGMutableImage.hpp"

#include "fnd/ClassInfo.hpp"
FND_DEFINE_CLASS(DGMutableImage)

fnd::Ref<DGMutableImage> DGMutableImage::createWithImageProvider(
    const fnd::Ref<DGImageProvider>& provider)
{
    auto image = fnd::Ref<DGMutableImage>::adopt(new DGMutableImage());
    return image->initWithImageProvider(provider) ? image : nullptr;
}

fnd::Ref<DGMutableImage> DGMutableImage::createWithImage(const DGImage& image)
{
    return createWithImageProvider(image.provider());
}

bool DGMutableImage::initWithImageProvider(fnd::Ref<DGImageProvider> provider)
{
    if (!provider)
        return false;
    // The cast turns a copy that is not an image provider into null, so the init fails and the
    // factory answers null.
    auto copy = fnd::dynamicRefCast<DGImageProvider>(provider->mutableCopy());
    return copy && DGImage::initWithImageProvider(std::move(copy));
}

fnd::Ref<DGImage> DGMutableImage::allocateImageOfSameClass() const
{
    return fnd::Ref<DGImage>::adopt(new DGMutableImage());
}

DGMutableImageDataProvider* DGMutableImage::mutableProvider() const
{
    return dynamic_cast<DGMutableImageDataProvider*>(provider().get());
}

void DGMutableImage::setPixelsForArea(DGRect_st area, const void* source, size_t sourceRowBytes)
{
    if (auto* writable = mutableProvider())
        writable->setPixelsForArea(area, source, sourceRowBytes);
}

void DGMutableImage::processPixelsInArea(DGRect_st area, DGImageProcessor* processor)
{
    if (auto* writable = mutableProvider())
        writable->processPixelsInArea(area, processor);
}
