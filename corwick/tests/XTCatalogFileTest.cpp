// Catalog file: geometry of a new file, opening rules, saving, loading,
// reuse of freed blocks (also after a reopen), table growth, sorting, removal
// and failed saves.

#include "CatalogTestProvider.hpp"
#include "FilesTestFolder.hpp"
#include "corwick/cache/XTCachePageIndexProvider.hpp"
#include "corwick/cache/XTCatalogFile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Key = CatalogTestKey;

using filestest::contentsOf;

// Note the argument order: saveData takes the space to reserve before the number of bytes to
// write, the reverse of this helper's string then capacity. The capacity must be at least the
// string's length, and an empty string is refused.
bool save(XTCatalogFile& catalog, uint64_t key, const std::string& bytes, uint32_t capacity)
{
    return catalog.saveData(bytes.data(), capacity, uint32_t(bytes.size()), Key::make(key));
}

// The block's bytes, or "<missing>"; gives the buffer back.
std::string load(XTCatalogFile& catalog, uint64_t key)
{
    // The provider hands out the buffer, so the bytes are copied into a string before freeData
    // gives it back. Skipping freeData would leave the provider's liveBuffers count above 0, which
    // several tests check at their end.
    void* data = nullptr;
    uint32_t length = 0;
    if (!catalog.loadData(&data, &length, Key::make(key)))
        return "<missing>";
    std::string bytes(static_cast<const char*>(data), length);
    catalog.freeData(data, Key::make(key));
    return bytes;
}

// Keys 1 and 3 hold 100 bytes each in 200-byte blocks and key 2's block is
// free: a save of 150 bytes in 180 takes that block, so the end of the data
// stays at `end`, the free list empties, and every key reads back whole.
void expectFreedBlockTaken(XTCatalogFile& catalog, uint64_t end)
{
    // The new block needs 180 bytes and the freed one has 200, so it fits with space to spare. An
    // ASSERT that fails here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(save(catalog, 4, std::string(150, 'd'), 180));
    EXPECT_EQ(catalog.nextDataOffset(), end);
    // The freed block is taken as a whole: the 20 bytes not asked for do not come back as a
    // smaller free entry.
    EXPECT_EQ(catalog.freeListCount(), 0u);
    // Keys 1 and 3 lie on either side of the reused block, so reading them back shows that the new
    // bytes did not spill over a neighbour.
    EXPECT_EQ(load(catalog, 1), std::string(100, '1'));
    EXPECT_EQ(load(catalog, 3), std::string(100, '3'));
    EXPECT_EQ(load(catalog, 4), std::string(150, 'd'));
}

// Each test gets its own fixture and so its own folder. The path is only a name until the first
// open, which creates the file there; a test that reopens it must first drop its earlier reference
// or close the catalog.
class CatalogFileTest : public ::testing::Test {
protected:
    bool pagesAre4K() const { return ::sysconf(_SC_PAGESIZE) == 4096; }
    // Goes straight to createWithPath, with no handle to pin the file, so the file's life follows
    // the returned reference. A refused file gives a null reference, which the tests check before
    // they use it.
    fnd::Ref<XTCatalogFile> open(const fnd::Ref<CatalogTestProvider>& provider)
    {
        return XTCatalogFile::createWithPath(path_, provider);
    }
    // Must stay declared before path_, whose initializer calls it: members are initialized in the
    // order of their declaration.
    FilesTestFolder folder_;
    std::string path_ = folder_.path("test.catalog");
};

TEST_F(CatalogFileTest, NewFileHasTheDefaultGeometry)
{
    if (!pagesAre4K())
        GTEST_SKIP() << "the geometry is given for 4096-byte pages";
    // Entries of 24 bytes give the numbers below: one 4096-byte page holds 4096 / 24 = 170 whole
    // entries, with 16 bytes left over. The header takes the first page and the table the second,
    // so the data starts at 8192, which is also the size of the empty file.
    auto provider = CatalogTestProvider::make(24);
    auto catalog = open(provider);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(std::filesystem::file_size(path_), 8192u);
    XTCatalogFileHeader h = catalog->headerSnapshot();
    // The length of 4 is given because the magic is compared as raw bytes, with no terminator to
    // rely on.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h.magic), 4), "ZAZE");
    EXPECT_EQ(h.version, 2);
    EXPECT_EQ(h.headerWord6, 1);
    EXPECT_EQ(h.headerWord8, 1u);
    EXPECT_EQ(h.indexEntrySize, 24u);
    EXPECT_EQ(h.indexEntryStride, 24u);
    EXPECT_EQ(h.offsetToIndexes, 4096u);
    EXPECT_EQ(h.indexCapacity, 170u);
    EXPECT_EQ(h.offsetToData, 8192u);
    // With no block saved yet, the start of the data, its end and the end of the file are all the
    // same offset.
    EXPECT_EQ(h.offsetToEndOfData, 8192u);
    EXPECT_EQ(h.offsetToEndOfFile, 8192u);
    EXPECT_EQ(h.indexCount, 0u);
    EXPECT_EQ(h.lastSerialNumber, 0u);
    EXPECT_EQ(h.headerGap, 4096u - 88u);
    EXPECT_EQ(h.pageMask, 4095u);
    EXPECT_EQ(catalog->version(), 7u);
    EXPECT_EQ(catalog->dataType(), 3u);
    EXPECT_EQ(catalog->indexTableSize(), 4096u);
    EXPECT_EQ(contentsOf(path_).substr(0, 4), "ZAZE");
    EXPECT_TRUE(XTCatalogFile::isCatalogFile(fnd::String(path_)));
    // Three bytes cannot hold the four of the magic, so a short file gets a plain no, and so does
    // a path with no file.
    EXPECT_FALSE(XTCatalogFile::isCatalogFile(fnd::String(folder_.file("short", "ZAZ"))));
    EXPECT_FALSE(XTCatalogFile::isCatalogFile(fnd::String(folder_.path("absent"))));
}

