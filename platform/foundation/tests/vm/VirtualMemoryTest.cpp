// Virtual memory: zero-filled regions, entries that keep the data while
// nothing maps it, and failures that leave empty values.

#include "fnd/VirtualMemory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>

namespace {

using namespace fnd::vm;

size_t openDescriptors()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(VirtualMemory, RegionIsZeroFilledAndWritable)
{
    const size_t size = 3 * pageSize();
    ASSERT_GE(pageSize(), 4096u);
    ASSERT_EQ(pageSize() & (pageSize() - 1), 0u); // a power of two
    Region region = allocate(size);
    ASSERT_NE(region.address, nullptr);
    EXPECT_EQ(region.size, size);
    EXPECT_GE(region.fd, 0);
    auto* bytes = static_cast<uint8_t*>(region.address);
    size_t nonZero = 0;
    for (size_t i = 0; i < size; ++i)
        nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    bytes[size - 1] = 0xA5; // the last byte is inside the mapping
    deallocate(region);
    EXPECT_EQ(region.address, nullptr);
    EXPECT_EQ(region.fd, -1);
}

TEST(VirtualMemory, EntryKeepsTheDataWhileUnmappedAndFreesEverything)
{
    const size_t before = openDescriptors();
    const size_t size = 2 * pageSize();
    Region region = allocate(size);
    ASSERT_NE(region.address, nullptr);
    std::memset(region.address, 0x5C, size);
    Entry entry = makeEntry(region);
    ASSERT_GE(entry.fd, 0);
    EXPECT_EQ(entry.size, size);
    deallocate(region); // nothing maps the pages now; the entry keeps them

    Region again = map(entry);
    ASSERT_NE(again.address, nullptr);
    EXPECT_EQ(again.size, size);
    const auto* bytes = static_cast<const uint8_t*>(again.address);
    EXPECT_EQ(bytes[0], 0x5C);
    EXPECT_EQ(bytes[size - 1], 0x5C);

    // Two mappings of one entry share their pages.
    Region other = map(entry);
    ASSERT_NE(other.address, nullptr);
    static_cast<uint8_t*>(other.address)[7] = 0x11;
    EXPECT_EQ(bytes[7], 0x11);

    // The mappings hold descriptors of their own: freeing the entry first is fine.
    deallocate(entry);
    EXPECT_EQ(entry.fd, -1);
    EXPECT_EQ(bytes[1], 0x5C);
    deallocate(other);
    deallocate(again);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(VirtualMemory, FailuresGiveEmptyValues)
{
    const size_t before = openDescriptors();
    struct Case {
        const char* label;
        size_t size;
    } cases[] = {
        { "zero bytes", 0 },
        { "more than a file can hold", SIZE_MAX },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Region region = allocate(c.size);
        EXPECT_EQ(region.address, nullptr);
        EXPECT_EQ(region.fd, -1);
    }
    Region empty;
    EXPECT_EQ(makeEntry(empty).fd, -1);
    Entry none;
    EXPECT_EQ(map(none).address, nullptr);
    Entry closed { 1 << 20, pageSize() }; // a descriptor that is not open
    Region bad = map(closed);
    EXPECT_EQ(bad.address, nullptr);
    EXPECT_EQ(bad.fd, -1);
    deallocate(empty); // freeing empty values does nothing
    deallocate(none);
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
