// XTCatalogFile: entries and blocks. Lookups, saves, loads, removals, the
// sort, the table growth and the free list. Every function here runs with the
// file lock held (the public ones take it).

#include "corwick/cache/XTCatalogFile.hpp"

#include "fnd/Date.hpp"
#include "fnd/Log.hpp"
#include "fnd/Value.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

// More unsorted entries than this force a sort before a lookup.
constexpr uint32_t kUnsortedLimit = 10;

// Stands in the file directly before a block's bytes. The index entry keeps the same capacity,
// length and serial number, and a block counts as the entry's own only when all three agree.
struct BlockHeader {
    uint32_t capacity;
    uint32_t length;
    uint64_t serialNumber;
};
static_assert(sizeof(BlockHeader) == 16);

} // namespace

// No bounds check: the caller keeps index below indexCapacity. The result points into the mapped
// table, so a sort, a removal or a remap can put another entry there or leave it dangling.
uint8_t* XTCatalogFile::slot(uint32_t index) const
{
    return table_ + size_t(index) * header_->indexEntryStride;
}

// Tests offset <= end before subtracting, so the difference cannot wrap. With data ending at 8192
// and a 16-byte header, a block at 8000 has 192 bytes left: capacity 176 fits, 177 does not.
bool XTCatalogFile::blockFits(uint64_t offset, uint32_t capacity) const
{
    const uint64_t end = header_->offsetToEndOfData;
    return offset >= header_->offsetToData && offset <= end
        && end - offset >= kBlockHeaderSize + uint64_t(capacity);
}

bool XTCatalogFile::blockInFile(uint64_t offset, uint32_t capacity) const
{
    // blockFits bounds the offset by the end of data, so the sum cannot wrap.
    return blockFits(offset, capacity) && offset + kBlockHeaderSize + capacity <= fileLength_;
}

// Reads only the header from disk. A short read counts as a mismatch, so a block that cannot be
// checked is treated as not the entry's own.
bool XTCatalogFile::blockCarries(uint64_t offset, uint32_t capacity, uint32_t length, uint64_t serial)
{
    BlockHeader block {};
    if (::pread(fd_.load(), &block, sizeof block, off_t(offset)) != ssize_t(sizeof block))
        return false;
    return block.serialNumber == serial && block.capacity == capacity && block.length == length;
}

bool XTCatalogFile::lengthenFileTo(uint64_t end)
{
    if (end <= fileLength_)
        return true;
    // Sparse: the unwritten capacity of a block costs no disk space.
    if (::ftruncate(fd_.load(), off_t(end)) != 0) {
        error_ = kErrorWrite;
        return false;
    }
    fileLength_ = end;
    return true;
}

void XTCatalogFile::raiseEndOfData(uint64_t end)
{
    // The end of file first, so that it never falls below the end of data.
    if (end > header_->offsetToEndOfFile)
        header_->offsetToEndOfFile = end;
    if (end > header_->offsetToEndOfData)
        header_->offsetToEndOfData = end;
}

// Incremented before use, so counting up from 0 gives 1 first; 0 is what markBlockFree writes into
// a freed block.
uint64_t XTCatalogFile::newSerialNumber() { return ++header_->lastSerialNumber; }

// --- lookup ---

uint8_t* XTCatalogFile::indexEntryForIdentifier(const fnd::Ref<fnd::Object>& identifier)
{
    // Searches in two parts: a binary search over the first sortedIndexCount slots, then a linear
    // scan of the entries appended since. The returned pointer leads into the live table and holds
    // only until the table is next sorted, changed or grown. This lookup may itself sort, which
    // invalidates pointers from earlier lookups.
    if (!header_ || !table_ || !identifier || !indexFunctions_.compareFn)
        return nullptr;
    XTIndexEntryBuffer search = indexProvider_->newSearchIndexEntryForIdentifier(identifier);
    if (!search)
        return nullptr;
    // With 50 entries, 40 of them sorted, the other 10 are scanned; one more append makes 11 and
    // sorts first. If that sort cannot be committed, the scan below still covers the whole
    // unsorted tail.
    if (header_->indexCount - header_->sortedIndexCount > kUnsortedLimit)
        sortIndexTable();
    auto compare = indexFunctions_.compareFn;
    const uint8_t* key = search.get();
    if (header_->sortedIndexCount > 0) {
        int64_t low = 0, high = int64_t(header_->sortedIndexCount) - 1;
        while (low <= high) {
            int64_t mid = (low + high) / 2;
            int order = compare(table_, slot(uint32_t(mid)), key);
            if (order == 0)
                return slot(uint32_t(mid));
            if (order > 0) {
                if (mid == 0)
                    break;
                high = mid - 1;
            } else {
                low = mid + 1;
            }
        }
    }
    for (uint32_t i = header_->sortedIndexCount; i < header_->indexCount; ++i) {
        if (compare(table_, key, slot(i)) == 0)
            return slot(i);
    }
    return nullptr;
}

