#pragma once
// Image: an immutable picture with metadata. Its content is one of: a pixel
// buffer, a bitmap (cg::Image), a file decoded when first needed, a finished
// texture buffer, a Core Image image, or a recipe scaling or cropping another
// image. Bounds are pixels with the origin at the lower left: (0, 0) for
// every kind but Core Image images, whose bounds are their integral extent
// (a blurred image starts below and left of 0, 0) and whose rectangles
// (crops, pixel buffers) are in that image's own coordinates. An infinite
// Core Image image (a constant colour) has empty bounds and no pixels until
// it is cropped. Metadata entries marked "forward" follow into images
// derived from this one (scaled, cropped, filtered, sameContent); others
// ("timeStamp") stay.
// Materialisation to CPU memory (createPixelBuffer) runs on the calling
// thread with no OpenGL (Core Image content is rendered on the CPU), so caching threads may use it. Binding as a texture
// (texture()) runs on the render thread with a context of the share group
// current; the image keeps one texture per share group, shared with the
// images of the same content (sameContent), which neither decode nor upload
// again.
// Ownership: reference counted; holds its source and its textures.
// Threads: thread-safe: the content is immutable; the metadata takes the
// image's mutex, materialisation and the texture table the shared content's
// (never both at once).

#include "fnd/Geometry.hpp"
#include "cg/ColorSpace.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace cg {
class ColorSpace;
class Image;
}
namespace ci {
class Image;
}
namespace gl {
class ShareGroup;
class Texture;
}

namespace qc {

class PixelBuffer;
class PixelFormat;
class TextureBuffer;

class Image : public fnd::Object {
public:
    /// initWithQCImageBuffer: over a pixel buffer.
    static fnd::Ref<Image> withPixelBuffer(fnd::Ref<PixelBuffer> buffer);
    /// initWithQCImageBuffer: over a finished texture buffer (its contents at
    /// this moment are what the image shows; the buffer must not be drawn into
    /// again while the image is in use).
    static fnd::Ref<Image> withTextureBuffer(fnd::Ref<TextureBuffer> buffer);
    /// Over a bitmap.
    static fnd::Ref<Image> withBitmap(fnd::Ref<cg::Image> bitmap);
    /// A file decoded by the image I/O library when first materialised; null
    /// when the file cannot be opened as an image.
    static fnd::Ref<Image> withFile(std::string_view path);
    /// initWithCIImage:options: over a Core Image image (rendered on the CPU
    /// when materialised, in sRGB). `options` is a dictionary or nil; no key
    /// is read yet. Null for a null image or a null, empty or too large extent.
    static fnd::Ref<Image> withCIImage(fnd::Ref<ci::Image> image, const fnd::Value& options = {});
    /// initWithImage: a new image of the same content with the forwarded
    /// metadata only.
    static fnd::Ref<Image> sameContent(const Image& image);
    ~Image() override;

    /// Pixels, origin lower left.
    fnd::Rect bounds() const noexcept { return bounds_; }
    int pixelsWide() const noexcept { return int(bounds_.size.width); }
    int pixelsHigh() const noexcept { return int(bounds_.size.height); }
    bool isFlipped() const noexcept { return flipped_; }
    /// The colour space of the content (null: the context's).
    fnd::Ref<cg::ColorSpace> colorSpace() const;

    fnd::Value metadataForKey(std::string_view key) const;
    void setMetadata(const fnd::Value& value, std::string_view key, bool shouldForward);
    /// The forwarded entries, for images derived from this one.
    void copyForwardedMetadataTo(Image& derived) const;

    /// createScaledImageByX:Y: (forwarded metadata follows); null for factors
    /// of 0 or below.
    fnd::Ref<Image> createScaledImage(double scaleX, double scaleY) const;
    /// The part inside `rect` (pixels from the lower left; a Core Image
    /// image's own coordinates), clipped; null when empty.
    fnd::Ref<Image> createCroppedImage(const fnd::Rect& rect) const;
    /// The content as a Core Image image: the image's own for Core Image
    /// content, else the materialised pixels (premultiplied BGRA8 in the
    /// content's space, extent (0, 0, w, h)). Null when the content cannot be
    /// read. A texture-buffer image is read back on the calling thread.
    fnd::Ref<ci::Image> createCIImage() const;
    /// The Core Image image behind the image, or null.
    const fnd::Ref<ci::Image>& ciImage() const noexcept { return ciImage_; }

    /// The content as a pixel buffer of `format` over `rect` (the zero rect:
    /// the whole image), rows top first. Colour matched into `space` (RGB for
    /// the colour formats, gray for I8) unless the metadata
    /// "disableColorMatching" is YES, `space` is null or equals the content's;
    /// the buffer then carries `space`, otherwise the content's space. With
    /// `shareContent`, a BGRA8 buffer of the whole image that needs no
    /// matching is the image's own materialised content (no copy). Null when
    /// the content cannot be read. No OpenGL.
    fnd::Ref<PixelBuffer> createPixelBuffer(const PixelFormat& format, const fnd::Rect& rect,
        const cg::ColorSpace* space, bool shareContent = false) const;

    /// The texture of this image for the current context's share group (a
    /// rectangle texture of the bounds), made and uploaded at first use;
    /// null without a current context or when the content cannot be read.
    /// Render thread only.
    const gl::Texture* texture(const cg::ColorSpace* space) const;
    /// The texture buffer behind the image, or null.
    TextureBuffer* textureBuffer() const noexcept { return textureBuffer_.get(); }

private:
    Image();
    struct Recipe;
    fnd::Ref<PixelBuffer> materialise() const; // BGRA8 premultiplied, the content's space
    fnd::Rect bounds_;
    bool flipped_ = false;
    fnd::Ref<PixelBuffer> buffer_;
    fnd::Ref<cg::Image> bitmap_;
    fnd::Ref<TextureBuffer> textureBuffer_;
    fnd::Ref<ci::Image> ciImage_;
    std::string path_;
    fnd::Ref<const Image> source_;
    double scaleX_ = 1, scaleY_ = 1;
    fnd::Rect crop_;
    bool cropped_ = false;

    mutable std::mutex mutex_; // guards the metadata
    struct Entry {
        fnd::Value value;
        bool forward = false;
    };
    std::map<std::string, Entry, std::less<>> metadata_;
    // What the images of one content (this one and those made by
    // sameContent from it) share: the content materialised once and uploaded
    // once per share group, however often it is relabelled.
    struct SharedContent;
    std::shared_ptr<SharedContent> shared_;
};

} // namespace qc
