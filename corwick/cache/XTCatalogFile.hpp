#pragma once
// XTCatalogFile: many variable-sized data blocks in one file, each found
// through a fixed-size index entry that an XTIndexProvider defines and
// compares. Layout (little-endian, absolute offsets): an 88-byte header at 0
// (magic "ZAZE", version 2), a gap, the index table mapped shared at
// OffsetToIndexes (IndexCapacity slots of IndexEntryStride bytes, rounded up
// to pages), then the data area from OffsetToData: blocks of a 16-byte header
// (capacity, length, owner's serial number; 0 when freed) and capacity bytes.
// A new file on 4096-byte pages with 24-byte entries is 8192 bytes: table at
// 4096, capacity 170, data at 8192.
//
// Soundness rules kept beyond the bare format:
// - The header, the table and every entry are validated at open: a file whose
//   header does not describe a table and data area inside the file is refused.
//   An entry is dropped (with a log line) unless its block lies wholly inside
//   the data area and the file, its block header carries the entry's serial
//   number, capacity and length, and it overlaps no other entry's block; of
//   entries that repeat a serial number only the first is kept. Such damage
//   costs the damaged entries, not the file.
// - The file always holds every block whole (it is lengthened, sparsely, to a
//   new block's end before the block is written), so no capacity, length or
//   offset that a file names can ask for more memory than the file holds:
//   every block is checked against the data area and the file's length before
//   the provider is asked for a buffer.
// - Only a block that is wholly its entry's own (its header on disk carries
//   the entry) is ever marked free; free space is never named by an entry.
// - The free list is rebuilt at open from the table: the spans of the data
//   area that no entry owns, and the end of the data is lowered to the end of
//   the last block. A free span larger than a block needs is split.
// - A save never overwrites a block that an entry names: the new bytes go to
//   a free block or the end of the data, and the entry is switched to them
//   only after the write succeeded; the old block is then marked free. A save
//   that fails leaves the entry and the file as they were, and the space it
//   took goes back to the free list.
// - Table changes that take more than one store go through a redo record
//   committed by words in the header gap (zero at rest; see
//   XTCatalogFileJournal.cpp), so a process killed at any point leaves a table
//   that the next open finds whole, before or after the change.
//
// The registry that shares one open file per path, its handles and the idle
// close pass are class operations declared here and built in
// XTCatalogFileRegistry.cpp.
// Ownership: the file retains its XTFile and its provider. Identifiers are the
// provider's objects; buffers from the provider go to the caller as each
// operation says. Other raw pointer parameters (entries, out-values) are
// borrowed for the call, never taken.
// Threads: thread-safe: every data operation holds the file lock (a mutex:
// block I/O happens under it); the free list has its own mutex (list nodes
// are allocated under it), taken inside the file lock or alone; pins are
// atomic.

#include "corwick/base/XTList.hpp"
#include "corwick/base/XTObject.hpp"
#include "corwick/cache/XTIndexProvider.hpp"
#include "corwick/files/XTFile.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class XTCatalogFileHandle;
class XTMessage;
class XTThread;

/// The on-disk header, 88 bytes (host order is little-endian).
struct XTCatalogFileHeader {
    uint8_t magic[4];
    uint16_t version;
    uint16_t headerWord6;
    uint32_t headerWord8;
    uint32_t indexEntrySize;
    uint64_t offsetToIndexes;
    uint64_t offsetToData;
    uint64_t offsetToEndOfData;
    uint64_t offsetToEndOfFile;
    uint32_t indexCount;
    uint32_t sortedIndexCount;
    uint32_t indexCapacity;
    uint32_t indexEntryStride;
    uint64_t lastSerialNumber;
    uint32_t providerVersion;
    uint32_t providerDataType;
    uint32_t headerGap;
    uint32_t pageMask;
};
static_assert(sizeof(XTCatalogFileHeader) == 88, "the catalog header is 88 bytes");

