// Data providers: direct bytes, sequential callbacks, decoded rows.

#include "cg/DataProvider.hpp"

#include "cg/AccessSession.hpp"
#include "fnd/ClassInfo.hpp"

#include <limits>
#include <vector>

// Wraps a source of bytes behind one reference-counted object: memory, a callback stream or an
// image decoder. Each factory checks its input and records the kind, which then selects the access
// session used for reading and the cleanup done at destruction. copyData gathers the whole
// content, directly for memory and through a session otherwise.
FND_DEFINE_CLASS_NAMED(cg::DataProvider, "CGDataProvider", nullptr)

namespace cg {

// Fallback for cursors without a faster way to skip: each row is decoded into scratch, which must
// hold a full row, and dropped.
bool ImageRowCursor::skipRows(size_t count, void* scratch)
{
    for (size_t i = 0; i < count; ++i)
        if (!readRow(scratch))
            return false;
    return true;
}

fnd::Ref<DataProvider> DataProvider::createWithData(void* info, const void* data, size_t size,
    DataProviderReleaseDataCallback release)
{
    if (!data)
        return nullptr;
    auto provider = fnd::Ref<DataProvider>::adopt(new DataProvider());
    provider->kind_ = Kind::Direct;
    provider->bytes_ = static_cast<const uint8_t*>(data);
    provider->length_ = size;
    provider->info_ = info;
    provider->releaseData_ = release;
    return provider;
}

fnd::Ref<DataProvider> DataProvider::createWithData(fnd::Ref<fnd::Data> data)
{
    if (!data)
        return nullptr;
    auto provider = fnd::Ref<DataProvider>::adopt(new DataProvider());
    provider->kind_ = Kind::Direct;
    provider->bytes_ = data->bytes();
    provider->length_ = data->length();
    // Holding the data object keeps bytes_ valid; no release callback is set on this path.
    provider->data_ = std::move(data);
    return provider;
}

fnd::Ref<DataProvider> DataProvider::createSequential(void* info, const DataProviderSequentialCallbacks& callbacks)
{
    // Only version 0 with both getBytes and rewind is accepted; skipForward is optional because
    // sessions can read and discard instead. A refusal releases info at once.
    if (callbacks.version != 0 || !callbacks.getBytes || !callbacks.rewind) {
        if (callbacks.releaseInfo)
            callbacks.releaseInfo(info);
        return nullptr;
    }
    auto provider = fnd::Ref<DataProvider>::adopt(new DataProvider());
    provider->kind_ = Kind::Sequential;
    provider->info_ = info;
    provider->sequential_ = callbacks;
    return provider;
}

fnd::Ref<DataProvider> DataProvider::createWithDecoder(fnd::Ref<ImageDecoder> decoder)
{
    if (!decoder)
        return nullptr;
    const size_t rowBytes = decoder->bytesPerRow(), rows = decoder->rowCount();
    // Dividing tests whether rowBytes * rows would overflow without computing it. Zero sizes are
    // refused too, as sessions divide by the row size.
    if (rowBytes == 0 || rows == 0 || rows > std::numeric_limits<size_t>::max() / rowBytes)
        return nullptr;
    auto provider = fnd::Ref<DataProvider>::adopt(new DataProvider());
    provider->kind_ = Kind::Decoder;
    provider->length_ = rowBytes * rows;
    provider->decoder_ = std::move(decoder);
    return provider;
}

DataProvider::~DataProvider()
{
    if (kind_ == Kind::Direct && releaseData_)
        releaseData_(info_, bytes_, length_);
    if (kind_ == Kind::Sequential && sequential_.releaseInfo)
        sequential_.releaseInfo(info_);
}

fnd::Ref<fnd::Data> DataProvider::copyData() const
{
    if (kind_ == Kind::Direct)
        return fnd::Data::create(bytes_, length_);
    auto session = AccessSession::create(fnd::Ref<DataProvider>::retain(const_cast<DataProvider*>(this)));
    // For a sequential provider this also happens when its stream cannot be claimed.
    if (!session)
        return nullptr;
    std::vector<uint8_t> bytes;
    if (kind_ == Kind::Decoder) {
        bytes.resize(length_);
        size_t done = 0;
        while (done < length_) {
            const size_t got = session->getBytes(bytes.data() + done, length_ - done);
            // The decoded length is known in advance, so running dry early is a failure and no
            // partial copy is returned.
            if (got == 0)
                return nullptr;
            done += got;
        }
    } else {
        constexpr size_t kChunk = 64 * 1024;
        for (;;) {
            const size_t at = bytes.size();
            // The stream's length is unknown, so the buffer grows by a chunk and is cut back to
            // what arrived. With full reads, 70000 bytes come as 65536, then 4464, then the 0 that
            // ends the loop.
            bytes.resize(at + kChunk);
            const size_t got = session->getBytes(bytes.data() + at, kChunk);
            bytes.resize(at + got);
            if (got == 0)
                break;
        }
    }
    return fnd::Data::create(std::move(bytes));
}

} // namespace cg
