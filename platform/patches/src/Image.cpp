// Images: content kinds, metadata, CPU materialisation, textures.

#include "qc/Image.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/ColorTransform.hpp"
#include "cg/Context.hpp"
#include "cg/Image.hpp"
#include "ci/Context.hpp"
#include "ci/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/Log.hpp"
#include "gl/Context.hpp"
#include "gl/Texture.hpp"
#include "gl/Transfer.hpp"
#include "iio/ImageSource.hpp"
#include "pixfmt/PixelFormat.hpp"
#include "platform/opengl/GL.h"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/TextureBuffer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace qc {

namespace {

// Holds an image as a reference to one kind of content (pixel buffer, bitmap, Core Image image,
// texture buffer or another image) and produces pixels only on demand. Scaled and most cropped
// images merely record their source and geometry. materialise() turns any of these into a
// premultiplied BGRA8 buffer with the top row first, recursing through sources, and caches it in
// the shared content. createPixelBuffer, createCIImage and, where no texture exists yet, texture()
// all start from that buffer. Cached buffers may be handed out without copying, so nobody may
// write to them. Metadata has its own lock, apart from the one on the shared content.
constexpr uint32_t kBitmapInfoBGRAPremultiplied = 2 | 0x2000;

uint8_t unitToByte(float v)
{
    // Written as a negated comparison so that NaN also gives 0. Adding 0.5 rounds to nearest: 0.5
    // becomes 127.5 + 0.5, so 128.
    if (!(v > 0))
        return 0;
    return v >= 1 ? 255 : uint8_t(v * 255.0f + 0.5f);
}

// One pixel of `format` at `p` as premultiplied B, G, R, A bytes.
void pixelToBGRA(const PixelFormat& format, const uint8_t* p, uint8_t* out)
{
    switch (format.kind()) {
    case PixelFormat::Kind::BGRA8:
        std::memcpy(out, p, 4);
        break;
    case PixelFormat::Kind::RGBA8:
        out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = p[3];
        break;
    case PixelFormat::Kind::ARGB8:
        out[0] = p[3], out[1] = p[2], out[2] = p[1], out[3] = p[0];
        break;
    case PixelFormat::Kind::XRGB8:
        // The first byte is padding, not alpha, so it is ignored and the pixel is made opaque.
        out[0] = p[3], out[1] = p[2], out[2] = p[1], out[3] = 255;
        break;
    case PixelFormat::Kind::I8:
        out[0] = out[1] = out[2] = p[0], out[3] = 255;
        break;
    case PixelFormat::Kind::RGBA16: {
        uint16_t c[4];
        std::memcpy(c, p, 8);
        // Dividing by 257 with 128 added rounds 16 bits to 8: 65535 gives 255 and 128 gives 0. It
        // exactly reverses the multiplication by 257 in pixelFromBGRA.
        out[0] = uint8_t((c[2] + 128) / 257), out[1] = uint8_t((c[1] + 128) / 257);
        out[2] = uint8_t((c[0] + 128) / 257), out[3] = uint8_t((c[3] + 128) / 257);
        break;
    }
    case PixelFormat::Kind::RGBAf: {
        float c[4];
        std::memcpy(c, p, 16);
        // Components outside 0 to 1 are clamped here, so extended-range float values do not
        // survive materialisation.
        out[0] = unitToByte(c[2]), out[1] = unitToByte(c[1]), out[2] = unitToByte(c[0]), out[3] = unitToByte(c[3]);
        break;
    }
    }
}

// One premultiplied B, G, R, A pixel written as `format`.
void pixelFromBGRA(const PixelFormat& format, const uint8_t* in, uint8_t* p)
{
    switch (format.kind()) {
    case PixelFormat::Kind::BGRA8:
        std::memcpy(p, in, 4);
        break;
    case PixelFormat::Kind::RGBA8:
        p[0] = in[2], p[1] = in[1], p[2] = in[0], p[3] = in[3];
        break;
    case PixelFormat::Kind::ARGB8:
    case PixelFormat::Kind::XRGB8:
        p[0] = format.kind() == PixelFormat::Kind::XRGB8 ? 255 : in[3], p[1] = in[2], p[2] = in[1], p[3] = in[0];
        break;
    case PixelFormat::Kind::I8:
        // The weights add up to 256, so the shift by 8 normalises the sum: white gives (255 * 256
        // + 128) >> 8 = 255. Alpha is dropped; since the input is premultiplied, a fully
        // transparent pixel turns black.
        p[0] = uint8_t((in[2] * 77 + in[1] * 150 + in[0] * 29 + 128) >> 8);
        break;
    case PixelFormat::Kind::RGBA16: {
        // 255 * 257 is 65535, so the full 8-bit range spreads exactly over the 16-bit range.
        uint16_t c[4] = { uint16_t(in[2] * 257), uint16_t(in[1] * 257), uint16_t(in[0] * 257), uint16_t(in[3] * 257) };
        std::memcpy(p, c, 8);
        break;
    }
    case PixelFormat::Kind::RGBAf: {
        float c[4] = { in[2] / 255.0f, in[1] / 255.0f, in[0] / 255.0f, in[3] / 255.0f };
        std::memcpy(p, c, 16);
        break;
    }
    }
}

// The working-form layout of a pixel format (memory orders as PixelFormat
// gives them; 16- and 32-bit components in the host's little-endian order).
std::optional<pixfmt::Layout> layoutOf(const PixelFormat& format)
{
    using pixfmt::Model;
    switch (format.kind()) {
    case PixelFormat::Kind::BGRA8:
        // Alpha first in a 32-bit word, stored little-endian, puts the bytes in memory as B, G, R,
        // A. ARGB8 below uses the same alpha position without the byte swap.
        return pixfmt::Layout::describe(Model::RGB, 8, 32, pixfmt::kAlphaPremultipliedFirst | pixfmt::kByteOrder32Little);
    case PixelFormat::Kind::RGBA8:
        return pixfmt::Layout::describe(Model::RGB, 8, 32, pixfmt::kAlphaPremultipliedLast);
    case PixelFormat::Kind::ARGB8:
        return pixfmt::Layout::describe(Model::RGB, 8, 32, pixfmt::kAlphaPremultipliedFirst);
    case PixelFormat::Kind::XRGB8:
        return pixfmt::Layout::describe(Model::RGB, 8, 32, pixfmt::kAlphaNoneSkipFirst);
    case PixelFormat::Kind::RGBA16:
        return pixfmt::Layout::describe(Model::RGB, 16, 64, pixfmt::kAlphaPremultipliedLast | pixfmt::kByteOrder16Little);
    case PixelFormat::Kind::RGBAf:
        return pixfmt::Layout::describe(Model::RGB, 32, 128,
            pixfmt::kAlphaPremultipliedLast | pixfmt::kFloatComponents | pixfmt::kByteOrder32Little);
    case PixelFormat::Kind::I8:
        return pixfmt::Layout::describe(Model::Gray, 8, 8, pixfmt::kAlphaNone);
    }
    return std::nullopt;
}

// The colour transform from an image's content into `target`, or null when
// no matching is due: no target or content space, equal spaces, or a target
// whose model does not fit the format (I8 takes gray spaces, the others RGB).
fnd::Ref<cg::ColorTransform> matchingTransform(const cg::ColorSpace* content, const cg::ColorSpace* target,
    const PixelFormat& format)
{
    if (!content || !target || content->isEqual(*target))
        return nullptr;
    const auto wanted = format.kind() == PixelFormat::Kind::I8 ? cg::kCGColorSpaceModelMonochrome : cg::kCGColorSpaceModelRGB;
    // The content must be RGB as well, because materialised pixels are BGRA even when the target
    // is gray.
    if (target->model() != wanted || content->model() != cg::kCGColorSpaceModelRGB)
        return nullptr;
    auto transform = cg::ColorTransform::create(*content, *target, cg::kCGRenderingIntentDefault, false);
    // An identity transform is reported as null too, so that callers take the plain path without
    // colour conversion and may even share the buffer.
    return transform && !transform->isIdentity() ? transform : nullptr;
}

fnd::Ref<PixelBuffer> bitmapToBGRA(const cg::Image& bitmap)
{
    // The limit keeps the sizes well within int for the casts below.
    if (bitmap.width() > 65536 || bitmap.height() > 65536)
        return nullptr;
    // The destination is an RGB bitmap, so a bitmap without a space, or with a gray or other
    // non-RGB one, is drawn into sRGB instead. An RGB bitmap keeps its own space.
    auto space = bitmap.colorSpace() && bitmap.colorSpace()->model() == cg::kCGColorSpaceModelRGB
        ? bitmap.colorSpace()
        : cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    auto buffer = PixelBuffer::create(PixelFormat::get(PixelFormat::Kind::BGRA8), int(bitmap.width()),
        int(bitmap.height()), space);
    if (!buffer)
        return nullptr;
    auto context = cg::Context::createBitmap(buffer->baseAddress(), size_t(buffer->width()), size_t(buffer->height()), 8,
        buffer->bytesPerRow(), space, kBitmapInfoBGRAPremultiplied);
    if (!context)
        return nullptr;
    context->drawImage(cg::Rect { { 0, 0 }, { double(bitmap.width()), double(bitmap.height()) } }, bitmap);
    return buffer;
}

// The rectangle of a Core Image image a qc image shows: its integral extent,
// or null when that is null, empty, infinite or too large to materialise.
std::optional<fnd::Rect> ciBoundsOf(const ci::Image& image)
{
    cg::Rect extent = image.extent();
    if (cg::rectIsNull(extent) || ci::rectIsInfinite(extent))
        return std::nullopt;
    extent = ci::rectIntegral(extent);
    // The negated comparisons also reject NaN sizes. The origin limit keeps coordinates in a range
    // where doubles still represent whole pixels exactly.
    if (!(extent.size.width >= 1) || !(extent.size.height >= 1) || extent.size.width > 65536 || extent.size.height > 65536 || std::abs(extent.origin.x) > 1e9
        || std::abs(extent.origin.y) > 1e9)
        return std::nullopt;
    return fnd::Rect { { extent.origin.x, extent.origin.y }, { extent.size.width, extent.size.height } };
}

// Renders `rect` of a Core Image image into an sRGB BGRA8 buffer, on the CPU.
fnd::Ref<PixelBuffer> renderCIImage(const ci::Image& image, const fnd::Rect& rect)
{
    auto space = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    // Casting the size to int relies on a rectangle that has passed ciBoundsOf, which bounds it to
    // between 1 and 65536 in each direction.
    auto buffer = PixelBuffer::create(PixelFormat::get(PixelFormat::Kind::BGRA8), int(rect.size.width),
        int(rect.size.height), space);
    auto context = ci::Context::create();
    if (!buffer || !context
        || !context->render(image, buffer->baseAddress(), buffer->bytesPerRow(),
            cg::Rect { { rect.origin.x, rect.origin.y }, { rect.size.width, rect.size.height } }, ci::kCIFormatBGRA8,
            space.get()))
        return nullptr;
    return buffer;
}

} // namespace

