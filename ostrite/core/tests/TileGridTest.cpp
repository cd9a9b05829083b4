// Tile grids: geometry, lazy entries through the delegate, enumeration,
// rotation, copies and concurrent first access.

#include "corwick/cache/XTCacheRequest.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Number.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/requests/DG2DArray.hpp"
#include "ostrite/core/requests/DGTileArray.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Makes a plain request per tile, keyed by the tile's area; can decline tiles.
class TileGridTestDelegate final : public DGTileRequestCreationDelegate {
public:
    fnd::Ref<XTCacheRequest> newTileRequestForArea(
        const DGRect_st& area, int32_t tileIndex) override
    {
        // Counted before the decline check, so `calls` tells how often the grid asked, not how
        // many requests came out of it.
        calls.fetch_add(1);
        // Read without the mutex, so a test has to fill `declined` before its grid starts asking.
        if (declined.count(tileIndex))
            return nullptr;
        {
            // The concurrent test can enter here from several threads at once, and `push_back`
            // needs exclusive access. The inner braces release the mutex before the request is
            // built.
            std::lock_guard<std::mutex> held(lock);
            areas.push_back(area);
        }
        // Only the area differs from one tile's key to the next; the other arguments are fixed.
        return XTCacheRequest::createWithKey(DGImageKey::createWithExtent(area, 0, 9, nullptr));
    }
    std::atomic<int> calls { 0 };
    std::set<int32_t> declined;
    std::mutex lock;
    std::vector<DGRect_st> areas;
};

// Gives null when the grid refuses the sizes. The delegate goes in as a plain pointer, so tests
// declare it before the grid and it is destroyed after it. Tests that only ask about geometry
// leave it out.
fnd::Ref<DGTileArray> tileGridTestGrid(
    uint64_t w, uint64_t h, uint64_t tw, uint64_t th, DGTileRequestCreationDelegate* d = nullptr)
{
    return DGTileArray::createWithImageSize(DGMakeSize(w, h), DGMakeSize(tw, th), d);
}

// True only if the action raises an fnd::Exception with both the range name and the out-of-bounds
// message. No exception, or an fnd::Exception with another name or reason, gives false; exceptions
// of other types pass through to the test.
bool tileGridRaisesOutOfBounds(const std::function<void()>& action)
{
    try {
        action();
    } catch (const fnd::Exception& e) {
        return e.name() == fnd::String(fnd::NSRangeException)
            && e.reason() == fnd::String(kDGIndexOutOfBoundsMessage);
    }
    return false;
}

std::vector<uint32_t> tileGridIndexesOf(const DGTileArray& g, DGRect_st area)
{
    return g.tileIndexesForArea(area);
}

} // namespace

// Column and row counts are the image size divided by the tile size, rounded up: 257 pixels over
// 256-pixel tiles need 2 columns. Unusable sizes give a null grid rather than an exception.
TEST(TileGrid, GridSizesAndTileAreas)
{
    struct Case {
        uint64_t w, h, tw, th, columns, rows;
    } cases[] = {
        { 1000, 1000, 256, 256, 4, 4 },
        { 256, 256, 256, 256, 1, 1 },
        { 257, 256, 256, 256, 2, 1 },
        { 1, 70000, 512, 1, 1, 70000 },
    };
    for (const Case& c : cases) {
        // Packs both sizes into one number for the failure message: 257 by 256 shows as 257000256.
        SCOPED_TRACE(c.w * 1000000 + c.h);
        fnd::Ref<DGTileArray> g = tileGridTestGrid(c.w, c.h, c.tw, c.th);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->size(), DGMakeSize(c.columns, c.rows));
        EXPECT_EQ(g->count(), c.columns * c.rows);
    }
    fnd::Ref<DGTileArray> g = tileGridTestGrid(1000, 1000, 256, 256);
    EXPECT_EQ(g->tileAreaForIndex(15), DGMakeRect(768, 768, 256, 256)); // reaches past the image
    // The answer is the whole tile holding the point: 300 / 256 is column 1 and 999 / 256 is row
    // 3, so the origin is (256, 768).
    EXPECT_EQ(g->tileAreaForImagePoint(DGMakePoint(300, 999)), DGMakeRect(256, 768, 256, 256));
    EXPECT_EQ(g->tilePointForImagePoint(DGMakePoint(255, 256)), DGMakePoint(0, 1));
    // An index one past the end does not raise here. It answers the zero point, which is also the
    // position of tile 0, so callers must check the range themselves.
    EXPECT_EQ(g->pointForIndex(g->count()), DGZeroPoint);
    // Indexes run row by row: with 4 columns, 6 is 1 full row plus 2.
    EXPECT_EQ(g->pointForIndex(6), DGMakePoint(2, 1));

    EXPECT_FALSE(tileGridTestGrid(0, 10, 256, 256));
    EXPECT_FALSE(tileGridTestGrid(10, 10, 256, 0));
    EXPECT_FALSE(DG2DArray::createWithDGSize(DGMakeSize(0, 3)));
    // A cell count past the 32-bit indexes is refused, never wrapped.
    EXPECT_FALSE(tileGridTestGrid(uint64_t(1) << 20, uint64_t(1) << 20, 1, 1));
    EXPECT_FALSE(
        tileGridTestGrid((uint64_t(1) << 31) + 1, 1, 1, 1)); // the last index would turn negative
    // The plain grid has the same kind of limit: 2^32 cells in a single row are refused too.
    EXPECT_FALSE(DG2DArray::createWithDGSize(DGMakeSize(uint64_t(1) << 32, 1)));
    EXPECT_EQ(DG2DArray::create()->count(), 0u);

    // The tile length comes first, then the length to cover. 1000 rounds up to 4 tiles, 1024 is
    // exactly 4, and a zero in either place gives 0 instead of a division by zero.
    EXPECT_EQ(calc_tile_count_for_length(256, 1000), 4u);
    EXPECT_EQ(calc_tile_count_for_length(256, 1024), 4u);
    EXPECT_EQ(calc_tile_count_for_length(256, 0), 0u);
    EXPECT_EQ(calc_tile_count_for_length(0, 10), 0u);
}

