// The graphics-memory warehouse and the texture memory: one shared
// warehouse, its backing answers, which allocate nothing, and a texture
// memory that holds a handle and no bytes.

#include "ostrite/core/factories/DGVRAMWarehouse.hpp"
#include "ostrite/core/factories/DGVideoMemory.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"

#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePage.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// Checks what callers may rely on from the shared graphics-memory warehouse and from a memory that
// wraps a texture handle. The first two tests work on the same shared instance, so bytes charged
// to it by one would show up in the other's bytesUsed check. The last test builds its own memory
// object and leaves the warehouse alone.
TEST(DGVRAMWarehouse, OneSharedWarehouse)
{
    // Asked from several threads at once, every caller gets the one instance.
    std::vector<DGVRAMWarehouse*> seen(4, nullptr);
    // No lock is needed: each thread writes only its own element, and the vector is never resized
    // while they run.
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = DGVRAMWarehouse::defaultWarehouse().get(); });
    // Joining first makes every thread's write visible to the comparisons below.
    for (auto& thread : threads)
        thread.join();
    fnd::Ref<DGVRAMWarehouse> shared = DGVRAMWarehouse::defaultWarehouse();
    // An assertion, not an expectation, because the lines below dereference the pointer.
    ASSERT_TRUE(shared);
    for (DGVRAMWarehouse* warehouse : seen)
        EXPECT_EQ(warehouse, shared.get());
    EXPECT_EQ(shared->name(), fnd::String("VRAM Cache Warehouse"));
    EXPECT_EQ(shared->description(), fnd::String("DGVRAMWarehouse"));
    // Lookup by name must lead to the same object, not to a second warehouse with an equal name.
    EXPECT_EQ(XTCacheWarehouse::warehouseForName(fnd::String("VRAM Cache Warehouse")).get(), shared.get());
}

TEST(DGVRAMWarehouse, BackingAnswersAllocateNothing)
{
    fnd::Ref<DGVRAMWarehouse> warehouse = DGVRAMWarehouse::defaultWarehouse();
    auto key = DGImageKey::createWithExtent(DGMakeRect(0, 0, 64, 64), 0, kDGFormatARGB8, nullptr);
    struct Case {
        const char* label;
        bool page;
        uint32_t requiredSize;
        bool backingFlag;
        // The answer is true only with a page, a non-zero size and a clear flag; 16384 bytes with
        // the flag set gives false.
        bool answer;
    } const cases[] = {
        { "no page", false, 0, false, false },
        { "page-aligned size 0", true, 0, false, false },
        { "size, flag clear", true, 16384, false, true },
        { "one byte, flag clear", true, 1, false, true },
        { "size, flag set", true, 16384, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fnd::Ref<XTCachePage> page = c.page ? XTCachePage::createWithKey(key, c.requiredSize) : nullptr;
        // Set by hand so that the check after the call can show the flag was left alone. A true
        // answer therefore does not mean that backing now exists.
        if (page)
            page->setIsBackingAllocated(c.backingFlag);
        EXPECT_EQ(warehouse->allocCachePageBacking(page.get()), c.answer);
        if (page) {
            EXPECT_FALSE(page->backing());
            EXPECT_EQ(page->isBackingAllocated(), c.backingFlag);
            // The stores' own question gets the base warehouse's answer.
            EXPECT_FALSE(warehouse->allocCachePageBacking(page.get(), nullptr));
        }
    }
    EXPECT_EQ(warehouse->bytesUsed(), 0u);
    auto memory = XTCacheMemory::createWithMemoryCapacity(4096);
    EXPECT_EQ(warehouse->freeCachePageBacking(memory.get()), 0);
}

TEST(DGVideoMemory, HoldsAHandleAndNoBytes)
{
    int marker = 0;
    auto memory = DGVideoMemory::createWithTextureHandle(7, 5000, &marker);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->textureHandle(), 7);
    EXPECT_EQ(memory->capacity(), XTCacheMemory::roundToPages(5000));
    EXPECT_EQ(memory->bytes(), nullptr); // the data pointer is not used
    // Handles are signed, and a negative one is stored unchanged.
    memory->setTextureHandle(-3);
    EXPECT_EQ(memory->textureHandle(), -3);
    // The focus hooks bring nothing in.
    memory->lockFocusForUpdate();
    memory->unlockFocusForPage(nullptr);
    memory->releaseBacking();
    EXPECT_EQ(memory->bytes(), nullptr);
    EXPECT_EQ(memory->memoryLength(), 0u);
}
