// XTCatalogFile: opening, making, mapping and validating the file, closing,
// equality and descriptions. The entry and block work is in
// XTCatalogFileData.cpp, the registry in XTCatalogFileRegistry.cpp.

#include "corwick/cache/XTCatalogFile.hpp"

#include "corwick/cache/XTCatalogFileHandle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

// Headers are copied to and from the file as plain structs, without swapping bytes.
static_assert(std::endian::native == std::endian::little, "catalog files are read in host order");

FND_DEFINE_CLASS(XTCFFreeEntry)
FND_DEFINE_CLASS(XTCFEmptySpaceEntry)
FND_DEFINE_CLASS(XTCatalogFile)

namespace {

constexpr uint8_t kMagic[4] = { 'Z', 'A', 'Z', 'E' };
constexpr uint16_t kFormatVersion = 2;

// The mask must be a power of two minus one. With 4095, 5000 becomes 8192, while 4096 and 0 stay
// as they are.
uint64_t roundUp(uint64_t value, uint64_t mask) { return (value + mask) & ~mask; }

} // namespace

// --- small records ---

fnd::Ref<XTCFFreeEntry> XTCFFreeEntry::createWithSize(uint32_t size, uint64_t offset)
{
    return fnd::Ref<XTCFFreeEntry>::adopt(new XTCFFreeEntry(size, offset));
}

fnd::String XTCFFreeEntry::description() const
{
    return fnd::format("Free Entry size: %u offset:%llu", size_, (unsigned long long)offset_);
}

fnd::Ref<XTCFEmptySpaceEntry> XTCFEmptySpaceEntry::createWithEntry(
    void* indexEntryPtr, uint64_t startOffset, uint64_t endOffset)
{
    return fnd::Ref<XTCFEmptySpaceEntry>::adopt(
        new XTCFEmptySpaceEntry(indexEntryPtr, startOffset, endOffset));
}

fnd::String XTCFEmptySpaceEntry::description() const
{
    return fnd::format("Empty Space Index:%p start:%llu end: %llu size:%u", indexEntryPtr_,
        (unsigned long long)startOffset_, (unsigned long long)endOffset_, size_);
}

// --- creation ---