TEST(TileGrid, OutOfBoundsRaisesAndLeavesTheLockFree)
{
    TileGridTestDelegate delegate;
    fnd::Ref<DGTileArray> g = tileGridTestGrid(1000, 1000, 256, 256, &delegate);
    // Column 4 of a 4-column grid. Plain row-by-row arithmetic would turn (4, 0) into index 4, a
    // valid cell in the next row, so the column has to be checked by itself.
    const DGPoint_st outside = DGMakePoint(int64_t(g->size().width), 0);
    EXPECT_EQ(g->indexForDGPoint(outside), kDGOutsideGridIndex);
    EXPECT_TRUE(tileGridRaisesOutOfBounds([&] { g->objectAtDGPoint(outside); }));
    EXPECT_TRUE(tileGridRaisesOutOfBounds([&] { g->objectAtIndex(16); }));
    // Clearing a cell is bounds-checked like storing into one; 16 is the first index past the 4 x
    // 4 grid.
    EXPECT_TRUE(tileGridRaisesOutOfBounds([&] { g->setObject(nullptr, 16); }));
    EXPECT_TRUE(tileGridRaisesOutOfBounds([&] { g->existingTileEntryAtIndex(99); }));
    // The grid's lock is free again: a further access works.
    EXPECT_TRUE(g->objectAtIndex(0));
    // Asking for an index reports a bad point through the return value, while the object accessors
    // above raise.
    EXPECT_EQ(g->indexForDGPoint(DGMakePoint(-1, 0)), kDGOutsideGridIndex);

    fnd::Ref<DG2DArray> plain = DG2DArray::createWithDGSize(DGMakeSize(2, 2));
    EXPECT_TRUE(tileGridRaisesOutOfBounds([&] { plain->objectAtIndex(4); }));
}

