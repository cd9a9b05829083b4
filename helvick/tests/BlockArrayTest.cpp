// Block arrays: growth rules, indexes, insertion, moves, sorting, filtering
// and the typed arrays.

#include "helvick/containers/MutableBlockArray.hpp"
#include "helvick/containers/PFXLinearValueTransformer.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

// Two 8-byte fields fill 16 bytes with no padding, which matters because the array finds equal
// blocks by their bytes. It is also the default block size.
struct Block16 {
    uint64_t a, b;
};

// The second half is the complement of the first, so blocks made from different numbers differ in
// both halves.
Block16 block16(uint64_t v) { return Block16 { v, ~v }; }

// The page size is asked of the system because it varies; with 4096-byte pages this gives 256
// blocks of 16 bytes.
size_t testPageBlocks(size_t blockSize) { return size_t(::sysconf(_SC_PAGESIZE)) / blockSize; }

// The context must point to an int, which counts the calls.
int compareBlock16(void* context, const void* x, const void* y)
{
    ++*static_cast<int*>(context);
    const auto* a = static_cast<const Block16*>(x);
    const auto* b = static_cast<const Block16*>(y);
    // Compares instead of subtracting, since an unsigned difference would wrap and its sign would
    // be meaningless.
    return a->a < b->a ? -1 : (a->a > b->a ? 1 : 0);
}

bool keepEven(void* context, const void* block)
{
    ++*static_cast<int*>(context);
    return static_cast<const Block16*>(block)->a % 2 == 0;
}

// Does not touch its context, so it can be passed with a null one.
bool keepNone(void*, const void*) { return false; }

} // namespace

TEST(MutableBlockArray, DefaultGrowsByAPageOfBlocks)
{
    auto array = MutableBlockArray::create();
    ASSERT_TRUE(array);
    const size_t page = testPageBlocks(16);
    EXPECT_EQ(array->blockSize(), 16u);
    EXPECT_EQ(array->capacity(), page);
    EXPECT_EQ(array->growthCount(), page);
    // Fills the array exactly to its capacity, which must not make it grow yet; the next block
    // does, by one growth count.
    for (size_t i = 0; i < page; ++i)
        ASSERT_TRUE(array->addBlock(&(const Block16&)block16(i)));
    EXPECT_EQ(array->capacity(), page);
    Block16 extra = block16(999);
    ASSERT_TRUE(array->addBlock(&extra));
    EXPECT_EQ(array->capacity(), 2 * page);
    Block16 out {};
    ASSERT_TRUE(array->getBlock(&out, page));
    EXPECT_EQ(out.a, 999u);
    // Index page holds the last block, so page + 1 equals the count and is refused.
    EXPECT_FALSE(array->getBlock(&out, page + 1));
    // A block size beyond the page gives growth count 1.
    auto big = MutableBlockArray::create(size_t(::sysconf(_SC_PAGESIZE)) * 2);
    // A page divided by a block of two pages is 0, which would leave the array unable to grow.
    EXPECT_EQ(big->growthCount(), 1u);
    EXPECT_FALSE(MutableBlockArray::create(0));
}

TEST(MutableBlockArray, BulkAppendWithExactFreeRoomStillGrows)
{
    auto array = MutableBlockArray::create(16, 4, 3);
    auto other = MutableBlockArray::create(16, 4, 3);
    for (uint64_t i = 0; i < 4; ++i) {
        Block16 b = block16(i);
        other->addBlock(&b);
    }
    ASSERT_TRUE(array->addBlocksFromArray(*other)); // 4 free, 4 added: grows once
    EXPECT_EQ(array->count(), 4u);
    // The starting capacity of 4 plus one growth step of 3.
    EXPECT_EQ(array->capacity(), 7u);
    // Source and destination share storage that has to grow during the call, so the source must
    // still be readable after a move. Eight blocks do not fit in 7, and one more step of 3 gives
    // 10.
    ASSERT_TRUE(array->addBlocksFromArray(*array)); // from itself
    EXPECT_EQ(array->count(), 8u);
    EXPECT_GT(array->capacity(), 8u);
    // The block sizes differ, 8 against 16 bytes, so the append is refused.
    auto other8 = MutableBlockArray::create(8);
    EXPECT_FALSE(array->addBlocksFromArray(*other8));
}