bool XTCatalogFile::isCatalogFile(const fnd::String& path)
{
    int fd = ::open(fnd::path::standardize(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t bytes[4];
    // Nothing beyond the first four bytes is tested, so a yes does not mean the file will open:
    // version and layout are judged by mapHeader. A file shorter than four bytes fails the length
    // test.
    bool answer = ::pread(fd, bytes, 4, 0) == 4 && std::memcmp(bytes, kMagic, 4) == 0;
    ::close(fd);
    return answer;
}

fnd::Ref<XTCatalogFile> XTCatalogFile::createWithPath(
    const fnd::String& path, const fnd::Ref<XTIndexProvider>& provider)
{
    return createWithFile(XTFile::fileWithPath(path), provider);
}

fnd::Ref<XTCatalogFile> XTCatalogFile::createWithFile(
    const fnd::Ref<XTFile>& file, const fnd::Ref<XTIndexProvider>& provider)
{
    auto catalog = fnd::Ref<XTCatalogFile>::adopt(new XTCatalogFile());
    // On failure the reference is dropped here and the destructor closes whatever was opened.
    return catalog->initWithFile(file, provider) ? catalog : nullptr;
}

bool XTCatalogFile::initWithFile(const fnd::Ref<XTFile>& file, const fnd::Ref<XTIndexProvider>& provider)
{
    if (!file || !provider)
        return false;
    long page = ::sysconf(_SC_PAGESIZE);
    pageSize_ = page > 0 ? uint32_t(page) : 4096;
    file_ = file;
    stamp();
    // The lock has to be recursive: mapTable calls indexTableSize and the failure path calls
    // _closeFile, and both take it again on this thread.
    std::lock_guard guard(fileLock_);
    int fd = ::open(file_->fileSystemRepresentation().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    indexProvider_ = provider;
    // The function table is copied, so entries can be read without going through the provider each
    // time.
    indexFunctions_ = *provider->indexEntryFunctions();
    if (fd < 0)
        return false;
    fd_.store(fd);
    freeList_ = XTList::create();
    // A new or very short file gets its header and table first, so that mapping below meets one
    // layout in either case. On failure _closeFile undoes whichever steps succeeded.
    if (!initializeFileIfNecessaryForce(false) || !reopenMaps()) {
        _closeFile();
        return false;
    }
    return true;
}

XTCatalogFile::~XTCatalogFile() { _closeFile(); }

bool XTCatalogFile::reopenMaps()
{
    // The header comes first because it says where the table lies and how large it is. Table
    // recovery precedes validation, which reads the entries and may commit a table change of its
    // own. A failure leaves the maps in place for the caller to close.
    if (!mapHeader() || !mapTable())
        return false;
    recoverTableChange();
    return validateEntries();
}

// --- making the file ---

bool XTCatalogFile::initializeFileIfNecessaryForce(bool force)
{
    error_ = kErrorNone;
    int fd = fd_.load();
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        error_ = kErrorRead;
        return false;
    }
    // From 1024 bytes on, the file counts as existing and is left for mapHeader to judge. A
    // shorter one, empty or not, is made anew, as is any file when force is set.
    if (status.st_size > 1023 && !force)
        return true;
    const uint64_t mask = pageSize_ - 1;
    const uint32_t entrySize = indexProvider_->indexEntrySize();
    // With 4096-byte pages and 40-byte entries the capacity is 4095 / 40 = 102, the table starts
    // at 4096, its 4080 bytes round up to 4096, and data starts at 8192. An entry size of 0, or
    // one of a page or more, gives a capacity of 1; with size 0 the table takes no space.
    const uint32_t capacity = (entrySize != 0 && mask > entrySize) ? uint32_t(mask / entrySize) : 1;
    const uint64_t tableOffset = (mask + 1024) & ~mask;
    const uint64_t tableBytes = roundUp(uint64_t(capacity) * entrySize, mask);
    const uint64_t dataOffset = tableOffset + tableBytes;

    XTCatalogFileHeader header {};
    std::memcpy(header.magic, kMagic, 4);
    header.version = kFormatVersion;
    header.headerWord6 = 1;
    header.headerWord8 = 1;
    header.indexEntrySize = entrySize;
    header.offsetToIndexes = tableOffset;
    header.offsetToData = dataOffset;
    // Start and end of data coincide, which is how an empty data area looks.
    header.offsetToEndOfData = dataOffset;
    header.offsetToEndOfFile = dataOffset;
    header.indexCapacity = capacity;
    header.indexEntryStride = entrySize;
    header.providerVersion = indexProvider_->version();
    header.providerDataType = indexProvider_->dataType();
    header.headerGap = uint32_t(tableOffset - kHeaderSize);
    // The mask is stored because the table size is later rounded with the file's own mask, not
    // with that of the running system.
    header.pageMask = uint32_t(mask);

    // Start from an empty file so that the gap and the table are zeros.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, &header, sizeof header, 0) != ssize_t(sizeof header))
        error_ = kErrorWrite;
    else if (::ftruncate(fd, off_t(dataOffset)) != 0)
        error_ = kErrorWrite;
    return error_ == kErrorNone;
}

// --- mapping ---

bool XTCatalogFile::validateHeader(uint64_t fileSize)
{
    XTCatalogFileHeader h;
    std::memcpy(&h, headerMap_, sizeof h);
    const uint64_t mask = h.pageMask;
    const uint32_t entrySize = indexProvider_->indexEntrySize();
    // The mask must describe a page of 4 KB to 64 KB. The table offset must also be a multiple of
    // the running system's page size, or mmap would refuse it. Entries need distinct serial
    // numbers from 1 to the last one given out, so their count cannot exceed lastSerialNumber.
    bool sound = h.indexEntryStride == entrySize && h.indexEntrySize == entrySize
        && mask >= 4095 && mask <= 65535 && ((mask + 1) & mask) == 0
        && h.offsetToIndexes >= kHeaderSize + 24 && h.offsetToIndexes % pageSize_ == 0
        && h.headerGap == h.offsetToIndexes - kHeaderSize && h.indexCount <= h.indexCapacity
        && h.sortedIndexCount <= h.indexCount && h.indexCount <= h.lastSerialNumber
        && (entrySize != 0 || h.indexCount == 0);
    if (!sound)
        return false;
    // Widened to 64 bits first, since capacity times stride can exceed 32 bits.
    const uint64_t tableBytes = roundUp(uint64_t(h.indexCapacity) * h.indexEntryStride, mask);
    // The areas must follow one another: table, data, end of data, end of file. The start of data
    // is held against the real file length but the end of data is not; validateEntries checks each
    // block and rebuildFreeList then lowers that end.
    return tableBytes < (uint64_t(1) << 40) && h.offsetToData >= h.offsetToIndexes + tableBytes
        && h.offsetToData <= h.offsetToEndOfData && h.offsetToEndOfData <= h.offsetToEndOfFile
        && h.offsetToData <= fileSize && h.offsetToEndOfData < (uint64_t(1) << 62);
}

bool XTCatalogFile::mapHeader()
{
    error_ = kErrorNone;
    int fd = fd_.load();
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        error_ = kErrorMap;
        return false;
    }
    void* map = ::mmap(nullptr, pageSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        error_ = kErrorMap;
        return false;
    }
    // Both pointers are set before the checks because upgradeToCurrentVersion works on the object
    // and gets no arguments.
    headerMap_ = static_cast<uint8_t*>(map);
    header_ = reinterpret_cast<XTCatalogFileHeader*>(headerMap_);
    fileLength_ = uint64_t(status.st_size);
    bool accepted = false;
    // The length is tested before the magic because reading a mapped page that lies wholly past
    // the end of the file faults.
    if (uint64_t(status.st_size) < kHeaderSize || std::memcmp(header_->magic, kMagic, 4) != 0)
        error_ = kErrorMagic;
    else if (header_->version != kFormatVersion || header_->providerVersion != indexProvider_->version())
        accepted = upgradeToCurrentVersion();
    else if (!validateHeader(uint64_t(status.st_size)))
        error_ = kErrorCorrupt;
    else
        accepted = true;
    // Unmapped directly: unMapHeader would first sync the rejected header to disk and would reset
    // the error set above.
    if (!accepted) {
        ::munmap(headerMap_, pageSize_);
        headerMap_ = nullptr;
        header_ = nullptr;
    }
    return accepted;
}

uint64_t XTCatalogFile::indexTableSize() const
{
    std::lock_guard guard(fileLock_);
    if (!header_)
        return 0;
    return roundUp(uint64_t(header_->indexCapacity) * header_->indexEntryStride, header_->pageMask);
}

bool XTCatalogFile::mapTable()
{
    error_ = kErrorNone;
    if (!header_) {
        error_ = kErrorMap;
        return false;
    }
    tableMapSize_ = indexTableSize();
    if (tableMapSize_ == 0)
        return true; // a provider without entries: nothing to map
    void* map = ::mmap(nullptr, tableMapSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.load(),
        off_t(header_->offsetToIndexes));
    if (map == MAP_FAILED) {
        // A size of 0 together with a null table says that nothing is mapped.
        tableMapSize_ = 0;
        error_ = kErrorMap;
        return false;
    }
    table_ = static_cast<uint8_t*>(map);
    return true;
}

bool XTCatalogFile::syncFileWait(bool wait)
{
    // Without a mapped header nothing is synced, not even a mapped table, which is why the table
    // has to be unmapped first when closing.
    if (!headerMap_)
        return false;
    // Waiting returns once the pages are written; otherwise the write is merely started.
    int flags = wait ? MS_SYNC : MS_ASYNC;
    if (::msync(headerMap_, pageSize_, flags) != 0) {
        error_ = kErrorMap;
        return false;
    }
    return !table_ || ::msync(table_, tableMapSize_, flags) == 0;
}

bool XTCatalogFile::unMapTable()
{
    error_ = kErrorNone;
    if (!table_)
        return true;
    // The sync's answer does not stop the unmapping, but an error it records stays in error_.
    syncFileWait(true);
    bool ok = ::munmap(table_, tableMapSize_) == 0;
    table_ = nullptr;
    tableMapSize_ = 0;
    if (!ok)
        error_ = kErrorMap;
    return ok;
}

bool XTCatalogFile::unMapHeader()
{
    error_ = kErrorNone;
    if (!headerMap_)
        return true;
    syncFileWait(true);
    bool ok = ::munmap(headerMap_, pageSize_) == 0;
    headerMap_ = nullptr;
    header_ = nullptr;
    if (!ok)
        error_ = kErrorMap;
    return ok;
}

// Keeps the entries that name a sound block of their own and drops the rest
// with a log line: a block must lie wholly inside the data area and the file,
// its header on disk must carry the entry's serial number, capacity and
// length, its serial number must not be an earlier entry's, and it must not
// overlap another entry's block (of two overlapping entries the damaged one
// cannot be told, so both go; their space is then free, and no write can
// reach the other's data). Forgets a sorted prefix that is not in order, then
// rebuilds the free list from the blocks kept. NO when the damaged entries
// cannot be dropped.
bool XTCatalogFile::validateEntries()
{
    XTCatalogFileHeader& h = *header_;
    // With no entries no block is owned, so the end of data falls back to the start of the data
    // area and the free list is empty.
    if (!table_ || h.indexCount == 0) {
        rebuildFreeList({});
        return true;
    }
    const XTIndexEntryFunctions& fn = indexFunctions_;
    struct Kept {
        uint32_t index;
        Span span;
        bool overlaps;
    };
    std::vector<Kept> kept;
    kept.reserve(h.indexCount);
    std::unordered_set<uint64_t> serials;
    uint32_t outside = 0, notCarried = 0, repeated = 0, overlapping = 0;
    for (uint32_t i = 0; i < h.indexCount; ++i) {
        const uint8_t* entry = slot(i);
        const uint64_t serial = fn.serialNumberFn(entry);
        const uint32_t capacity = fn.capacityFn(entry);
        const uint32_t length = fn.lengthFn(entry);
        const uint64_t offset = fn.offsetFn(entry);
        // The tests run in this order because blockCarries reads the block and needs it to lie
        // inside the file. A serial number is noted after both have passed, so a damaged entry
        // cannot claim the number of a sound one; of two sound entries with one number, the first
        // in the table stays.
        if (serial == 0 || serial > h.lastSerialNumber || length > capacity || !blockInFile(offset, capacity))
            ++outside;
        else if (!blockCarries(offset, capacity, length, serial))
            ++notCarried;
        else if (!serials.insert(serial).second)
            ++repeated;
        else
            kept.push_back({ i, { offset, offset + kBlockHeaderSize + capacity }, false });
    }
    // Sorted by offset, a block overlaps another when it starts before the end
    // of an earlier one or ends after the start of the next.
    std::vector<Kept*> byOffset;
    // Pointers into kept are taken now that it has stopped growing, and they are last used before
    // the erase below moves its elements.
    byOffset.reserve(kept.size());
    for (Kept& k : kept)
        byOffset.push_back(&k);
    std::sort(byOffset.begin(), byOffset.end(),
        [](const Kept* a, const Kept* b) { return a->span.start < b->span.start; });
    uint64_t furthestEnd = 0;
    for (size_t i = 0; i < byOffset.size(); ++i) {
        Kept& k = *byOffset[i];
        // Take spans 100 to 300, 200 to 250 and 260 to 400. The third starts after the second has
        // ended but inside the first, so comparing neighbours would miss it; the furthest end so
        // far, 300, catches it. Here all three are marked.
        if ((i > 0 && k.span.start < furthestEnd)
            || (i + 1 < byOffset.size() && k.span.end > byOffset[i + 1]->span.start)) {
            k.overlaps = true;
            ++overlapping;
        }
        furthestEnd = std::max(furthestEnd, k.span.end);
    }
    std::vector<Span> owned;
    owned.reserve(kept.size());
    for (const Kept* k : byOffset)
        if (!k->overlaps)
            owned.push_back(k->span);
    std::erase_if(kept, [](const Kept& k) { return k.overlaps; });

    // The sorted prefix is trusted when no entry was dropped, a compare function exists and each
    // neighbouring pair is in order; equal neighbours are allowed.
    bool sortedSound = kept.size() == h.indexCount && fn.compareFn;
    for (uint32_t i = 1; sortedSound && i < h.sortedIndexCount; ++i)
        sortedSound = fn.compareFn(table_, slot(i - 1), slot(i)) <= 0;
    if (kept.size() == h.indexCount) {
        if (!sortedSound)
            h.sortedIndexCount = 0;
        rebuildFreeList(owned);
        return true;
    }
    fnd::log("XTCatalogFile: \"%@\": %u damaged entries dropped (%u outside the data area or the file, "
             "%u not carried by their block, %u repeating a serial number, %u overlapping another block)",
        path(), h.indexCount - uint32_t(kept.size()), outside, notCarried, repeated, overlapping);
    const uint32_t stride = h.indexEntryStride;
    // The kept entries move down to close the holes, so they are copied before any slot is
    // written. If 1 and 3 of five entries go, slots 0 to 2 receive entries 0, 2 and 4, and slots 3
    // and 4 get null. The buffer has its full size from the start, so the pointers into it stay
    // valid.
    std::vector<uint8_t> copies(kept.size() * size_t(stride));
    std::vector<SlotWrite> writes;
    for (uint32_t i = 0; i < h.indexCount; ++i) {
        const uint8_t* bytes = nullptr;
        if (i < kept.size()) {
            bytes = copies.data() + size_t(i) * stride;
            std::memcpy(copies.data() + size_t(i) * stride, slot(kept[i].index), stride);
        }
        writes.push_back({ i, bytes });
    }
    // The end of data comes down first: the journal record goes there, and a
    // damaged header may have put it far beyond the file. Damaged entries that
    // cannot be dropped could later free another's data: the file is refused.
    rebuildFreeList(owned);
    return commitTableChange(writes, uint32_t(kept.size()), 0);
}

// The free list becomes the gaps between the owned spans (sorted by offset,
// disjoint), each cut into blocks no larger than a capacity can say; gaps too
// small to be worth a block are left out. The end of the data is lowered to
// the end of the last owned block, so new blocks follow it. Nothing is
// written to the data area: free space is found from the table alone.
void XTCatalogFile::rebuildFreeList(const std::vector<Span>& owned)
{
    fnd::Ref<XTList> list = XTList::create();
    auto addGap = [&](uint64_t start, uint64_t end) {
        // A free entry's size excludes the block header, so each turn uses up the header plus that
        // size. The size is at most what remains, so start never passes end and the unsigned
        // difference cannot wrap.
        while (end - start >= kBlockHeaderSize + kMinimumFreeCapacity) {
            const uint32_t size = uint32_t(std::min<uint64_t>(end - start - kBlockHeaderSize, UINT32_MAX));
            list->pushBackObject(XTCFFreeEntry::createWithSize(size, start));
            start += kBlockHeaderSize + size;
        }
    };
    // If data starts at 8192 and the owned blocks span 8192 to 9000 and 12000 to 13000, one gap
    // from 9000 to 12000 is offered. The space after 13000 does not enter the list.
    uint64_t cursor = header_->offsetToData;
    for (const Span& span : owned) {
        if (span.start > cursor)
            addGap(cursor, span.start);
        cursor = std::max(cursor, span.end);
    }
    // The end is lowered but never raised. In a file whose end of data stood at 20000 while the
    // last block ends at 13000, it becomes 13000.
    if (cursor < header_->offsetToEndOfData)
        std::atomic_ref<uint64_t>(header_->offsetToEndOfData).store(cursor);
    // The list is built before the lock is taken, so readers see either the old list or the
    // finished one. Where both locks are held, fileLock_ is taken first.
    std::lock_guard<std::mutex> guard(freeListLock_);
    freeList_ = std::move(list);
}

// --- closing ---

void XTCatalogFile::_closeFile()
{
    // Can run twice, as it does when opening fails and the destructor follows: the unmap calls
    // return at once on null pointers, and the exchange lets one call alone close the descriptor.
    std::lock_guard guard(fileLock_);
    unMapTable();
    unMapHeader();
    int fd = fd_.exchange(-1);
    if (fd != -1)
        ::close(fd);
    if (freeList_) {
        std::lock_guard<std::mutex> freeGuard(freeListLock_);
        freeList_ = nullptr;
    }
}

// --- state ---

uint32_t XTCatalogFile::version() const
{
    std::lock_guard guard(fileLock_);
    // This is the provider's version as stored in the file, not the format version; a closed file
    // answers 0.
    return header_ ? header_->providerVersion : 0;
}

uint32_t XTCatalogFile::dataType() const
{
    std::lock_guard guard(fileLock_);
    return header_ ? header_->providerDataType : 0;
}

uint64_t XTCatalogFile::nextDataOffset() const
{
    std::lock_guard guard(fileLock_);
    return header_ ? header_->offsetToEndOfData : 0;
}

XTCatalogFileHeader XTCatalogFile::headerSnapshot() const
{
    std::lock_guard guard(fileLock_);
    XTCatalogFileHeader copy {};
    // A closed file yields a header of zeros, so callers need no null check.
    if (header_)
        std::memcpy(&copy, header_, sizeof copy);
    return copy;
}

uint32_t XTCatalogFile::freeListCount() const
{
    std::lock_guard<std::mutex> guard(freeListLock_);
    return freeList_ ? freeList_->count() : 0;
}

std::vector<fnd::Ref<XTCFFreeEntry>> XTCatalogFile::freeListEntries() const
{
    std::vector<fnd::Ref<XTCFFreeEntry>> entries;
    std::lock_guard<std::mutex> guard(freeListLock_);
    // Each entry is retained under the lock, so the result stays usable after the list is rebuilt
    // or the file closed.
    for (XTListNode* node = freeList_ ? freeList_->head() : nullptr; node; node = node->next)
        entries.push_back(fnd::Ref<XTCFFreeEntry>::retain(static_cast<XTCFFreeEntry*>(node->object)));
    return entries;
}

void XTCatalogFile::stamp() { lastAccess_.store(fnd::absoluteTimeNow()); }

void XTCatalogFile::pin()
{
    // A close under way is called off before the pin is added, so the file is not closed under its
    // new user.
    if (isClosing())
        abortCloseFile();
    XTObject::pin();
}

fnd::Ref<XTHandle> XTCatalogFile::newHandle()
{
    // The handle is given a retained reference to this object.
    return XTCatalogFileHandle::createWithFile(fnd::Ref<XTCatalogFile>::retain(this));
}

bool XTCatalogFile::isEqual(const fnd::Object& other) const
{
    if (&other == this)
        return true;
    auto* catalog = dynamic_cast<const XTCatalogFile*>(&other);
    // Equality goes by path alone, and hash() uses the same path, so equal files hash alike. Two
    // objects that reach one file by different paths are not equal.
    return catalog && catalog->path() == path();
}

size_t XTCatalogFile::hash() const { return std::hash<std::string_view>()(path().utf8()); }

fnd::String XTCatalogFile::description() const
{
    std::string text = fnd::format("<XTCatalogFile: %p>\n", static_cast<const void*>(this)).str();
    // One snapshot supplies all the header figures, so they belong to the same moment; the free
    // list count is read separately under its own lock. A closed file prints its address line
    // alone.
    XTCatalogFileHeader h = headerSnapshot();
    if (isFileOpen()) {
        text += fnd::format("\tIndexCount: %u\n", h.indexCount).str();
        text += fnd::format("\tSortedIndexCount: %u\n", h.sortedIndexCount).str();
        text += fnd::format("\tFreeListCount: %u\n", freeListCount()).str();
        text += fnd::format("\tIndexCapacity: %u\n", h.indexCapacity).str();
        text += fnd::format("\tOffsetToIndexes: %llu\n", (unsigned long long)h.offsetToIndexes).str();
        text += fnd::format("\tOffsetToData: %llu\n", (unsigned long long)h.offsetToData).str();
        text += fnd::format("\tOffsetToEndOfData: %llu\n", (unsigned long long)h.offsetToEndOfData).str();
        text += fnd::format("\tOffsetToEndOfFile: %llu\n", (unsigned long long)h.offsetToEndOfFile).str();
    }
    return fnd::String(text);
}