TEST_F(CatalogFileTest, OpeningRules)
{
    auto provider = CatalogTestProvider::make();
    // A file of 1 to 1023 bytes is made afresh.
    folder_.file("test.catalog", std::string(1023, 'x'));
    // The reference is a temporary that goes at the end of this statement, so the file is free to
    // be overwritten for the next case.
    ASSERT_TRUE(open(provider));
    EXPECT_TRUE(XTCatalogFile::isCatalogFile(fnd::String(path_)));

    // A longer file without the magic is refused and left as it was.
    const std::string foreign(5000, 'y');
    folder_.file("test.catalog", foreign);
    // The contents are compared afterwards because a refusal must not touch the file: somebody
    // else's data at this path has to survive the attempt.
    EXPECT_FALSE(open(provider));
    EXPECT_EQ(contentsOf(path_), foreign);

    // Another provider version, or another format version, is refused.
    std::filesystem::remove(path_);
    // This open writes a new file with the provider's version 7, so the next one, with a provider
    // of version 8, differs from it in nothing but that version.
    ASSERT_TRUE(open(provider));
    EXPECT_FALSE(open(CatalogTestProvider::make(32, 8)));
    {
        // Changes just the two bytes after the four-byte magic, where the format version lies,
        // from 2 to 3. Magic and provider version still match, so the refusal that follows can
        // come only from the format version.
        int fd = ::open(path_.c_str(), O_RDWR);
        uint16_t version = 3;
        ASSERT_EQ(::pwrite(fd, &version, 2, 4), 2);
        ::close(fd);
    }
    EXPECT_FALSE(open(provider));
}

TEST_F(CatalogFileTest, SavePlacesABlockAtTheEndOfData)
{
    auto provider = CatalogTestProvider::make();
    auto catalog = open(provider);
    ASSERT_TRUE(catalog);
    // Taken before the save, so the test depends on the growth alone and not on where the data
    // area starts.
    const uint64_t end = catalog->nextDataOffset();
    const std::string bytes(100, 'a');
    ASSERT_TRUE(save(*catalog, 1, bytes, 200));
    // A block takes a 16-byte header and its whole capacity, not just the bytes written: 16 + 200
    // = 216, though only 100 bytes are saved.
    EXPECT_EQ(catalog->nextDataOffset(), end + 216);
    EXPECT_EQ(load(*catalog, 1), bytes);
    // Looking up an absent key must not create an entry for it, which is why the count of 1 is
    // checked after this load.
    EXPECT_EQ(load(*catalog, 2), "<missing>");
    EXPECT_EQ(catalog->headerSnapshot().indexCount, 1u);
    EXPECT_EQ(provider->liveBuffers.load(), 0);

    // The same block read as an object: the provider builds a blob from the bytes. The buffer used
    // on the way must be given back too, which the second liveBuffers check covers.
    auto blob = fnd::dynamicRefCast<CatalogTestBlob>(catalog->objectForIdentifier(Key::make(1)));
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->bytes, bytes);
    EXPECT_FALSE(catalog->objectForIdentifier(Key::make(9)));
    auto found = fnd::dynamicRefCast<Key>(catalog->newIdentifierWithSearchCriteria(Key::make(1)));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->key, 1u);
    EXPECT_FALSE(catalog->newIdentifierWithSearchCriteria(Key::make(5)));
    // A blob is not a key, so search criteria of the wrong type find nothing and cause no failure.
    EXPECT_FALSE(catalog->newIdentifierWithSearchCriteria(fnd::make<CatalogTestBlob>("x")));
    EXPECT_EQ(provider->liveBuffers.load(), 0);
}

TEST_F(CatalogFileTest, RefusesBadArguments)
{
    auto catalog = open(CatalogTestProvider::make());
    ASSERT_TRUE(catalog);
    const char bytes[8] = {};
    // Each call breaks one rule: no bytes, a length of 0, no key, and 8 bytes for a space of 4. A
    // refusal must come before an entry is made, so the count is still 0 afterwards.
    EXPECT_FALSE(catalog->saveData(nullptr, 8, 8, Key::make(1)));
    EXPECT_FALSE(catalog->saveData(bytes, 8, 0, Key::make(1)));
    EXPECT_FALSE(catalog->saveData(bytes, 8, 8, nullptr));
    EXPECT_FALSE(catalog->saveData(bytes, 4, 8, Key::make(1))); // longer than its space
    EXPECT_EQ(catalog->headerSnapshot().indexCount, 0u);
    void* data = nullptr;
    // First there is no place to put the buffer, then there is one but the key was never saved.
    // Both give false, as do freeing a null buffer and removing an unknown key.
    EXPECT_FALSE(catalog->loadData(nullptr, nullptr, Key::make(1)));
    EXPECT_FALSE(catalog->loadData(&data, nullptr, Key::make(1)));
    EXPECT_FALSE(catalog->freeData(nullptr, Key::make(1)));
    EXPECT_FALSE(catalog->removeObjectForIdentifier(Key::make(1)));
}