// Caches derived from the content, held through a shared pointer so that images made by
// sameContent reuse one decoded buffer and one texture per GL share group. The textures are owned
// here, so pointers returned by Image::texture last no longer than this object.
struct Image::SharedContent {
    std::mutex mutex; // guards what follows
    fnd::Ref<PixelBuffer> decoded; // the materialised content
    std::map<const gl::ShareGroup*, std::unique_ptr<gl::Texture>> textures;
};

Image::Image()
    : shared_(std::make_shared<SharedContent>())
{
}

Image::~Image() = default;

fnd::Ref<Image> Image::withPixelBuffer(fnd::Ref<PixelBuffer> buffer)
{
    if (!buffer)
        return nullptr;
    auto image = fnd::Ref<Image>::adopt(new Image());
    image->bounds_ = { { 0, 0 }, { double(buffer->width()), double(buffer->height()) } };
    image->flipped_ = buffer->isFlipped();
    // Moved last, because the size and orientation above are still read through the pointer.
    image->buffer_ = std::move(buffer);
    return image;
}

fnd::Ref<Image> Image::withTextureBuffer(fnd::Ref<TextureBuffer> buffer)
{
    if (!buffer)
        return nullptr;
    auto image = fnd::Ref<Image>::adopt(new Image());
    image->bounds_ = buffer->bounds();
    image->flipped_ = buffer->isFlipped();
    image->textureBuffer_ = std::move(buffer);
    return image;
}