// Areas are half-open: one that ends exactly at 256 does not meet the tile starting there, while a
// width of 257 does. In the middle block, pixels 300 to 599 fall in columns 1 and 2 and rows 1 and
// 2, giving 5, 6, 9 and 10. The area at x = 1000 lies within tile 3's full rectangle, which runs
// to 1024, yet meets nothing, so areas are clipped to the image and not to the tiles.
TEST(TileGrid, TilesMeetingAnArea)
{
    fnd::Ref<DGTileArray> g = tileGridTestGrid(1000, 1000, 256, 256);
    struct Case {
        const char* label;
        DGRect_st area;
        std::vector<uint32_t> indexes;
    } cases[] = {
        { "inside one tile", DGMakeRect(10, 10, 20, 20), { 0 } },
        { "touches the next tile's edge", DGMakeRect(0, 0, 256, 256), { 0 } },
        { "one pixel over", DGMakeRect(0, 0, 257, 256), { 0, 1 } },
        { "zero width", DGMakeRect(100, 100, 0, 500), {} },
        { "outside the image", DGMakeRect(1000, 0, 50, 50), {} },
        { "negative origin", DGMakeRect(-100, 250, 200, 10), { 0, 4 } },
        { "middle block", DGMakeRect(300, 300, 300, 300), { 5, 6, 9, 10 } },
        { "larger than the image", DGMakeRect(-10, -10, 5000, 5000),
            { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(tileGridIndexesOf(*g, c.area), c.indexes);
    }
}

// The grid is 4 columns by 3 rows. Call counts build up through the test: one for tile 5, then one
// for each of the two attempts at tile 2.
TEST(TileGrid, EntriesAreMadeOnFirstAccessThroughTheDelegate)
{
    TileGridTestDelegate delegate;
    delegate.declined = { 2 };
    fnd::Ref<DGTileArray> g = tileGridTestGrid(1000, 600, 256, 256, &delegate);
    fnd::Ref<DGTileEntry> first = g->tileEntryAtIndex(5);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tileIndex(), 5);
    EXPECT_FALSE(first->isModified());
    EXPECT_EQ(g->tileEntryAtIndex(5).get(), first.get()); // made once
    EXPECT_EQ(delegate.calls.load(), 1);
    EXPECT_EQ(delegate.areas.front(), DGMakeRect(256, 256, 256, 256));
    EXPECT_FALSE(g->tileEntryAtIndex(2)); // declined: the cell stays empty and is asked again
    EXPECT_FALSE(g->tileEntryAtIndex(2));
    EXPECT_EQ(delegate.calls.load(), 3);
    EXPECT_FALSE(g->existingTileEntryAtIndex(3)); // never makes one

    // setObject takes the request itself.
    fnd::Ref<XTCacheRequest> replacement = XTCacheRequest::createWithKey(
        DGImageKey::createWithExtent(DGMakeRect(0, 0, 1, 1), 0, 9, nullptr));
    // The grid wraps the request in a new entry, so a reference to the old entry, such as `first`,
    // no longer names what the cell holds.
    g->setObject(replacement, 5);
    EXPECT_EQ(g->existingTileEntryAtIndex(5)->request().get(), replacement.get());
    EXPECT_NE(g->existingTileEntryAtIndex(5).get(), first.get());

    // The enumerator visits the tiles of the area in index order, making entries.
    fnd::Ref<DGTileEnumerator> tiles = g->tileEnumeratorForImageArea(DGMakeRect(0, 0, 600, 300));
    ASSERT_TRUE(tiles);
    // The count comes from geometry alone: columns 0 to 2 in rows 0 and 1 make 6 tiles, including
    // the one the delegate will decline.
    EXPECT_EQ(tiles->count(), 6u);
    std::vector<int32_t> seen;
    for (fnd::Value v = tiles->nextObject(); v.as<DGTileEntry>(); v = tiles->nextObject())
        seen.push_back(v.as<DGTileEntry>()->tileIndex());
    EXPECT_EQ(seen, (std::vector<int32_t> { 0, 1 })); // the declined tile 2 ends the walk with nil
    // Pixel rows 300 to 309 lie in tile row 1, so this walk covers tiles 4 to 7. None of them is
    // declined and it reaches its real end.
    fnd::Ref<DGTileEnumerator> rest = g->tileEnumeratorForImageArea(DGMakeRect(0, 300, 1000, 10));
    int visited = 0;
    while (rest->nextObject().as<DGTileEntry>())
        ++visited;
    EXPECT_EQ(visited, 4);
}

// A position kept in 16 bits would wrap to 0 after tile 65535 and the walk would never end.
// Checking that each index follows the last one catches that at the first repeat.
TEST(TileGrid, EnumeratorCoversMoreThan65535Tiles)
{
    TileGridTestDelegate delegate;
    fnd::Ref<DGTileArray> g = tileGridTestGrid(300, 300, 1, 1, &delegate); // 90,000 tiles
    fnd::Ref<DGTileEnumerator> tiles = g->tileEnumeratorForImageArea(DGMakeRect(0, 0, 300, 300));
    ASSERT_EQ(tiles->count(), 90000u);
    uint32_t visited = 0;
    int32_t last = -1;
    while (fnd::Ref<DGTileEntry> entry = tiles->nextObject().as<DGTileEntry>()) {
        ASSERT_EQ(entry->tileIndex(), last + 1);
        last = entry->tileIndex();
        ++visited;
        // Bounds the loop, so an enumerator that never ends fails the test instead of hanging it.
        ASSERT_LE(visited, 90000u);
    }
    EXPECT_EQ(visited, 90000u);
    EXPECT_FALSE(tiles->nextObject().as<DGTileEntry>()); // stays at the end
}

TEST(TileGrid, GridEnumerators)
{
    fnd::Ref<DG2DArray> empty = DG2DArray::create();
    // On an empty grid the two directions differ: the reverse enumerator is null, while the
    // forward one exists and yields nothing.
    EXPECT_FALSE(empty->reverseObjectEnumerator());
    EXPECT_FALSE(empty->objectEnumerator()->nextObject().as<fnd::Object>());

    fnd::Ref<DG2DArray> g = DG2DArray::createWithDGSize(DGMakeSize(2, 2));
    // Each cell holds its own index, so the values read back show the order of the walk directly.
    // The loops below test for a Number object, not its value, so the 0 in cell 0 does not end
    // them.
    for (uint32_t i = 0; i < 4; ++i)
        g->setObject(fnd::Number::numberWithInt(int32_t(i)), i);
    std::vector<int64_t> backwards, forwards;
    fnd::Ref<DGGridArrayEnumerator> reverse = g->reverseObjectEnumerator();
    for (fnd::Value v = reverse->nextObject(); v.as<fnd::Number>(); v = reverse->nextObject())
        backwards.push_back(v.as<fnd::Number>()->integerValue());
    EXPECT_EQ(backwards, (std::vector<int64_t> { 3, 2, 1, 0 }));
    EXPECT_FALSE(reverse->nextObject().as<fnd::Object>());
    fnd::Ref<DGGridArrayEnumerator> forward = g->objectEnumerator();
    for (fnd::Value v = forward->nextObject(); v.as<fnd::Number>(); v = forward->nextObject())
        forwards.push_back(v.as<fnd::Number>()->integerValue());
    EXPECT_EQ(forwards, (std::vector<int64_t> { 0, 1, 2, 3 }));

    // Rows, columns and search.
    fnd::Ref<fnd::Array> row = g->arrayForRow(1);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->count(), 2u);
    // Row 1 of the 2 x 2 grid is cells 2 and 3; column 1 is cells 1 and 3.
    EXPECT_EQ(row->objectAtIndex(0).as<fnd::Number>()->integerValue(), 2);
    fnd::Ref<fnd::Array> column = g->arrayForColumn(1);
    EXPECT_EQ(column->objectAtIndex(1).as<fnd::Number>()->integerValue(), 3);
    // A row or column out of range gives null, unlike a cell index out of range, which raises.
    EXPECT_FALSE(g->arrayForRow(2));
    EXPECT_FALSE(g->arrayForColumn(2));
    EXPECT_TRUE(g->containsObject(*fnd::Number::numberWithInt(3)));
    EXPECT_FALSE(g->containsObject(*fnd::Number::numberWithInt(7)));
    g->setObject(nullptr, 3);
    EXPECT_FALSE(g->arrayForRow(1)); // every cell of a row must hold an object
}