/// A span of the data area that no entry owns: a block's offset and the
/// capacity after its 16-byte header.
class XTCFFreeEntry : public fnd::Object {
    FND_CLASS(XTCFFreeEntry, fnd::Object)
    static fnd::Ref<XTCFFreeEntry> createWithSize(uint32_t size, uint64_t offset);
    uint32_t size() const noexcept { return size_; }
    uint64_t offset() const noexcept { return offset_; }
    /// "Free Entry size: %u offset:%llu".
    fnd::String description() const override;

private:
    XTCFFreeEntry(uint32_t size, uint64_t offset) : size_(size), offset_(offset) { }
    uint32_t size_;
    uint64_t offset_;
};

/// The record of a compaction that is not built; nothing makes one yet.
class XTCFEmptySpaceEntry : public fnd::Object {
    FND_CLASS(XTCFEmptySpaceEntry, fnd::Object)
    static fnd::Ref<XTCFEmptySpaceEntry> createWithEntry(
        void* indexEntryPtr, uint64_t startOffset, uint64_t endOffset);
    void* indexEntryPtr() const noexcept { return indexEntryPtr_; }
    uint64_t startOffset() const noexcept { return startOffset_; }
    uint64_t endOffset() const noexcept { return endOffset_; }
    uint32_t size() const noexcept { return size_; }
    void setSize(uint32_t size) noexcept { size_ = size; }
    /// "Empty Space Index:%p start:%llu end: %llu size:%u".
    fnd::String description() const override;

private:
    XTCFEmptySpaceEntry(void* entry, uint64_t start, uint64_t end)
        : indexEntryPtr_(entry), startOffset_(start), endOffset_(end)
    {
    }
    void* indexEntryPtr_; // not owned: a slot of some table
    uint64_t startOffset_;
    uint64_t endOffset_;
    uint32_t size_ = 0;
};

class XTCatalogFile : public XTObject {
    FND_CLASS(XTCatalogFile, XTObject)
    /// `_error` codes.
    enum : uint32_t {
        kErrorNone = 0,
        kErrorWrite = 1, ///< writing the header, the length or a block
        kErrorRead = 2, ///< status, seek or read of a block; no entry or object
        kErrorMagic = 3, ///< the magic is not "ZAZE"
        kErrorMap = 4, ///< mapping, syncing or unmapping
        kErrorCorrupt = 5, ///< the header or a block does not describe a sound file
    };
    static constexpr uint32_t kHeaderSize = 88;
    static constexpr uint32_t kBlockHeaderSize = 16;

    /// The first four bytes of the standardized path are "ZAZE".
    static bool isCatalogFile(const fnd::String& path);
    /// initWithPath:indexProvider:; null when it cannot be opened, made or mapped.
    static fnd::Ref<XTCatalogFile> createWithPath(
        const fnd::String& path, const fnd::Ref<XTIndexProvider>& provider);
    /// initWithFile:indexProvider:.
    static fnd::Ref<XTCatalogFile> createWithFile(
        const fnd::Ref<XTFile>& file, const fnd::Ref<XTIndexProvider>& provider);

    // State.
    bool isFileOpen() const noexcept { return fd_.load() != -1; }
    fnd::String path() const { return file_->path(); }
    const fnd::Ref<XTFile>& file() const noexcept { return file_; }
    const fnd::Ref<XTIndexProvider>& indexProvider() const noexcept { return indexProvider_; }
    uint32_t version() const;
    uint32_t dataType() const;
    /// IndexCapacity × IndexEntryStride rounded up to pages; 0 when closed.
    uint64_t indexTableSize() const;
    uint64_t nextDataOffset() const;
    /// A copy of the header; zeros when closed.
    XTCatalogFileHeader headerSnapshot() const;
    uint32_t freeListCount() const;
    /// A copy of the free list in the order it is searched (for inspection).
    std::vector<fnd::Ref<XTCFFreeEntry>> freeListEntries() const;
    uint32_t error() const noexcept { return error_.load(); }
    double lastAccess() const noexcept { return lastAccess_.load(); }
    void setLastAccess(double seconds) noexcept { lastAccess_.store(seconds); }
    bool isClosing() const noexcept { return isClosing_.load(); }
    void setIsClosing(bool closing) noexcept { isClosing_.store(closing); }

