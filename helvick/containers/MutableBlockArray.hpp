#pragma once
// MutableBlockArray: a growable array of fixed-size plain byte blocks in one
// contiguous buffer (realloc'ed), so that callers can hand the buffer to C
// functions. Blocks are compared and copied as raw bytes. The buffer grows
// by the growth count (a page's worth of blocks by default) and shrinks only
// through setCapacity and minimizeCapacity. A search that finds nothing
// answers fnd::kNotFound. The four typed subclasses keep rectangles, object
// pointers, CGFloat numbers and unsigned integers, each passed by value.
// Allocation failures (and byte sizes that would overflow) make the adding
// operation answer false and leave the array as it was.
// Ownership: the array owns its buffer. Block addresses stay valid until the
// next change of the array. MutableObjectIDArray keeps plain pointers: it
// neither retains nor releases them.
// Threads: confined: one thread at a time.

#include "fnd/Exception.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Range.hpp"

#include <cstddef>
#include <cstdint>

class MutableBlockArray : public fnd::Object {
    FND_CLASS(MutableBlockArray, fnd::Object)
    /// Compares two blocks: negative, zero or positive. The context comes first.
    using BlockCompareFunction = int (*)(void* context, const void* a, const void* b);
    /// Answers whether a block stays.
    using BlockFilterFunction = bool (*)(void* context, const void* block);

    /// init: blocks of 16 bytes.
    static fnd::Ref<MutableBlockArray> create() { return create(16); }
    /// Capacity and growth count both the page size / blockSize (at least 1).
    static fnd::Ref<MutableBlockArray> create(size_t blockSize);
    /// Growth count the page size / blockSize (at least 1).
    static fnd::Ref<MutableBlockArray> create(size_t blockSize, size_t capacity);
    /// The designated form; null when blockSize is 0 or the first allocation
    /// fails. A growth count of 0 is taken as 1.
    static fnd::Ref<MutableBlockArray> create(size_t blockSize, size_t capacity, size_t growthCount);

    size_t blockSize() const noexcept { return m_blockSize; }
    size_t count() const noexcept { return m_count; }
    size_t capacity() const noexcept { return m_capacity; }
    size_t growthCount() const noexcept { return m_growthCount; }
    /// 0 is taken as 1.
    void setGrowthCount(size_t growthCount) noexcept { m_growthCount = growthCount ? growthCount : 1; }
    /// 0 is taken as 1. Above the capacity the buffer grows to it; otherwise
    /// it is resized to max(c, count) blocks. False when the resize fails.
    bool setCapacity(size_t capacity);
    /// setCapacity(count): room for one block when empty.
    bool minimizeCapacity() { return setCapacity(m_count); }

    /// The address of block `index`, null when index >= count.
    void* blockAtIndex(size_t index) const noexcept;
    void* firstBlock() const noexcept { return blockAtIndex(0); }
    /// Copies block `index` out; false for a bad index.
    bool getBlock(void* destination, size_t index) const noexcept;
    /// (pointer - start) / blockSize for a pointer from the start up to and
    /// including the position just past the last block; kNotFound otherwise.
    size_t indexOfBlock(const void* block) const noexcept;

    /// Inserts a copy of the block at `index` (<= count). With onlyIfAbsent a
    /// block of equal bytes already present answers false (a growth already
    /// done stays).
    bool addBlock(const void* block, size_t index, bool onlyIfAbsent);
    bool addBlock(const void* block, size_t index) { return addBlock(block, index, false); }
    bool addBlock(const void* block) { return addBlock(block, m_count, false); }
    bool addBlockIfAbsent(const void* block) { return addBlock(block, m_count, true); }
    /// Appends the other array's blocks (same block size only), growing until
    /// at least one block stays free.
    bool addBlocksFromArray(const MutableBlockArray& other);

