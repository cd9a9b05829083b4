// Cache memory: capacity, focus, streams, and the file and shared-memory backings.

#include "CacheTestSupport.hpp"
#include "FilesTestFolder.hpp"

#include "corwick/cache/XTCache64BitMemory.hpp"
#include "corwick/cache/XTCacheFileMemory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

using cachetest::CountingMemory;
using cachetest::TestPage;

namespace {

// A memory holding `length` bytes 0, 1, 2, ... with the focus taken.
fnd::Ref<CountingMemory> filled(uint32_t length)
{
    // The length is rounded up to whole pages for the capacity, so the 100 bytes used by these
    // tests get one page.
    auto memory = CountingMemory::create(length);
    // The focus comes before the fill, because the bytes are written directly through bytes(). It
    // stays taken on return, so the caller must give it up with unlockFocusForPage.
    memory->lockFocus();
    for (uint32_t i = 0; i < length; ++i)
        memory->bytes()[i] = static_cast<uint8_t>(i);
    // Writing through bytes() does not say how much of the page is data; this length is where
    // reads and copies stop.
    memory->setMemoryLength(length);
    return memory;
}

} // namespace

// Even a capacity of one byte takes a full page, and there are no bytes to point at until the
// focus is taken.
TEST(XTCacheMemory, CapacityIsWholePagesAndStartsEmpty)
{
    auto memory = XTCacheMemory::createWithMemoryCapacity(1);
    EXPECT_EQ(memory->capacity(), XTCacheMemory::pageSize());
    EXPECT_FALSE(memory->bytes());
    EXPECT_EQ(memory->memoryLength(), 0u);
    EXPECT_FALSE(memory->isFocusHeld());
}

TEST(XTCacheMemory, ChangeCapacityNeedsTheFocus)
{
    auto memory = filled(100);
    memory->unlockFocusForPage(nullptr);
    // Without the focus the call changes nothing and reports nothing, so the capacity has to be
    // read back to see that it was ignored.
    memory->changeCapacity(3 * XTCacheMemory::pageSize(), true);
    EXPECT_EQ(memory->capacity(), XTCacheMemory::pageSize());

    memory->lockFocus();
    memory->changeCapacity(3 * XTCacheMemory::pageSize(), true);
    EXPECT_EQ(memory->capacity(), 3 * XTCacheMemory::pageSize());
    EXPECT_EQ(memory->memoryLength(), 100u);
    EXPECT_EQ(memory->bytes()[99], 99);
    // Truncating to the present capacity frees nothing and truncating to zero is refused; both
    // answer false and leave the three pages alone.
    EXPECT_FALSE(memory->truncateLength(memory->capacity()));
    EXPECT_FALSE(memory->truncateLength(0));
    // 50 rounds up to one page, so the capacity drops from three pages to one. The length is not
    // cut to 50, because all 100 bytes still fit in that page.
    EXPECT_TRUE(memory->truncateLength(50));
    EXPECT_EQ(memory->capacity(), XTCacheMemory::pageSize());
    EXPECT_EQ(memory->memoryLength(), 100u); // the data fits the rounded capacity
    EXPECT_TRUE(memory->reserveLength(2 * XTCacheMemory::pageSize()));
    EXPECT_EQ(memory->memoryLength(), 100u); // the data fits the rounded capacity
    EXPECT_TRUE(memory->reserveLength(10)); // already room
    memory->unlockFocusForPage(nullptr);
    // The capacity is two pages here, so five would need growth, and growth needs the focus that
    // was just given up.
    EXPECT_FALSE(memory->reserveLength(5 * XTCacheMemory::pageSize())); // no focus: not done
}