// Sorts a list of slot numbers, builds the new table image beside the old one and commits it as a
// single journaled change. Entries move between slots, so no slot pointer may be kept across this
// call.
void XTCatalogFile::sortIndexTable()
{
    if (!header_ || !table_ || !indexFunctions_.compareFn)
        return;
    const uint32_t count = header_->indexCount;
    if (count != header_->sortedIndexCount) {
        const uint32_t stride = header_->indexEntryStride;
        auto compare = indexFunctions_.compareFn;
        std::vector<uint32_t> order(count);
        std::iota(order.begin(), order.end(), 0u);
        // For slots holding C, A, B the order becomes 1, 2, 0: new slot 0 takes old slot 1. The
        // comparator reads the table in place, so nothing may move until the order is complete.
        std::stable_sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return compare(table_, slot(a), slot(b)) < 0; });
        std::vector<uint8_t> sorted(size_t(count) * stride);
        std::vector<SlotWrite> writes;
        writes.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            std::memcpy(sorted.data() + size_t(i) * stride, slot(order[i]), stride);
            writes.push_back({ i, sorted.data() + size_t(i) * stride });
        }
        // Without a journal the table stays unsorted, which only slows lookups.
        commitTableChange(writes, count, count);
    }
    syncFileWait(false);
}

// --- the table ---

uint8_t* XTCatalogFile::appendIndexEntry(const uint8_t* entry)
{
    // Growth remaps the table, so the target slot is worked out only afterwards. The new entry
    // lands behind the sorted prefix, and sortedIndexCount stays, which leaves it to the linear
    // scan until the next sort.
    if (header_->indexCount >= header_->indexCapacity && !growIndexTable())
        return nullptr;
    if (!table_ || header_->indexCount >= header_->indexCapacity)
        return nullptr;
    // The slot is filled before it is counted, so a half-made slot is never seen.
    uint8_t* target = slot(header_->indexCount);
    std::memcpy(target, entry, header_->indexEntryStride);
    std::atomic_ref<uint32_t>(header_->indexCount).fetch_add(1);
    return target;
}

uint8_t* XTCatalogFile::findIndexEntryWithDataBetweenOffset(uint64_t start, uint64_t end)
{
    for (uint32_t i = 0; i < header_->indexCount; ++i) {
        uint64_t offset = indexFunctions_.offsetFn(slot(i));
        if (offset >= start && offset < end)
            return slot(i);
    }
    return nullptr;
}

// Copies the block first and changes the entry's offset last, so a failure leaves the entry on its
// old block. The old space does not go to the free list here, because growIndexTable hands it to
// the table.
bool XTCatalogFile::moveIndexEntry(uint8_t* entry, uint64_t offset)
{
    if (!entry || offset == 0)
        return false;
    const XTIndexEntryFunctions& fn = indexFunctions_;
    const uint64_t oldOffset = fn.offsetFn(entry);
    const uint32_t capacity = fn.capacityFn(entry);
    uint32_t length = fn.lengthFn(entry);
    if (!blockInFile(oldOffset, capacity) || length > capacity)
        return false;
    // The bytes are copied as they are: a block that no longer reads as its
    // entry's (serial changed) still moves, and keeps failing its reads.
    std::vector<uint8_t> bytes(length);
    BlockHeader block {};
    iovec parts[2] = { { &block, sizeof block }, { bytes.data(), length } };
    ssize_t want = ssize_t(sizeof block + length);
    if (::preadv(fd_.load(), parts, 2, off_t(oldOffset)) != want) {
        error_ = kErrorRead;
        return false;
    }
    if (!writeBlock(bytes.data(), capacity, length, block.serialNumber, offset))
        return false;
    fn.setOffsetFn(entry, offset);
    return true;
}

