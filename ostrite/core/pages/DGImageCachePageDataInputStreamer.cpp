/*
 * Reads a cache page's backing memory as a run of bytes, with offset_ as the one cursor that the
 * reading, advancing and rewinding calls share. Creation pins the page and records its row bytes;
 * readStream compares that record with the page's current row bytes to choose between one straight
 * copy and a row-by-row one. streamData is readStream into a reusable scratch buffer. A reader
 * calls lock(), reads or moves, then calls unlock(), which also passes the cursor to the next
 * reader.
 */
#include "ostrite/core/pages/DGImageCachePageDataInputStreamer.hpp"

#include "ostrite/core/pages/DGImageCachePage.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <algorithm>
#include <cstring>

FND_DEFINE_CLASS(DGImageDataInputStreamer)
FND_DEFINE_CLASS(DGImageCachePageDataInputStreamer)

namespace {
constexpr const char* kReader = "DGImageCachePageDataInputStreamer";
}

fnd::Ref<DGImageCachePageDataInputStreamer> DGImageCachePageDataInputStreamer::createWithCachePage(
    DGImageCachePage* page, const DGImageData* imageData)
{
    if (!page || !imageData)
        return nullptr;
    auto streamer = fnd::Ref<DGImageCachePageDataInputStreamer>::adopt(new DGImageCachePageDataInputStreamer());
    streamer->pageRef_ = page->newCachePageRef();
    if (!streamer->pageRef_)
        return nullptr;
    // The caller's record only has to be present: the page's own layout is what is delivered.
    streamer->destInfo_ = *imageData;
    // The copied record would otherwise still carry the caller's pointers, which this streamer
    // neither owns nor reads.
    streamer->destInfo_.buffer = nullptr;
    streamer->destInfo_.size = page->size();
    streamer->destInfo_.rowBytes = page->bpr();
    streamer->destInfo_.format = page->format();
    streamer->destInfo_.byteOrder = 1;
    streamer->destInfo_.decodeArray = nullptr;
    return streamer;
}

DGImageCachePageDataInputStreamer::~DGImageCachePageDataInputStreamer() { std::free(buffer_); }

DGImageCachePage* DGImageCachePageDataInputStreamer::page() const noexcept
{
    // The downcast holds because pageRef_ is set once, from a DGImageCachePage, in
    // createWithCachePage.
    return static_cast<DGImageCachePage*>(pageRef_->page());
}

void DGImageCachePageDataInputStreamer::lock()
{
    reader_.assertOwner(kReader);
    if (auto memory = page()->backing())
        memory->lockFocus();
}

void DGImageCachePageDataInputStreamer::unlock()
{
    // The focus is given back before the hand-over, so the next reader is not admitted while this
    // one still holds it.
    if (auto memory = page()->backing())
        memory->unlockFocusForPage(page());
    reader_.handOver(kReader);
}

int64_t DGImageCachePageDataInputStreamer::streamLength()
{
    auto memory = page()->backing();
    return memory ? int64_t(memory->memoryLength()) : 0;
}

bool DGImageCachePageDataInputStreamer::rewindStream()
{
    reader_.assertOwner(kReader);
    offset_ = 0;
    return true;
}

bool DGImageCachePageDataInputStreamer::rewindStream(int64_t distance)
{
    reader_.assertOwner(kReader);
    // A zero or negative distance leaves the cursor alone. From offset 10, a distance of 4 gives 6
    // and a distance of 15 gives 0.
    if (distance > 0)
        offset_ = distance > offset_ ? 0 : offset_ - distance;
    return true;
}

bool DGImageCachePageDataInputStreamer::advanceStream()
{
    auto memory = page()->backing();
    const int64_t length = streamLength();
    const int64_t capacity = memory ? int64_t(memory->capacity()) : 0;
    const int64_t end = length + offset_ > capacity ? capacity : length;
    return advanceStream(std::max<int64_t>(end - offset_, 0), nullptr);
}

bool DGImageCachePageDataInputStreamer::advanceStream(int64_t distance, int64_t* distanceMoved)
{
    reader_.assertOwner(kReader);
    const int64_t length = streamLength();
    int64_t moved = 0;
    // The cursor stops at the stream length: with length 100 and offset 90, a distance of 25 moves
    // 10 and the answer is false. A negative distance moves nothing and is also false.
    if (distance > 0 && offset_ < length)
        moved = std::min(distance, length - offset_);
    offset_ += moved;
    if (distanceMoved)
        *distanceMoved = moved;
    return moved == distance;
}

bool DGImageCachePageDataInputStreamer::readStream(void* destination, uint32_t length, uint32_t* read)
{
    reader_.assertOwner(kReader);
    if (read)
        *read = 0;
    auto memory = page()->backing();
    const int64_t total = memory ? int64_t(memory->memoryLength()) : 0;
    // The memory length can have shrunk below the cursor since the last call; the clamp turns that
    // into an end of stream instead of a negative count.
    const int64_t left = std::max<int64_t>(total - offset_, 0);
    uint32_t count = static_cast<uint32_t>(std::min<int64_t>(length, left));
    if (count == 0)
        return true;
    const uint8_t* bytes = memory->bytes();
    if (!bytes || !destination)
        return false;
    auto* out = static_cast<uint8_t*>(destination);
    const uint32_t stored = page()->bpr();
    const uint32_t recorded = destInfo_.rowBytes;
    if (stored == recorded || stored == 0 || recorded == 0) {
        std::memcpy(out, bytes + offset_, count);
        offset_ += count;
    } else {
        // The page was re-keyed: deliver the recorded part of each stored row.
        const int64_t delivered = std::min(stored, recorded);
        // With 16 stored and 12 recorded bytes per row, 32 bytes in all and a request for 20 from
        // offset 0, the loop copies 12, skips 4, then copies 8 and leaves the cursor at 24.
        uint32_t done = 0;
        while (done < count && offset_ < total) {
            const int64_t column = offset_ % stored;
            if (column >= delivered) {
                offset_ += stored - column;
                continue;
            }
            const int64_t take = std::min<int64_t>({ delivered - column, count - done, total - offset_ });
            std::memcpy(out + done, bytes + offset_, size_t(take));
            done += uint32_t(take);
            offset_ += take;
        }
        count = done;
    }
    if (read)
        *read = count;
    return true;
}

const uint8_t* DGImageCachePageDataInputStreamer::streamData(uint32_t* length)
{
    reader_.assertOwner(kReader);
    if (!length || *length == 0)
        return nullptr;
    // The buffer only grows, and its old bytes are dropped because each call refills it. After a
    // failed allocation bufferLength_ is 0, so the next call tries again.
    if (bufferLength_ < *length) {
        std::free(buffer_);
        buffer_ = static_cast<uint8_t*>(std::malloc(*length));
        bufferLength_ = buffer_ ? *length : 0;
        if (!buffer_)
            return nullptr;
    }
    uint32_t got = 0;
    if (!readStream(buffer_, *length, &got))
        return nullptr;
    *length = got;
    // At the end there is no data (the stream protocol's block loops stop on null).
    return got ? buffer_ : nullptr;
}

fnd::String DGImageCachePageDataInputStreamer::descriptionWithPrefix(const fnd::String& prefix) const
{
    return fnd::format("%@<DGImageCachePageDataInputStreamer:%p offset:%lld>", prefix, static_cast<const void*>(this),
        static_cast<long long>(offset_));
}

fnd::String DGImageCachePageDataInputStreamer::description() const { return descriptionWithPrefix(fnd::String("")); }
