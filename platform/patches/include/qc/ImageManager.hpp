#pragma once
// ImageManager: the images and buffers of a context. CPU work (pixel buffers,
// wrapping memory, file sources) issues no OpenGL and may run on any thread;
// texture buffers are made on the render thread with the context current.
// Ownership: reference counted; held by its context.
// Threads: thread-safe (the buffers it hands out follow their own rules).

#include "fnd/Geometry.hpp"
#include "cg/ColorSpace.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <functional>

namespace cg {
class ColorSpace;
}
namespace ci {
class Image;
}

namespace qc {

/// Option of createPixelBuffer: share the image's memory (boolean).
inline constexpr const char* kImageManagerSharedMemoryOption = "texture.sharedMemory";

class Image;
class PixelBuffer;
class PixelFormat;
class TextureBuffer;

class ImageManager : public fnd::Object {
public:
    static fnd::Ref<ImageManager> create();

    /// The image's content as a pixel buffer (see Image::createPixelBuffer),
    /// colour matched into `space`. Options (a dictionary; unknown keys and
    /// values of the wrong type are ignored): "texture.sharedMemory" YES lets
    /// a BGRA8 buffer of the whole image share the image's memory instead of
    /// copying it, so the image made over it uploads from that one copy.
    fnd::Ref<PixelBuffer> createPixelBuffer(const Image& image, const PixelFormat& format, const fnd::Rect& bounds,
        const cg::ColorSpace* space, const fnd::Value& options = {});
    /// A pixel buffer over foreign memory (see PixelBuffer::wrap): `release`
    /// runs exactly once, when the last reference goes (on that thread), or at
    /// once when the arguments are refused.
    fnd::Ref<PixelBuffer> wrapMemory(void* base, size_t bytesPerRow, int width, int height, const PixelFormat& format,
        bool flipped, fnd::Ref<cg::ColorSpace> space, std::function<void()> release);
    /// An image of a source: a file URL or a path (string or URL value),
    /// decoded lazily. Null when it names no readable image.
    fnd::Ref<Image> createImageWithSource(const fnd::Value& source, const fnd::Value& options = {});
    /// A texture buffer (BGRA8 only; the rectangle target) of the current
    /// context; null without one or for a refused size. Render thread only.
    fnd::Ref<TextureBuffer> createTextureBuffer(const PixelFormat& format, unsigned target, int width, int height,
        const fnd::Value& options = {});
    /// The image's content as a Core Image image (see Image::createCIImage).
    /// `options` is a dictionary or nil; no key is read yet.
    fnd::Ref<ci::Image> createCIImage(const Image& image, const fnd::Value& options = {});
    /// Drops cached resources (nothing is cached beyond the images' own).
    void purgeResources() { }
    /// imageManagerDefaultOptions: {"texture.sharedMemory": NO}.
    static fnd::Value defaultOptions();

private:
    ImageManager() = default;
};

} // namespace qc
