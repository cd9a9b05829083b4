#pragma once
// The storage of image buffers: one block of bytes per tile, made and copied
// by an allocator. DGImageBufferBlock and DGImageBufferBlockAllocator are
// the protocols another storage can adopt; DGImageBufferDefaultBlock keeps
// its bytes in memory, zero-filled at creation, and
// DGImageBufferDefaultBlockAllocator makes such blocks.
// Copy on write: a block is shared while more than one holder retains it
// (the tile arrays that hold it and every reader or writer that took it);
// its retain count is the share count. COWBlock answers a copy of a shared
// block and the block itself otherwise. The lock count is bookkeeping only
// and never blocks.
// Ownership: blocks are reference counted; the caller owns what
// createBlockOfLength and COWBlock answer.
// Threads: thread-safe. A block's object lock (recursive) is held while the
// copy-on-write decision is made; the bytes themselves are not guarded:
// exclusion comes from the share count (one writer per tile at a time).

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

/// One tile's bytes.
class DGImageBufferBlock : public fnd::Object {
    FND_CLASS(DGImageBufferBlock, fnd::Object)
public:
    /// Bytes held.
    virtual size_t length() const = 0;
    /// Outstanding locks (bookkeeping only).
    virtual uint32_t lockCount() const = 0;
    /// Counts a lock and answers the bytes for reading.
    virtual const uint8_t* lockForRead() = 0;
    /// Counts a lock and answers the bytes for writing.
    virtual uint8_t* lockForReadWrite() = 0;
    /// Uncounts a lock.
    virtual void releaseLock() = 0;
    /// The block's object lock (recursive), held around copy-on-write decisions.
    std::recursive_mutex& objectLock() noexcept { return objectLock_; }

protected:
    DGImageBufferBlock() = default;
    ~DGImageBufferBlock() override = default;

private:
    std::recursive_mutex objectLock_;
};

/// Makes and copies blocks.
class DGImageBufferBlockAllocator : public fnd::Object {
    FND_CLASS(DGImageBufferBlockAllocator, fnd::Object)
public:
    /// A new zero-filled block of `length` bytes (null when it cannot be made).
    virtual fnd::Ref<DGImageBufferBlock> createBlockOfLength(size_t length) = 0;
    /// Under the block's lock: a copy of `block` when it is shared, else the
    /// block itself; the caller owns one reference to the answer either way.
    virtual fnd::Ref<DGImageBufferBlock> COWBlock(DGImageBufferBlock& block) = 0;

protected:
    DGImageBufferBlockAllocator() = default;
    ~DGImageBufferBlockAllocator() override = default;
};

/// A block over zero-filled heap memory.
class DGImageBufferDefaultBlock final : public DGImageBufferBlock {
    FND_CLASS(DGImageBufferDefaultBlock, DGImageBufferBlock)
public:
    /// initWithLength: zero-filled bytes, lock count 0; null when the memory cannot be had.
    static fnd::Ref<DGImageBufferDefaultBlock> createWithLength(size_t length);

    size_t length() const override { return length_; }
    uint32_t lockCount() const override { return lockCount_.load(); }
    const uint8_t* lockForRead() override;
    uint8_t* lockForReadWrite() override;
    void releaseLock() override;
    /// A new block with a copy of the bytes and lock count 0.
    fnd::Ref<fnd::Object> copy() const override;

private:
    DGImageBufferDefaultBlock() = default;
    std::unique_ptr<uint8_t[]> data_; // length_ bytes
    size_t length_ = 0;
    std::atomic<uint32_t> lockCount_ { 0 };
};

/// Makes DGImageBufferDefaultBlocks.
class DGImageBufferDefaultBlockAllocator final : public DGImageBufferBlockAllocator {
    FND_CLASS(DGImageBufferDefaultBlockAllocator, DGImageBufferBlockAllocator)
public:
    static fnd::Ref<DGImageBufferDefaultBlockAllocator> create();
    fnd::Ref<DGImageBufferBlock> createBlockOfLength(size_t length) override;
    fnd::Ref<DGImageBufferBlock> COWBlock(DGImageBufferBlock& block) override;

private:
    DGImageBufferDefaultBlockAllocator() = default;
};