TEST(XTCacheMemory, ReadsStopAtTheDataAndWritesEndIt)
{
    // With 100 bytes of data, a read of 10 from position 95 gets 100 - 95 = 5. From position 100
    // it gets 0, and readStream then answers false.
    const struct {
        uint32_t position, asked, expected;
    } reads[] = { { 0, 10, 10 }, { 95, 10, 5 }, { 100, 10, 0 } };
    for (const auto& c : reads) {
        SCOPED_TRACE(c.position);
        // Each case takes a new memory, so its stream starts at 0 and the advance lands exactly on
        // c.position.
        auto memory = filled(100);
        int64_t moved = 0;
        memory->advanceStream(c.position, &moved);
        uint8_t buffer[16] = {};
        // No case expects 99, so the check below also shows that a failed read sets the count to
        // 0.
        uint32_t read = 99;
        EXPECT_EQ(memory->readStream(buffer, c.asked, &read), c.expected != 0);
        EXPECT_EQ(read, c.expected);
        EXPECT_EQ(memory->streamPosition(), int64_t(c.position + c.expected));
        if (c.expected) {
            // Each byte equals its own offset, so the first byte read shows where the read began.
            EXPECT_EQ(buffer[0], c.position);
        }
        memory->unlockFocusForPage(nullptr);
    }

    auto memory = filled(100);
    uint32_t written = 0;
    EXPECT_TRUE(memory->writeStream("0123456789", 10, &written));
    EXPECT_EQ(written, 10u);
    // A write ends the data where it stops: 10 bytes written at the start bring the length down
    // from 100 to 10.
    EXPECT_EQ(memory->memoryLength(), 10u);
    // The length goes in as the most the caller wants and comes back as what is there, here 100 in
    // and 10 out.
    uint32_t length = 100;
    // The write left the stream at 10, so without the rewind streamData would find nothing.
    memory->rewindStream();
    const uint8_t* data = memory->streamData(&length);
    EXPECT_EQ(length, 10u);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::memcmp(data, "0123456789", 10), 0);
    // The first streamData call moved the stream past the 10 bytes it handed out.
    EXPECT_FALSE(memory->streamData(&length)); // at the end
    EXPECT_FALSE(memory->streamData(nullptr));

    // A write past the capacity grows it while the focus is held.
    const std::string big(XTCacheMemory::pageSize() + 1, 'z');
    // The stream stands at 10, so this write ends at 10 + pageSize + 1, which is past one page and
    // needs a second.
    EXPECT_TRUE(memory->writeStream(big.data(), static_cast<uint32_t>(big.size()), &written));
    EXPECT_EQ(memory->capacity(), 2 * XTCacheMemory::pageSize());
    EXPECT_EQ(memory->memoryLength(), 10 + big.size());
    memory->unlockFocusForPage(nullptr);

    auto empty = XTCacheMemory::createWithMemoryCapacity(10);
    // The focus was never taken, so there is no memory to write into. The count left over from the
    // write above is reset to 0.
    EXPECT_FALSE(empty->writeStream("a", 1, &written)); // no bytes
    EXPECT_EQ(written, 0u);
}

TEST(XTCacheMemory, CopyNeedsRoomAndData)
{
    auto source = filled(100);
    auto target = CountingMemory::create(10);
    target->lockFocus();
    // The target asked for 10 bytes but has a whole page, so the 100 bytes fit.
    EXPECT_TRUE(target->copyDataFromMemory(*source));
    EXPECT_EQ(target->memoryLength(), 100u);
    EXPECT_EQ(target->bytes()[42], 42);
    auto none = XTCacheMemory::createWithMemoryCapacity(10);
    // A source that never had the focus has no bytes to copy, and the copy is refused.
    EXPECT_FALSE(target->copyDataFromMemory(*none));
    target->unlockFocusForPage(nullptr);
    source->unlockFocusForPage(nullptr);
}

// Giving up the focus unmaps the memory of an unpinned page, and the page's modified mark decides
// whether its contents come back.
TEST(XTCache64BitMemory, KeepsDataOnlyForModifiedPages)
{
    for (const bool modified : { false, true }) {
        SCOPED_TRACE(modified);
        auto page = TestPage::create("a", 10);
        auto memory = XTCache64BitMemory::createWithMemoryCapacity(10);
        page->setBacking(memory);
        EXPECT_FALSE(memory->isMapped());
        memory->lockFocusForUpdate();
        ASSERT_TRUE(memory->bytes());
        std::memcpy(memory->bytes(), "kept", 4);
        memory->setMemoryLength(4);
        // The mark must be set before the unlock, since that is when it is decided whether the
        // data is kept.
        page->setIsModified(modified);
        memory->unlockFocusForPage(page.get());
        EXPECT_FALSE(memory->isMapped());
        EXPECT_FALSE(memory->bytes());
        memory->lockFocus();
        ASSERT_TRUE(memory->bytes());
        // The modified page finds its four letters again in the new mapping, while the unmodified
        // one finds zeros.
        EXPECT_EQ(std::memcmp(memory->bytes(), modified ? "kept" : "\0\0\0\0", 4), 0);
        memory->unlockFocusForPage(page.get());
    }
}

