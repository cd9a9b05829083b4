/*
 * Wraps an existing texture as a Core Image image and answers later questions from what it built.
 * Creation stores the texture and the function that reads its facts, checks the texture name and
 * the subset, then makes, moves and crops the image. Failure has two grades: a missing texture or
 * facts function gives no provider, while an unusable context, name or subset gives a provider
 * without an image. The format is not stored but read from the texture on each call.
 */
#include "ostrite/core/providers/DGOpenGLTextureProvider.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "gl/Context.hpp"
#include "ostrite/core/providers/detail/DGProviderSupport.hpp"

#include <cmath>

FND_DEFINE_CLASS(DGOpenGLTextureProvider)

namespace {

bool textureProviderRefuse(const char* why)
{
    fnd::log("DGOpenGLTextureProvider: %s", why);
    return false;
}

/// Sides of a subset extent as whole texels; 0 when not finite or below 1.
size_t subsetSide(float side)
{
    // Fractions are cut off, so 256.7 becomes 256. The range check comes before the cast because
    // converting a float that size_t cannot hold is undefined.
    return std::isfinite(side) && side >= 1 && side <= float(INT32_MAX) ? size_t(side) : 0;
}

} // namespace

fnd::Ref<DGOpenGLTextureProvider> DGOpenGLTextureProvider::createWithTexture(
    fnd::Ref<fnd::Object> texture, FactsFunction facts, const DGColorSpace* colorSpace,
    DGRect_st extent, DGFloatRect_st subsetExtent, gl::Context* shareContext)
{
    auto provider = fnd::Ref<DGOpenGLTextureProvider>::adopt(new DGOpenGLTextureProvider());
    return provider->initWithTexture(
               std::move(texture), facts, colorSpace, extent, subsetExtent, shareContext)
        ? provider
        : nullptr;
}

bool DGOpenGLTextureProvider::initWithTexture(fnd::Ref<fnd::Object> texture, FactsFunction facts,
    const DGColorSpace* colorSpace, DGRect_st extent, DGFloatRect_st subsetExtent,
    gl::Context* shareContext)
{
    if (!texture || !facts)
        return textureProviderRefuse("no texture");
    // Texture and facts function must be stored before facts() runs, as it dereferences both.
    texture_ = std::move(texture);
    factsFunction_ = facts;
    colorSpace_ = colorSpace ? fnd::dynamicRefCast<DGColorSpace>(colorSpace->copy()) : nullptr;
    subsetExtent_ = subsetExtent;
    extent_ = extent;
    shareContext_ = fnd::Ref<gl::Context>::retain(shareContext);

    const DGOpenGLTextureFacts f = this->facts();
    const size_t width = subsetSide(subsetExtent.width), height = subsetSide(subsetExtent.height);
    // A NaN origin is refused here too, since an ordered comparison with NaN is false.
    const bool originOK = std::fabs(subsetExtent.x) <= float(INT32_MAX)
        && std::fabs(subsetExtent.y) <= float(INT32_MAX);
    if (!shareContext_ || f.textureId == 0 || width == 0 || height == 0 || !originOK) {
        textureProviderRefuse(
            "no Core Image image: no share context, texture name or usable subset");
        // The refusal above only logs; returning true keeps the provider, with ciImage_ still
        // null.
        return true;
    }
    fnd::Ref<ci::Image> image
        = ci::Image::imageWithTexture(f.textureId, cg::Size { double(width), double(height) },
            false, dgprovider::graphicsSpace(colorSpace_.get()), *shareContext_);
    const bool sameRect = float(extent.origin.x) == subsetExtent.x
        && float(extent.origin.y) == subsetExtent.y
        && float(extent.size.width) == subsetExtent.width
        && float(extent.size.height) == subsetExtent.height;
    if (image && !sameRect) {
        // Moving comes first because the crop rectangle is in the moved coordinates. A subset of
        // (10, 20, 100, 50) with an extent of (10, 20, 64, 50) is moved to x 10 to 110, then cut
        // to 10 to 74.
        image = image->imageByApplyingTransform(
            fnd::affineMakeTranslation(subsetExtent.x, subsetExtent.y));
        if (image)
            image = image->imageByCroppingToRect(fnd::makeRect(double(extent.origin.x),
                double(extent.origin.y), double(extent.size.width), double(extent.size.height)));
    }
    ciImage_ = std::move(image);
    return true;
}

DGOpenGLTextureProvider::~DGOpenGLTextureProvider() = default;

gl::Context* DGOpenGLTextureProvider::currentContext() { return gl::Context::current(); }

int DGOpenGLTextureProvider::format() const { return facts().format; }

bool DGOpenGLTextureProvider::isReadyForRect(DGRect_st rect)
{
    return ciImage_ && DGContainsRect(rect, dgprovider::integralRect(ciImage_->extent()));
}
