// XTCatalogFile: the table journal. A change to the index table that is more
// than one append or one aligned store (a sort, a removal, an entry that is
// rewritten, the clean-up at open) is first written as a redo record beyond
// the end of the data, then committed by a word in the header gap, applied,
// and uncommitted. A process that dies anywhere in between leaves either the
// old table or a committed record that the next open applies again, so the
// table is never seen half changed.
// Header-gap words (zero at rest): 88 commit flag (u32), 96 record offset
// (u64), 104 record length (u64).

#include "corwick/cache/XTCatalogFile.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kCommitOffset = 88;
constexpr size_t kRecordOffsetOffset = 96;
constexpr size_t kRecordLengthOffset = 104;
constexpr uint8_t kRecordMagic[4] = { 'Z', 'J', 'N', 'L' };

struct RecordHead {
    uint8_t magic[4];
    uint32_t writeCount;
    uint32_t indexCount;
    uint32_t sortedIndexCount;
};

template<class T>
std::atomic_ref<T> gapWord(uint8_t* headerMap, size_t offset)
{
    return std::atomic_ref<T>(*reinterpret_cast<T*>(headerMap + offset));
}

} // namespace

bool XTCatalogFile::commitTableChange(
    const std::vector<SlotWrite>& writes, uint32_t indexCount, uint32_t sortedIndexCount)
{
    if (!header_ || !table_ || indexCount > header_->indexCapacity || sortedIndexCount > indexCount)
        return false;
    const uint32_t stride = header_->indexEntryStride;
    std::vector<uint8_t> record(sizeof(RecordHead) + writes.size() * (8 + size_t(stride)));
    RecordHead head {};
    std::memcpy(head.magic, kRecordMagic, 4);
    head.writeCount = uint32_t(writes.size());
    head.indexCount = indexCount;
    head.sortedIndexCount = sortedIndexCount;
    std::memcpy(record.data(), &head, sizeof head);
    uint8_t* cursor = record.data() + sizeof head;
    for (const SlotWrite& write : writes) {
        if (write.index >= header_->indexCapacity)
            return false;
        std::memcpy(cursor, &write.index, 4);
        if (write.bytes)
            std::memcpy(cursor + 8, write.bytes, stride);
        cursor += 8 + stride;
    }
    // The space after the last block is never named by an entry.
    const uint64_t offset = std::max(header_->offsetToEndOfData, header_->offsetToData);
    if (::pwrite(fd_.load(), record.data(), record.size(), off_t(offset)) != ssize_t(record.size())) {
        error_ = kErrorWrite;
        return false;
    }
    fileLength_ = std::max<uint64_t>(fileLength_, offset + record.size());
    gapWord<uint64_t>(headerMap_, kRecordOffsetOffset).store(offset);
    gapWord<uint64_t>(headerMap_, kRecordLengthOffset).store(record.size());
    gapWord<uint32_t>(headerMap_, kCommitOffset).store(1);
    applyTableRecord(record.data(), record.size());
    gapWord<uint32_t>(headerMap_, kCommitOffset).store(0);
    return true;
}

bool XTCatalogFile::applyTableRecord(const uint8_t* record, size_t length)
{
    RecordHead head;
    if (length < sizeof head)
        return false;
    std::memcpy(&head, record, sizeof head);
    const uint32_t stride = header_->indexEntryStride;
    if (std::memcmp(head.magic, kRecordMagic, 4) != 0
        || length != sizeof head + size_t(head.writeCount) * (8 + size_t(stride))
        || head.indexCount > header_->indexCapacity || head.sortedIndexCount > head.indexCount)
        return false;
    const uint8_t* cursor = record + sizeof head;
    for (uint32_t i = 0; i < head.writeCount; ++i, cursor += 8 + stride) {
        uint32_t index;
        std::memcpy(&index, cursor, 4);
        if (index >= header_->indexCapacity)
            return false;
    }
    cursor = record + sizeof head;
    for (uint32_t i = 0; i < head.writeCount; ++i, cursor += 8 + stride) {
        uint32_t index;
        std::memcpy(&index, cursor, 4);
        std::memcpy(slot(index), cursor + 8, stride);
    }
    header_->indexCount = head.indexCount;
    header_->sortedIndexCount = head.sortedIndexCount;
    return true;
}

void XTCatalogFile::recoverTableChange()
{
    if (!headerMap_ || gapWord<uint32_t>(headerMap_, kCommitOffset).load() == 0)
        return;
    const uint64_t offset = gapWord<uint64_t>(headerMap_, kRecordOffsetOffset).load();
    const uint64_t length = gapWord<uint64_t>(headerMap_, kRecordLengthOffset).load();
    // The record is read only when it is no longer than a change of every slot
    // and lies inside the file (checked without wrapping).
    const uint64_t limit = sizeof(RecordHead)
        + uint64_t(header_->indexCapacity) * (8 + uint64_t(header_->indexEntryStride)) * 2;
    if (table_ && offset >= header_->offsetToData && length <= limit && length <= fileLength_
        && offset <= fileLength_ - length) {
        std::vector<uint8_t> record(length);
        if (::pread(fd_.load(), record.data(), length, off_t(offset)) == ssize_t(length))
            applyTableRecord(record.data(), record.size());
    }
    // An unreadable record leaves the old table, which validation then checks.
    gapWord<uint32_t>(headerMap_, kCommitOffset).store(0);
}
