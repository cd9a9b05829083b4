// Catalog file: damaged and hostile files are refused or cleaned at open,
// never read out of bounds nor trusted with more memory than they hold, and
// never written into another entry's data; a process killed at random points
// while it writes leaves a file that reopens whole.

#include "CatalogTestProvider.hpp"
#include "FilesTestFolder.hpp"
#include "corwick/cache/XTCatalogFile.hpp"
#include "fnd/Log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Key = CatalogTestKey;

using filestest::contentsOf;

void patch(const std::string& path, uint64_t offset, uint64_t value, size_t width)
{
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &value, width, off_t(offset)), ssize_t(width));
    ::close(fd);
}

// The lines logged while it lives.
class LogCapture {
public:
    LogCapture()
        : previous_(fnd::setLogSinkForTesting([this](std::string_view line) { lines_.emplace_back(line); }))
    {
    }
    ~LogCapture() { fnd::setLogSinkForTesting(previous_); }
    bool contains(std::string_view text) const
    {
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

private:
    std::vector<std::string> lines_;
    fnd::LogSink previous_;
};

std::optional<std::string> loadIfPresent(XTCatalogFile& catalog, uint64_t key)
{
    void* data = nullptr;
    uint32_t length = 0;
    if (!catalog.loadData(&data, &length, Key::make(key)))
        return std::nullopt;
    std::string bytes(static_cast<const char*>(data), length);
    catalog.freeData(data, Key::make(key));
    return bytes;
}

class CatalogRecoveryTest : public ::testing::Test {
protected:
    // Three entries (keys 1-3, slots 0-2) of 100 bytes each; the file is closed.
    void makeFile()
    {
        auto catalog = XTCatalogFile::createWithPath(path_, provider_);
        ASSERT_TRUE(catalog);
        for (uint64_t key = 1; key <= 3; ++key) {
            std::string bytes(100, char('0' + key));
            ASSERT_TRUE(catalog->saveData(bytes.data(), 100, 100, Key::make(key)));
        }
        header_ = catalog->headerSnapshot();
    }
    uint64_t slotOffset(uint32_t slot) const { return header_.offsetToIndexes + uint64_t(slot) * 32; }

    FilesTestFolder folder_;
    std::string path_ = folder_.path("test.catalog");
    fnd::Ref<CatalogTestProvider> provider_ = CatalogTestProvider::make();
    XTCatalogFileHeader header_ {};
};

// A header that does not describe a table and data area inside the file is
// refused, and the file is left as it was.
TEST_F(CatalogRecoveryTest, CorruptHeaderIsRefused)
{
    makeFile();
    struct Case {
        const char* label;
        uint64_t offset;
        uint64_t value;
        size_t width;
    };
    const Case cases[] = {
        { "stride differs from the provider's entry size", 60, 24, 4 },
        { "entry size differs", 12, 16, 4 },
        { "count above capacity", 48, header_.indexCapacity + 1, 4 },
        { "sorted count above count", 52, 4, 4 },
        { "data start beyond the file", 24, uint64_t(1) << 40, 8 },
        { "end of file below end of data", 40, 0, 8 },
        { "table not page-aligned", 16, header_.offsetToIndexes + 8, 8 },
        { "page mask not a power of two less one", 84, 1000, 4 },
        { "table larger than the file", 56, 0xFFFFFFF, 4 },
        { "serial counter below the count", 64, 1, 8 },
    };
    const std::string original = contentsOf(path_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        uint64_t old = 0;
        std::memcpy(&old, original.data() + c.offset, c.width);
        patch(path_, c.offset, c.value, c.width);
        const std::string damaged = contentsOf(path_);
        EXPECT_FALSE(XTCatalogFile::createWithPath(path_, provider_));
        EXPECT_EQ(contentsOf(path_), damaged);
        patch(path_, c.offset, old, c.width);
    }
    auto catalog = XTCatalogFile::createWithPath(path_, provider_);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(loadIfPresent(*catalog, 2), std::string(100, '2'));
}

// Entries whose data the file no longer holds are dropped; earlier ones stay.
TEST_F(CatalogRecoveryTest, TruncatedDataDropsTheCutEntries)
{
    makeFile();
    std::filesystem::resize_file(path_, header_.offsetToEndOfData - 50);
    auto catalog = XTCatalogFile::createWithPath(path_, provider_);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->headerSnapshot().indexCount, 2u);
    EXPECT_EQ(loadIfPresent(*catalog, 2), std::string(100, '2'));
    EXPECT_FALSE(loadIfPresent(*catalog, 3));
    std::filesystem::resize_file(path_, header_.offsetToData - 1); // into the table
    EXPECT_FALSE(XTCatalogFile::createWithPath(path_, provider_));
}