// Enlarges the table by one page taken from the front of the data area: live blocks move out, free
// spans are cut back, and the table is mapped again at its new size. Slot pointers from before the
// call are no longer valid.
bool XTCatalogFile::growIndexTable()
{
    if (!header_ || !table_ || header_->indexEntryStride == 0)
        return false;
    const uint64_t page = uint64_t(header_->pageMask) + 1;
    // A 4096-byte page and a 96-byte stride give 42 slots; rounding down keeps them inside the
    // page. A stride larger than the page gives 0, and growth is refused.
    const uint32_t added = uint32_t(page / header_->indexEntryStride);
    if (added == 0 || header_->indexCapacity > UINT32_MAX - added)
        return false;
    const uint64_t d0 = header_->offsetToData;
    const uint64_t d1 = d0 + page;
    // Every block that starts in the page the table takes over moves past it.
    while (uint8_t* entry = findIndexEntryWithDataBetweenOffset(d0, d1)) {
        // Each move raises the end of data through writeBlock, so the next block lands behind the
        // one just moved. A moved block starts at d1 or later, which is what ends the loop.
        if (!moveIndexEntry(entry, std::max(header_->offsetToEndOfData, d1)))
            return false;
    }
    {
        // Free space inside the new table page is no longer data space; a span
        // that reaches past the page keeps its part beyond it. (Spans end at
        // the end of data at most, where the moved blocks went.)
        std::lock_guard<std::mutex> guard(freeListLock_);
        for (XTListNode* node = freeList_ ? freeList_->head() : nullptr; node;) {
            XTListNode* next = node->next;
            const auto* free = static_cast<XTCFFreeEntry*>(node->object);
            const uint64_t end = free->offset() + kBlockHeaderSize + free->size();
            if (free->offset() < d1) {
                freeList_->removeNode(node);
                // With a 16-byte header, a span at d1 - 100 of size 1084 ends at d1 + 1000 and
                // leaves a span at d1 of size 984. A remainder below the limit is dropped from the
                // list.
                if (end > d1 && end - d1 >= kBlockHeaderSize + kMinimumFreeCapacity)
                    freeList_->pushBackObject(
                        XTCFFreeEntry::createWithSize(uint32_t(end - d1 - kBlockHeaderSize), d1));
            }
            node = next;
        }
    }
    // The file must reach d1 before the larger table is mapped, since touching mapped pages past
    // the end of a file raises SIGBUS.
    if (!lengthenFileTo(d1))
        return false;
    if (!unMapTable())
        return false;
    // Stored in an order whose every prefix still validates: the data start
    // moves before the table claims the page.
    if (d1 > header_->offsetToEndOfData)
        raiseEndOfData(d1);
    std::atomic_ref<uint64_t>(header_->offsetToData).store(d1);
    std::atomic_ref<uint32_t>(header_->indexCapacity).fetch_add(added);
    bool mapped = mapTable();
    if (mapped) {
        // The page held block data until now, so the slots not yet in use are cleared of those old
        // bytes.
        const uint32_t unused = header_->indexCapacity - header_->indexCount;
        std::memset(slot(header_->indexCount), 0, size_t(unused) * header_->indexEntryStride);
    }
    return mapped;
}

// --- blocks ---

bool XTCatalogFile::writeBlock(
    const void* bytes, uint32_t capacity, uint32_t length, uint64_t serial, uint64_t offset)
{
    // Puts header and bytes down in one pwritev. The end of data is raised only after the whole
    // write succeeded, so a failed write past the end claims no space, though the file may already
    // be longer.
    if (length > capacity || offset < header_->offsetToData)
        return false;
    if (!bytes)
        length = 0;
    // The file holds the whole block before anything is written into it.
    if (!lengthenFileTo(offset + kBlockHeaderSize + capacity))
        return false;
    BlockHeader block { capacity, length, serial };
    iovec parts[2] = { { &block, sizeof block }, { const_cast<void*>(bytes), length } };
    if (::pwritev(fd_.load(), parts, length ? 2 : 1, off_t(offset)) != ssize_t(sizeof block + length)) {
        error_ = kErrorWrite;
        return false;
    }
    raiseEndOfData(offset + kBlockHeaderSize + capacity);
    syncFileWait(false);
    return true;
}

