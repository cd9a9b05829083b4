// The block array: one realloc'ed buffer of fixed-size blocks.

#include "helvick/containers/MutableBlockArray.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/String.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <unistd.h>
#include <vector>

// Stores equal-sized blocks of raw bytes back to back in one heap buffer, block i starting at i
// times the block size. Every create overload ends in the same init, and every change of capacity
// ends in _resizeTo, the one place that reallocates. Failed allocations are reported as false or
// null and leave the stored blocks as they were. Adding, removing or resizing can move blocks, so
// pointers into the buffer should not be kept across such calls.
FND_DEFINE_CLASS(MutableBlockArray)
FND_DEFINE_CLASS(MutableNSRectArray)
FND_DEFINE_CLASS(MutableObjectIDArray)
FND_DEFINE_CLASS(MutableFloatArray)
FND_DEFINE_CLASS(MutableUnsignedArray)

size_t MutableBlockArray::pageBlocks(size_t blockSize) noexcept
{
    const long page = ::sysconf(_SC_PAGESIZE);
    const size_t pageSize = page > 0 ? size_t(page) : 4096;
    // With 4096-byte pages, 24-byte blocks give 170. A block larger than a page gives 0, which is
    // raised to 1 below so that growth makes progress.
    const size_t blocks = blockSize ? pageSize / blockSize : 0;
    return blocks ? blocks : 1;
}

fnd::Ref<MutableBlockArray> MutableBlockArray::create(size_t blockSize)
{
    const size_t blocks = pageBlocks(blockSize);
    return create(blockSize, blocks, blocks);
}

fnd::Ref<MutableBlockArray> MutableBlockArray::create(size_t blockSize, size_t capacity)
{
    return create(blockSize, capacity, pageBlocks(blockSize));
}

fnd::Ref<MutableBlockArray> MutableBlockArray::create(size_t blockSize, size_t capacity, size_t growthCount)
{
    auto array = fnd::Ref<MutableBlockArray>::adopt(new MutableBlockArray);
    if (!array->initWithBlockSize(blockSize, capacity, growthCount))
        return nullptr;
    return array;
}

bool MutableBlockArray::initWithBlockSize(size_t blockSize, size_t capacity, size_t growthCount)
{
    // Zero is refused first because _resizeTo divides by the block size.
    if (blockSize == 0)
        return false;
    m_blockSize = blockSize;
    setGrowthCount(growthCount);
    return setCapacity(capacity);
}

MutableBlockArray::~MutableBlockArray()
{
    removeAll();
}

bool MutableBlockArray::_resizeTo(size_t blocks)
{
    // Without this test the product below could wrap and yield a buffer far too small for the
    // recorded capacity.
    if (blocks > std::numeric_limits<size_t>::max() / m_blockSize)
        return false;
    void* grown = std::realloc(m_data, blocks * m_blockSize);
    // A failed realloc leaves the old buffer valid, so m_data is replaced only after success.
    if (!grown)
        return false;
    m_data = static_cast<uint8_t*>(grown);
    m_capacity = blocks;
    return true;
}

bool MutableBlockArray::_growBlockDataBy(size_t blocks)
{
    if (blocks > std::numeric_limits<size_t>::max() - m_capacity)
        return false;
    return _resizeTo(m_capacity + blocks);
}

// Shrinks too, but not below the stored blocks. With 5 blocks and capacity 10, asking for 3 gives
// 5, asking for 7 gives 7 and asking for 12 grows by 2. At least one block is kept, as realloc
// with size zero may answer null.
bool MutableBlockArray::setCapacity(size_t capacity)
{
    if (capacity == 0)
        capacity = 1;
    if (capacity > m_capacity)
        return _growBlockDataBy(capacity - m_capacity);
    return _resizeTo(capacity <= m_count ? (m_count ? m_count : 1) : capacity);
}

void* MutableBlockArray::blockAtIndex(size_t index) const noexcept
{
    return _validIndex(index) ? m_data + index * m_blockSize : nullptr;
}

bool MutableBlockArray::getBlock(void* destination, size_t index) const noexcept
{
    if (!_validIndex(index))
        return false;
    std::memcpy(destination, m_data + index * m_blockSize, m_blockSize);
    return true;
}

// Goes by address, not content, and rounds down to the block that contains it: with 16-byte
// blocks, an address 37 bytes past the start gives 2.
size_t MutableBlockArray::indexOfBlock(const void* block) const noexcept
{
    const auto address = reinterpret_cast<uintptr_t>(block);
    const auto start = reinterpret_cast<uintptr_t>(m_data);
    if (!m_data || address < start || address > start + m_count * m_blockSize)
        return fnd::kNotFound;
    return (address - start) / m_blockSize;
}

// Compares raw bytes, so padding counts and the floats 0.0 and -0.0 differ.
size_t MutableBlockArray::_indexOfFirstBlockEqualTo(const void* block) const noexcept
{
    for (size_t i = 0; i < m_count; ++i)
        if (std::memcmp(m_data + i * m_blockSize, block, m_blockSize) == 0)
            return i;
    return fnd::kNotFound;
}