TEST(MutableBlockArray, IndexesAndInsertion)
{
    auto array = MutableBlockArray::create(16, 2, 2);
    for (uint64_t i = 0; i < 3; ++i) {
        Block16 b = block16(i * 10);
        ASSERT_TRUE(array->addBlock(&b));
    }
    // Taken after the additions, because growing from 2 blocks may move the storage and leave an
    // earlier pointer stale.
    auto* first = static_cast<uint8_t*>(array->firstBlock());
    EXPECT_EQ(array->indexOfBlock(first), 0u);
    // An address inside a block counts as that block: 17 / 16 rounds down to 1.
    EXPECT_EQ(array->indexOfBlock(first + 17), 1u);
    EXPECT_EQ(array->indexOfBlock(first + 3 * 16), 3u); // just past the last block
    EXPECT_EQ(array->indexOfBlock(first + 3 * 16 + 1), fnd::kNotFound);
    EXPECT_EQ(array->indexOfBlock(first - 1), fnd::kNotFound);
    // Position 3 has an index as an address but holds no block, so nothing is returned for it.
    EXPECT_EQ(array->blockAtIndex(3), nullptr);

    Block16 b = block16(5);
    EXPECT_TRUE(array->addBlock(&b, 3)); // at the count: appends
    EXPECT_FALSE(array->addBlock(&b, 5)); // count + 1
    // A block with the same bytes is already present, so nothing is added.
    EXPECT_FALSE(array->addBlockIfAbsent(&b));
    Block16 mid = block16(15);
    // Inserting at 2 shifts 20 and 5 up by one place.
    EXPECT_TRUE(array->addBlock(&mid, 2));
    const uint64_t expected[] = { 0, 10, 15, 20, 5 };
    ASSERT_EQ(array->count(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(static_cast<Block16*>(array->blockAtIndex(i))->a, expected[i]);
    // The block is found by content: mid is a local copy and not an address in the array.
    array->removeFirstBlockEqualTo(&mid);
    array->removeBlockAtIndex(99);
    EXPECT_EQ(array->count(), 4u);
}

TEST(MutableBlockArray, CapacityRules)
{
    auto array = MutableBlockArray::create(16, 0, 5);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->capacity(), 1u); // 0 is taken as 1
    EXPECT_TRUE(array->setCapacity(0));
    EXPECT_EQ(array->capacity(), 1u);
    for (uint64_t i = 0; i < 7; ++i) {
        Block16 b = block16(i);
        array->addBlock(&b);
    }
    // Growth goes 1, 6, 11: the second block needs the first step of 5 and the seventh block the
    // next.
    EXPECT_EQ(array->capacity(), 11u);
    EXPECT_TRUE(array->setCapacity(3)); // below the count: the count
    EXPECT_EQ(array->capacity(), 7u);
    EXPECT_TRUE(array->setCapacity(9));
    EXPECT_EQ(array->capacity(), 9u);
    array->removeAll();
    // Removing everything releases the storage as well, but the growth count is kept.
    EXPECT_EQ(array->capacity(), 0u);
    EXPECT_EQ(array->growthCount(), 5u);
    EXPECT_TRUE(array->minimizeCapacity());
    // The smallest capacity is 1 even with no blocks, so this brings storage back after removeAll.
    EXPECT_EQ(array->capacity(), 1u);
    array->setGrowthCount(0);
    EXPECT_EQ(array->growthCount(), 1u);
    // An impossible size fails and changes nothing.
    EXPECT_FALSE(array->setCapacity(SIZE_MAX / 8));
    EXPECT_EQ(array->capacity(), 1u);
    EXPECT_FALSE(MutableBlockArray::create(16, SIZE_MAX / 8, 1));
}

TEST(MutableBlockArray, MovesSortAndFilter)
{
    auto array = MutableBlockArray::create(16, 8, 8);
    for (uint64_t v : { 4, 1, 3, 2 }) {
        Block16 b = block16(v);
        array->addBlock(&b);
    }
    auto at = [&](size_t i) { return static_cast<Block16*>(array->blockAtIndex(i))->a; };
    // The target index counts after the block is taken out: 4, 1, 3, 2 becomes 1, 3, 2, 4.
    array->moveBlockAtIndex(0, 3); // first to last
    EXPECT_EQ(at(3), 4u);
    EXPECT_EQ(at(0), 1u);
    array->moveBlockAtIndex(0, 10); // beyond the end: appends
    EXPECT_EQ(at(3), 1u);
    EXPECT_EQ(at(0), 3u);
    array->moveBlockAtIndex(7, 0); // bad source: nothing
    EXPECT_EQ(array->count(), 4u);

    int calls = 0;
    array->sortUsingFunction(compareBlock16, &calls);
    EXPECT_GT(calls, 0);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(at(i), i + 1);
    calls = 0;
    array->filterUsingFunction(keepEven, &calls);
    // The filter asks about each of the four blocks once, and those kept stay in order.
    EXPECT_EQ(calls, 4);
    ASSERT_EQ(array->count(), 2u);
    EXPECT_EQ(at(0), 2u);
    EXPECT_EQ(at(1), 4u);
    array->filterUsingFunction(keepNone, nullptr);
    EXPECT_EQ(array->count(), 0u);
    // Filtering out every block keeps the storage, unlike removeAll, which drops the capacity to
    // 0.
    EXPECT_EQ(array->capacity(), 8u);
    array->sortUsingFunction(compareBlock16, &calls); // empty: nothing
}

TEST(MutableBlockArray, TypedArrays)
{
    auto floats = MutableFloatArray::create(0);
    ASSERT_TRUE(floats);
    // The elements are stored as doubles, whatever the class name suggests.
    EXPECT_EQ(floats->blockSize(), sizeof(double));
    floats->addValue(0.0);
    EXPECT_TRUE(floats->addValueIfAbsent(-0.0)); // different bytes
    EXPECT_FALSE(floats->addValueIfAbsent(0.0));
    floats->addValue(NAN);
    EXPECT_FALSE(floats->addValueIfAbsent(NAN)); // same bytes
    // The two zeros compare equal, so the sign bit is what tells them apart.
    EXPECT_TRUE(std::signbit(floats->valueAtIndex(1)));
    // The typed access throws for a bad index, where blockAtIndex returns null. The array holds
    // 0.0, -0.0 and a NaN, so 3 is one too far.
    EXPECT_THROW(floats->valueAtIndex(3), fnd::Exception);
    // Calls again to look at the exception's name; the check above has already made sure that it
    // throws.
    try {
        floats->valueAtIndex(3);
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), "NSRangeException");
    }

    auto rects = MutableNSRectArray::create(2, 1);
    // A rectangle is four doubles, hence 32 bytes.
    EXPECT_EQ(rects->blockSize(), 32u);
    rects->addValue(fnd::makeRect(1, 2, 3, 4));
    rects->addValue(fnd::makeRect(5, 6, 7, 8), 0);
    EXPECT_EQ(rects->valueAtIndex(1), fnd::makeRect(1, 2, 3, 4));
    rects->removeFirstValueEqualTo(fnd::makeRect(5, 6, 7, 8));
    EXPECT_EQ(rects->count(), 1u);

    auto numbers = MutableUnsignedArray::create(4);
    for (uint64_t v : { 3u, 1u, 2u })
        numbers->addValue(v);
    numbers->removeValueAtIndex(0);
    EXPECT_EQ(numbers->valueAtIndex(0), 1u);
    // Blocks lie next to each other in memory, so after the removal the rest can be read as a
    // plain C array.
    EXPECT_EQ(static_cast<uint64_t*>(numbers->firstBlock())[1], 2u);

    auto ids = MutableObjectIDArray::create(4);
    auto transformer = PFXLinearValueTransformer::create(2, 1);
    ids->addValue(transformer.get());
    // The array stores the bare pointer, so the object must be kept alive elsewhere while it is in
    // use.
    EXPECT_EQ(transformer->retainCount(), 1); // not retained
    EXPECT_EQ(ids->valueAtIndex(0), transformer.get());
}