// An entry that cannot name a sound block is dropped at open; the others stay.
TEST_F(CatalogRecoveryTest, BadEntriesAreDropped)
{
    makeFile();
    const std::string original = contentsOf(path_);
    struct Case {
        const char* label;
        uint64_t field; // offset inside the slot
        uint64_t value;
        size_t width;
    };
    const Case cases[] = {
        { "block before the data area", 8, 16, 8 },
        { "block beyond the end of data", 8, header_.offsetToEndOfData + 1, 8 },
        { "capacity past the end of data", 0, 0x7FFFFFFF, 4 },
        { "length above capacity", 4, 101, 4 },
        { "serial number repeated", 16, 1, 8 },
        { "serial number zero", 16, 0, 8 },
        { "serial number never handed out", 16, 99, 8 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << original;
        patch(path_, slotOffset(1) + c.field, c.value, c.width);
        auto catalog = XTCatalogFile::createWithPath(path_, provider_);
        ASSERT_TRUE(catalog);
        EXPECT_EQ(catalog->headerSnapshot().indexCount, 2u);
        EXPECT_EQ(loadIfPresent(*catalog, 1), std::string(100, '1'));
        EXPECT_EQ(loadIfPresent(*catalog, 3), std::string(100, '3'));
        EXPECT_FALSE(loadIfPresent(*catalog, 2));
    }
}

// A block whose header no longer matches its entry reads as missing.
TEST_F(CatalogRecoveryTest, MismatchedBlockHeaderReadsAsMissing)
{
    makeFile();
    const uint64_t block2 = header_.offsetToData + 116; // key 2's block
    const std::string original = contentsOf(path_);
    const std::pair<uint64_t, uint32_t> fields[] = { { 8, 4 }, { 4, 4 }, { 0, 4 } }; // serial, length, capacity
    for (auto [field, width] : fields) {
        SCOPED_TRACE(field);
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << original;
        patch(path_, block2 + field, 50, width);
        auto catalog = XTCatalogFile::createWithPath(path_, provider_);
        ASSERT_TRUE(catalog);
        EXPECT_FALSE(loadIfPresent(*catalog, 2));
        EXPECT_EQ(loadIfPresent(*catalog, 3), std::string(100, '3'));
        EXPECT_EQ(provider_->liveBuffers.load(), 0);
    }
}

// An entry that claims far more space than the file holds, with its block
// header and the header's end of data agreeing, never makes the catalog ask
// for a buffer larger than the file: it is dropped at open, and a read of one
// changed under an open catalog is refused with the catalog's error.
TEST_F(CatalogRecoveryTest, HostileCapacityIsNeverAllocated)
{
    makeFile();
    const uint64_t block3 = header_.offsetToData + 232; // key 3's block, the last
    constexpr uint64_t kClaim = 0xF0000000; // 3.75 GiB
    const uint64_t claimedEnd = block3 + 16 + kClaim;
    const std::string original = contentsOf(path_);
    auto claim = [&](uint32_t length) {
        patch(path_, slotOffset(2), kClaim, 4);
        patch(path_, slotOffset(2) + 4, length, 4);
        patch(path_, block3, kClaim, 4);
        patch(path_, block3 + 4, length, 4);
        patch(path_, 32, claimedEnd, 8); // OffsetToEndOfData
        patch(path_, 40, claimedEnd, 8); // OffsetToEndOfFile
    };
    for (uint32_t length : { 100u, 0u }) { // with data, and with none (read without touching the block)
        SCOPED_TRACE(length);
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << original;
        claim(length);
        provider_->largestBuffer = 0;
        LogCapture log;
        auto catalog = XTCatalogFile::createWithPath(path_, provider_);
        ASSERT_TRUE(catalog);
        EXPECT_TRUE(log.contains("1 damaged entries dropped"));
        EXPECT_EQ(catalog->headerSnapshot().indexCount, 2u);
        EXPECT_FALSE(loadIfPresent(*catalog, 3));
        EXPECT_EQ(loadIfPresent(*catalog, 2), std::string(100, '2'));
        EXPECT_LE(provider_->largestBuffer.load(), std::filesystem::file_size(path_));
        EXPECT_LT(catalog->nextDataOffset(), claimedEnd); // the claimed space is not the data's end
        ASSERT_TRUE(catalog->saveData("again", 8, 5, Key::make(3)));
        EXPECT_EQ(loadIfPresent(*catalog, 3), "again");
        EXPECT_LT(std::filesystem::file_size(path_), header_.offsetToEndOfData + 4096);
    }

    // The same claim written under an open catalog (its table is mapped) is
    // refused at the read.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << original;
    auto catalog = XTCatalogFile::createWithPath(path_, provider_);
    ASSERT_TRUE(catalog);
    claim(100);
    provider_->largestBuffer = 0;
    LogCapture log;
    EXPECT_FALSE(loadIfPresent(*catalog, 3));
    EXPECT_EQ(catalog->error(), uint32_t(XTCatalogFile::kErrorCorrupt));
    EXPECT_TRUE(log.contains("it is not read"));
    EXPECT_EQ(provider_->largestBuffer.load(), 0u);
    EXPECT_EQ(provider_->liveBuffers.load(), 0);
}

// An entry whose block overlaps another entry's is dropped at open (all the
// entries of an overlap: which one the damage hit cannot be told), so that
// removing, resaving or reusing its space never writes into live data.
TEST_F(CatalogRecoveryTest, OverlappingEntriesAreDropped)
{
    makeFile();
    const uint64_t block1 = header_.offsetToData, block2 = block1 + 116;
    struct Patch {
        uint64_t offset;
        uint64_t value;
        size_t width;
    };
    struct Case {
        const char* label;
        std::vector<Patch> patches;
        std::set<uint64_t> kept;
    };
    const Case cases[] = {
        { "block inside another's data", { { slotOffset(1) + 8, block1 + 40, 8 } }, { 1, 3 } },
        { "space reaching into the next block", { { slotOffset(1), 200, 4 }, { block2, 200, 4 } }, { 1 } },
        { "forged block header inside another's data",
            { { slotOffset(1) + 8, block1 + 40, 8 }, { block1 + 40, 100, 4 }, { block1 + 44, 100, 4 }, { block1 + 48, 2, 8 } },
            { 3 } },
    };
    const std::string original = contentsOf(path_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << original;
        for (const Patch& p : c.patches)
            patch(path_, p.offset, p.value, p.width);
        auto expectKept = [&](XTCatalogFile& catalog) {
            for (uint64_t key = 1; key <= 3; ++key) {
                if (c.kept.count(key))
                    EXPECT_EQ(loadIfPresent(catalog, key), std::string(100, char('0' + key))) << key;
                else
                    EXPECT_FALSE(loadIfPresent(catalog, key)) << key;
            }
        };
        {
            LogCapture log;
            auto catalog = XTCatalogFile::createWithPath(path_, provider_);
            ASSERT_TRUE(catalog);
            EXPECT_TRUE(log.contains("overlapping another block"));
            EXPECT_EQ(catalog->headerSnapshot().indexCount, c.kept.size());
            expectKept(*catalog);
            // Removing the damaged entry, and saves that take the space it left.
            EXPECT_EQ(catalog->removeObjectForIdentifier(Key::make(2)), c.kept.count(2) > 0);
            for (uint64_t key = 10; key < 16; ++key)
                ASSERT_TRUE(catalog->saveData(std::string(90, 'n').data(), 100, 90, Key::make(key)));
            expectKept(*catalog);
        }
        auto reopened = XTCatalogFile::createWithPath(path_, provider_);
        ASSERT_TRUE(reopened);
        expectKept(*reopened);
        for (uint64_t key = 10; key < 16; ++key)
            EXPECT_EQ(loadIfPresent(*reopened, key), std::string(90, 'n')) << key;
    }
}

// --- killed writers ---

// The deterministic work of step n: a save of a new version or a removal.
struct Step {
    uint64_t key;
    bool remove;
    uint32_t length;
    uint32_t capacity;
};

Step stepFor(uint64_t n)
{
    std::mt19937_64 rng(n * 0x9E3779B97F4A7C15ull + 1);
    Step step;
    step.key = rng() % 200;
    step.remove = rng() % 5 == 0;
    step.length = uint32_t(rng() % 3000) + 1;
    step.capacity = step.length + uint32_t(rng() % 500);
    return step;
}

// The bytes saved at step n for a key: "key:n:" then a pattern of both.
std::string payload(uint64_t key, uint64_t n, uint32_t length)
{
    std::string bytes = std::to_string(key) + ":" + std::to_string(n) + ":";
    std::mt19937 rng(uint32_t(key * 7919 + n));
    while (bytes.size() < length)
        bytes.push_back(char('a' + rng() % 26));
    bytes.resize(length);
    return bytes;
}

// The state of a key: the step of its last save, or none.
using Model = std::map<uint64_t, uint64_t>;

void applyStep(Model& model, uint64_t n)
{
    Step step = stepFor(n);
    if (step.remove)
        model.erase(step.key);
    else
        model[step.key] = n;
}

[[noreturn]] void runWriter(const std::string& path, uint64_t firstStep, int ackFd)
{
    auto provider = CatalogTestProvider::make();
    auto catalog = XTCatalogFile::createWithPath(path, provider);
    if (!catalog)
        ::_exit(3);
    for (uint64_t n = firstStep;; ++n) {
        Step step = stepFor(n);
        if (step.remove) {
            catalog->removeObjectForIdentifier(Key::make(step.key));
        } else {
            std::string bytes = payload(step.key, n, step.length);
            if (!catalog->saveData(bytes.data(), step.capacity, step.length, Key::make(step.key)))
                ::_exit(4);
        }
        if (::write(ackFd, &n, sizeof n) != ssize_t(sizeof n))
            ::_exit(5);
    }
}

TEST_F(CatalogRecoveryTest, KilledWriterLeavesAWholeFile)
{
    std::mt19937 rng(12345);
    Model model;
    uint64_t next = 0; // first step not yet known to be done
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            runWriter(path_, next, fds[1]);
        }
        ::close(fds[1]);
        // Let it do some work, then kill it at an arbitrary moment.
        const uint64_t wanted = 1 + rng() % 150;
        uint64_t acked = 0, n = 0;
        while (acked < wanted && ::read(fds[0], &n, sizeof n) == ssize_t(sizeof n))
            ++acked;
        ::usleep(rng() % 3000);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with " << WEXITSTATUS(status);
        while (::read(fds[0], &n, sizeof n) == ssize_t(sizeof n))
            ++acked;
        ::close(fds[0]);
        for (uint64_t i = 0; i < acked; ++i)
            applyStep(model, next + i);
        next += acked;

        // Step `next` may or may not have happened; everything else must be exact.
        const Step inFlight = stepFor(next);
        Model after = model;
        applyStep(after, next);
        auto catalog = XTCatalogFile::createWithPath(path_, provider_);
        if (!catalog) {
            std::string bytes = contentsOf(path_);
            XTCatalogFileHeader h {};
            std::memcpy(&h, bytes.data(), std::min(bytes.size(), sizeof h));
            FAIL() << "the file must reopen; size " << bytes.size() << " count " << h.indexCount << " cap "
                   << h.indexCapacity << " data " << h.offsetToData << " eod " << h.offsetToEndOfData << " eof "
                   << h.offsetToEndOfFile << " serial " << h.lastSerialNumber << " idx " << h.offsetToIndexes;
        }
        for (uint64_t key = 0; key < 200; ++key) {
            std::optional<std::string> got = loadIfPresent(*catalog, key);
            auto expected = [&](const Model& m) -> std::optional<std::string> {
                auto it = m.find(key);
                if (it == m.end())
                    return std::nullopt;
                return payload(key, it->second, stepFor(it->second).length);
            };
            if (key == inFlight.key && got != expected(model)) {
                ASSERT_EQ(got, expected(after)) << "key " << key << " (in flight)";
                model = after;
            } else {
                ASSERT_EQ(got, expected(model)) << "key " << key;
            }
        }
        if (model == after)
            ++next;
        EXPECT_EQ(provider_->liveBuffers.load(), 0);
    }
}

} // namespace