fnd::Ref<Image> Image::withBitmap(fnd::Ref<cg::Image> bitmap)
{
    if (!bitmap)
        return nullptr;
    auto image = fnd::Ref<Image>::adopt(new Image());
    image->bounds_ = { { 0, 0 }, { double(bitmap->width()), double(bitmap->height()) } };
    image->bitmap_ = std::move(bitmap);
    return image;
}

fnd::Ref<Image> Image::withCIImage(fnd::Ref<ci::Image> ciImage, const fnd::Value&)
{
    if (!ciImage)
        return nullptr;
    cg::Rect extent = ciImage->extent();
    auto bounds = ciBoundsOf(*ciImage);
    // An infinite extent is accepted although it has no usable bounds. Such an image gets an empty
    // rectangle and yields no pixels itself, but createCroppedImage can cut a finite image out of
    // it.
    if (!bounds && !ci::rectIsInfinite(extent)) {
        fnd::log("image over a Core Image image: null, empty or too large extent");
        return nullptr;
    }
    auto image = fnd::Ref<Image>::adopt(new Image());
    image->bounds_ = bounds.value_or(fnd::Rect {});
    image->ciImage_ = std::move(ciImage);
    return image;
}

fnd::Ref<Image> Image::withFile(std::string_view path)
{
    auto source = iio::ImageSource::createWithURL(path);
    if (!source)
        return nullptr;
    // The size comes from the first decode; later materialisations reuse it.
    auto bitmap = source->createImageAtIndex(0);
    if (!bitmap)
        return nullptr;
    auto image = fnd::Ref<Image>::adopt(new Image());
    image->bounds_ = { { 0, 0 }, { double(bitmap->width()), double(bitmap->height()) } };
    image->path_ = std::string(path);
    image->bitmap_ = std::move(bitmap);
    return image;
}

