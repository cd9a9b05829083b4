/*
 * Serves pixels out of an in-memory image buffer and makes a writable variant over a mutable
 * buffer. Objects come from the static create functions, which answer null rather than a provider
 * without a buffer, so the other methods use the buffer without testing it. Reads go from
 * provideImageData or processConstPixelsInArea to buffer_. Writes go through mutableBuffer_, which
 * is the same object, so later reads see them. DGImageProvider::mutableCopy reaches the writable
 * class through the function that mutableClass returns.
 */
#include "ostrite/core/providers/DGImageBufferProvider.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/requests/DGEngineState.hpp"

#include "ci/Types.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"

FND_DEFINE_CLASS(DGImageBufferProvider)
FND_DEFINE_CLASS(DGMutableImageBufferProvider)

namespace {

constexpr uint8_t kBufferProviderZeroPad[16] = {};

// The wrapper is needed because a DGMutableProviderMaker returns a Ref to DGImageProvider; a
// pointer to createWithImageProvider, which returns the derived Ref, would not convert to it.
fnd::Ref<DGImageProvider> bufferProviderMakeMutable(DGImageProvider& source)
{
    return DGMutableImageBufferProvider::createWithImageProvider(source);
}

} // namespace

fnd::Ref<DGImageBufferProvider> DGImageBufferProvider::createWithImageBuffer(
    fnd::Ref<DGImageBuffer> buffer, const DGColorSpace* colorSpace)
{
    if (!buffer)
        return nullptr;
    auto provider = fnd::Ref<DGImageBufferProvider>::adopt(new DGImageBufferProvider());
    provider->buffer_ = std::move(buffer);
    provider->colorSpace_ = fnd::Ref<DGColorSpace>::retain(const_cast<DGColorSpace*>(colorSpace));
    return provider;
}

fnd::Ref<DGImageBufferProvider> DGImageBufferProvider::createWithSize(
    DGSize_st size, int format, const DGColorSpace* colorSpace, const void* fill)
{
    // A buffer that could not be made needs no test here: the null goes on to
    // createWithImageBuffer, which answers null for it.
    return createWithImageBuffer(DGImageBuffer::create(size.width, size.height, format, fill), colorSpace);
}

fnd::Value DGImageBufferProvider::CIImageProviderOptions() const
{
    const uint64_t tileSize = DGEngineCITileSize();
    if (tileSize == 0)
        return fnd::Value();
    return fnd::Value(
        fnd::Dictionary::create({ { fnd::Value(ci::kCIImageProviderTileSize), fnd::Value(tileSize) } }));
}

bool DGImageBufferProvider::provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect)
{
    const DGRect_st area = rect ? *rect : DGZeroRect;
    const uint64_t pixelBytes = DGFormatBytesPerPixel(buffer_->format());
    // Dividing the row length keeps width times pixel size from overflowing, and the divisor 1
    // avoids a division by zero when the format reports no pixel size. With 4-byte pixels and
    // 400-byte rows a width of 100 passes and 101 is refused. A null rect has width 0, so it
    // passes whenever there is a destination.
    if (!destination || area.size.width > bytesPerRow / (pixelBytes ? pixelBytes : 1))
        return false;
    buffer_->getScaledPaddedPixelsForArea(
        area, 1.0, destination, static_cast<int64_t>(bytesPerRow), kBufferProviderZeroPad);
    return true;
}

void DGImageBufferProvider::processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor)
{
    buffer_->processConstPixelsInArea(area, processor);
}

DGMutableProviderMaker DGImageBufferProvider::mutableClass() const { return bufferProviderMakeMutable; }

fnd::String DGImageBufferProvider::descriptionWithPrefix(const fnd::String& prefix) const
{
    return describeWithClassName(prefix);
}

// ---- Mutable ---------------------------------------------------------------------------------

fnd::Ref<DGMutableImageBufferProvider> DGMutableImageBufferProvider::createWithImageProvider(
    DGImageProvider& source)
{
    auto* bufferSource = dynamic_cast<DGImageBufferProvider*>(&source);
    if (!bufferSource)
        return nullptr;
    auto buffer = fnd::dynamicRefCast<DGMutableImageBuffer>(bufferSource->buffer()->mutableCopy());
    if (!buffer)
        return nullptr;
    auto provider = fnd::Ref<DGMutableImageBufferProvider>::adopt(new DGMutableImageBufferProvider());
    // buffer_ must be set before the move empties the local. In the other order the inherited
    // extent, format and reads would dereference a null buffer.
    provider->buffer_ = buffer;
    provider->mutableBuffer_ = std::move(buffer);
    provider->colorSpace_ = bufferSource->colorSpace();
    return provider;
}

fnd::Ref<DGMutableImageBufferProvider> DGMutableImageBufferProvider::createWithSize(
    DGSize_st size, int format, const DGColorSpace* colorSpace, const void* fill)
{
    auto buffer = DGMutableImageBuffer::create(size.width, size.height, format, fill);
    if (!buffer)
        return nullptr;
    auto provider = fnd::Ref<DGMutableImageBufferProvider>::adopt(new DGMutableImageBufferProvider());
    provider->buffer_ = buffer;
    provider->mutableBuffer_ = std::move(buffer);
    provider->colorSpace_ = fnd::Ref<DGColorSpace>::retain(const_cast<DGColorSpace*>(colorSpace));
    return provider;
}

void DGMutableImageBufferProvider::setPixelsForArea(DGRect_st area, const void* source, size_t sourceRowBytes)
{
    mutableBuffer_->setPixelsForArea(area, source, static_cast<int64_t>(sourceRowBytes));
}

void DGMutableImageBufferProvider::processPixelsInArea(DGRect_st area, DGImageProcessor* processor)
{
    mutableBuffer_->processPixelsInArea(area, processor);
}
