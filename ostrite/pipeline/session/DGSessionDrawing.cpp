// DGOpenGLSession: drawing the display into the view, and the host's medium
// image read into and written from the surfaces.

#include "ostrite/pipeline/session/DGOpenGLSession.hpp"

#include "gl/Context.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/image/DGImage.hpp"
#include "ostrite/pipeline/contexts/DGContext.hpp"
#include "ostrite/pipeline/session/DGBitmap.hpp"
#include "ostrite/pipeline/session/DGOpenGLTexture.hpp"
#include "ostrite/pipeline/session/detail/DGSessionSupport.hpp"
#include "platform/opengl/GL.h"

#include <cmath>
#include <cstring>

namespace {

// A surface's memory: bitmaps keep their top row first, textures their
// bottom row first. The display region sits in the surface's bottom-left
// corner either way.
struct SurfaceMemory {
    uint8_t* bytes = nullptr;
    size_t bpr = 0, bpp = 0;
    uint64_t width = 0, height = 0;
    bool bottomRowFirst = false;

    explicit operator bool() const { return bytes && bpp == 4; }
    /// The memory row of the surface row `fromBottom` rows above its bottom.
    uint8_t* row(uint64_t fromBottom) const
    {
        return bytes + size_t(bottomRowFirst ? fromBottom : height - 1 - fromBottom) * bpr;
    }
};

SurfaceMemory memoryOf(fnd::Object* surface)
{
    SurfaceMemory m;
    if (auto* bitmap = dynamic_cast<DGBitmap*>(surface)) {
        m = { bitmap->backing(), bitmap->bpr(), bitmap->bpp(), bitmap->size().width, bitmap->size().height, false };
    } else if (auto* texture = dynamic_cast<DGOpenGLTexture*>(surface)) {
        m = { texture->backing(), size_t(texture->bpr()), size_t(texture->bpp()), texture->size().width,
            texture->size().height, true };
    }
    return m;
}


// Rows and columns of a block that land inside the surface: the block's
// left and bottom edges sit (dx, dy) from the display region's.
struct BlockPlacement {
    int64_t dx = 0, dy = 0;
    uint64_t firstColumn = 0, columns = 0; // block columns copied
};

BlockPlacement placeBlock(DGRect_st area, const cg::Rect& aligned, uint64_t mediumHeight, const SurfaceMemory& m)
{
    BlockPlacement p;
    p.dx = dgsession::truncated(double(area.origin.x) - aligned.origin.x);
    p.dy = dgsession::truncated((double(mediumHeight) - double(area.size.height) - double(area.origin.y)) - aligned.origin.y);
    const int64_t left = std::max<int64_t>(0, -p.dx);
    const int64_t right = std::min<int64_t>(int64_t(area.size.width), int64_t(m.width) - p.dx);
    if (right > left) {
        p.firstColumn = uint64_t(left);
        p.columns = uint64_t(right - left);
    }
    return p;
}

// Block row r (0 = top) as a surface row from the bottom, or -1 outside.
int64_t surfaceRowOf(const BlockPlacement& p, DGRect_st area, uint64_t r, const SurfaceMemory& m)
{
    const int64_t fromBottom = p.dy + int64_t(area.size.height - 1 - r);
    return fromBottom >= 0 && fromBottom < int64_t(m.height) ? fromBottom : -1;
}

} // namespace

DGRect_st DGOpenGLSession::mediumArea(DGSize_st mediumSize) const
{
    const cg::Rect& a = geometry_.alignedFromRect;
    return DGRect_st { { dgsession::truncated(a.origin.x), dgsession::truncated(double(mediumSize.height) - (a.size.height + a.origin.y)) },
        { dgsession::truncatedSize(a.size.width), dgsession::truncatedSize(a.size.height) } };
}

bool DGOpenGLSession::viewUnchanged(
    const cg::Rect& fromRect, DGSize_st imageSize, DGRect_st inRect, DGSize_st mediumSize) const
{
    const DGOpenGLSession::Geometry& g = geometry_;
    const bool sameFrom = dgsession::sameViewFromRect(fromRect, g.inputFromRect);
    const bool sameIn = inRect == g.inputInRect || (DGRectIsEmpty(inRect) && DGRectIsEmpty(g.inputInRect));
    return sameFrom && sameIn && imageSize == g.inputImageSize && mediumSize == g.inputMediumSize;
}