    // Pins (the registry's part): pin cancels closing; the last unpin marks it.
    void pin() override;
    int32_t unpin() override;
    /// A new XTCatalogFileHandle on this file.
    fnd::Ref<XTHandle> newHandle() override;
    void closeFile() { setIsClosing(true); }
    void abortCloseFile() { setIsClosing(false); }

    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override;
    fnd::String description() const override;

    // Hooks for later format versions, clearing and compaction: NO / 0.
    virtual bool upgradeToCurrentVersion() { return false; }
    virtual bool clearDataForIndexEntry(void*) { return false; }
    virtual uint32_t compactFileWithTimeout(double) { return 0; }

    // Data operations by identifier.
    bool saveData(const void* bytes, uint32_t capacity, uint32_t length,
        const fnd::Ref<fnd::Object>& identifier);
    /// On success *outData is a provider buffer the caller gives back with
    /// freeData; it holds the block's capacity (*outCapacity when asked for).
    bool loadData(void** outData, uint32_t* outLength, const fnd::Ref<fnd::Object>& identifier,
        uint32_t* outCapacity = nullptr);
    /// A zero-filled provider buffer of `capacity` for a new or existing block
    /// written with `length` bytes of it.
    bool initData(void** outData, uint32_t capacity, uint32_t length,
        const fnd::Ref<fnd::Object>& identifier);
    bool freeData(void* data, const fnd::Ref<fnd::Object>& identifier);
    fnd::Ref<fnd::Object> objectForIdentifier(const fnd::Ref<fnd::Object>& identifier);
    bool updateIndexEntryForIdentifier(const fnd::Ref<fnd::Object>& identifier);
    bool removeObjectForIdentifier(const fnd::Ref<fnd::Object>& identifier);
    fnd::Ref<fnd::Object> newIdentifierWithSearchCriteria(const fnd::Ref<fnd::Object>& criteria);
    /// Makes the file afresh: every entry and block is gone.
    bool reset();

    // Registry (class operations).
    /// A handle that pins the one open file of that path; null after shutdown
    /// or when it cannot be opened. The provider is ignored for an open file.
    static fnd::Ref<XTCatalogFileHandle> newCatalogFileHandleWithFile(
        const fnd::Ref<XTFile>& file, const fnd::Ref<XTIndexProvider>& provider);
    static void setMaximumOpenFiles(uint32_t maximum);
    static uint32_t maximumOpenFiles();
    /// Subscribes the close pass on the thread (category 12, task 2).
    static void setMaintenanceThread(const fnd::Ref<XTThread>& thread);
    static void shutdown();
    static bool isShuttingDown();
    /// Closes the files of a provider: unpinned ones at once; pinned ones when
    /// their last handle goes (they leave the registry now and take no new handles).
    static void closeCatalogFilesForIndexProviderKey(const fnd::Ref<fnd::Object>& key);
    /// The maintenance pass (the "Close Catalog Files" message's handler).
    static void closeFilesHandler(const fnd::Ref<XTMessage>& message);
    static void maxOpenFilesExceeded(uint32_t count);
    static void moveFileToOpenList(const fnd::Ref<XTCatalogFile>& file, const fnd::Ref<XTFile>& key);
    static void moveFileToClosingList(const fnd::Ref<XTCatalogFile>& file, const fnd::Ref<XTFile>& key);
    /// Files in the open and closing lists (for inspection).
    static uint32_t openListCount();
    static uint32_t closingListCount();

    /// Unmaps and closes at once (the registry decides when).
    void closeNow() { _closeFile(); }

protected:
    XTCatalogFile() = default;
    ~XTCatalogFile() override;
    virtual bool initWithFile(const fnd::Ref<XTFile>& file, const fnd::Ref<XTIndexProvider>& provider);

private:
    friend struct CatalogFileRegistryAccess;

