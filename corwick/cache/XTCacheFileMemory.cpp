/*
 * Backs a cache memory with a file stream, keeping the bytes in one malloc'd buffer between a load
 * and an unload. The load hooks fill or merely allocate the buffer, and unloadDataForPage writes
 * it back and lets it go. Stream calls pass to the file stream; those that change the file's
 * length or content drop the buffer, which would no longer match the file. Capacity and memory
 * length live in XTCacheMemory and are brought in step with the file here.
 */
#include "corwick/cache/XTCacheFileMemory.hpp"

#include "corwick/cache/XTCachePage.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <cstdlib>
#include <limits>
#include <thread>

FND_DEFINE_CLASS(XTCacheFileMemory)

namespace {

// The error recorded when a modified page's data could not be written back.
constexpr uint32_t kWriteBackFailed = 0x30010006; // Error, General, 6

} // namespace

fnd::Ref<XTCacheFileMemory> XTCacheFileMemory::createWithFile(const fnd::Ref<XTFile>& file, uint32_t capacity)
{
    auto memory = fnd::Ref<XTCacheFileMemory>::adopt(new XTCacheFileMemory());
    return memory->initWithFile(file, capacity) ? memory : nullptr;
}

bool XTCacheFileMemory::initWithFile(const fnd::Ref<XTFile>& file, uint32_t capacity)
{
    if (!initWithMemoryCapacity(capacity))
        return false;
    if (file)
        file_ = file->newFileIOStream();
    return true;
}

XTCacheFileMemory::~XTCacheFileMemory()
{
    // Nothing is written here: changes that unloadDataForPage has not saved are dropped with the
    // buffer.
    if (file_)
        file_->closeStream();
    freeBuffer();
}

void XTCacheFileMemory::freeBuffer()
{
    // The pointer is cleared before the free, so bytes() never answers freed storage. The buffer
    // must come from malloc; with none held, free(nullptr) does nothing.
    uint8_t* buffer = bytes();
    setDataPtr(nullptr);
    std::free(buffer);
}

// ---- Hooks --------------------------------------------------------------------

void XTCacheFileMemory::loadData()
{
    if (bytes() || !file_ || !file_->exists() || !file_->openStream())
        return;
    const int64_t size = file_->streamLength();
    if (size >= 0 && size <= int64_t(std::numeric_limits<uint32_t>::max())) {
        setMemoryLength(static_cast<uint32_t>(size));
        if (size > int64_t(capacity()))
            setCapacity(roundToPages(static_cast<uint64_t>(size)));
        // Tested again after setCapacity, because the buffer is capacity() bytes long and the read
        // must fit in it. An empty file gets no buffer, just a memory length of 0.
        if (size != 0 && size <= int64_t(capacity())) {
            auto* buffer = static_cast<uint8_t*>(std::malloc(capacity()));
            uint32_t read = 0;
            // A short read counts as a failure: with 5000 bytes expected and 4096 read, the buffer
            // is freed and bytes() stays null.
            if (buffer && file_->rewindStream()
                && file_->readStream(buffer, static_cast<uint32_t>(size), &read) && read == size) {
                setDataPtr(buffer);
            } else {
                std::free(buffer);
            }
        }
    }
    file_->closeStream();
}

void XTCacheFileMemory::loadDataForUpdate()
{
    // The file isn't read, so the new buffer's content is undefined until the caller fills it.
    if (bytes() || capacity() == 0)
        return;
    setDataPtr(std::malloc(capacity()));
}

void XTCacheFileMemory::unloadDataForPage(XTCachePage* page)
{
    uint8_t* buffer = bytes();
    if (!buffer)
        return;
    if (page && page->isModified()) {
        // The modified mark goes only once the data is really in the file; on
        // failure the buffer and the mark stay, so the data is not lost.
        bool written = false;
        if (file_ && file_->openStream()) {
            uint32_t count = 0;
            const uint32_t length = memoryLength();
            // Rewinding first makes the data start at byte 0, and truncating last cuts the old
            // tail: 6 bytes written over a 10-byte file leave 6. A length of 0 skips the write and
            // empties the file.
            written = file_->rewindStream()
                && (length == 0 || (file_->writeStream(buffer, length, &count) && count == length))
                && file_->truncateLength(length);
            file_->closeStream();
        }
        if (!written) {
            setError(XTError::errorWithErrorCode(kWriteBackFailed));
            return;
        }
        page->setIsModified(false);
    }
    // With a null page the buffer goes unwritten; a pinned page keeps it, even when its data was
    // just saved.
    if (!page || !page->isPinned())
        freeBuffer();
}