    /// Later blocks move down; a bad index is ignored; the capacity stays.
    void removeBlockAtIndex(size_t index) noexcept;
    void removeFirstBlockEqualTo(const void* block) noexcept;
    /// Frees the buffer: count and capacity 0; the growth count stays.
    void removeAll() noexcept;
    /// Moves block `from` to `to`, counted after its removal; a target past
    /// the end after the removal appends. Nothing for a bad source or from == to.
    void moveBlockAtIndex(size_t from, size_t to);
    /// qsort_r over the blocks; the comparator gets the context first.
    void sortUsingFunction(BlockCompareFunction function, void* context);
    /// Removes, in order, every block for which the predicate answers false.
    void filterUsingFunction(BlockFilterFunction predicate, void* context);

protected:
    MutableBlockArray() = default;
    ~MutableBlockArray() override;
    /// initWithBlockSize:capacity:growthCount:.
    bool initWithBlockSize(size_t blockSize, size_t capacity, size_t growthCount);
    bool _validIndex(size_t index) const noexcept { return index < m_count; }
    size_t _indexOfFirstBlockEqualTo(const void* block) const noexcept;
    bool _growBlockDataBy(size_t blocks);
    /// Throws NSRangeException unless index < count.
    void _checkIndex(size_t index, const char* method) const;
    static size_t pageBlocks(size_t blockSize) noexcept;

private:
    bool _resizeTo(size_t blocks);
    uint8_t* m_data = nullptr;
    size_t m_blockSize = 0;
    size_t m_count = 0;
    size_t m_capacity = 0;
    size_t m_growthCount = 1;
};

/// The shared shape of the typed block arrays: values of T by value.
template<class T>
class MutableTypedBlockArray : public MutableBlockArray {
public:
    bool addValue(T value) { return addBlock(&value); }
    bool addValue(T value, size_t index) { return addBlock(&value, index); }
    bool addValueIfAbsent(T value) { return addBlockIfAbsent(&value); }
    void removeValueAtIndex(size_t index) noexcept { removeBlockAtIndex(index); }
    void removeFirstValueEqualTo(T value) noexcept { removeFirstBlockEqualTo(&value); }
    /// The value at `index`; throws NSRangeException unless index < count.
    T valueAtIndex(size_t index) const
    {
        _checkIndex(index, "valueAtIndex:");
        T value;
        getBlock(&value, index);
        return value;
    }

protected:
    MutableTypedBlockArray() = default;
    template<class A>
    static fnd::Ref<A> makeTyped(size_t capacity, size_t growthCount)
    {
        auto array = fnd::Ref<A>::adopt(new A);
        if (!array->initWithBlockSize(sizeof(T), capacity, growthCount))
            return nullptr;
        return array;
    }
};

/// Rectangles (fnd::Rect, 32 bytes).
class MutableNSRectArray final : public MutableTypedBlockArray<fnd::Rect> {
    FND_CLASS(MutableNSRectArray, MutableBlockArray)
    static fnd::Ref<MutableNSRectArray> create(size_t capacity) { return create(capacity, pageBlocks(sizeof(fnd::Rect))); }
    static fnd::Ref<MutableNSRectArray> create(size_t capacity, size_t growthCount) { return makeTyped<MutableNSRectArray>(capacity, growthCount); }
private:
    friend class MutableTypedBlockArray<fnd::Rect>;
    MutableNSRectArray() = default;
};

/// Object pointers kept by identity, never retained.
class MutableObjectIDArray final : public MutableTypedBlockArray<fnd::Object*> {
    FND_CLASS(MutableObjectIDArray, MutableBlockArray)
    static fnd::Ref<MutableObjectIDArray> create(size_t capacity) { return create(capacity, pageBlocks(sizeof(fnd::Object*))); }
    static fnd::Ref<MutableObjectIDArray> create(size_t capacity, size_t growthCount) { return makeTyped<MutableObjectIDArray>(capacity, growthCount); }
private:
    friend class MutableTypedBlockArray<fnd::Object*>;
    MutableObjectIDArray() = default;
};

/// CGFloat numbers (doubles), compared by their bytes: 0.0 and -0.0 differ.
class MutableFloatArray final : public MutableTypedBlockArray<double> {
    FND_CLASS(MutableFloatArray, MutableBlockArray)
    static fnd::Ref<MutableFloatArray> create(size_t capacity) { return create(capacity, pageBlocks(sizeof(double))); }
    static fnd::Ref<MutableFloatArray> create(size_t capacity, size_t growthCount) { return makeTyped<MutableFloatArray>(capacity, growthCount); }
private:
    friend class MutableTypedBlockArray<double>;
    MutableFloatArray() = default;
};

/// Unsigned word-size integers.
class MutableUnsignedArray final : public MutableTypedBlockArray<uint64_t> {
    FND_CLASS(MutableUnsignedArray, MutableBlockArray)
    static fnd::Ref<MutableUnsignedArray> create(size_t capacity) { return create(capacity, pageBlocks(sizeof(uint64_t))); }
    static fnd::Ref<MutableUnsignedArray> create(size_t capacity, size_t growthCount) { return makeTyped<MutableUnsignedArray>(capacity, growthCount); }
private:
    friend class MutableTypedBlockArray<uint64_t>;
    MutableUnsignedArray() = default;
};
