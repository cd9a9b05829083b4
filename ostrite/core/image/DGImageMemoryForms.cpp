// The image handle's kit-image form and its render into memory the caller
// owns. The render goes through a hook the render pipeline installs (the
// pipeline's drawing contexts stand above the handle).

#include "ostrite/core/image/DGImage.hpp"

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Image.hpp"
#include "fnd/Log.hpp"

#include <atomic>
#include <limits>
#include <new>

namespace {
// One hook for the whole process. It is null until setGpuTransferRenderer is called, and transfers
// return no pixels until then.
std::atomic<DGImage::GpuTransferRenderer> gGpuTransferRenderer { nullptr };
} // namespace

fnd::Ref<appkit::Image> DGImage::NSImage()
{
    fnd::Ref<cg::Image> cgImage = newCGImage();
    if (!cgImage)
        return nullptr;
    fnd::Ref<appkit::BitmapImageRep> rep = appkit::BitmapImageRep::initWithCGImage(cgImage.get());
    if (!rep)
        return nullptr;
    // The kit image is sized by the pixel count, so one point stands for one pixel whatever
    // resolution the bitmap reports.
    const DGSize_st pixels = size();
    fnd::Ref<appkit::Image> image = appkit::Image::initWithSize(fnd::Size { double(pixels.width), double(pixels.height) });
    if (!image)
        return nullptr;
    image->addRepresentation(std::move(rep));
    return image;
}

void DGImage::setGpuTransferRenderer(GpuTransferRenderer renderer) noexcept
{
    // Pairs with the acquiring load in transferGpuImageToMemory: what the installing thread wrote
    // before this is visible to a thread that sees the pointer.
    gGpuTransferRenderer.store(renderer, std::memory_order_release);
}

DGImage::MemoryPixels DGImage::transferGpuImageToMemory(DGImage* image)
{
    // Every failure below returns this value unfilled.
    MemoryPixels pixels;
    if (!image)
        return pixels;
    const DGSize_st size = image->size();
    // Loaded once, so the null test and the later call use the same pointer even if another thread
    // swaps the hook.
    GpuTransferRenderer render = gGpuTransferRenderer.load(std::memory_order_acquire);
    if (size.width == 0 || size.height == 0 || !render)
        return pixels;
    constexpr size_t kAlignment = 64;
    // Keeps 4 * width + 63 from wrapping in the next step.
    if (size.width > (std::numeric_limits<size_t>::max() - kAlignment) / 4)
        return pixels;
    // Rounds the row up to a multiple of 64 bytes: 100 pixels need 400 bytes, 463 after the
    // addition, 448 after masking. 16 pixels need exactly 64 and stay at 64.
    const size_t rowBytes = (4 * size_t(size.width) + kAlignment - 1) & ~(kAlignment - 1);
    // Dividing avoids the overflow that multiplying could cause; rowBytes is not 0 because the
    // width is not.
    if (size_t(size.height) > std::numeric_limits<size_t>::max() / rowBytes)
        return pixels;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[rowBytes * size_t(size.height)]);
    if (!bytes) {
        fnd::log("Ostrite: no memory for a %llu x %llu render into memory", (unsigned long long)size.width,
            (unsigned long long)size.height);
        return pixels;
    }
    if (!render(*image, bytes.get(), rowBytes)) {
        fnd::log("Ostrite: an image could not be rendered into memory");
        return pixels;
    }
    // Filled only after a successful render; on the failure path above the buffer is freed with
    // its owner.
    pixels.bytes = std::move(bytes);
    pixels.rowBytes = rowBytes;
    pixels.size = size;
    return pixels;
}
