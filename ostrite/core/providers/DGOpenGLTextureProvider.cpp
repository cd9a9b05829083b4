#include "ostrite/core/providers/DGOpenGLTextureProvider.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "gl/Framebuffer.hpp"
#include "gl/Transfer.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/providers/detail/DGProviderSupport.hpp"
#include "platform/opengl/GL.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

FND_DEFINE_CLASS(DGOpenGLTextureProvider)

namespace {

bool textureProviderRefuse(const char* why)
{
    fnd::log("DGOpenGLTextureProvider: %s", why);
    return false;
}

/// The GL format and type that deliver a pixel format's memory layout.
struct ReadLayout {
    GLenum format = 0, type = 0;
};

std::optional<ReadLayout> readLayoutOf(int format)
{
    switch (format) {
    case kDGFormatARGB8:
    case kDGFormatXRGB8:
        return ReadLayout { GL_BGRA, GL_UNSIGNED_INT_8_8_8_8 }; // bytes A, R, G, B
    case kDGFormatBGRA8:
    case kDGFormatBGRX8:
    case kDGFormatHostARGB8:
    case kDGFormatHostXRGB8:
        return ReadLayout { GL_BGRA, GL_UNSIGNED_BYTE };
    case kDGFormatRGBA8:
        return ReadLayout { GL_RGBA, GL_UNSIGNED_BYTE };
    case kDGFormatRGBA16:
        return ReadLayout { GL_RGBA, GL_UNSIGNED_SHORT };
    case kDGFormatRGBAh:
        return ReadLayout { GL_RGBA, GL_HALF_FLOAT };
    case kDGFormatRGBAf:
        return ReadLayout { GL_RGBA, GL_FLOAT };
    default:
        return std::nullopt;
    }
}

/// The framebuffer bindings and read buffer a read-back changes, put back at the end.
class SavedFramebufferState {
public:
    SavedFramebufferState()
    {
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
        glGetIntegerv(GL_READ_BUFFER, &readBuffer_);
    }
    ~SavedFramebufferState()
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_));
        glReadBuffer(GLenum(readBuffer_));
    }
    SavedFramebufferState(const SavedFramebufferState&) = delete;
    SavedFramebufferState& operator=(const SavedFramebufferState&) = delete;

private:
    GLint read_ = 0, draw_ = 0, readBuffer_ = GL_BACK;
};

/// Sides of a subset extent as whole texels; 0 when not finite or below 1.
size_t subsetSide(float side)
{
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
    texture_ = std::move(texture);
    factsFunction_ = facts;
    colorSpace_ = colorSpace ? fnd::dynamicRefCast<DGColorSpace>(colorSpace->copy()) : nullptr;
    subsetExtent_ = subsetExtent;
    extent_ = extent;
    shareContext_ = fnd::Ref<gl::Context>::retain(shareContext);

    const DGOpenGLTextureFacts f = this->facts();
    const size_t width = subsetSide(subsetExtent.width), height = subsetSide(subsetExtent.height);
    const bool originOK = std::fabs(subsetExtent.x) <= float(INT32_MAX)
        && std::fabs(subsetExtent.y) <= float(INT32_MAX);
    if (!shareContext_ || f.textureId == 0 || width == 0 || height == 0 || !originOK) {
        textureProviderRefuse(
            "no Core Image image: no share context, texture name or usable subset");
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
        image = image->imageByApplyingTransform(
            fnd::affineMakeTranslation(subsetExtent.x, subsetExtent.y));
        if (image)
            image = image->imageByCroppingToRect(fnd::makeRect(double(extent.origin.x),
                double(extent.origin.y), double(extent.size.width), double(extent.size.height)));
        texelOriginX_ = int64_t(std::floor(subsetExtent.x));
        texelOriginY_ = int64_t(std::floor(subsetExtent.y));
    }
    ciImage_ = std::move(image);
    return true;
}

int DGOpenGLTextureProvider::format() const { return facts().format; }

bool DGOpenGLTextureProvider::isReadyForRect(DGRect_st rect)
{
    return ciImage_ && DGContainsRect(rect, dgprovider::integralRect(ciImage_->extent()));
}

