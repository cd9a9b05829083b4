/*
 * Keeps one tile's bytes on the heap and decides whether a writer may reuse a block or needs a
 * copy. A tile array asks COWBlock for a block to write, and the answer depends on the block's
 * retain count: a sole holder gets the same block back, more holders get a duplicate. The lock
 * calls hand out the raw pointer and count its users, but the decision does not consult that
 * count.
 */
#include "ostrite/core/providers/DGImageBufferBlock.hpp"

#include "fnd/ClassInfo.hpp"

#include <cstring>
#include <new>

FND_DEFINE_CLASS(DGImageBufferBlock)
FND_DEFINE_CLASS(DGImageBufferBlockAllocator)
FND_DEFINE_CLASS(DGImageBufferDefaultBlock)
FND_DEFINE_CLASS(DGImageBufferDefaultBlockAllocator)

fnd::Ref<DGImageBufferDefaultBlock> DGImageBufferDefaultBlock::createWithLength(size_t length)
{
    auto block = fnd::Ref<DGImageBufferDefaultBlock>::adopt(new DGImageBufferDefaultBlock());
    // A length of zero leaves data_ null, so the lock calls answer null for such a block, whereas
    // a null block means the memory could not be had.
    if (length > 0) {
        block->data_.reset(new (std::nothrow) uint8_t[length]());
        if (!block->data_)
            return nullptr;
    }
    block->length_ = length;
    return block;
}

const uint8_t* DGImageBufferDefaultBlock::lockForRead()
{
    lockCount_.fetch_add(1);
    return data_.get();
}

uint8_t* DGImageBufferDefaultBlock::lockForReadWrite()
{
    lockCount_.fetch_add(1);
    return data_.get();
}

void DGImageBufferDefaultBlock::releaseLock() { lockCount_.fetch_sub(1); }

fnd::Ref<fnd::Object> DGImageBufferDefaultBlock::copy() const
{
    auto block = fnd::Ref<DGImageBufferDefaultBlock>::adopt(new DGImageBufferDefaultBlock());
    if (length_ > 0) {
        // Not zeroed, unlike createWithLength, since the memcpy overwrites all length_ bytes.
        block->data_.reset(new (std::nothrow) uint8_t[length_]);
        if (!block->data_)
            return nullptr;
        std::memcpy(block->data_.get(), data_.get(), length_);
    }
    block->length_ = length_;
    return block;
}

fnd::Ref<DGImageBufferDefaultBlockAllocator> DGImageBufferDefaultBlockAllocator::create()
{
    return fnd::Ref<DGImageBufferDefaultBlockAllocator>::adopt(new DGImageBufferDefaultBlockAllocator());
}

fnd::Ref<DGImageBufferBlock> DGImageBufferDefaultBlockAllocator::createBlockOfLength(size_t length)
{
    return DGImageBufferDefaultBlock::createWithLength(length);
}

fnd::Ref<DGImageBufferBlock> DGImageBufferDefaultBlockAllocator::COWBlock(DGImageBufferBlock& block)
{
    std::lock_guard<std::recursive_mutex> held(block.objectLock());
    // The holder the caller takes it from (a tile array) is one; more means shared.
    if (block.retainCount() > 1) {
        fnd::Ref<fnd::Object> copied = block.copy();
        return fnd::Ref<DGImageBufferBlock>::retain(dynamic_cast<DGImageBufferBlock*>(copied.get()));
    }
    return fnd::Ref<DGImageBufferBlock>::retain(&block);
}