TEST(TileGrid, RotationMovesEntriesAndIndexes)
{
    TileGridTestDelegate delegate;
    fnd::Ref<DGTileArray> g = tileGridTestGrid(300, 200, 100, 100, &delegate); // 3 x 2
    // This only computes an index and moves nothing. It maps 0 to 1 at 90 degrees, whereas
    // `rotateTiles(90)` below puts tile 0 in cell 4, so one cannot be used to predict the other.
    EXPECT_EQ(g->tileIndex(0, 90), 1);
    EXPECT_EQ(g->tileIndex(4, 0), 4);
    // Filling every cell first gives the rotation six entries to move. The plain pointers serve
    // only for identity checks; the grid keeps the entries alive.
    std::vector<DGTileEntry*> before;
    for (uint32_t i = 0; i < g->count(); ++i)
        before.push_back(g->tileEntryAtIndex(i).get());
    g->rotateTiles(90);
    EXPECT_EQ(g->size(), DGMakeSize(2, 3));
    EXPECT_EQ(g->imageSize(), DGMakeSize(200, 300));
    // The top left tile ends at the bottom left. In the grid now 2 columns wide, (0, 2) is index 2
    // * 2 + 0 = 4, and the entry's own index has to be updated to match.
    fnd::Ref<DGTileEntry> moved
        = fnd::dynamicRefCast<DGTileEntry>(g->objectAtDGPoint(DGMakePoint(0, 2)));
    EXPECT_EQ(moved.get(), before[0]);
    EXPECT_EQ(moved->tileIndex(), 4);
    for (uint32_t i = 0; i < g->count(); ++i)
        EXPECT_EQ(g->existingTileEntryAtIndex(i)->tileIndex(), int32_t(i));
    // Three more quarter turns bring every entry home.
    g->rotateTiles(90);
    g->rotateTiles(180);
    EXPECT_EQ(g->size(), DGMakeSize(3, 2));
    for (uint32_t i = 0; i < g->count(); ++i)
        EXPECT_EQ(g->existingTileEntryAtIndex(i).get(), before[i]);
    g->rotateTiles(45); // not a quarter turn: nothing moves
    EXPECT_EQ(g->existingTileEntryAtIndex(0).get(), before[0]);
    // Still one call per tile from the first fill: rotating moves existing entries and asks for no
    // new requests.
    EXPECT_EQ(delegate.calls.load(), 6);
}