TEST_F(CatalogFileTest, FreedBlockIsReusedBySaveOfNoGreaterCapacity)
{
    auto catalog = open(CatalogTestProvider::make());
    ASSERT_TRUE(catalog);
    // Three blocks of 216 bytes one after another. Key 2 is the middle one, so its freed space is
    // not at the end of the data and can be won back only by reuse.
    for (uint64_t key = 1; key <= 3; ++key)
        ASSERT_TRUE(save(*catalog, key, std::string(100, char('0' + key)), 200));
    const uint64_t end = catalog->nextDataOffset();
    ASSERT_TRUE(catalog->removeObjectForIdentifier(Key::make(2)));
    EXPECT_EQ(catalog->freeListCount(), 1u);
    EXPECT_EQ(load(*catalog, 2), "<missing>");
    expectFreedBlockTaken(*catalog, end);
}

TEST_F(CatalogFileTest, RemovalEdges)
{
    auto catalog = open(CatalogTestProvider::make());
    ASSERT_TRUE(catalog);
    ASSERT_TRUE(save(*catalog, 1, "one", 16));
    // Removing the last entry brings the table back to empty, and a second removal of the same key
    // reports false without taking the count below 0.
    EXPECT_TRUE(catalog->removeObjectForIdentifier(Key::make(1)));
    EXPECT_EQ(catalog->headerSnapshot().indexCount, 0u);
    EXPECT_FALSE(catalog->removeObjectForIdentifier(Key::make(1)));
}

// A second save to an entry writes fresh space and frees the old block, so
// space is neither abandoned nor shared.
TEST_F(CatalogFileTest, ResavingFreesTheOldBlock)
{
    auto catalog = open(CatalogTestProvider::make());
    ASSERT_TRUE(catalog);
    ASSERT_TRUE(save(*catalog, 1, std::string(100, 'a'), 200));
    const uint64_t end = catalog->nextDataOffset();
    // The old block stays in place until the new one is written, so the end moves by 16 + 400 =
    // 416 and the old 200-byte block goes to the free list.
    ASSERT_TRUE(save(*catalog, 1, std::string(300, 'b'), 400)); // larger: new space at the end
    EXPECT_EQ(catalog->nextDataOffset(), end + 416);
    EXPECT_EQ(catalog->freeListCount(), 1u);
    // An exact fit: 200 bytes of data in a freed block of 200. The end of the data must therefore
    // stay where the larger save left it.
    ASSERT_TRUE(save(*catalog, 2, std::string(200, 'c'), 200)); // takes the old block
    EXPECT_EQ(catalog->nextDataOffset(), end + 416);
    EXPECT_EQ(load(*catalog, 1), std::string(300, 'b'));
    EXPECT_EQ(load(*catalog, 2), std::string(200, 'c'));
    // A resave keeps its entry and changes only where that entry points, so three saves to two
    // keys leave two entries.
    EXPECT_EQ(catalog->headerSnapshot().indexCount, 2u);
}

TEST_F(CatalogFileTest, FailedSaveChangesNothing)
{
    auto provider = CatalogTestProvider::make();
    auto catalog = open(provider);
    ASSERT_TRUE(catalog);
    ASSERT_TRUE(save(*catalog, 1, std::string(100, 'a'), 200));
    ASSERT_TRUE(save(*catalog, 2, std::string(100, 'b'), 200));
    // Leaves one 200-byte free block. Both refused saves below ask for 200, so each could take
    // that block and would then have to put it back.
    ASSERT_TRUE(catalog->removeObjectForIdentifier(Key::make(2)));
    const XTCatalogFileHeader before = catalog->headerSnapshot();

    // The refusal comes from the provider, not from a bad argument. It is tried on a key with an
    // entry and on a new key, since the first must keep its old block and the second must leave no
    // entry behind.
    provider->refuseUpdates = true;
    EXPECT_FALSE(save(*catalog, 1, std::string(100, 'X'), 200));
    EXPECT_FALSE(save(*catalog, 3, std::string(100, 'Y'), 200));
    provider->refuseUpdates = false;

    const XTCatalogFileHeader after = catalog->headerSnapshot();
    EXPECT_EQ(after.indexCount, before.indexCount);
    EXPECT_EQ(after.offsetToEndOfData, before.offsetToEndOfData);
    EXPECT_EQ(catalog->freeListCount(), 1u);
    EXPECT_EQ(load(*catalog, 1), std::string(100, 'a'));
    EXPECT_EQ(load(*catalog, 3), "<missing>");
    // The freed block is still free, once: two saves cannot both get it.
    ASSERT_TRUE(save(*catalog, 4, std::string(100, 'c'), 200));
    // Key 4 takes the freed block, so key 5 must go to the end, which moves by 16 + 200 = 216. Had
    // the block been lost, both would go there and the end would move by 432; had it been listed
    // twice, the two keys would share it and the end would not move.
    ASSERT_TRUE(save(*catalog, 5, std::string(100, 'd'), 200));
    EXPECT_EQ(catalog->nextDataOffset(), before.offsetToEndOfData + 216);
    EXPECT_EQ(load(*catalog, 4), std::string(100, 'c'));
    EXPECT_EQ(load(*catalog, 5), std::string(100, 'd'));
    EXPECT_EQ(load(*catalog, 1), std::string(100, 'a'));
}

