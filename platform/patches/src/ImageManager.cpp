// The image manager: CPU buffers, file sources, texture buffers.

#include "qc/ImageManager.hpp"

#include "cg/ColorSpace.hpp"
#include "ci/Image.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/URL.hpp"
#include "qc/Image.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"
#include "qc/TextureBuffer.hpp"
#include "platform/opengl/GL.h"

namespace qc {

// Checks each request and passes it on to the factories of PixelBuffer, Image and TextureBuffer.
// The methods here touch no members of the manager, so they can be called in any order. A request
// that is turned down gives a null reference, so callers must test what they get. Only
// createPixelBuffer reads its options value; the other methods that take one ignore it.
fnd::Ref<ImageManager> ImageManager::create()
{
    return fnd::Ref<ImageManager>::adopt(new ImageManager());
}

fnd::Ref<PixelBuffer> ImageManager::createPixelBuffer(const Image& image, const PixelFormat& format,
    const fnd::Rect& bounds, const cg::ColorSpace* space, const fnd::Value& options)
{
    bool share = false;
    if (auto dict = options.asDictionary()) {
        fnd::Value v = dict->objectForKey(kImageManagerSharedMemoryOption);
        // Only a boolean true turns sharing on; a missing key or a value of another type leaves it
        // off.
        share = v.isBool() && v.boolValue();
    }
    return image.createPixelBuffer(format, bounds, space, share);
}

fnd::Ref<PixelBuffer> ImageManager::wrapMemory(void* base, size_t bytesPerRow, int width, int height,
    const PixelFormat& format, bool flipped, fnd::Ref<cg::ColorSpace> space, std::function<void()> release)
{
    return PixelBuffer::wrap(base, bytesPerRow, width, height, format, flipped, std::move(space), std::move(release));
}

fnd::Ref<Image> ImageManager::createImageWithSource(const fnd::Value& source, const fnd::Value&)
{
    std::string path;
    if (auto url = source.as<fnd::URL>()) {
        if (!url->isFileURL())
            return nullptr;
        path = url->path().str();
    } else if (source.isString()) {
        path = source.asString().str();
        if (path.rfind("file://", 0) == 0) {
            auto url = fnd::URL::URLWithString(fnd::String(path));
            path = url ? url->path().str() : std::string();
        }
    }
    if (path.empty())
        return nullptr;
    return Image::withFile(path);
}

fnd::Ref<TextureBuffer> ImageManager::createTextureBuffer(const PixelFormat& format, unsigned target, int width,
    int height, const fnd::Value&)
{
    // TextureBuffer::create is given only a size, so a different format or target has to be
    // refused here.
    if (format.kind() != PixelFormat::Kind::BGRA8 || target != GL_TEXTURE_RECTANGLE)
        return nullptr;
    return TextureBuffer::create(width, height);
}

fnd::Ref<ci::Image> ImageManager::createCIImage(const Image& image, const fnd::Value&)
{
    return image.createCIImage();
}

fnd::Value ImageManager::defaultOptions()
{
    return fnd::Value(fnd::Dictionary::create({ { kImageManagerSharedMemoryOption, fnd::Value(false) } }));
}

} // namespace qc