// ---- Focus without loading --------------------------------------------------------

void XTCacheFileMemory::lockFocusNoLoad() { waitForFocus(); }

void XTCacheFileMemory::lockFocusNoLoadForUpdate() { lockFocusNoLoad(); }

bool XTCacheFileMemory::tryLockFocusNoLoad() { return takeFocus(); }

void XTCacheFileMemory::unlockFocusNoUnloadIsModified(bool)
{
    // Freed while the focus is still held; after releaseFocus another thread may be using the
    // buffer.
    freeBuffer();
    releaseFocus();
}

// ---- Streams (to the file) ------------------------------------------------------

bool XTCacheFileMemory::openStream() { return file_ && file_->openStream(); }

void XTCacheFileMemory::closeStream()
{
    if (file_)
        file_->closeStream();
}

fnd::Ref<fnd::Error> XTCacheFileMemory::getStreamError() { return file_ ? file_->getStreamError() : nullptr; }

int64_t XTCacheFileMemory::streamPosition() { return file_ ? file_->streamPosition() : -1; }

bool XTCacheFileMemory::rewindStream() { return file_ && file_->rewindStream(); }

bool XTCacheFileMemory::rewindStream(int64_t distance) { return file_ && file_->rewindStream(distance); }

bool XTCacheFileMemory::advanceStream() { return file_ && file_->advanceStream(); }

bool XTCacheFileMemory::advanceStream(int64_t distance, int64_t* distanceMoved)
{
    return file_ && file_->advanceStream(distance, distanceMoved);
}

bool XTCacheFileMemory::readStream(void* destination, uint32_t length, uint32_t* read)
{
    if (read)
        *read = 0;
    if (!file_ || !file_->openStream())
        return false;
    return file_->readStream(destination, length, read);
}

bool XTCacheFileMemory::writeStream(const void* source, uint32_t length, uint32_t* written)
{
    if (written)
        *written = 0;
    freeBuffer();
    if (!file_ || !file_->openStream())
        return false;
    uint32_t count = 0;
    const bool ok = file_->writeStream(source, length, &count);
    if (ok) {
        // Counts from the position kept by XTCacheMemory, not from the file's: at 100, writing 50
        // bytes gives 150 for position and memory length, and capacity grows to 150 if it was
        // less. The minimum keeps the sum within 32 bits.
        const uint64_t position = uint64_t(XTCacheMemory::streamPosition()) + count;
        const auto clamped = static_cast<uint32_t>(std::min<uint64_t>(position, std::numeric_limits<uint32_t>::max()));
        setStreamPosition(clamped);
        if (clamped > capacity())
            setCapacity(clamped);
        setMemoryLength(clamped);
    }
    if (written)
        *written = ok ? count : 0;
    return ok;
}

bool XTCacheFileMemory::truncateLength(int64_t length)
{
    freeBuffer();
    if (length < 0 || length == int64_t(capacity()) || length > int64_t(std::numeric_limits<uint32_t>::max()))
        return false;
    if (!file_ || !file_->openStream() || !file_->truncateLength(length))
        return false;
    // Capacity follows the length both ways, memory length only down: with 8192 and 5000, a length
    // of 6000 gives 6000 and 5000, while 4096 gives 4096 for both.
    setCapacity(static_cast<uint32_t>(length));
    if (memoryLength() > length)
        setMemoryLength(static_cast<uint32_t>(length));
    return true;
}

bool XTCacheFileMemory::reserveLength(int64_t length)
{
    bool ok = false;
    if (file_ && length >= 0 && length <= int64_t(std::numeric_limits<uint32_t>::max()) && file_->openStream()) {
        ok = file_->reserveLength(length);
        if (ok && length > int64_t(capacity()))
            setCapacity(static_cast<uint32_t>(length));
    }
    // Runs after a failure too, so the caller must hold the focus on entry and must not unlock
    // again.
    unlockFocusNoUnloadIsModified(true);
    return ok;
}

fnd::String XTCacheFileMemory::descriptionWithPrefix(const fnd::String& prefix) const
{
    const fnd::String inner = fnd::format("%@\t", prefix);
    return fnd::format("%@<XTCacheFileMemory:%p\n%@\n%@>", prefix, static_cast<const void*>(this),
        file_ ? file_->descriptionWithPrefix(inner) : inner, XTCacheMemory::descriptionWithPrefix(inner));
}