fnd::Ref<DGImage> DGOpenGLSession::displayImage() const
{
    std::lock_guard held(lock_);
    const SurfaceMemory m = memoryOf(displayTexture_.get());
    if (!m)
        return nullptr;
    fnd::Ref<fnd::Data> data;
    if (auto* bitmap = dynamic_cast<DGBitmap*>(displayTexture_.get()))
        data = bitmap->backingData();
    else
        data = fnd::Data::create(m.bytes, m.bpr * m.height); // texture memory, taken as it is now
    auto space = DGColorSpace::newAdobeRGB1998ColorSpace();
    fnd::Ref<ci::Image> over = ci::Image::imageWithBitmapData(data, m.bpr,
        cg::Size { double(m.width), double(m.height) },
        m.bottomRowFirst ? ci::kCIFormatBGRA8 : ci::Format(DGFormatsPtr[kDGFormatARGB8]), dgsession::cgSpaceOf(space.get()));
    if (!over)
        return nullptr;
    const cg::Rect& a = geometry_.alignedFromRect;
    // Texture memory is bottom row first: mirror it upright, then place the
    // surface's bottom-left corner at the display region's origin.
    cg::AffineTransform place { 1, 0, 0, 1, a.origin.x, a.origin.y };
    if (m.bottomRowFirst)
        place = cg::AffineTransform { 1, 0, 0, -1, a.origin.x, a.origin.y + double(m.height) };
    over = over->imageByApplyingTransform(place);
    return over ? DGImage::imageWithCIImage(over, kDGFormatARGB8, space.get(), false, 0) : nullptr;
}

bool DGOpenGLSession::drawInContext(DGContext* context, const cg::Rect& fromRect, DGSize_st imageSize,
    DGRect_st inRect, DGRect_st dirtyRect, DGSize_st mediumSize, bool mainView, bool prefetching)
{
    if (mainView) {
        std::lock_guard held(lock_);
        bool moved = false;
        updateViewGeometry(fromRect, imageSize, inRect, mediumSize, &moved);
        if (moved) {
            generateThumbnail_ = needsThumbnail_;
            onlyThumbnail_ = false;
            if (!prefetching)
                prepare();
        }
    }
    if (!context)
        return false;
    {
        std::lock_guard held(lock_);
        if (!displayValid_ && !displayStillValid_)
            return false;
        const DGRect_st d = DGIntersectionRect(inRect, dirtyRect);
        const cg::Rect inF
            = fnd::makeRect(double(d.origin.x), double(d.origin.y), double(d.size.width), double(d.size.height));
        // The dirty part mapped back through the view into medium pixels.
        double x0 = inF.origin.x, y0 = inF.origin.y, x1 = x0 + inF.size.width, y1 = y0 + inF.size.height;
        if (inRect.size.width != 0 && inRect.size.height != 0) {
            const double sx = fromRect.size.width / double(inRect.size.width);
            const double sy = fromRect.size.height / double(inRect.size.height);
            x0 = (x0 - double(inRect.origin.x)) * sx + fromRect.origin.x;
            x1 = (x1 - double(inRect.origin.x)) * sx + fromRect.origin.x;
            y0 = (y0 - double(inRect.origin.y)) * sy + fromRect.origin.y;
            y1 = (y1 - double(inRect.origin.y)) * sy + fromRect.origin.y;
        }
        const DGSize_st ms = geometry_.inputMediumSize, is = geometry_.inputImageSize;
        if (is.width != 0 && is.height != 0) {
            const double mx = double(ms.width) / double(is.width), my = double(ms.height) / double(is.height);
            x0 *= mx, x1 *= mx, y0 *= my, y1 *= my;
        }
        const cg::Rect source = fnd::makeRect(x0, y0, x1 - x0, y1 - y0);
        // Nothing of the dirty rectangle inside the view: an empty draw, still YES.
        if (!dgsession::usableRect(source) || DGRectIsEmpty(d)) {
            context->updateLastAccess();
            return true;
        }
        // Only now the display image (on the graphics card a copy of the
        // texture's memory) is taken.
        fnd::Ref<DGImage> shown = displayImage();
        if (!shown)
            return false;
        // The context clips to the dirty rectangle unless the destination already is it.
        lastDrawClipped_.store(!(d == dirtyRect));
        context->drawImage(shown.get(), source, inF, dirtyRect);
        context->updateLastAccess();
    }
    if (gl::Context::current())
        glFlush();
    return true;
}