// The new header has length 0 and serial 0, so a later blockCarries check against the old entry's
// serial fails. The span joins the free list only once that header is written.
bool XTCatalogFile::markBlockFree(uint64_t offset, uint32_t capacity)
{
    BlockHeader block { capacity, 0, 0 };
    if (::pwrite(fd_.load(), &block, sizeof block, off_t(offset)) != ssize_t(sizeof block)) {
        error_ = kErrorWrite;
        return false;
    }
    raiseEndOfData(offset + kBlockHeaderSize + capacity);
    recycleFreeEntry(XTCFFreeEntry::createWithSize(capacity, offset));
    return true;
}

bool XTCatalogFile::freeOwnBlock(uint64_t offset, uint32_t capacity, uint32_t length, uint64_t serial)
{
    // Anything but the entry's own block may be another entry's live data.
    if (!blockInFile(offset, capacity) || !blockCarries(offset, capacity, length, serial)) {
        error_ = kErrorCorrupt;
        fnd::log("XTCatalogFile: \"%@\": the block at %llu is not its entry's own; it is not freed", path(),
            (unsigned long long)offset);
        return false;
    }
    return markBlockFree(offset, capacity);
}

// On success the caller holds a buffer from the provider, to be given back through freeData. An
// entry of length 0 succeeds without reading the file, and its buffer may be null.
bool XTCatalogFile::readData(void** outData, const void* entry)
{
    if (!outData || !entry)
        return false;
    *outData = nullptr;
    const XTIndexEntryFunctions& fn = indexFunctions_;
    const uint32_t length = fn.lengthFn(entry);
    const uint32_t capacity = fn.capacityFn(entry);
    const uint64_t offset = fn.offsetFn(entry);
    // The provider sizes the buffer by the entry's capacity: it must be space
    // that the file holds before any buffer is asked for.
    if (length > capacity || !blockInFile(offset, capacity)) {
        error_ = kErrorCorrupt;
        fnd::log("XTCatalogFile: \"%@\": an entry names %u bytes of space at %llu, beyond the file's %llu bytes; "
                 "it is not read",
            path(), capacity, (unsigned long long)offset, (unsigned long long)fileLength_);
        return false;
    }
    void* buffer = nullptr;
    uint32_t size = indexProvider_->dataPointer(&buffer, entry);
    if (length == 0) {
        *outData = buffer;
        return true;
    }
    bool sound = buffer && size >= length;
    if (sound) {
        // Header and data are read together into the provider's buffer, so the header is checked
        // after the bytes have arrived. A mismatch returns false without setting error_, unlike a
        // short read.
        BlockHeader block {};
        iovec parts[2] = { { &block, sizeof block }, { buffer, length } };
        if (::preadv(fd_.load(), parts, 2, off_t(offset)) != ssize_t(sizeof block + length)) {
            error_ = kErrorRead;
            sound = false;
        } else {
            // A block freed or reused behind the entry's back reads as missing.
            sound = block.serialNumber == fn.serialNumberFn(entry) && block.capacity == capacity
                && block.length == length;
        }
    }
    if (!sound) {
        if (buffer)
            indexProvider_->releaseDataPointer(buffer, entry);
        return false;
    }
    *outData = buffer;
    return true;
}

// Closes the gap with the last entry: removing slot 2 of 5 copies slot 4 to slot 2, clears slot 4
// and sets the count to 4. The block's values are read beforehand because the commit overwrites
// the slot.
bool XTCatalogFile::removeIndexEntry(uint8_t* entry)
{
    if (!entry || !header_ || header_->indexCount == 0)
        return false;
    const XTIndexEntryFunctions& fn = indexFunctions_;
    const uint64_t offset = fn.offsetFn(entry);
    const uint32_t capacity = fn.capacityFn(entry);
    const uint32_t length = fn.lengthFn(entry);
    const uint64_t serial = fn.serialNumberFn(entry);
    const uint32_t stride = header_->indexEntryStride;
    const uint32_t lastIndex = header_->indexCount - 1;
    const uint32_t index = uint32_t((entry - table_) / stride);
    // The last slot fills the hole; the entry goes before its block is marked
    // free, so a freed block is never still named by an entry.
    std::vector<uint8_t> moved(slot(lastIndex), slot(lastIndex) + stride);
    std::vector<SlotWrite> writes;
    if (index != lastIndex)
        writes.push_back({ index, moved.data() });
    writes.push_back({ lastIndex, nullptr });
    // The sorted count drops to 0 because the moved entry may break the order; the sort below
    // restores it. If the commit fails, neither the table nor the block has changed.
    if (!commitTableChange(writes, lastIndex, 0))
        return false;
    // Only the entry's own block is marked; its space is then reusable.
    freeOwnBlock(offset, capacity, length, serial);
    if (header_->indexCount > 1)
        sortIndexTable();
    return true;
}