void MutableBlockArray::_checkIndex(size_t index, const char* method) const
{
    // The count is made signed before subtracting, so an empty array reports an upper bound of -1
    // rather than a huge number.
    if (!_validIndex(index))
        fnd::Exception::raise(fnd::NSRangeException, "*** -[%s %s]: index %lu beyond bounds [0 .. %ld]",
            className(), method, uint64_t(index), int64_t(m_count) - 1);
}

// An index equal to the count appends. The block must not lie in this array's own buffer, because
// growing may free that memory and the shift below may overwrite it.
bool MutableBlockArray::addBlock(const void* block, size_t index, bool onlyIfAbsent)
{
    if (index > m_count)
        return false;
    if (m_count == m_capacity && !_growBlockDataBy(m_growthCount))
        return false;
    if (onlyIfAbsent && _indexOfFirstBlockEqualTo(block) != fnd::kNotFound)
        return false;
    uint8_t* at = m_data + index * m_blockSize;
    // Source and destination overlap, which memcpy does not allow. Inserting at 1 among 4 blocks
    // shifts 3 of them.
    std::memmove(at + m_blockSize, at, (m_count - index) * m_blockSize);
    std::memcpy(at, block, m_blockSize);
    ++m_count;
    return true;
}

bool MutableBlockArray::addBlocksFromArray(const MutableBlockArray& other)
{
    if (other.m_blockSize != m_blockSize)
        return false;
    const size_t n = other.m_count;
    if (n == 0)
        return true;
    // Copy first: the other array may be this one.
    std::vector<uint8_t> copied(other.m_data, other.m_data + n * m_blockSize);
    // Runs until the capacity exceeds the total, leaving a spare block: 3 plus 2 with capacity 5
    // and growth 4 ends at 9. If growth fails, the count is still unchanged.
    while (m_count + n >= m_capacity)
        if (!_growBlockDataBy(m_growthCount))
            return false;
    std::memcpy(m_data + m_count * m_blockSize, copied.data(), copied.size());
    m_count += n;
    return true;
}

void MutableBlockArray::removeBlockAtIndex(size_t index) noexcept
{
    if (!_validIndex(index))
        return;
    uint8_t* at = m_data + index * m_blockSize;
    std::memmove(at, at + m_blockSize, (m_count - index - 1) * m_blockSize);
    --m_count;
}

void MutableBlockArray::removeFirstBlockEqualTo(const void* block) noexcept
{
    // No match gives kNotFound, which the index check in removeBlockAtIndex turns into no change.
    removeBlockAtIndex(_indexOfFirstBlockEqualTo(block));
}

// The block size survives, so the array can be filled again: count and capacity are both 0, and
// the next add allocates afresh.
void MutableBlockArray::removeAll() noexcept
{
    std::free(m_data);
    m_data = nullptr;
    m_count = 0;
    m_capacity = 0;
}

// The target counts after the removal: moving A from 0 to 2 in A, B, C, D gives B, C, A, D. A
// target past the end appends.
void MutableBlockArray::moveBlockAtIndex(size_t from, size_t to)
{
    if (!_validIndex(from) || from == to)
        return;
    // Copied out first, since the removal slides later blocks over these bytes.
    std::vector<uint8_t> moved(m_data + from * m_blockSize, m_data + (from + 1) * m_blockSize);
    removeBlockAtIndex(from);
    // The capacity kept by the removal leaves room: this add cannot fail.
    addBlock(moved.data(), to < m_count ? to : m_count);
}

namespace {

struct BlockSortCall {
    MutableBlockArray::BlockCompareFunction function;
    void* context;
};

// Here qsort_r passes its context last while the class's compare functions take theirs first, so
// this swaps the order.
int blockSortTrampoline(const void* a, const void* b, void* call)
{
    const auto* c = static_cast<const BlockSortCall*>(call);
    return c->function(c->context, a, b);
}

} // namespace

// Equal blocks may change their relative order, as qsort_r does not promise a stable sort.
void MutableBlockArray::sortUsingFunction(BlockCompareFunction function, void* context)
{
    if (!m_data || m_count == 0 || !function)
        return;
    BlockSortCall call { function, context };
    ::qsort_r(m_data, m_count, m_blockSize, blockSortTrampoline, &call);
}

void MutableBlockArray::filterUsingFunction(BlockFilterFunction predicate, void* context)
{
    if (!predicate)
        return;
    size_t i = 0;
    while (i < m_count) {
        // True keeps the block. After a removal i stays put, because the next block has slid into
        // its place: keeping even numbers of 1, 2, 3, 4 removes 1 at 0, keeps 2, removes 3 at 1
        // and keeps 4.
        if (predicate(context, m_data + i * m_blockSize))
            ++i;
        else
            removeBlockAtIndex(i);
    }
}