// Makes a distinct Image over the same content, including the cache, so whichever of the two
// decodes first serves both. Only metadata marked for forwarding comes along, and later metadata
// changes on one do not reach the other.
fnd::Ref<Image> Image::sameContent(const Image& other)
{
    auto image = fnd::Ref<Image>::adopt(new Image());
    image->bounds_ = other.bounds_;
    image->flipped_ = other.flipped_;
    image->buffer_ = other.buffer_;
    image->bitmap_ = other.bitmap_;
    image->textureBuffer_ = other.textureBuffer_;
    image->ciImage_ = other.ciImage_;
    image->path_ = other.path_;
    image->source_ = other.source_;
    image->scaleX_ = other.scaleX_;
    image->scaleY_ = other.scaleY_;
    image->crop_ = other.crop_;
    image->cropped_ = other.cropped_;
    image->shared_ = other.shared_;
    other.copyForwardedMetadataTo(*image);
    return image;
}

fnd::Ref<cg::ColorSpace> Image::colorSpace() const
{
    if (ciImage_)
        return cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB); // what materialisation renders in
    if (buffer_)
        return buffer_->colorSpace();
    if (bitmap_)
        return bitmap_->colorSpace();
    // Scaled and cropped images have no content of their own and ask their source, which may in
    // turn ask its own.
    if (source_)
        return source_->colorSpace();
    return nullptr;
}

fnd::Value Image::metadataForKey(std::string_view key) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = metadata_.find(key);
    return it == metadata_.end() ? fnd::Value() : it->second.value;
}

void Image::setMetadata(const fnd::Value& value, std::string_view key, bool shouldForward)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Setting an empty value removes the key, so a stored entry is never empty and metadataForKey
    // returns an empty value just for missing keys.
    if (!value) {
        auto it = metadata_.find(key);
        if (it != metadata_.end())
            metadata_.erase(it);
        return;
    }
    metadata_[std::string(key)] = Entry { value, shouldForward };
}

