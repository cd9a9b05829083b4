// Stream adapters: graphics providers and consumers over the engine's streams.

#include "ostrite/core/io/DGImageStreamAdapters.hpp"

#include "corwick/files/XTFileIOStream.hpp"

#include "fnd/Object.hpp"

#include <algorithm>
#include <limits>

namespace {

// Stream calls take 32-bit counts, so larger requests are split and the narrowing casts lose
// nothing. A request for 5368709120 bytes goes out as 4294967295 and then 1073741825.
constexpr size_t kDGStreamChunkLimit = std::numeric_limits<uint32_t>::max();

// The reference-counted object behind a stream, when it is one.
const fnd::Object* dgStreamObject(const XTStream* stream) { return dynamic_cast<const fnd::Object*>(stream); }

// Does nothing for a stream that is not an fnd::Object. dgStreamRelease makes the same test, so
// the two stay balanced for either kind.
void dgStreamRetain(const XTStream* stream)
{
    if (const fnd::Object* object = dgStreamObject(stream))
        object->retain();
}

void dgStreamRelease(const XTStream* stream)
{
    if (const fnd::Object* object = dgStreamObject(stream))
        object->release();
}

} // namespace

size_t DGImageGetBytesCallback(void* info, void* destination, size_t count)
{
    // The pointer must have been stored as an XTIStream*: a void* from a derived class could hold
    // another address, and this cast would not adjust it.
    auto* stream = static_cast<XTIStream*>(info);
    if (!stream || !destination || count == 0)
        return 0;
    auto* to = static_cast<uint8_t*>(destination);
    size_t delivered = 0;
    while (delivered < count) {
        uint32_t read = 0;
        uint32_t length = static_cast<uint32_t>(std::min(count - delivered, kDGStreamChunkLimit));
        // A failing call adds nothing to the count, but bytes from earlier chunks are still
        // reported.
        if (!stream->readStream(to + delivered, length, &read) || read == 0)
            break;
        delivered += read;
        // A short read is taken as the end of the data, so the stream is not asked again.
        if (read < length)
            break;
    }
    return delivered;
}

int64_t DGImageSkipForwardCallback(void* info, int64_t count)
{
    auto* stream = static_cast<XTIStream*>(info);
    if (!stream || count <= 0)
        return 0;
    int64_t moved = 0;
    // A failed advance may still have moved part of the way. That distance is reported so the
    // reader knows its true position, and a negative one becomes 0.
    if (!stream->advanceStream(count, &moved))
        return std::max<int64_t>(moved, 0);
    return moved;
}

void DGImageRewindCallback(void* info)
{
    if (auto* stream = static_cast<XTIStream*>(info))
        stream->rewindStream();
}

void DGInputImageReleaseInfoCallback(void* info)
{
    auto* stream = static_cast<XTIStream*>(info);
    if (!stream)
        return;
    // The stream is closed while still locked, and the reference goes last because dropping it may
    // destroy the stream.
    stream->closeStream();
    stream->unlock();
    dgStreamRelease(stream);
}

size_t DGImagePutBytesCallback(void* info, const void* source, size_t count)
{
    auto* stream = static_cast<XTOStream*>(info);
    if (!stream || !source || count == 0)
        return 0;
    const auto* from = static_cast<const uint8_t*>(source);
    size_t taken = 0;
    while (taken < count) {
        uint32_t written = 0;
        uint32_t length = static_cast<uint32_t>(std::min(count - taken, kDGStreamChunkLimit));
        if (!stream->writeStream(from + taken, length, &written) || written == 0)
            break;
        taken += written;
        // As in reading, a short write ends the transfer, and the consumer learns of it from the
        // smaller count.
        if (written < length)
            break;
    }
    return taken;
}

void DGOutputImageReleaseInfoCallback(void* info)
{
    auto* stream = static_cast<XTOStream*>(info);
    if (!stream)
        return;
    // The cut comes before closeStream, while the stream is still open; a negative length skips
    // it.
    int64_t length = stream->streamLength();
    if (length >= 0)
        stream->truncateLength(length);
    stream->closeStream();
    // A file stream's lockForUpdate takes no lock (each write locks itself),
    // so unlocking it would release a mutex nobody holds.
    if (!dynamic_cast<XTFileIOStream*>(stream))
        stream->unlock();
    dgStreamRelease(stream);
}

const cg::DataProviderSequentialCallbacks DGImageInputStreamCallbacks = {
    0,
    &DGImageGetBytesCallback,
    &DGImageSkipForwardCallback,
    &DGImageRewindCallback,
    &DGInputImageReleaseInfoCallback,
};

const cg::DataConsumerCallbacks DGImageOutputStreamCallbacks = {
    &DGImagePutBytesCallback,
    &DGOutputImageReleaseInfoCallback,
};

fnd::Ref<cg::DataProvider> DGCreateInputStreamDataProvider(XTIStream& stream)
{
    stream.lock();
    // A failed open undoes only the lock, since the reference is not taken until the open has
    // succeeded.
    if (!stream.openStream()) {
        stream.unlock();
        return nullptr;
    }
    dgStreamRetain(&stream);
    // On failure the provider runs the release callback at once, which undoes
    // the hand-over.
    return cg::DataProvider::createSequential(static_cast<XTIStream*>(&stream), DGImageInputStreamCallbacks);
}

fnd::Ref<cg::DataConsumer> DGCreateOutputStreamDataConsumer(XTOStream& stream)
{
    stream.lockForUpdate();
    if (!stream.openStream()) {
        stream.unlock();
        return nullptr;
    }
    // This reference passes to the consumer; DGOutputImageReleaseInfoCallback gives it back when
    // the consumer is done.
    dgStreamRetain(&stream);
    return cg::DataConsumer::create(static_cast<XTOStream*>(&stream), DGImageOutputStreamCallbacks);
}