TEST_F(CatalogFileTest, TableGrowsByOnePageAndMovedBlocksReadBack)
{
    if (!pagesAre4K())
        GTEST_SKIP() << "the geometry is given for 4096-byte pages";
    auto provider = CatalogTestProvider::make(24); // key n is the n-th entry made
    auto catalog = open(provider);
    ASSERT_TRUE(catalog);
    // Length and letter both depend on the key, so a mix-up between blocks shows. Key 171 gets 20
    // + 3 = 23 bytes of the letter 'P', and the longest string is 26 bytes, within the 40
    // reserved.
    auto bytesFor = [](uint64_t key) { return std::string(20 + key % 7, char('A' + key % 26)); };
    for (uint64_t key = 1; key <= 170; ++key)
        ASSERT_TRUE(save(*catalog, key, bytesFor(key), 40));
    ASSERT_EQ(catalog->headerSnapshot().indexCapacity, 170u);
    // The table is full at 170 entries, so this save must first add a page. Each block takes 16 +
    // 40 = 56 bytes, so the page from 8192 to 12288 that the table now needs is full of the oldest
    // blocks, which have to move out of the way with their entries still pointing at them.
    ASSERT_TRUE(save(*catalog, 171, bytesFor(171), 40));
    XTCatalogFileHeader h = catalog->headerSnapshot();
    // Growth adds 170 entries for each page, giving 340, not the 341 that 8192 / 24 would allow.
    // The data now starts after one header page and two table pages, at 12288.
    EXPECT_EQ(h.indexCapacity, 340u);
    EXPECT_EQ(h.offsetToData, 12288u);
    EXPECT_EQ(h.indexCount, 171u);
    EXPECT_GE(std::filesystem::file_size(path_), h.offsetToEndOfData);
    // Reads every key, not just the last: the earliest blocks are the ones that had to move.
    for (uint64_t key = 1; key <= 171; ++key)
        ASSERT_EQ(load(*catalog, key), bytesFor(key)) << key;
    EXPECT_EQ(provider->liveBuffers.load(), 0);
}

TEST_F(CatalogFileTest, ElevenUnsortedEntriesForceASort)
{
    auto catalog = open(CatalogTestProvider::make());
    ASSERT_TRUE(catalog);
    // Ten entries in mixed order. Up to this many, a lookup finds its key without sorting, so the
    // sorted count is still 0 after the load of key 10.
    for (uint64_t key : { 50, 40, 30, 20, 10, 90, 80, 70, 60, 55 })
        ASSERT_TRUE(save(*catalog, key, "x", 8));
    EXPECT_EQ(load(*catalog, 10), "x");
    EXPECT_EQ(catalog->headerSnapshot().sortedIndexCount, 0u);
    // The eleventh entry crosses the limit: once key 5 has been saved and loaded, all 11 entries
    // are sorted. The keys are read again afterwards because sorting moves entries, and each must
    // still lead to its own block.
    ASSERT_TRUE(save(*catalog, 5, "y", 8));
    EXPECT_EQ(load(*catalog, 5), "y");
    EXPECT_EQ(catalog->headerSnapshot().sortedIndexCount, 11u);
    for (uint64_t key : { 50, 40, 30, 20, 10, 90, 80, 70, 60, 55 })
        EXPECT_EQ(load(*catalog, key), "x") << key;
}

TEST_F(CatalogFileTest, InitDataMakesAZeroFilledBlock)
{
    auto provider = CatalogTestProvider::make();
    auto catalog = open(provider);
    ASSERT_TRUE(catalog);
    void* data = reinterpret_cast<void*>(1);
    const XTCatalogFileHeader before = catalog->headerSnapshot();
    // A capacity of 0 counts as success but makes no entry. The null output pointer and the null
    // key, in contrast, are refused.
    EXPECT_TRUE(catalog->initData(&data, 0, 0, Key::make(1)));
    EXPECT_EQ(catalog->headerSnapshot().indexCount, before.indexCount);
    EXPECT_FALSE(catalog->initData(nullptr, 64, 0, Key::make(1)));
    EXPECT_FALSE(catalog->initData(&data, 64, 0, nullptr));

    // Capacity and length differ on purpose: the buffer shows all 64 bytes as zeros, while a later
    // load returns only the 10 recorded as the length.
    ASSERT_TRUE(catalog->initData(&data, 64, 10, Key::make(1)));
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(static_cast<char*>(data), 64), std::string(64, '\0'));
    EXPECT_TRUE(catalog->freeData(data, Key::make(1)));
    EXPECT_EQ(load(*catalog, 1), std::string(10, '\0'));
    EXPECT_EQ(provider->liveBuffers.load(), 0);
}