bool DGOpenGLTextureProvider::provideImageData(
    void* destination, size_t bytesPerRow, const DGRect_st* rect)
{
    if (!rect || DGRectIsEmpty(*rect) || !destination)
        return textureProviderRefuse("read without a rectangle or a destination");
    const DGRect_st wanted = *rect;
    const DGOpenGLTextureFacts f = facts();
    const std::optional<ReadLayout> layout = readLayoutOf(f.format);
    if (!layout)
        return textureProviderRefuse("read of a texture format that cannot be read back");
    const size_t bpp = gl::bytesPerPixel(layout->format, layout->type);
    using Wide = __int128;
    if (Wide(wanted.origin.x) + Wide(wanted.size.width) > Wide(INT64_MAX)
        || Wide(wanted.origin.y) + Wide(wanted.size.height) > Wide(INT64_MAX)
        || wanted.size.width > INT32_MAX || wanted.size.height > INT32_MAX)
        return textureProviderRefuse("read rectangle out of range");
    if (std::llabs(extent_.origin.x) > INT32_MAX || std::llabs(extent_.origin.y) > INT32_MAX
        || extent_.size.width > INT32_MAX || extent_.size.height > INT32_MAX)
        return textureProviderRefuse("read of an image whose extent is out of range");
    if (bytesPerRow < wanted.size.width * bpp)
        return textureProviderRefuse("read with rows shorter than the rectangle's");

    // Image row y shows Core Image row (top - y) of the extent, where top is
    // its highest row; texel (0, 0) sits at the texel origin there.
    const int64_t top = extent_.origin.y + DGRectMaxY(extent_) - 1;
    const uint64_t coveredW = std::min<uint64_t>(subsetSide(subsetExtent_.width), f.size.width);
    const uint64_t coveredH = std::min<uint64_t>(subsetSide(subsetExtent_.height), f.size.height);
    const DGRect_st covered = DGMakeRect(
        texelOriginX_, top - texelOriginY_ - int64_t(coveredH) + 1, coveredW, coveredH);
    const DGRect_st clipped = DGIntersectionRect(DGIntersectionRect(wanted, extent_), covered);
    if (DGRectIsEmpty(clipped))
        return true;
    if (!shareContext_)
        return textureProviderRefuse("read without a context of the texture's share group");

    gl::Context* current = gl::Context::current();
    std::optional<gl::ScopedCurrent> scope;
    if (!current || &current->shareGroup() != &shareContext_->shareGroup()) {
        scope.emplace(*shareContext_);
        if (!scope->ok())
            return textureProviderRefuse(
                "no context of the texture's share group could be made current");
    }
    auto* start = static_cast<uint8_t*>(destination)
        + uint64_t(clipped.origin.y - wanted.origin.y) * bytesPerRow
        + uint64_t(clipped.origin.x - wanted.origin.x) * bpp;
    return readBack(f, start, bytesPerRow, clipped);
}

bool DGOpenGLTextureProvider::readBack(const DGOpenGLTextureFacts& facts, void* destination,
    size_t bytesPerRow, const DGRect_st& clipped)
{
    const ReadLayout layout = *readLayoutOf(facts.format);
    const size_t bpp = gl::bytesPerPixel(layout.format, layout.type);
    const int width = int(clipped.size.width), height = int(clipped.size.height);
    const int64_t top = extent_.origin.y + DGRectMaxY(extent_) - 1;
    const int texelX = int(clipped.origin.x - texelOriginX_);
    const int texelY = int(top - (DGRectMaxY(clipped) - 1) - texelOriginY_); // the bottom row read

    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) { }
    SavedFramebufferState saved;
    gl::Framebuffer framebuffer = gl::Framebuffer::create();
    if (!framebuffer)
        return textureProviderRefuse("no framebuffer for the read-back");
    framebuffer.bind();
    glFramebufferTexture2D(
        GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE_ARB, facts.textureId, 0);
    if (!framebuffer.complete())
        return textureProviderRefuse("the texture cannot be read through a framebuffer");
    glReadBuffer(GL_COLOR_ATTACHMENT0);

    // The framebuffer gives the bottom row first; the destination wants the top row first.
    const size_t rowUsed = size_t(width) * bpp;
    auto* out = static_cast<uint8_t*>(destination);
    bool read;
    if (bytesPerRow % bpp == 0) {
        read = gl::readPixels(
            texelX, texelY, width, height, out, bytesPerRow, layout.format, layout.type);
        std::vector<uint8_t> swap(rowUsed);
        for (size_t a = 0, b = size_t(height) - 1; read && a < b; ++a, --b) {
            std::memcpy(swap.data(), out + a * bytesPerRow, rowUsed);
            std::memcpy(out + a * bytesPerRow, out + b * bytesPerRow, rowUsed);
            std::memcpy(out + b * bytesPerRow, swap.data(), rowUsed);
        }
    } else {
        // Rows that are not whole pixels apart: read tight rows, then place them.
        std::vector<uint8_t> rows(rowUsed * size_t(height));
        read = gl::readPixels(
            texelX, texelY, width, height, rows.data(), rowUsed, layout.format, layout.type);
        for (size_t r = 0; read && r < size_t(height); ++r)
            std::memcpy(
                out + r * bytesPerRow, rows.data() + (size_t(height) - 1 - r) * rowUsed, rowUsed);
    }
    if (!read || glGetError() != GL_NO_ERROR)
        return textureProviderRefuse("the texture's pixels could not be read back");
    return true;
}