void Image::copyForwardedMetadataTo(Image& derived) const
{
    // Copying onto itself would change nothing, so it stops before taking any lock.
    if (&derived == this)
        return;
    // Entries are gathered under this image's lock and written under the other's, one after the
    // other. Holding both at once could deadlock if two images copied to each other.
    std::vector<std::pair<std::string, Entry>> entries;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& [key, entry] : metadata_)
            if (entry.forward)
                entries.emplace_back(key, entry);
    }
    std::lock_guard<std::mutex> guard(derived.mutex_);
    // Copies the whole entry including its forward flag, so the value travels on to images derived
    // from the derived one. A value already there under the same key is replaced.
    for (auto& [key, entry] : entries)
        derived.metadata_[key] = entry;
}

fnd::Ref<Image> Image::createScaledImage(double scaleX, double scaleY) const
{
    // The negated form turns away zero, negative and NaN factors alike.
    if (!(scaleX > 0) || !(scaleY > 0))
        return nullptr;
    // Rounds to whole pixels, so a width of 101 at scale 0.5 becomes 51. An infinite Core Image
    // image has empty bounds, gives 0 here and is refused.
    double w = std::round(bounds_.size.width * scaleX), h = std::round(bounds_.size.height * scaleY);
    if (w < 1 || h < 1 || w > 65536 || h > 65536)
        return nullptr;
    auto image = fnd::Ref<Image>::adopt(new Image());
    image->bounds_ = { { 0, 0 }, { w, h } };
    // No pixels are computed yet. The retained source stays alive as long as this image and is
    // resampled by materialise().
    image->source_ = fnd::Ref<const Image>::retain(this);
    image->scaleX_ = scaleX;
    image->scaleY_ = scaleY;
    copyForwardedMetadataTo(*image);
    return image;
}

fnd::Ref<Image> Image::createCroppedImage(const fnd::Rect& rect) const
{
    if (ciImage_) {
        // In the image's own coordinates, through Core Image (infinite images included).
        cg::Rect wanted = ci::rectIntegral(ci::rectIntersect(ciImage_->extent(),
            cg::Rect { { rect.origin.x, rect.origin.y }, { rect.size.width, rect.size.height } }));
        if (cg::rectIsNull(wanted) || !(wanted.size.width > 0) || !(wanted.size.height > 0))
            return nullptr;
        // A crop that covers the entire bounds returns an image with shared content, which keeps
        // any decoded buffer or texture in use.
        const fnd::Rect whole = bounds_;
        if (wanted.origin.x == whole.origin.x && wanted.origin.y == whole.origin.y
            && wanted.size.width == whole.size.width && wanted.size.height == whole.size.height)
            return sameContent(*this);
        auto image = withCIImage(ciImage_->imageByCroppingToRect(wanted));
        if (image)
            copyForwardedMetadataTo(*image);
        return image;
    }
    // Grows the rectangle outwards to whole pixels, then clips it to the image. In an image 100
    // wide, x = 10.4 with width 20.2 ends at 30.6 and gives columns 10 up to 31, so 21 pixels.
    double x0 = std::max(0.0, std::floor(rect.origin.x)), y0 = std::max(0.0, std::floor(rect.origin.y));
    double x1 = std::min(bounds_.size.width, std::ceil(rect.origin.x + rect.size.width));
    double y1 = std::min(bounds_.size.height, std::ceil(rect.origin.y + rect.size.height));
    if (!(x1 > x0) || !(y1 > y0))
        return nullptr;
    if (x0 == 0 && y0 == 0 && x1 == bounds_.size.width && y1 == bounds_.size.height)
        return sameContent(*this);
    auto image = fnd::Ref<Image>::adopt(new Image());
    image->bounds_ = { { 0, 0 }, { x1 - x0, y1 - y0 } };
    image->source_ = fnd::Ref<const Image>::retain(this);
    // Kept in the source's coordinates, counted from the lower left, while the new image's own
    // bounds start at 0, 0.
    image->crop_ = { { x0, y0 }, { x1 - x0, y1 - y0 } };
    image->cropped_ = true;
    copyForwardedMetadataTo(*image);
    return image;
}