TEST(PFXLinearValueTransformer, MapsThroughTheLine)
{
    // Slope 2 and offset 1: 3 maps to 2 * 3 + 1 = 7, and back through (7 - 1) / 2 = 3.
    auto t = PFXLinearValueTransformer::create(2, 1);
    EXPECT_DOUBLE_EQ(t->transformedValue(fnd::Value(3)).doubleValue(), 7.0);
    EXPECT_DOUBLE_EQ(t->reverseTransformedValue(fnd::Value(7.0)).doubleValue(), 3.0);
    EXPECT_DOUBLE_EQ(t->transformedValue(fnd::Value()).doubleValue(), 1.0); // nil reads as 0
    EXPECT_TRUE(PFXLinearValueTransformer::allowsReverseTransformation());
    EXPECT_EQ(PFXLinearValueTransformer::transformedValueClass().name(), "NSNumber");
    // With slope 0 the reverse divides by zero in floating point and does not throw: (2 - 1) / 0
    // is infinite and (1 - 1) / 0 is not a number.
    auto flat = PFXLinearValueTransformer::create(0, 1);
    EXPECT_TRUE(std::isinf(flat->reverseTransformedValue(fnd::Value(2)).doubleValue()));
    EXPECT_TRUE(std::isnan(flat->reverseTransformedValue(fnd::Value(1)).doubleValue()));
}
