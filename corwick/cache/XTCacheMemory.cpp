/*
 * Keeps a block of bytes behind a focus lock, with a changeable capacity and stream reading and
 * writing. Taking the focus runs a load hook once the lock is won, and giving it up runs the
 * unload hook before the lock goes, so a subclass moves its data while no other user is inside.
 * Resizing goes through changeCapacity, which reports nothing, so its callers here compare the
 * capacity afterwards. Reads and writes share one stream position; reading stops at the data
 * length, while writing grows the block and moves that length.
 */
#include "corwick/cache/XTCacheMemory.hpp"

#include "corwick/cache/XTCacheBackingPool.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "fnd/VirtualMemory.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

FND_DEFINE_CLASS(XTCacheMemory)

uint32_t XTCacheMemory::pageSize() { return static_cast<uint32_t>(fnd::vm::pageSize()); }

// Saturates instead of wrapping when the result would not fit 32 bits. With 4096-byte pages, 5000
// becomes 8192, 0 stays 0, and 4294967295 gives 4294963200.
uint32_t XTCacheMemory::roundToPages(uint64_t size)
{
    const uint64_t page = pageSize();
    const uint64_t largest = (uint64_t(std::numeric_limits<uint32_t>::max()) / page) * page;
    const uint64_t rounded = ((size + page - 1) / page) * page;
    return static_cast<uint32_t>(std::min(rounded, largest));
}

fnd::Ref<XTCacheMemory> XTCacheMemory::createWithMemoryCapacity(uint32_t capacity)
{
    auto memory = fnd::Ref<XTCacheMemory>::adopt(new XTCacheMemory());
    return memory->initWithMemoryCapacity(capacity) ? memory : nullptr;
}

// Only the number is set; bytes() stays null until setDataPtr or changeCapacity installs a block,
// which is why the copy and stream calls test for null.
bool XTCacheMemory::initWithMemoryCapacity(uint32_t capacity)
{
    setCapacity(roundToPages(capacity));
    length_ = 0;
    position_ = 0;
    return true;
}

// ---- Focus --------------------------------------------------------------------

bool XTCacheMemory::takeFocus() { return focus_.try_lock(); }

void XTCacheMemory::waitForFocus() { focus_.lock(); }

void XTCacheMemory::lockFocus()
{
    waitForFocus();
    loadData();
}

void XTCacheMemory::lockFocusForUpdate()
{
    waitForFocus();
    loadDataForUpdate();
}

bool XTCacheMemory::tryLockFocus()
{
    if (!takeFocus())
        return false;
    loadData();
    return true;
}

void XTCacheMemory::unlockFocusForPage(XTCachePage* page)
{
    unloadDataForPage(page);
    releaseFocus();
}

void XTCacheMemory::unloadDataForPage(XTCachePage*) { }

void XTCacheMemory::onPageRemoved(XTCachePage*) { }

// ---- Capacity and data --------------------------------------------------------

void XTCacheMemory::changeCapacity(uint32_t capacity, bool preserveData)
{
    if (!isFocusHeld())
        return;
    // A capacity of 0 skips the allocation, so the block is given back and the memory ends with
    // null bytes, capacity 0 and length 0.
    const uint32_t rounded = roundToPages(capacity);
    uint8_t* fresh = nullptr;
    if (rounded) {
        fresh = static_cast<uint8_t*>(XTCacheBackingPool::allocate(rounded));
        // A failed allocation changes nothing: the old data stays in place.
        if (!fresh)
            return;
    }
    uint8_t* old = bytes();
    if (preserveData && old && fresh) {
        // Shrinking cuts the data: 10000 bytes moved into an 8192-byte block leave a length of
        // 8192.
        const uint32_t kept = std::min(length_, rounded);
        std::memcpy(fresh, old, kept);
        length_ = kept;
    } else {
        length_ = 0;
    }
    // The old block goes back only after its bytes were copied; pointers into it from bytes() or
    // streamData() end here.
    XTCacheBackingPool::release(old, account_);
    setDataPtr(fresh);
    setCapacity(rounded);
}

bool XTCacheMemory::copyDataFromMemory(const XTCacheMemory& other)
{
    const uint8_t* source = other.bytes();
    uint8_t* target = bytes();
    const uint32_t length = other.memoryLength();
    if (!source || !target || length == 0 || length > capacity())
        return false;
    std::memmove(target, source, length);
    length_ = length;
    return true;
}