    // Free spans smaller than this capacity are not listed (nor split off).
    static constexpr uint32_t kMinimumFreeCapacity = 64;

    // File level (file lock held unless noted).
    bool initializeFileIfNecessaryForce(bool force);
    bool mapHeader();
    bool mapTable();
    bool unMapHeader();
    bool unMapTable();
    bool syncFileWait(bool wait);
    bool validateHeader(uint64_t fileSize);
    bool validateEntries();
    struct Span {
        uint64_t start, end; // a block's offset and the end of its capacity
    };
    void rebuildFreeList(const std::vector<Span>& owned);
    void _closeFile();
    /// The registry's close of a file it took out of its lists.
    static void closeTakenFile(const fnd::Ref<XTCatalogFile>& catalog);
    bool reopenMaps();

    // Entry level (file lock held).
    uint8_t* slot(uint32_t index) const;
    uint8_t* indexEntryForIdentifier(const fnd::Ref<fnd::Object>& identifier);
    uint8_t* appendIndexEntry(const uint8_t* entry);
    void sortIndexTable();
    bool growIndexTable();
    uint8_t* findIndexEntryWithDataBetweenOffset(uint64_t start, uint64_t end);
    bool moveIndexEntry(uint8_t* entry, uint64_t offset);
    bool readData(void** outData, const void* entry);
    bool writeBlock(const void* bytes, uint32_t capacity, uint32_t length, uint64_t serial, uint64_t offset);
    bool removeIndexEntry(uint8_t* entry);
    bool markBlockFree(uint64_t offset, uint32_t capacity);
    uint64_t newSerialNumber();
    fnd::Ref<XTCFFreeEntry> nextFreeListEntryOfCapacity(uint32_t capacity);
    void recycleFreeEntry(const fnd::Ref<XTCFFreeEntry>& entry);
    bool blockFits(uint64_t offset, uint32_t capacity) const;
    bool blockInFile(uint64_t offset, uint32_t capacity) const;
    bool blockCarries(uint64_t offset, uint32_t capacity, uint32_t length, uint64_t serial);
    bool freeOwnBlock(uint64_t offset, uint32_t capacity, uint32_t length, uint64_t serial);
    bool lengthenFileTo(uint64_t end);
    void raiseEndOfData(uint64_t end);
    bool storeBlock(const void* bytes, uint32_t capacity, uint32_t length,
        const fnd::Ref<fnd::Object>& identifier, bool update);
    struct SlotWrite {
        uint32_t index;
        const uint8_t* bytes; // stride bytes; null writes zeros
    };
    bool commitTableChange(const std::vector<SlotWrite>& writes, uint32_t indexCount, uint32_t sortedIndexCount);
    bool applyTableRecord(const uint8_t* record, size_t length);
    void recoverTableChange();
    void stamp();

    void lockFile() { fileLock_.lock(); }
    void unlockFile() { fileLock_.unlock(); }

    fnd::Ref<XTFile> file_;
    fnd::Ref<XTIndexProvider> indexProvider_;
    XTIndexEntryFunctions indexFunctions_ {};
    XTCatalogFileHeader* header_ = nullptr; // mapped shared, null when unmapped
    uint8_t* headerMap_ = nullptr; // the page-sized mapping that holds header_
    uint8_t* table_ = nullptr; // mapped shared, null when unmapped
    uint64_t tableMapSize_ = 0;
    uint64_t fileLength_ = 0; // bytes; kept by this object's writes (file lock)
    fnd::Ref<XTList> freeList_; // XTCFFreeEntry, searched first fit; rebuilt at open
    std::atomic<int> fd_ { -1 };
    std::atomic<uint32_t> error_ { 0 };
    std::atomic<double> lastAccess_ { 0.0 };
    std::atomic<bool> isClosing_ { false };
    std::atomic<bool> retired_ { false }; // closed by provider key: no new handles
    uint32_t pageSize_ = 4096;
    mutable std::recursive_mutex fileLock_;
    mutable std::mutex freeListLock_;
};