// --- the free list ---

fnd::Ref<XTCFFreeEntry> XTCatalogFile::nextFreeListEntryOfCapacity(uint32_t capacity)
{
    // First fit: takes the first span that is large enough, not the closest in size. The span
    // leaves the list, so the caller must use it or hand it back through recycleFreeEntry.
    std::lock_guard<std::mutex> guard(freeListLock_);
    if (!freeList_)
        return nullptr;
    for (XTListNode* node = freeList_->head(); node; node = node->next) {
        if (static_cast<XTCFFreeEntry*>(node->object)->size() >= capacity)
            return fnd::staticRefCast<XTCFFreeEntry>(freeList_->removeNode(node));
    }
    return nullptr;
}

// Null is accepted so that storeBlock can pass a span or remainder it may not have.
void XTCatalogFile::recycleFreeEntry(const fnd::Ref<XTCFFreeEntry>& entry)
{
    if (!entry)
        return;
    std::lock_guard<std::mutex> guard(freeListLock_);
    if (freeList_)
        freeList_->pushBackObject(entry);
}

// --- storing ---

// Writes a block for the identifier into fresh space (a free block or the end
// of the data) and only then points the entry at it; the entry's old block is
// freed afterwards. A failure leaves the entry and the table unchanged.
bool XTCatalogFile::storeBlock(const void* bytes, uint32_t capacity, uint32_t length,
    const fnd::Ref<fnd::Object>& identifier, bool update)
{
    if (!header_ || !table_ || length > capacity || !indexFunctions_.compareFn)
        return false;
    const XTIndexEntryFunctions& fn = indexFunctions_;
    const uint32_t stride = header_->indexEntryStride;
    uint8_t* existing = indexEntryForIdentifier(identifier);
    if (!existing && header_->indexCount >= header_->indexCapacity) {
        // Grow before placing the block: growth moves data out of the first data page.
        if (!growIndexTable())
            return false;
    }
    // Changes go into a private copy of the slot, zeroed for a new entry, so the live entry is
    // untouched until the append or the commit.
    XTIndexEntryBuffer scratch(new uint8_t[stride]());
    if (existing) {
        std::memcpy(scratch.get(), existing, stride);
        // A rewrite does not shrink the block: saving with capacity 100 over an entry of capacity
        // 400 asks for 400 again.
        capacity = std::max(capacity, fn.capacityFn(existing));
    } else if (!indexProvider_->initializeEntry(scratch.get(), identifier)) {
        return false;
    }
    if (update && !indexProvider_->updateEntry(scratch.get(), identifier))
        return false;

    uint64_t serial = existing ? fn.serialNumberFn(existing) : 0;
    // The old block is not free yet, so even a rewrite of the same size takes other space. That
    // keeps the old data readable until the entry has been switched.
    fnd::Ref<XTCFFreeEntry> freeEntry = nextFreeListEntryOfCapacity(capacity);
    fnd::Ref<XTCFFreeEntry> rest;
    uint64_t offset = std::max(header_->offsetToEndOfData, header_->offsetToData);
    uint32_t space = capacity;
    if (freeEntry) {
        offset = freeEntry->offset();
        space = freeEntry->size();
        // The block takes what it needs of a larger span; the rest stays free.
        if (space - capacity >= kBlockHeaderSize + kMinimumFreeCapacity) {
            // Splitting a span of 1000 for capacity 600 with a 16-byte header puts the rest 616
            // bytes in, with size 384. When the surplus is below the limit, the block keeps the
            // whole span and the entry records that larger capacity.
            rest = XTCFFreeEntry::createWithSize(
                space - capacity - kBlockHeaderSize, offset + kBlockHeaderSize + capacity);
            space = capacity;
        }
    }
    if (!existing)
        serial = newSerialNumber();
    // The remainder is handed back only after this write: on failure the original span returns
    // whole, and listing both would offer the same bytes twice.
    if (!writeBlock(bytes, space, length, serial, offset)) {
        recycleFreeEntry(freeEntry);
        return false;
    }
    recycleFreeEntry(rest);
    fn.setSerialNumberFn(scratch.get(), serial);
    fn.setLengthFn(scratch.get(), bytes ? length : 0);
    fn.setCapacityFn(scratch.get(), space);
    fn.setOffsetFn(scratch.get(), offset);

    if (!existing) {
        if (!appendIndexEntry(scratch.get())) {
            markBlockFree(offset, space);
            return false;
        }
        return true;
    }
    const uint64_t oldOffset = fn.offsetFn(existing);
    const uint32_t oldCapacity = fn.capacityFn(existing);
    const uint32_t oldLength = fn.lengthFn(existing);
    const uint32_t index = uint32_t((existing - table_) / stride);
    // An entry that changes its sort position spoils the sorted prefix. A sorted count of 0 makes
    // later lookups scan, or sort first when there are more than 10 entries. An entry in the
    // unsorted tail needs no such step.
    const bool reordered = index < header_->sortedIndexCount
        && fn.compareFn(table_, existing, scratch.get()) != 0;
    if (!commitTableChange({ { index, scratch.get() } }, header_->indexCount,
            reordered ? 0 : header_->sortedIndexCount)) {
        markBlockFree(offset, space);
        return false;
    }
    // A rewritten entry keeps its serial number, so the same serial identifies its old block here.
    if (oldOffset != offset)
        freeOwnBlock(oldOffset, oldCapacity, oldLength, serial);
    return true;
}