TEST(XTCache64BitMemory, PinnedPagesStayMappedAndResizeKeepsData)
{
    auto page = TestPage::create("a", 10);
    auto memory = XTCache64BitMemory::createWithMemoryCapacity(10);
    page->setBacking(memory);
    // This reference pins the page until the end of the test. The page is never marked modified,
    // so the pin alone keeps the memory mapped.
    auto ref = page->newCachePageRef();
    memory->lockFocus();
    std::memcpy(memory->bytes(), "pinned", 6);
    memory->setMemoryLength(6);
    // The six bytes survive growth from one page to three. The resize may move the memory, so
    // bytes() is asked again afterwards.
    memory->changeCapacity(3 * XTCacheMemory::pageSize(), true);
    EXPECT_EQ(memory->capacity(), 3 * XTCacheMemory::pageSize());
    EXPECT_EQ(memory->memoryLength(), 6u);
    memory->unlockFocusForPage(page.get());
    EXPECT_TRUE(memory->isMapped());
    EXPECT_EQ(std::memcmp(memory->bytes(), "pinned", 6), 0);
}

TEST(XTCacheFileMemory, WritesBackAndClearsModifiedOnlyAfterWriting)
{
    FilesTestFolder folder;
    auto file = XTFile::fileWithPath(fnd::String(folder.path("page.bin").c_str()));
    auto page = TestPage::create("a", 10);
    auto memory = XTCacheFileMemory::createWithFile(file, 10);
    page->setBacking(memory);
    memory->lockFocusForUpdate();
    ASSERT_TRUE(memory->bytes());
    std::memcpy(memory->bytes(), "on disk", 7);
    memory->setMemoryLength(7);
    page->setIsModified(true);
    // The unlock writes the data to the file, then clears the modified mark and lets the memory
    // go.
    memory->unlockFocusForPage(page.get());
    EXPECT_FALSE(page->isModified());
    EXPECT_FALSE(memory->bytes());

    memory->lockFocus();
    ASSERT_TRUE(memory->bytes());
    EXPECT_EQ(memory->memoryLength(), 7u);
    EXPECT_EQ(std::memcmp(memory->bytes(), "on disk", 7), 0);
    memory->unlockFocusForPage(page.get());

    // A file that cannot be written: the data and the mark stay.
    auto blocked = XTFile::fileWithPath(fnd::String(folder.folder("folder").c_str()));
    auto stuck = XTCacheFileMemory::createWithFile(blocked, 10);
    page->setBacking(stuck);
    stuck->lockFocusForUpdate();
    std::memcpy(stuck->bytes(), "precious", 8);
    stuck->setMemoryLength(8);
    page->setIsModified(true);
    // The write fails here, so the mark and the bytes must both stay: they are the only copy of
    // the data. Clearing the mark before writing would lose it.
    stuck->unlockFocusForPage(page.get());
    EXPECT_TRUE(page->isModified());
    ASSERT_TRUE(stuck->bytes());
    EXPECT_EQ(std::memcmp(stuck->bytes(), "precious", 8), 0);
    EXPECT_TRUE(stuck->error());
}

TEST(XTCacheFileMemory, StreamsGoToTheFile)
{
    FilesTestFolder folder;
    const std::string path = folder.path("stream.bin");
    auto memory = XTCacheFileMemory::createWithFile(XTFile::fileWithPath(fnd::String(path.c_str())), 10);
    // The focus is never taken in this test: an open stream reads and writes the file itself and
    // needs no page memory.
    ASSERT_TRUE(memory->openStream());
    uint32_t written = 0;
    ASSERT_TRUE(memory->writeStream("abcdef", 6, &written));
    EXPECT_EQ(written, 6u);
    ASSERT_TRUE(memory->rewindStream());
    char buffer[4] = {};
    uint32_t read = 0;
    ASSERT_TRUE(memory->readStream(buffer, 3, &read));
    // The string is built from the count read, so exactly three of the six bytes are compared.
    EXPECT_EQ(std::string(buffer, read), "abc");
    EXPECT_EQ(memory->streamPosition(), 3);
    // The stream is closed before the file is opened a second time, so the check sees what was
    // left on disk.
    memory->closeStream();
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcdef"); // the bytes are in the file itself
}