bool XTCacheMemory::truncateLength(int64_t length)
{
    if (length <= 0 || length == int64_t(capacity()) || length > int64_t(std::numeric_limits<uint32_t>::max()))
        return false;
    if (!isFocusHeld())
        return false;
    // The length may also exceed the capacity, which then grows. With 4096-byte pages, capacity
    // 16384 and length 5000, the capacity becomes 8192, and the check below uses the same
    // rounding.
    changeCapacity(static_cast<uint32_t>(length), true);
    return capacity() == roundToPages(static_cast<uint64_t>(length));
}

bool XTCacheMemory::reserveLength(int64_t length)
{
    if (length < 0 || length > int64_t(std::numeric_limits<uint32_t>::max()))
        return false;
    // Without the focus changeCapacity returns at once, so the final test answers false when
    // growth was needed.
    if (length > int64_t(capacity()))
        changeCapacity(static_cast<uint32_t>(length), true);
    return int64_t(capacity()) >= length;
}

// ---- Streams ------------------------------------------------------------------

bool XTCacheMemory::openStream()
{
    position_ = 0;
    return true;
}

void XTCacheMemory::closeStream() { position_ = 0; }

bool XTCacheMemory::rewindStream()
{
    position_ = 0;
    return true;
}

bool XTCacheMemory::rewindStream(int64_t distance)
{
    if (distance < 0)
        return false;
    position_ = distance >= int64_t(position_) ? 0 : position_ - static_cast<uint32_t>(distance);
    return true;
}

bool XTCacheMemory::advanceStream()
{
    position_ = length_;
    return true;
}

bool XTCacheMemory::advanceStream(int64_t distance, int64_t* distanceMoved)
{
    const int64_t wanted = std::max<int64_t>(distance, 0);
    // The bound is the capacity, so the position can pass the data's end, where reads find
    // nothing. From 4000 with capacity 4096, a distance of 500 moves 96 and still answers true.
    const int64_t target = std::min<int64_t>(int64_t(position_) + wanted, capacity());
    const int64_t moved = std::max<int64_t>(target - int64_t(position_), 0);
    position_ += static_cast<uint32_t>(moved);
    if (distanceMoved)
        *distanceMoved = moved;
    return true;
}

uint32_t XTCacheMemory::preferredStreamBlockSize() { return pageSize(); }

const uint8_t* XTCacheMemory::streamData(uint32_t* length)
{
    if (!length)
        return nullptr;
    const uint32_t left = length_ > position_ ? length_ - position_ : 0;
    *length = std::min(*length, left);
    uint8_t* data = bytes();
    if (!data || *length == 0)
        return nullptr;
    const uint8_t* at = data + position_;
    position_ += *length;
    return at;
}

bool XTCacheMemory::readStream(void* destination, uint32_t length, uint32_t* read)
{
    if (read)
        *read = 0;
    const uint32_t left = length_ > position_ ? length_ - position_ : 0;
    // A short read succeeds: asked for 100 with 40 left, it copies 40. With none left it answers
    // false and a count of 0.
    const uint32_t count = std::min(length, left);
    const uint8_t* data = bytes();
    if (!data || !destination || count == 0)
        return false;
    std::memcpy(destination, data + position_, count);
    position_ += count;
    if (read)
        *read = count;
    return true;
}

bool XTCacheMemory::writeStream(const void* source, uint32_t length, uint32_t* written)
{
    if (written)
        *written = 0;
    // Added in 64 bits so that a position near the 32-bit limit cannot wrap to a small end and
    // pass the capacity test.
    const uint64_t end = uint64_t(position_) + length;
    if (end > std::numeric_limits<uint32_t>::max())
        return false;
    if (end > capacity())
        changeCapacity(static_cast<uint32_t>(end), true);
    uint8_t* data = bytes();
    // The capacity is tested again because a failed growth leaves it below end.
    if (!data || !source || length == 0 || end > capacity())
        return false;
    std::memcpy(data + position_, source, length);
    position_ = static_cast<uint32_t>(end);
    // The data ends where the write ends, even in mid-block: 20 bytes written at position 10 of
    // 100 leave a length of 30.
    length_ = position_;
    if (written)
        *written = length;
    return true;
}

bool XTCacheMemory::writeStream(XTIStream& source, uint32_t blockSize)
{
    return copyStreamBlocks(*this, source, blockSize);
}

bool XTCacheMemory::writeStream(XTIStream& source)
{
    return writeStream(source, source.preferredStreamBlockSize());
}

fnd::String XTCacheMemory::descriptionWithPrefix(const fnd::String& prefix) const
{
    auto e = error_;
    return fnd::format("%@<XTCacheMemory:%p capacity: %qu length: %qu last error: %@>", prefix,
        static_cast<const void*>(this), uint64_t(capacity()), uint64_t(length_),
        e ? e->description() : fnd::String("(null)"));
}

fnd::String XTCacheMemory::description() const { return descriptionWithPrefix(fnd::String("")); }