TEST_F(CatalogFileTest, ContentsSurviveReopening)
{
    auto provider = CatalogTestProvider::make();
    {
        // The inner scope drops the only reference, so the file is closed before it is opened
        // again below.
        auto catalog = open(provider);
        ASSERT_TRUE(catalog);
        // Key n holds 3n bytes in a space of 4n, so sizes differ from key to key: key 5 has 15
        // bytes of 'f' in 20. Removing key 7 leaves 29 entries, and the resave of key 8, now with
        // 64 bytes of space instead of 32, adds none.
        for (uint64_t key = 1; key <= 30; ++key)
            ASSERT_TRUE(save(*catalog, key, std::string(key * 3, char('a' + key % 26)), uint32_t(key * 4)));
        ASSERT_TRUE(catalog->removeObjectForIdentifier(Key::make(7)));
        ASSERT_TRUE(save(*catalog, 8, "changed", 64));
    }
    auto catalog = open(provider);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->headerSnapshot().indexCount, 29u);
    for (uint64_t key = 1; key <= 30; ++key) {
        std::string want = key == 7 ? "<missing>" : key == 8 ? "changed" : std::string(key * 3, char('a' + key % 26));
        EXPECT_EQ(load(*catalog, key), want) << key;
    }
    // Updating an entry works for a key that is present and fails for a removed one; it does not
    // bring key 7 back.
    EXPECT_TRUE(catalog->updateIndexEntryForIdentifier(Key::make(3)));
    EXPECT_FALSE(catalog->updateIndexEntryForIdentifier(Key::make(7)));
    // A reset drops all the entries but leaves the catalog open, so it takes new saves at once.
    ASSERT_TRUE(catalog->reset());
    EXPECT_EQ(catalog->headerSnapshot().indexCount, 0u);
    EXPECT_EQ(load(*catalog, 1), "<missing>");
    ASSERT_TRUE(save(*catalog, 1, "again", 8));
    EXPECT_EQ(load(*catalog, 1), "again");
}

// Space freed before a close is found again after the reopen.
TEST_F(CatalogFileTest, ReopenedFileReusesFreedSpace)
{
    auto provider = CatalogTestProvider::make();
    {
        auto catalog = open(provider);
        ASSERT_TRUE(catalog);
        for (uint64_t key = 1; key <= 3; ++key)
            ASSERT_TRUE(save(*catalog, key, std::string(100, char('0' + key)), 200));
        ASSERT_TRUE(catalog->removeObjectForIdentifier(Key::make(2)));
    }
    auto catalog = open(provider);
    ASSERT_TRUE(catalog);
    // Read after the reopen, so the check that follows is about reuse in this run. The free list
    // must already hold the gap left by key 2 before anything is saved or removed here.
    const uint64_t end = catalog->nextDataOffset();
    EXPECT_EQ(catalog->freeListCount(), 1u);
    expectFreedBlockTaken(*catalog, end);
}

// A long-lived file whose live size is stable stays near that size over many
// restarts: the space that resaves and removals free in one run is reused in
// the next, and nothing live is lost on the way.
TEST_F(CatalogFileTest, StableWorkloadStaysNearItsLiveSizeAcrossRestarts)
{
    auto provider = CatalogTestProvider::make();
    constexpr uint64_t kKeys = 40;
    constexpr uint32_t kSmallest = 1024, kLargest = 4096;
    // A fixed seed, so that runs draw the same numbers. The model holds what each key should
    // contain and lives through all the restarts, while the catalog is closed at the end of each
    // round.
    std::mt19937 random(11);
    std::map<uint64_t, std::string> model;
    uint64_t dataStart = 0;
    for (int restart = 0; restart < 50; ++restart) {
        SCOPED_TRACE(restart);
        auto catalog = open(provider);
        ASSERT_TRUE(catalog);
        dataStart = catalog->headerSnapshot().offsetToData;
        for (int op = 0; op < 60; ++op) {
            const uint64_t key = 1 + random() % kKeys;
            if (random() % 5 == 0) {
                // The model says whether the key should be there, and the removal must agree: true
                // for a present key, false for one already gone.
                const bool present = model.erase(key) > 0;
                ASSERT_EQ(catalog->removeObjectForIdentifier(Key::make(key)), present);
            } else {
                // Lengths run from 1024 to 4096 and the capacity equals the length, so a resave
                // seldom fits its old space exactly. That makes the freed space come in many
                // sizes.
                std::string bytes(kSmallest + random() % (kLargest - kSmallest + 1), char('a' + random() % 26));
                ASSERT_TRUE(save(*catalog, key, bytes, uint32_t(bytes.size())));
                model[key] = bytes;
            }
        }
    }
    auto catalog = open(provider);
    ASSERT_TRUE(catalog);
    for (uint64_t key = 1; key <= kKeys; ++key) {
        auto it = model.find(key);
        ASSERT_EQ(load(*catalog, key), it == model.end() ? "<missing>" : it->second) << key;
    }
    // No live block holds more than kLargest bytes of space.
    const uint64_t mostLive = kKeys * (16 + kLargest);
    // At most 40 blocks of 16 + 4096 bytes are live, which is 164480 bytes, and the limit is three
    // times that, 493440, plus the start of the data. The run makes about 2400 saves of some 2.5
    // KB, around 6 MB, so a file that did not reuse its space would go far past the limit.
    EXPECT_LE(std::filesystem::file_size(path_), dataStart + 3 * mostLive);
}