// A copy is independent of its source: filled cells get a new entry around a new request with an
// equal key. The modified mark and the delegate are left behind, so cells empty at the time of
// copying stay empty until something is stored in them.
TEST(TileGrid, CopyCopiesEachRequestWithoutDelegate)
{
    TileGridTestDelegate delegate;
    fnd::Ref<DGTileArray> g = tileGridTestGrid(512, 256, 256, 256, &delegate);
    fnd::Ref<DGTileEntry> entry = g->tileEntryAtIndex(1);
    entry->setIsModified(true);
    auto copy = fnd::dynamicRefCast<DGTileArray>(g->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->delegate(), nullptr);
    EXPECT_EQ(copy->imageSize(), g->imageSize());
    EXPECT_EQ(copy->tileSize(), g->tileSize());
    EXPECT_FALSE(copy->existingTileEntryAtIndex(0)); // empty cells stay empty
    fnd::Ref<DGTileEntry> copied = copy->existingTileEntryAtIndex(1);
    ASSERT_TRUE(copied);
    EXPECT_NE(copied.get(), entry.get());
    EXPECT_NE(copied->request().get(), entry->request().get());
    EXPECT_TRUE(copied->request()->key()->isEqualToKey(*entry->request()->key()));
    EXPECT_EQ(copied->tileIndex(), 1);
    EXPECT_FALSE(copied->isModified());
    EXPECT_FALSE(copy->tileEntryAtIndex(0)); // no delegate: nothing is made
}

TEST(TileGrid, TextFormsListEveryCell)
{
    fnd::Ref<DG2DArray> g = DG2DArray::createWithDGSize(DGMakeSize(2, 1));
    g->setObject(fnd::Number::numberWithInt(7), 0);
    const std::string text = g->descriptionWithPrefix(fnd::String("*")).str();
    // Searching backwards from position 0 can match only at the start, so this is a "begins with"
    // check.
    EXPECT_EQ(text.rfind("*<DG2DArray:", 0), 0u) << text;
    EXPECT_NE(text.find("*\t{\n*\t\t"), std::string::npos) << text;
    // Cell 1 was never set, and an empty cell is still listed.
    EXPECT_NE(text.find("(null)"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "*\t}\n") << text;

    TileGridTestDelegate delegate;
    fnd::Ref<DGTileArray> tiles = tileGridTestGrid(20, 10, 10, 10, &delegate);
    const std::string tileText = tiles->description().str();
    EXPECT_EQ(tileText.rfind("<DGTileArray:", 0), 0u);
    EXPECT_NE(tileText.find("<DGTileEntry:"), std::string::npos);
    // Describing a tile grid is not a passive read: it asks the delegate for every tile that has
    // no entry yet.
    EXPECT_EQ(delegate.calls.load(), 2); // dumping made the entries
}

// Threads race to make the same cells, and all must come away with the same entry for each. How
// often the delegate was asked is not checked here.
TEST(TileGrid, ConcurrentFirstAccessKeepsOneEntryPerCell)
{
    TileGridTestDelegate delegate;
    fnd::Ref<DGTileArray> g = tileGridTestGrid(64, 64, 8, 8, &delegate); // 64 cells
    constexpr int kThreads = 4;
    // Holds each thread until all four have arrived, so that their first accesses overlap.
    std::latch start(kThreads);
    // Sized before any thread starts; each thread then appends only to its own inner vector, so no
    // lock is needed.
    std::vector<std::vector<DGTileEntry*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it. What is captured by
        // reference outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (uint32_t i = 0; i < g->count(); ++i)
                seen[t].push_back(g->tileEntryAtIndex(i).get());
            // The grid passes each entry's request here, not the entry itself, which is what the
            // cast relies on. This thread has already visited every cell, so none is empty.
            g->makeObjectsPerform([](fnd::Object& request) {
                static_cast<XTCacheRequest&>(request).setIsPurgable(true);
            });
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Equal lists of pointers mean that every thread got the same entry for each cell, whichever
    // thread made it.
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[t], seen[0]);
    for (uint32_t i = 0; i < g->count(); ++i)
        EXPECT_TRUE(g->existingTileEntryAtIndex(i)->request()->isPurgable());
}
