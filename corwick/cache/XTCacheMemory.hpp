#pragma once
// XTCacheMemory: the memory that backs a cache page: a block of bytes with a
// capacity, a data length, a stream position and a focus lock. A user takes
// the focus before touching the bytes and releases it after; taking and
// releasing it call the hooks loadData / loadDataForUpdate /
// unloadDataForPage, through which subclasses bring their data in and put it
// away (XTCacheFileMemory: a file; XTCache64BitMemory: a shared-memory entry
// mapped only while in use). The memory is also an input and output stream.
// Capacities, lengths and positions are bytes; capacities are whole
// virtual-memory pages.
// Ownership: the bytes belong to whoever installed them with setDataPtr (the
// warehouse); the base class never frees installed bytes when it is freed.
// changeCapacity allocates and frees C heap blocks through the backing pool
// (XTCacheBackingPool.hpp), on the account of the warehouse that made the
// memory (setBackingAccount; none: freed blocks are not kept).
// Threads: the focus lock serialises every use of the bytes: changeCapacity
// refuses to act without it, and the data and stream operations are meant to
// be called with it held. Where both are taken, the page's lock comes first.
// The focus may be held across I/O and copies, so a thread waiting for it
// sleeps; the thread that took it releases it. The focus is ranked in the
// checked builds (fnd/LockRank.hpp): the rank of its cache's focus, which the
// page gives its backing (XTCacheLockRanks.hpp); a backing no page holds has
// the default band's. capacity(), isFocusHeld() and dataPtr()
// may be read from any thread. Raw pointer parameters of the memory family
// (pages) are borrowed for the call, never taken.

#include "corwick/base/XTError.hpp"
#include "corwick/base/XTObject.hpp"
#include "corwick/cache/XTCacheBackingPool.hpp"
#include "corwick/cache/XTCacheLockRanks.hpp"
#include "corwick/cache/detail/XTCacheFocusMutex.hpp"
#include "corwick/files/XTStream.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <cstdint>
#include <utility>

class XTCachePage;

class XTCacheMemory : public XTObject, public XTIStream, public XTOStream {
    FND_CLASS(XTCacheMemory, XTObject)
    /// initWithMemoryCapacity: the capacity rounded up to whole pages, no bytes.
    static fnd::Ref<XTCacheMemory> createWithMemoryCapacity(uint32_t capacity);

    // State.
    uint8_t* bytes() const noexcept { return dataPtr_.load(std::memory_order_acquire); }
    uint8_t* dataPtr() const noexcept { return bytes(); }
    /// Installs or withdraws bytes the owner allocated.
    void setDataPtr(void* bytes) noexcept { dataPtr_.store(static_cast<uint8_t*>(bytes), std::memory_order_release); }
    uint32_t capacity() const noexcept { return capacity_.load(std::memory_order_acquire); }
    uint32_t memoryLength() const noexcept { return length_; }
    void setMemoryLength(uint32_t length) noexcept { length_ = length; }
    bool verifyMemoryLength(uint32_t length) const noexcept { return length_ == length; }
    fnd::Ref<XTError> error() const { return error_; }
    void setError(const fnd::Ref<XTError>& error) { error_ = error; }
    /// The backing pool's account on which blocks this memory gives back are
    /// kept: its warehouse's, set once when the warehouse makes it.
    const XTCacheBackingAccountRef& backingAccount() const noexcept { return account_; }
    void setBackingAccount(XTCacheBackingAccountRef account) noexcept { account_ = std::move(account); }

    // Focus.
    /// Takes the focus (sleeping while another user holds it), then loadData.
    void lockFocus();
    /// Takes the focus, then loadDataForUpdate (the data need not be brought in).
    void lockFocusForUpdate();
    /// One try; loadData when taken.
    bool tryLockFocus();
    /// unloadDataForPage(page), then releases the focus. `page` may be null.
    void unlockFocusForPage(XTCachePage* page);
    bool isFocusHeld() const noexcept { return focus_.underlying().isHeld(); }
    /// The focus's rank (its page's cache's focus rank; see the header).
    void setFocusRank(const fnd::LockRank& rank) noexcept { focus_.setRank(rank); }
    void setFocusRank(const fnd::LockRank&&) = delete;
    void lock() override { lockFocus(); }
    void lockForUpdate() override { lockFocusForUpdate(); }
    void unlock() override { unlockFocusForPage(nullptr); }

    // Hooks (empty here: the bytes are always present).
    virtual void loadData() { }
    virtual void loadDataForUpdate() { }
    /// The focus is about to go (or the page's last reference went, under the page lock).
    virtual void unloadDataForPage(XTCachePage* page);
    /// The page that owns the memory was just marked removed (empty here).
    virtual void onPageRemoved(XTCachePage* page);

    // Capacity and data (focus held).
    /// Nothing without the focus. A new heap buffer of the rounded capacity;
    /// keeps min(length, capacity) bytes when asked, frees the old buffer.
    virtual void changeCapacity(uint32_t capacity, bool preserveData);
    /// Copies another memory's data when both have bytes and it fits; false otherwise.
    bool copyDataFromMemory(const XTCacheMemory& other);
    /// NO for a length equal to the capacity, 0 or negative; else the capacity
    /// changes to it keeping data (YES).
    bool truncateLength(int64_t length) override;
    /// Grows the capacity to `length` keeping data when it is larger; true when
    /// the capacity now holds `length` bytes.
    bool reserveLength(int64_t length) override;

    // Streams.
    bool openStream() override;
    void closeStream() override;
    fnd::Ref<fnd::Error> getStreamError() override { return nullptr; }
    int64_t streamLength() override { return length_; }
    int64_t streamPosition() override { return position_; }
    bool rewindStream() override;
    bool rewindStream(int64_t distance) override;
    /// From position 0 to the end of the data.
    bool advanceStream() override;
    /// Forward, not past the capacity.
    bool advanceStream(int64_t distance, int64_t* distanceMoved) override;
    uint32_t preferredStreamBlockSize() override;
    const uint8_t* streamData(uint32_t* length) override;
    bool readStream(void* destination, uint32_t length, uint32_t* read) override;
    /// Grows the capacity first when needed (focus held); the data ends at the new position.
    bool writeStream(const void* source, uint32_t length, uint32_t* written) override;
    bool writeStream(XTIStream& source, uint32_t blockSize) override;
    bool writeStream(XTIStream& source) override;

    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override;

    /// The virtual-memory page size.
    static uint32_t pageSize();
    /// `size` rounded up to whole pages (saturating at the largest whole-page 32-bit size).
    static uint32_t roundToPages(uint64_t size);

protected:
    XTCacheMemory() = default;
    ~XTCacheMemory() override = default;
    virtual bool initWithMemoryCapacity(uint32_t capacity);
    void setCapacity(uint32_t capacity) noexcept { capacity_.store(capacity, std::memory_order_release); }
    void setStreamPosition(uint32_t position) noexcept { position_ = position; }
    bool takeFocus();
    /// Takes the focus, sleeping while it is held: its holder may be loading
    /// or saving data, or copying a page.
    void waitForFocus();
    void releaseFocus() noexcept { focus_.unlock(); }

private:
    std::atomic<uint8_t*> dataPtr_ { nullptr };
    fnd::Ref<XTError> error_;
    std::atomic<uint32_t> capacity_ { 0 };
    uint32_t length_ = 0;
    uint32_t position_ = 0;
    fnd::RankedLock<cache_detail::XTCacheFocusMutex> focus_ { kXTDefaultCacheLockRanks.stores[0].focus };
    XTCacheBackingAccountRef account_;
};