TEST_F(CatalogFileTest, ClosedFileAnswersNo)
{
    auto catalog = open(CatalogTestProvider::make());
    ASSERT_TRUE(catalog);
    ASSERT_TRUE(save(*catalog, 1, "one", 8));
    // Closes the file while the reference is still held, so the object outlives its open file.
    // Every call after this must fail quietly, and the table size reads 0.
    catalog->closeNow();
    EXPECT_FALSE(catalog->isFileOpen());
    EXPECT_FALSE(save(*catalog, 2, "two", 8));
    EXPECT_EQ(load(*catalog, 1), "<missing>");
    EXPECT_FALSE(catalog->removeObjectForIdentifier(Key::make(1)));
    EXPECT_FALSE(catalog->reset());
    EXPECT_EQ(catalog->indexTableSize(), 0u);
}

TEST_F(CatalogFileTest, BaseProviderHoldsAHeaderButStoresNothing)
{
    // The plain base class can serve an empty catalog: creating the file and writing its header
    // work, but saves and loads are turned down.
    auto catalog = XTCatalogFile::createWithPath(path_, XTIndexProvider::create());
    ASSERT_TRUE(catalog);
    EXPECT_TRUE(XTCatalogFile::isCatalogFile(fnd::String(path_)));
    EXPECT_FALSE(save(*catalog, 1, "one", 8));
    EXPECT_EQ(load(*catalog, 1), "<missing>");
}

// --- one file shared by several threads ---

// A block's bytes name its key and the version written, so that a reader can
// tell a whole block of the right key from a torn or misplaced one.
std::string versionedBytes(uint64_t key, uint32_t version, uint32_t length)
{
    // The key takes bytes 0 to 7 and the version bytes 8 to 11, so 12 is the least length. The
    // rest depends on key, version and position: for key 1 and version 2, byte 12 is 31 + 14 + 12
    // = 57.
    std::string bytes(std::max<uint32_t>(length, 12), '\0');
    std::memcpy(bytes.data(), &key, 8);
    std::memcpy(bytes.data() + 8, &version, 4);
    for (size_t i = 12; i < bytes.size(); ++i)
        bytes[i] = char((key * 31 + version * 7 + i) & 0xFF);
    return bytes;
}

bool isWholeBlockOf(uint64_t key, const std::string& bytes)
{
    // Too short to hold a key and a version, so the copies below would read past the end.
    if (bytes.size() < 12)
        return false;
    uint64_t stored = 0;
    uint32_t version = 0;
    std::memcpy(&stored, bytes.data(), 8);
    std::memcpy(&version, bytes.data() + 8, 4);
    // The expected bytes are rebuilt from the version found in the block, because a reader cannot
    // know which save it will meet. A block with parts of two versions fails the comparison even
    // if its key is right.
    return stored == key && bytes == versionedBytes(key, version, uint32_t(bytes.size()));
}

// A half-open range: end is the first byte after the block.
struct BlockSpan {
    uint64_t start, end;
};

// No two spans overlap.
bool disjoint(std::vector<BlockSpan> spans)
{
    // Once sorted by start, it is enough to compare neighbours, as an overlap anywhere makes some
    // neighbouring pair overlap. Spans that only touch, such as 0 to 216 and 216 to 432, are
    // disjoint. The vector is a copy, so the caller's order is kept.
    std::sort(spans.begin(), spans.end(), [](const BlockSpan& a, const BlockSpan& b) { return a.start < b.start; });
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].start < spans[i - 1].end)
            return false;
    return true;
}