// Returns the content as premultiplied BGRA8 with the top row first, or null if it cannot be
// produced. The lock is released while decoding, so two threads may do the work at once; the first
// to store its result wins and both return that buffer. A failure is not cached, so the next call
// tries again.
fnd::Ref<PixelBuffer> Image::materialise() const
{
    {
        std::lock_guard<std::mutex> guard(shared_->mutex);
        if (shared_->decoded)
            return shared_->decoded;
    }
    const PixelFormat& bgra = PixelFormat::get(PixelFormat::Kind::BGRA8);
    fnd::Ref<PixelBuffer> result;
    if (buffer_ && buffer_->format().kind() == PixelFormat::Kind::BGRA8 && !buffer_->isFlipped()) {
        result = buffer_; // already the working layout; buffers are immutable once handed out
    } else if (buffer_) {
        result = PixelBuffer::create(bgra, buffer_->width(), buffer_->height(), buffer_->colorSpace());
        if (result) {
            const size_t bpp = buffer_->format().bytesPerPixel();
            for (int y = 0; y < buffer_->height(); ++y) {
                // A flipped buffer holds its bottom row first: with 10 rows, output row 0 is read
                // from row 9.
                const uint8_t* src = buffer_->row(buffer_->isFlipped() ? buffer_->height() - 1 - y : y);
                uint8_t* dst = result->row(y);
                for (int x = 0; x < buffer_->width(); ++x)
                    pixelToBGRA(buffer_->format(), src + size_t(x) * bpp, dst + size_t(x) * 4);
            }
        }
    } else if (bitmap_) {
        result = bitmapToBGRA(*bitmap_);
    } else if (ciImage_) {
        // Infinite images carry empty bounds and fall through to the null return.
        if (bounds_.size.width >= 1 && bounds_.size.height >= 1)
            result = renderCIImage(*ciImage_, bounds_);
    } else if (textureBuffer_) {
        // Read back under the buffer's context lock; the texture's rows are
        // bottom first.
        gl::ScopedCurrent current(textureBuffer_->glContext());
        auto raw = PixelBuffer::create(bgra, textureBuffer_->pixelsWide(), textureBuffer_->pixelsHigh(),
            cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), true);
        if (current.ok() && raw
            && gl::readTexture(textureBuffer_->texture(), raw->baseAddress(), raw->bytesPerRow(), GL_BGRA,
                GL_UNSIGNED_INT_8_8_8_8_REV)) {
            result = PixelBuffer::create(bgra, raw->width(), raw->height(), raw->colorSpace());
            for (int y = 0; result && y < raw->height(); ++y)
                std::memcpy(result->row(y), raw->row(raw->height() - 1 - y), raw->bytesPerRow());
        }
    } else if (source_) {
        // Recurses down the chain of sources, and each image on the way caches its own result.
        auto src = source_->materialise();
        int w = pixelsWide(), h = pixelsHigh();
        if (src)
            result = PixelBuffer::create(bgra, w, h, src->colorSpace());
        if (result && cropped_) {
            // Crop rectangles count from the lower left; memory rows from the top.
            int x0 = int(crop_.origin.x);
            // For a source 100 rows high and a crop at y = 20 of height 30, top is 100 - 20 - 30 =
            // 50, so memory rows 50 to 79 are copied.
            int top = src->height() - int(crop_.origin.y) - h;
            for (int y = 0; y < h; ++y)
                std::memcpy(result->row(y), src->row(top + y) + size_t(x0) * 4, size_t(w) * 4);
        } else if (result) {
            // Bilinear resampling at pixel centres.
            for (int y = 0; y < h; ++y) {
                // Maps the centre of an output pixel back into the source. At scale 0.5, row 0
                // gives 0.5 / 0.5 - 0.5 = 0.5, an even mix of source rows 0 and 1. At scale 2 it
                // gives -0.25, which the clamp turns into row 0.
                double sy = std::clamp((y + 0.5) / scaleY_ - 0.5, 0.0, double(src->height() - 1));
                int y0 = int(sy), y1 = std::min(y0 + 1, src->height() - 1);
                double fy = sy - y0;
                uint8_t* dst = result->row(y);
                for (int x = 0; x < w; ++x) {
                    double sx = std::clamp((x + 0.5) / scaleX_ - 0.5, 0.0, double(src->width() - 1));
                    int x0 = int(sx), x1 = std::min(x0 + 1, src->width() - 1);
                    double fx = sx - x0;
                    for (int c = 0; c < 4; ++c) {
                        // Mixes premultiplied bytes, alpha included, so the hidden colour of
                        // transparent neighbours does not bleed into edges.
                        double a = src->row(y0)[x0 * 4 + c] * (1 - fx) + src->row(y0)[x1 * 4 + c] * fx;
                        double b = src->row(y1)[x0 * 4 + c] * (1 - fx) + src->row(y1)[x1 * 4 + c] * fx;
                        dst[x * 4 + c] = uint8_t(std::lround(a * (1 - fy) + b * fy));
                    }
                }
            }
        }
    }
    if (result) {
        std::lock_guard<std::mutex> guard(shared_->mutex);
        // Another thread may have stored a buffer since the first check. Keeping the earlier one
        // means callers all see the same memory.
        if (!shared_->decoded)
            shared_->decoded = result;
        return shared_->decoded;
    }
    return nullptr;
}