// --- public data operations ---

bool XTCatalogFile::saveData(
    const void* bytes, uint32_t capacity, uint32_t length, const fnd::Ref<fnd::Object>& identifier)
{
    if (!bytes || !identifier || length == 0 || !isFileOpen())
        return false;
    bool saved;
    {
        std::lock_guard guard(fileLock_);
        saved = storeBlock(bytes, capacity, length, identifier, true);
    }
    stamp();
    return saved;
}

// Length and capacity are taken under the same lock as the read, so they belong to the bytes
// returned. A true result can come with a null buffer when the stored length is 0.
bool XTCatalogFile::loadData(
    void** outData, uint32_t* outLength, const fnd::Ref<fnd::Object>& identifier, uint32_t* outCapacity)
{
    if (!outData)
        return false;
    *outData = nullptr;
    bool loaded = false;
    {
        std::lock_guard guard(fileLock_);
        uint8_t* entry = indexEntryForIdentifier(identifier);
        if (entry && readData(outData, entry)) {
            loaded = true;
            if (outLength)
                *outLength = indexFunctions_.lengthFn(entry);
            if (outCapacity)
                *outCapacity = indexFunctions_.capacityFn(entry);
        }
    }
    stamp();
    return loaded;
}

// Reserves a block and returns a matching buffer in one step. A capacity of 0 returns true at once
// and leaves outData as it was.
bool XTCatalogFile::initData(
    void** outData, uint32_t capacity, uint32_t length, const fnd::Ref<fnd::Object>& identifier)
{
    if (capacity == 0)
        return true;
    if (!identifier || !outData)
        return false;
    *outData = nullptr;
    bool made = false;
    {
        std::lock_guard guard(fileLock_);
        if (header_ && header_->indexEntryStride != 0 && length <= capacity) {
            // The buffer is asked for with an entry of exactly the capacity.
            XTIndexEntryBuffer request(new uint8_t[header_->indexEntryStride]());
            indexFunctions_.setCapacityFn(request.get(), capacity);
            indexFunctions_.setLengthFn(request.get(), length);
            void* buffer = nullptr;
            uint32_t size = indexProvider_->dataPointer(&buffer, request.get());
            if (buffer && size == capacity && storeBlock(buffer, capacity, length, identifier, false)) {
                *outData = buffer;
                made = true;
            } else if (buffer) {
                indexProvider_->releaseDataPointer(buffer, request.get());
            }
        }
    }
    stamp();
    return made;
}

// Gives the buffer back to the provider even when the identifier has no entry, but then answers
// false whatever the provider said.
bool XTCatalogFile::freeData(void* data, const fnd::Ref<fnd::Object>& identifier)
{
    if (!data)
        return false;
    bool answer = false;
    {
        std::lock_guard guard(fileLock_);
        uint8_t* entry = indexEntryForIdentifier(identifier);
        if (entry)
            answer = indexProvider_->releaseDataPointer(data, entry);
        else
            indexProvider_->releaseDataPointer(data, nullptr); // never leak the buffer
    }
    stamp();
    return answer;
}