// Writers own disjoint key sets (so each key's last save is known) and save,
// resave with larger capacities, remove and read back, while readers look up
// every key. The keys made push the table through two growths under the
// readers. Afterwards every entry reads back its last save, the live and the
// free blocks are disjoint and inside the data area, and the file reopens whole.
TEST_F(CatalogFileTest, ThreadsSharingOneFileKeepItWhole)
{
    auto provider = CatalogTestProvider::make(); // 32-byte keyed entries: 127 per page
    auto catalog = open(provider);
    ASSERT_TRUE(catalog);
    const uint32_t firstCapacity = catalog->headerSnapshot().indexCapacity;
    constexpr int kWriters = 4, kReaders = 2;
    constexpr uint64_t kKeysPerWriter = 80;
    constexpr int kOpsPerWriter = 400;
    constexpr uint64_t kKeys = kKeysPerWriter * kWriters;

    // One model for each writer, all made before the threads start. A writer touches only its own,
    // so the models need no lock and the references to them stay valid.
    std::vector<std::map<uint64_t, std::string>> models(kWriters);
    std::atomic<int> writersLeft { kWriters };
    // Threads count their faults and do not use ASSERT, which would return from the lambda early;
    // a writer that left that way would not lower writersLeft, and the readers would run forever.
    std::atomic<int> faults { 0 };
    std::atomic<uint32_t> mostEntries { 0 };
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            std::mt19937 random(uint32_t(w + 1));
            auto& model = models[size_t(w)];
            uint64_t made = 0;
            uint32_t version = 0;
            // Picks one of the keys this writer has made: with w = 2 and made = 3 these are 3, 7
            // and 11. Stepping by the number of writers keeps the key sets apart. The key may have
            // been removed since, in which case a resave makes it a new entry.
            auto ownKey = [&] { return uint64_t(w) + 1 + kWriters * (random() % std::max<uint64_t>(made, 1)); };
            for (int op = 0; op < kOpsPerWriter; ++op) {
                const uint32_t dice = random() % 100;
                // Every fourth operation makes a key until all 80 exist, so 400 operations are
                // enough whatever the dice say. Operation 0 is one of these, so made is at least 1
                // before ownKey is used. Later, dice below 20 fall through to the resave branch.
                if (made < kKeysPerWriter && (op % 4 == 0 || dice < 20)) {
                    const uint64_t key = uint64_t(w) + 1 + kWriters * made++;
                    std::string bytes = versionedBytes(key, ++version, 12 + random() % 150);
                    if (!save(*catalog, key, bytes, uint32_t(bytes.size() + random() % 64)))
                        faults.fetch_add(1);
                    model[key] = bytes;
                } else if (dice < 55) {
                    // A resave, often larger than the block it had: new space.
                    const uint64_t key = ownKey();
                    std::string bytes = versionedBytes(key, ++version, 12 + random() % 300);
                    if (!save(*catalog, key, bytes, uint32_t(bytes.size() + random() % 64)))
                        faults.fetch_add(1);
                    model[key] = bytes;
                } else if (dice < 65) {
                    const uint64_t key = ownKey();
                    const bool present = model.erase(key) > 0;
                    if (catalog->removeObjectForIdentifier(Key::make(key)) != present)
                        faults.fetch_add(1);
                } else if (dice < 90) {
                    const uint64_t key = ownKey();
                    auto it = model.find(key);
                    if (load(*catalog, key) != (it == model.end() ? "<missing>" : it->second))
                        faults.fetch_add(1);
                } else {
                    // Both kinds of lookup must agree with the model: the key is found exactly
                    // when it is present, and the object then carries the bytes of the last save.
                    const uint64_t key = ownKey();
                    const bool present = model.count(key) > 0;
                    auto found = catalog->newIdentifierWithSearchCriteria(Key::make(key));
                    auto blob = fnd::dynamicRefCast<CatalogTestBlob>(catalog->objectForIdentifier(Key::make(key)));
                    if (bool(found) != present || bool(blob) != present
                        || (blob && present && blob->bytes != model.at(key)))
                        faults.fetch_add(1);
                }
                const uint32_t entries = catalog->headerSnapshot().indexCount;
                uint32_t seen = mostEntries.load();
                // Raises the shared maximum without a lock. When another thread gets in first, the
                // failed exchange puts the newer value in seen, and the loop ends once that is no
                // smaller than entries.
                while (entries > seen && !mostEntries.compare_exchange_weak(seen, entries)) { }
            }
            writersLeft.fetch_sub(1);
        });
    }
    std::atomic<int> reads { 0 };
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            std::mt19937 random(uint32_t(100 + r));
            while (writersLeft.load() > 0) {
                // Readers draw from all the keys, made or not, so "<missing>" is a valid answer at
                // any moment. What they do get must be whole.
                const uint64_t key = 1 + random() % kKeys;
                const std::string bytes = load(*catalog, key);
                if (bytes != "<missing>" && !isWholeBlockOf(key, bytes))
                    faults.fetch_add(1);
                // One snapshot serves all four comparisons. Separate reads could fall on either
                // side of a save or a growth and make a sound header look wrong.
                const XTCatalogFileHeader h = catalog->headerSnapshot();
                if (h.indexCount > h.indexCapacity || h.sortedIndexCount > h.indexCount
                    || h.offsetToEndOfData < h.offsetToData || h.offsetToEndOfFile < h.offsetToEndOfData)
                    faults.fetch_add(1);
                reads.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_GT(reads.load(), 0);
    // More than 170 entries at one moment cannot fit the first page's 127, so the growth is known
    // to have happened while the threads ran.
    EXPECT_GT(mostEntries.load(), 170u);

    std::map<uint64_t, std::string> expected;
    // The key sets are disjoint, so insert, which keeps an existing key's value, has nothing to
    // drop here.
    for (const auto& model : models)
        expected.insert(model.begin(), model.end());
    for (uint64_t key = 1; key <= kKeys; ++key) {
        auto it = expected.find(key);
        ASSERT_EQ(load(*catalog, key), it == expected.end() ? "<missing>" : it->second) << key;
    }
    const XTCatalogFileHeader h = catalog->headerSnapshot();
    EXPECT_EQ(h.indexCount, expected.size());
    EXPECT_GE(h.indexCapacity, 2 * firstCapacity); // grew at least once under the readers
    EXPECT_EQ(provider->liveBuffers.load(), 0);

    // Live blocks: inside the data area and as their block headers on disk
    // say; free spans: inside the data area; no two of them overlap.
    const auto freeEntries = catalog->freeListEntries();
    catalog->closeNow();
    const std::string file = contentsOf(path_);
    ASSERT_GE(file.size(), h.offsetToData);
    // Reads a block's 16-byte header: capacity in bytes 0 to 3, length in 4 to 7, serial number in
    // 8 to 15. It returns false when the header would run past the end of the file, so a wild
    // offset fails the test and is not read.
    auto blockHeader = [&](uint64_t offset, uint32_t& capacity, uint32_t& length, uint64_t& serial) {
        if (offset + 16 > file.size())
            return false;
        std::memcpy(&capacity, file.data() + offset, 4);
        std::memcpy(&length, file.data() + offset + 4, 4);
        std::memcpy(&serial, file.data() + offset + 8, 8);
        return true;
    };
    std::vector<BlockSpan> spans;
    for (uint32_t i = 0; i < h.indexCount; ++i) {
        // The step of 32 must match the entry size of the provider made above, so entry 2 starts
        // 64 bytes into the table.
        const uint8_t* entry = reinterpret_cast<const uint8_t*>(file.data()) + h.offsetToIndexes + size_t(i) * 32;
        const uint64_t offset = sXTIndexDataOffsetFN(entry);
        const uint32_t capacity = sXTIndexCapacityFN(entry);
        uint32_t diskCapacity = 0, diskLength = 0;
        uint64_t diskSerial = 0;
        ASSERT_TRUE(blockHeader(offset, diskCapacity, diskLength, diskSerial)) << i;
        // Capacity, length and serial number are stored twice, in the table entry and in front of
        // the block, and the two copies must agree.
        EXPECT_EQ(diskCapacity, capacity);
        EXPECT_EQ(diskLength, sXTIndexDataLengthFN(entry));
        EXPECT_EQ(diskSerial, sXTIndexSerialNumberFN(entry));
        EXPECT_GE(offset, h.offsetToData);
        EXPECT_LE(offset + 16 + capacity, h.offsetToEndOfData);
        spans.push_back({ offset, offset + 16 + capacity });
    }
    // A free entry's size leaves out the 16-byte header, just as a capacity does, so its span is
    // worked out the same way and can be compared with those of the live blocks.
    for (const auto& free : freeEntries) {
        EXPECT_GE(free->offset(), h.offsetToData);
        EXPECT_LE(free->offset() + 16 + free->size(), h.offsetToEndOfData);
        spans.push_back({ free->offset(), free->offset() + 16 + free->size() });
    }
    EXPECT_TRUE(disjoint(spans));

    // The file reopens with nothing dropped.
    auto reopened = open(provider);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->headerSnapshot().indexCount, expected.size());
    for (const auto& [key, bytes] : expected)
        ASSERT_EQ(load(*reopened, key), bytes) << key;
}