void DGOpenGLSession::readMediumImage(
    DGImage* mediumImage, const cg::Rect& fromRect, DGSize_st imageSize, DGRect_st inRect)
{
    if (!mediumImage)
        return;
    std::lock_guard held(lock_);
    if (showMaskMode_ != 0)
        return;
    // The surfaces hold ARGB8; a medium image of another layout is refused.
    if (mediumImage->format() != kDGFormatARGB8)
        return;
    const DGSize_st ms = mediumImage->size();
    updateViewGeometry(dgsession::usableRect(fromRect) ? fromRect : cg::Rect {}, imageSize, inRect, ms);
    if (displayValid_)
        return;
    const DGRect_st area = mediumArea(ms);
    if (DGRectIsEmpty(area))
        return;
    mediumImage->processConstPixelsInArea(area, this);
    if (!isOnlyUseCpuForImageProcessing_ && cglContext_) {
        gl::ScopedCurrent current(*cglContext_);
        if (current.ok()) {
            for (fnd::Object* surface : { renderTexture_.get(), displayTexture_.get() })
                if (auto* texture = dynamic_cast<DGOpenGLTexture*>(surface))
                    texture->update();
            glFinish();
        }
    }
    displayValid_ = true;
}

void DGOpenGLSession::writeMediumImage(
    DGImage* mediumImage, const cg::Rect& fromRect, DGSize_st imageSize, DGRect_st inRect)
{
    if (!mediumImage)
        return;
    std::lock_guard held(lock_);
    const DGSize_st ms = mediumImage->size();
    if (!viewUnchanged(fromRect, imageSize, inRect, ms) || showMaskMode_ != 0 || !displayValid_)
        return;
    if (mediumImage->format() != kDGFormatARGB8)
        return;
    if (!isOnlyUseCpuForImageProcessing_ && cglContext_) {
        if (auto* texture = dynamic_cast<DGOpenGLTexture*>(displayTexture_.get())) {
            gl::ScopedCurrent current(*cglContext_);
            if (current.ok()) {
                std::memset(texture->backing(), 0, texture->backingLength());
                texture->readback();
                glFinish();
            }
        }
    }
    const DGRect_st area = mediumArea(ms);
    if (!DGRectIsEmpty(area))
        mediumImage->replacePixelsInArea(area, this);
}

namespace {

// Copies the rows of a block between its buffer and a surface, clipped to
// the surface: into the surface when `intoSurface`, out of it otherwise.
// Blocks are ARGB8; a texture's memory keeps its pixels as BGRA.
void copyBlock(DGRect_st area, uint8_t* block, int64_t rowBytes, const SurfaceMemory& m, const cg::Rect& aligned,
    uint64_t mediumHeight, bool intoSurface)
{
    const BlockPlacement p = placeBlock(area, aligned, mediumHeight, m);
    if (p.columns == 0)
        return;
    for (uint64_t r = 0; r < area.size.height; ++r) {
        const int64_t row = surfaceRowOf(p, area, r, m);
        if (row < 0)
            continue;
        uint8_t* inBlock = block + int64_t(r) * rowBytes + p.firstColumn * 4;
        uint8_t* inSurface = m.row(uint64_t(row)) + size_t(p.dx + int64_t(p.firstColumn)) * 4;
        uint8_t* to = intoSurface ? inSurface : inBlock;
        const uint8_t* from = intoSurface ? inBlock : inSurface;
        if (!m.bottomRowFirst) {
            std::memcpy(to, from, p.columns * 4);
            continue;
        }
        // Texture memory holds B, G, R, A: each ARGB8 pixel's bytes reversed (both ways).
        for (uint64_t c = 0; c < p.columns; ++c) {
            uint32_t pixel;
            std::memcpy(&pixel, from + c * 4, 4);
            pixel = __builtin_bswap32(pixel);
            std::memcpy(to + c * 4, &pixel, 4);
        }
    }
}

} // namespace

void DGOpenGLSession::processConstArea(DGRect_st area, const void* bufferPtr, int64_t rowBytes, int)
{
    if (!bufferPtr || DGRectIsEmpty(area))
        return;
    // The block is only read from.
    auto* block = const_cast<uint8_t*>(static_cast<const uint8_t*>(bufferPtr));
    for (fnd::Object* surface : { renderTexture_.get(), displayTexture_.get() })
        if (const SurfaceMemory m = memoryOf(surface))
            copyBlock(area, block, rowBytes, m, geometry_.alignedFromRect, geometry_.inputMediumSize.height, true);
    mediumBlocksRead_.fetch_add(1);
}

void DGOpenGLSession::processArea(DGRect_st area, void* bufferPtr, int64_t rowBytes, int)
{
    if (!bufferPtr || DGRectIsEmpty(area))
        return;
    if (const SurfaceMemory m = memoryOf(displayTexture_.get()))
        copyBlock(area, static_cast<uint8_t*>(bufferPtr), rowBytes, m, geometry_.alignedFromRect,
            geometry_.inputMediumSize.height, false);
}