// Loads and builds under two separate holds of the lock, so the entry is looked up afresh: it may
// have moved or gone in between. If it has gone, the buffer is released and no object is returned.
fnd::Ref<fnd::Object> XTCatalogFile::objectForIdentifier(const fnd::Ref<fnd::Object>& identifier)
{
    void* data = nullptr;
    if (!loadData(&data, nullptr, identifier))
        return nullptr;
    fnd::Ref<fnd::Object> object;
    {
        std::lock_guard guard(fileLock_);
        uint8_t* entry = indexEntryForIdentifier(identifier);
        if (entry)
            object = indexProvider_->newObjectWithData(data, entry, identifier);
        else if (data)
            indexProvider_->releaseDataPointer(data, nullptr);
        if (!object)
            error_ = kErrorRead;
    }
    stamp();
    return object;
}

// Lets the provider change a private copy and commits it through the journal; no data block is
// written or moved. A refusal by the provider or a failed commit leaves the live entry as it was.
bool XTCatalogFile::updateIndexEntryForIdentifier(const fnd::Ref<fnd::Object>& identifier)
{
    bool updated = false;
    {
        std::lock_guard guard(fileLock_);
        if (uint8_t* entry = indexEntryForIdentifier(identifier)) {
            // The provider changes its own fields only; the block fields stay.
            const uint32_t stride = header_->indexEntryStride;
            XTIndexEntryBuffer scratch(new uint8_t[stride]);
            std::memcpy(scratch.get(), entry, stride);
            const XTIndexEntryFunctions& fn = indexFunctions_;
            updated = indexProvider_->updateEntry(scratch.get(), identifier);
            if (updated) {
                fn.setCapacityFn(scratch.get(), fn.capacityFn(entry));
                fn.setLengthFn(scratch.get(), fn.lengthFn(entry));
                fn.setOffsetFn(scratch.get(), fn.offsetFn(entry));
                fn.setSerialNumberFn(scratch.get(), fn.serialNumberFn(entry));
                const uint32_t index = uint32_t((entry - table_) / stride);
                const bool reordered = index < header_->sortedIndexCount
                    && fn.compareFn(table_, entry, scratch.get()) != 0;
                updated = commitTableChange({ { index, scratch.get() } }, header_->indexCount,
                    reordered ? 0 : header_->sortedIndexCount);
            }
        }
    }
    stamp();
    return updated;
}

bool XTCatalogFile::removeObjectForIdentifier(const fnd::Ref<fnd::Object>& identifier)
{
    bool removed = false;
    {
        std::lock_guard guard(fileLock_);
        if (uint8_t* entry = indexEntryForIdentifier(identifier))
            removed = removeIndexEntry(entry);
    }
    stamp();
    return removed;
}

// A search object that responds to lock is locked around the whole lookup, before the file lock is
// taken, so the order is object first, file second.
fnd::Ref<fnd::Object> XTCatalogFile::newIdentifierWithSearchCriteria(const fnd::Ref<fnd::Object>& criteria)
{
    fnd::Ref<fnd::Object> search = indexProvider_->newSearchIdentifierForCriteria(criteria);
    if (!search)
        return nullptr;
    static const fnd::Selector lockSelector("lock");
    static const fnd::Selector unlockSelector("unlock");
    const bool locks = search->respondsToSelector(lockSelector);
    if (locks)
        search->perform(lockSelector);
    fnd::Ref<fnd::Object> identifier;
    {
        std::lock_guard guard(fileLock_);
        if (uint8_t* entry = indexEntryForIdentifier(search))
            identifier = indexProvider_->newIdentifierForIndexEntry(
                entry, header_->providerVersion, header_->providerDataType);
    }
    if (locks && search->respondsToSelector(unlockSelector))
        search->perform(unlockSelector);
    return identifier;
}

// The free list is replaced because its offsets describe the old layout. Header and table are
// unmapped before the file is initialized again, and each step of the final chain runs only if the
// one before succeeded.
bool XTCatalogFile::reset()
{
    std::lock_guard guard(fileLock_);
    if (!isFileOpen())
        return false;
    unMapTable();
    unMapHeader();
    {
        std::lock_guard<std::mutex> freeGuard(freeListLock_);
        freeList_ = XTList::create();
    }
    return initializeFileIfNecessaryForce(true) && mapHeader() && mapTable();
}