TEST(XTIndexProvider, DefaultFunctionsAndCopies)
{
    // Null entries read 0 and are not written.
    const XTIndexEntryFunctions& fn = sXTIndexEntryDefaultFunctions;
    EXPECT_EQ(fn.capacityFn(nullptr), 0u);
    EXPECT_EQ(fn.offsetFn(nullptr), 0u);
    fn.setSerialNumberFn(nullptr, 5);
    // There is no comparison by default; a provider that needs one has to set it.
    EXPECT_EQ(fn.compareFn, nullptr);
    uint8_t entry[24] = {};
    // All four fields are set before the first is read back, so a setter that wrote over another
    // field would show.
    fn.setCapacityFn(entry, 0x01020304);
    fn.setLengthFn(entry, 7);
    fn.setOffsetFn(entry, 0x1122334455667788ull);
    fn.setSerialNumberFn(entry, 9);
    // The lowest byte comes first: 0x01020304 begins with 0x04, and the offset field, which starts
    // at byte 8, begins with 0x88.
    EXPECT_EQ(entry[0], 0x04); // little-endian at 0
    EXPECT_EQ(entry[8], 0x88);
    EXPECT_EQ(fn.capacityFn(entry), 0x01020304u);
    EXPECT_EQ(fn.lengthFn(entry), 7u);
    EXPECT_EQ(fn.offsetFn(entry), 0x1122334455667788ull);
    EXPECT_EQ(fn.serialNumberFn(entry), 9u);

    auto provider = XTIndexProvider::createWithFixedUnitSize(512);
    provider->setCompareFunction([](void*, const void*, const void*) { return 0; });
    // Setting null leaves the earlier function in place, which is why the copy must also have one
    // that is not null.
    provider->setCompareFunction(nullptr); // ignored
    auto copy = fnd::dynamicRefCast<XTIndexProvider>(provider->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->fixedUnitSize(), 512u);
    EXPECT_EQ(std::memcmp(copy->indexEntryFunctions(), provider->indexEntryFunctions(), sizeof(XTIndexEntryFunctions)), 0);
    EXPECT_NE(copy->indexEntryFunctions()->compareFn, nullptr);
}

// The page provider sizes a buffer by the entry's capacity; an entry whose
// data is longer than that (damaged) gets none, so no read can overrun it.
TEST(XTCachePageIndexProvider, NoBufferForAnEntryLongerThanItsSpace)
{
    XTCachePageClass pageClass;
    pageClass.indexEntrySize = [] { return 24u; };
    auto provider = XTCachePageIndexProvider::createWithCachePageClass(pageClass);
    ASSERT_TRUE(provider);
    uint8_t entry[24] = {};
    // Space for 64 bytes but a length of 65, one byte too long. The answer is a size of 0 with the
    // pointer left null.
    sXTSetIndexCapacityFN(entry, 64);
    sXTSetIndexDataLengthFN(entry, 65);
    void* buffer = nullptr;
    EXPECT_EQ(provider->dataPointer(&buffer, entry), 0u);
    EXPECT_EQ(buffer, nullptr);
    // With the length equal to the capacity the entry is valid: the limit itself is allowed. The
    // buffer then has to be handed back to the provider.
    sXTSetIndexDataLengthFN(entry, 64);
    EXPECT_EQ(provider->dataPointer(&buffer, entry), 64u);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(provider->releaseDataPointer(buffer, entry));
}

} // namespace