// Returns the part of the image inside rect, in the given format and matched to the given colour
// space where matchingTransform finds that due. The result may be the cached buffer itself if
// shareContent is set, and must then be treated as read-only. Null means no content, an empty
// intersection or a failed conversion.
fnd::Ref<PixelBuffer> Image::createPixelBuffer(const PixelFormat& format, const fnd::Rect& rect,
    const cg::ColorSpace* space, bool shareContent) const
{
    auto content = materialise();
    if (!content)
        return nullptr;
    fnd::Rect r = rect;
    // A rectangle of zero width and height stands for the whole image; its origin is then ignored
    // too.
    if (r.size.width == 0 && r.size.height == 0)
        r = bounds_;
    // The content's rows start at the bounds' origin (not 0, 0 for Core Image images).
    r.origin.x -= bounds_.origin.x;
    r.origin.y -= bounds_.origin.y;
    // Rounds outwards to whole pixels and clips to the content, so a rectangle reaching past the
    // edge gives a smaller buffer rather than padding.
    int x0 = int(std::max(0.0, std::floor(r.origin.x))), y0 = int(std::max(0.0, std::floor(r.origin.y)));
    int x1 = int(std::min(double(content->width()), std::ceil(r.origin.x + r.size.width)));
    int y1 = int(std::min(double(content->height()), std::ceil(r.origin.y + r.size.height)));
    if (x1 <= x0 || y1 <= y0)
        return nullptr;
    fnd::Ref<cg::ColorTransform> transform;
    if (!metadataForKey("disableColorMatching").boolValue())
        transform = matchingTransform(content->colorSpace().get(), space, format);
    const bool whole = x0 == 0 && y0 == 0 && x1 == content->width() && y1 == content->height();
    // Sharing is possible only if nothing would differ: no colour conversion, the full area and
    // the working format.
    if (shareContent && !transform && whole && format.kind() == PixelFormat::Kind::BGRA8)
        return content; // immutable: the caller shares the image's own memory
    // The new buffer is labelled with the target space only if its pixels will really be converted
    // to it; otherwise it keeps the content's space.
    auto out = PixelBuffer::create(format, x1 - x0, y1 - y0,
        transform ? fnd::Ref<cg::ColorSpace>::retain(const_cast<cg::ColorSpace*>(space)) : content->colorSpace());
    if (!out)
        return nullptr;
    const size_t bpp = format.bytesPerPixel();
    // Rectangles count from the lower left; rows are written top first.
    auto sourceRow = [&](int y) { return content->row(content->height() - y1 + y) + size_t(x0) * 4; };
    if (!transform) {
        for (int y = 0; y < out->height(); ++y) {
            const uint8_t* src = sourceRow(y);
            uint8_t* dst = out->row(y);
            for (int x = 0; x < out->width(); ++x)
                pixelFromBGRA(format, src + size_t(x) * 4, dst + size_t(x) * bpp);
        }
        return out;
    }
    // Colour matching on the working form: BGRA8 row to floats, transform,
    // floats to the target layout.
    auto reader = pixfmt::RowConverter::forLayout(*layoutOf(PixelFormat::get(PixelFormat::Kind::BGRA8)));
    auto targetLayout = layoutOf(format);
    auto writer = targetLayout ? pixfmt::RowConverter::forLayout(*targetLayout) : std::nullopt;
    if (!reader || !writer)
        return nullptr;
    // One row of four floats per pixel, reused for each row and converted in place.
    std::vector<float> working(size_t(out->width()) * 4);
    for (int y = 0; y < out->height(); ++y) {
        reader->read(sourceRow(y), working.data(), size_t(out->width()));
        transform->convert(working.data(), working.data(), size_t(out->width()));
        writer->write(working.data(), out->row(y), size_t(out->width()));
    }
    return out;
}

