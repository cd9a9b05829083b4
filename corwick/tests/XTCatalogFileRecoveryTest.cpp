// Catalog file: damaged files are refused or cleaned at open and never read
// out of bounds; a process killed at random points while it writes leaves a
// file that reopens whole.

#include "CatalogTestProvider.hpp"
#include "FilesTestFolder.hpp"
#include "corwick/cache/XTCatalogFile.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Key = CatalogTestKey;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void patch(const std::string& path, uint64_t offset, uint64_t value, size_t width)
{
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &value, width, off_t(offset)), ssize_t(width));
    ::close(fd);
}

std::optional<std::string> load(XTCatalogFile& catalog, uint64_t key)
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
    const std::string original = readFile(path_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        uint64_t old = 0;
        std::memcpy(&old, original.data() + c.offset, c.width);
        patch(path_, c.offset, c.value, c.width);
        const std::string damaged = readFile(path_);
        EXPECT_FALSE(XTCatalogFile::createWithPath(path_, provider_));
        EXPECT_EQ(readFile(path_), damaged);
        patch(path_, c.offset, old, c.width);
    }
    auto catalog = XTCatalogFile::createWithPath(path_, provider_);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(load(*catalog, 2), std::string(100, '2'));
}

// Entries whose data the file no longer holds are dropped; earlier ones stay.
TEST_F(CatalogRecoveryTest, TruncatedDataDropsTheCutEntries)
{
    makeFile();
    std::filesystem::resize_file(path_, header_.offsetToEndOfData - 50);
    auto catalog = XTCatalogFile::createWithPath(path_, provider_);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->headerSnapshot().indexCount, 2u);
    EXPECT_EQ(load(*catalog, 2), std::string(100, '2'));
    EXPECT_FALSE(load(*catalog, 3));
    std::filesystem::resize_file(path_, header_.offsetToData - 1); // into the table
    EXPECT_FALSE(XTCatalogFile::createWithPath(path_, provider_));
}

// An entry that cannot name a sound block is dropped at open; the others stay.
TEST_F(CatalogRecoveryTest, BadEntriesAreDropped)
{
    makeFile();
    const std::string original = readFile(path_);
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
        EXPECT_EQ(load(*catalog, 1), std::string(100, '1'));
        EXPECT_EQ(load(*catalog, 3), std::string(100, '3'));
        EXPECT_FALSE(load(*catalog, 2));
    }
}

// A block whose header no longer matches its entry reads as missing.
TEST_F(CatalogRecoveryTest, MismatchedBlockHeaderReadsAsMissing)
{
    makeFile();
    const uint64_t block2 = header_.offsetToData + 116; // key 2's block
    const std::string original = readFile(path_);
    const std::pair<uint64_t, uint32_t> fields[] = { { 8, 4 }, { 4, 4 }, { 0, 4 } }; // serial, length, capacity
    for (auto [field, width] : fields) {
        SCOPED_TRACE(field);
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << original;
        patch(path_, block2 + field, 50, width);
        auto catalog = XTCatalogFile::createWithPath(path_, provider_);
        ASSERT_TRUE(catalog);
        EXPECT_FALSE(load(*catalog, 2));
        EXPECT_EQ(load(*catalog, 3), std::string(100, '3'));
        EXPECT_EQ(provider_->liveBuffers.load(), 0);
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
            std::string bytes = readFile(path_);
            XTCatalogFileHeader h {};
            std::memcpy(&h, bytes.data(), std::min(bytes.size(), sizeof h));
            FAIL() << "the file must reopen; size " << bytes.size() << " count " << h.indexCount << " cap "
                   << h.indexCapacity << " data " << h.offsetToData << " eod " << h.offsetToEndOfData << " eof "
                   << h.offsetToEndOfFile << " serial " << h.lastSerialNumber << " idx " << h.offsetToIndexes;
        }
        for (uint64_t key = 0; key < 200; ++key) {
            std::optional<std::string> got = load(*catalog, key);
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