fnd::Ref<ci::Image> Image::createCIImage() const
{
    if (ciImage_)
        return ciImage_;
    auto content = materialise();
    if (!content)
        return nullptr;
    // Own bytes: the image's content stays immutable whatever the graph does.
    const size_t rowBytes = size_t(content->width()) * 4;
    // Packs the rows tightly, dropping any padding the buffer has at the end of its rows, so
    // rowBytes is exactly four bytes per pixel.
    std::vector<uint8_t> bytes(rowBytes * size_t(content->height()));
    for (int y = 0; y < content->height(); ++y)
        std::memcpy(bytes.data() + size_t(y) * rowBytes, content->row(y), rowBytes);
    auto space = content->colorSpace() ? content->colorSpace() : cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    return ci::Image::imageWithBitmapData(fnd::Data::create(std::move(bytes)), rowBytes,
        cg::Size { double(content->width()), double(content->height()) }, ci::kCIFormatBGRA8, std::move(space));
}

// Returns a texture usable in the current GL context, or null without a context or on failure. The
// caller does not own it: it belongs to the texture buffer or to the shared content.
const gl::Texture* Image::texture(const cg::ColorSpace*) const
{
    gl::Context* current = gl::Context::current();
    if (!current)
        return nullptr;
    // The buffer's own texture can be used directly only within its share group. In another group
    // the content is read back by materialise() and uploaded as a new texture.
    if (textureBuffer_ && &textureBuffer_->glContext().shareGroup() == &current->shareGroup())
        return &textureBuffer_->texture();
    const gl::ShareGroup* group = &current->shareGroup();
    {
        // The lock is dropped again before materialise(), which takes the same mutex; holding it
        // across that call would deadlock.
        std::lock_guard<std::mutex> guard(shared_->mutex);
        auto it = shared_->textures.find(group);
        if (it != shared_->textures.end())
            return it->second.get();
    }
    auto content = materialise();
    if (!content)
        return nullptr;
    auto texture = std::make_unique<gl::Texture>(
        gl::Texture::create(GL_TEXTURE_RECTANGLE, content->width(), content->height(), GL_RGBA8));
    // Rows are uploaded top first, which is why the image port binding flips t for images without
    // a texture buffer. On failure nothing is cached, so a later call tries again.
    if (!*texture
        || !gl::uploadTexture(*texture, content->baseAddress(), content->bytesPerRow(), GL_BGRA,
            GL_UNSIGNED_INT_8_8_8_8_REV))
        return nullptr;
    std::lock_guard<std::mutex> guard(shared_->mutex);
    auto& slot = shared_->textures[group];
    // If another thread filled the slot meanwhile, its texture is kept, since pointers to it may
    // already be in use, and the one made here is destroyed on return.
    if (!slot)
        slot = std::move(texture);
    return slot.get();
}

} // namespace qc
