// Block-allocated lists: node recycling, compaction, enumerators, order.

#include "corwick/base/XTList.hpp"

#include "corwick/base/XTQueue.hpp"
#include "fnd/Number.hpp"
#include "fnd/SortDescriptor.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Boxes an int. The tests also pass fresh boxes to look elements up, so those lookups depend on
// equality of value, not on the same object.
fnd::Ref<fnd::Object> num(int v) { return fnd::Number::numberWithInt(v); }

// Reads the list along its next links. The cast is unchecked, so this works for lists of numbers
// alone.
std::vector<int> contents(const XTList& list)
{
    std::vector<int> values;
    for (XTListNode* node = list.head(); node; node = node->next)
        values.push_back(static_cast<fnd::Number*>(node->object)->intValue());
    return values;
}

// Reads along the prev links from the tail. A wrong prev link or tail does not show in contents(),
// so tests that relink nodes compare both directions.
std::vector<int> backwards(const XTList& list)
{
    std::vector<int> values;
    for (XTListNode* node = list.tail(); node; node = node->prev)
        values.push_back(static_cast<fnd::Number*>(node->object)->intValue());
    return values;
}

// The capacity is the number of nodes per block, not a limit on the length. A small one makes the
// list span several blocks with few elements.
fnd::Ref<XTList> listOf(std::initializer_list<int> values, uint32_t capacity = 50)
{
    auto list = XTList::createWithCapacity(capacity);
    for (int v : values)
        list->pushBackObject(num(v));
    return list;
}

// Dereferences its argument, so it is for calls expected to give an element. Calls that may give
// null are tested with EXPECT_FALSE instead.
int intOf(const fnd::Ref<fnd::Object>& object)
{
    return static_cast<fnd::Number*>(object.get())->intValue();
}

} // namespace

// A new list already owns one block of 50 nodes. The 51st element brings a whole second block: 100
// nodes less 51 in use leaves 49 free.
TEST(XTList, GrowsByWholeBlocks)
{
    auto list = XTList::create();
    EXPECT_EQ(list->blockCount(), 1u);
    EXPECT_EQ(list->freeCount(), 50u);
    for (int i = 0; i < 51; ++i)
        list->pushBackObject(num(i));
    EXPECT_EQ(list->blockCount(), 2u);
    EXPECT_EQ(list->freeCount(), 49u);
    EXPECT_EQ(list->count(), 51u);
}

// Thirty elements fill three blocks of ten. Removal gives a block back when the free nodes amount
// to whole blocks and at least two of them, and the elements left may then move to other nodes.
TEST(XTList, CompactsWhenTwoBlocksAreFreeAndKeepsOrder)
{
    auto list = XTList::createWithCapacity(10);
    for (int i = 0; i < 30; ++i)
        list->pushBackObject(num(i));
    EXPECT_EQ(list->blockCount(), 3u);
    for (int i = 0; i < 19; ++i)
        list->popFrontObject();
    EXPECT_EQ(list->blockCount(), 3u); // 19 free: not a multiple of the block size
    // Now 20 nodes are free, two whole blocks. One block is given back and the other stays as a
    // reserve, which leaves 10 elements and 10 free nodes.
    list->popFrontObject();
    EXPECT_EQ(list->blockCount(), 2u);
    EXPECT_EQ(list->count(), 10u);
    EXPECT_EQ(list->freeCount(), 10u);
    std::vector<int> expected;
    for (int i = 20; i < 30; ++i)
        expected.push_back(i);
    EXPECT_EQ(contents(*list), expected);
    // Moving nodes rewrites both links of each, so the order is checked from the tail as well.
    EXPECT_EQ(backwards(*list), std::vector<int>(expected.rbegin(), expected.rend()));
    // The list still works on its moved nodes.
    list->pushFrontObject(num(19));
    list->pushBackObject(num(30));
    EXPECT_EQ(intOf(list->frontObject()), 19);
    EXPECT_EQ(intOf(list->backObject()), 30);
}

// Filling and emptying one block 100 times neither adds a block nor gives one back. At the end of
// each round all 8 nodes are free, but that is a single block, which is kept.
TEST(XTList, SteadyStateReusesNodes)
{
    auto list = XTList::createWithCapacity(8);
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 8; ++i)
            list->pushBackObject(num(i));
        while (!list->isEmpty())
            list->popFrontObject();
    }
    EXPECT_EQ(list->blockCount(), 1u);
    EXPECT_EQ(list->freeCount(), 8u);
}

// Compaction moves nodes, which would leave an enumerator pointing at a stale one. While an
// enumerator exists the list therefore keeps its blocks, and the test for compaction is made again
// when the last one goes.
TEST(XTList, EnumeratorKeepsBlocksUntilItGoes)
{
    auto list = XTList::createWithCapacity(10);
    for (int i = 0; i < 30; ++i)
        list->pushBackObject(num(i));
    {
        // The inner scope decides when the enumerator is destroyed, which is the event under test.
        auto enumerator = list->objectEnumerator();
        for (int i = 0; i < 25; ++i)
            list->popBackObject();
        EXPECT_EQ(list->blockCount(), 3u);
        EXPECT_EQ(list->freeCount(), 25u);
        // The enumerator started at the head, which is still in the list.
        EXPECT_EQ(intOf(enumerator->nextListObject()), 0);
    }
    // 25 free is not a multiple of 10: the test on the last enumerator's exit keeps the blocks.
    EXPECT_EQ(list->blockCount(), 3u);
    list->popBackObject(); // 26 free
    {
        auto enumerator = list->reverseObjectEnumerator();
        for (int i = 0; i < 4; ++i)
            list->popBackObject(); // 30 free, but the enumerator holds the nodes
        EXPECT_EQ(list->blockCount(), 3u);
    }
    // The enumerator's end finds 30 free nodes, three whole blocks. Two are given back, and one is
    // kept even though the list is empty.
    EXPECT_EQ(list->blockCount(), 1u);
    EXPECT_EQ(list->freeCount(), 10u);
    EXPECT_TRUE(list->isEmpty());
}

// Removing the element an enumerator stands on leaves it without a current element but with its
// place in the list, so the next call gives the following element, neither skipping nor repeating
// one.
TEST(XTList, RemovalAtEnumeratorContinuesWithTheNextElement)
{
    auto list = listOf({ 1, 2, 3 });
    auto enumerator = list->objectEnumerator();
    EXPECT_EQ(intOf(enumerator->nextListObject()), 1);
    EXPECT_EQ(intOf(enumerator->nextListObject()), 2);
    list->removeObjectAtEnumerator(enumerator.get());
    EXPECT_EQ(enumerator->current(), nullptr);
    EXPECT_TRUE(enumerator->isPartOfList(*list));
    EXPECT_EQ(intOf(enumerator->nextListObject()), 3);
    EXPECT_TRUE(enumerator->nextObject().isNil());
    // Asked twice, since an enumerator that has reached the end must stay there and not start
    // over.
    EXPECT_TRUE(enumerator->nextObject().isNil());
    EXPECT_EQ(contents(*list), (std::vector<int> { 1, 3 }));

    // Backward, removing every element as it is read.
    auto reverse = list->reverseObjectEnumerator();
    std::vector<int> seen;
    // The loop ends on the null reference given past the last element. Every step removes the
    // current node, so the enumerator has to find its way on without it.
    while (auto object = reverse->nextListObject()) {
        seen.push_back(intOf(object));
        list->removeObjectAtEnumerator(reverse.get());
    }
    EXPECT_EQ(seen, (std::vector<int> { 3, 1 }));
    EXPECT_TRUE(list->isEmpty());
}

// Both lists hold an equal element, so the answer must come from which list the enumerator belongs
// to, not from the contents.
TEST(XTList, EnumeratorOfAnotherListIsNotPartOfThisOne)
{
    auto a = listOf({ 1 });
    auto b = listOf({ 1 });
    auto enumerator = a->objectEnumerator();
    EXPECT_TRUE(enumerator->isPartOfList(*a));
    EXPECT_FALSE(enumerator->isPartOfList(*b));
}

TEST(XTList, InsertsAtPositions)
{
    auto list = XTList::create();
    list->insertObjectAtIndex(num(1), 0); // empty list, index 0: front
    EXPECT_EQ(contents(*list), (std::vector<int> { 1 }));
    list->pushBackObject(num(2));
    list->insertObjectAtIndex(num(9), 5); // past the end: back
    // The new element takes the index given and pushes the old one back: 1, 2, 9 becomes 1, 5, 2,
    // 9.
    list->insertObjectAtIndex(num(5), 1);
    EXPECT_EQ(contents(*list), (std::vector<int> { 1, 5, 2, 9 }));
    // From 1, 5, 2, 9 the 6 goes behind the 5 and the 4 in front of it, giving 1, 4, 5, 6, 2, 9.
    // The 7 is then appended, and the 0 becomes the new head.
    list->insertObjectAfterObject(num(6), num(5));
    list->insertObjectBeforeObject(num(4), num(5));
    list->insertObjectAfterObject(num(7), num(42)); // not found: back
    list->insertObjectBeforeNode(num(0), list->head());
    EXPECT_EQ(contents(*list), (std::vector<int> { 0, 1, 4, 5, 6, 2, 9, 7 }));
    list->replaceObjectAtIndexWithObject(3, num(50));
    EXPECT_EQ(contents(*list), (std::vector<int> { 0, 1, 4, 50, 6, 2, 9, 7 }));
    list->pushBackObject(nullptr);
    list->pushFrontObject(nullptr);
    // Null objects are ignored at both ends, so the count is still 8.
    EXPECT_EQ(list->count(), 8u);
}

// The value 20 is in the list twice, to show that lookup and removal take the first match and
// leave the later one.
TEST(XTList, ReadsAndRemovesByValue)
{
    auto list = listOf({ 10, 20, 30, 20 });
    EXPECT_EQ(intOf(list->objectAtIndex(2)), 30);
    // With four elements, index 4 is just past the end. Reading there gives null, for the object
    // as for the node.
    EXPECT_FALSE(list->objectAtIndex(4));
    EXPECT_EQ(list->nodeAtIndex(4), nullptr);
    EXPECT_TRUE(list->containsObject(num(30)));
    EXPECT_EQ(list->findObject(num(20)), list->nodeAtIndex(1));
    EXPECT_TRUE(list->findAndRemoveObject(num(20)));
    EXPECT_FALSE(list->findAndRemoveObject(num(99)));
    // The 20 at index 1 is gone and the one at the end remains, so one call removes one element.
    EXPECT_EQ(contents(*list), (std::vector<int> { 10, 30, 20 }));
    auto popped = list->popBackObject();
    EXPECT_EQ(intOf(popped), 20);
    EXPECT_EQ(popped->retainCount(), 1); // the list's reference passed to the caller
    list->removeObjectAtIndex(0);
    EXPECT_EQ(contents(*list), (std::vector<int> { 30 }));
    // A null node is refused with false, so a caller can pass on the result of a failed search.
    EXPECT_FALSE(list->removeNode(nullptr));
    list->clear();
    EXPECT_FALSE(list->popFrontObject());
    EXPECT_FALSE(list->frontObject());
}

// A block size of 2 makes the effect of removals on the blocks visible with just six elements.
TEST(XTList, PredicatesFindCountAndRemove)
{
    auto list = listOf({ 1, 2, 3, 4, 5, 6 }, 2);
    auto even = [](const fnd::Value& v) { return v.intValue() % 2 == 0; };
    EXPECT_EQ(intOf(list->findObjectWithPredicate(even)), 2);
    EXPECT_EQ(list->countWithPredicate(even), 3u);
    // The return value is the number removed. Removing 2, 4 and 6 takes the free nodes through 2,
    // a single whole block, which is not enough to compact.
    EXPECT_EQ(list->removeObjectsWithPredicate(even), 3u);
    EXPECT_EQ(contents(*list), (std::vector<int> { 1, 3, 5 }));
    // Six nodes in three blocks of two, three of them free: 3 is not a multiple of 2.
    EXPECT_EQ(list->blockCount(), 3u);
    EXPECT_EQ(
        list->removeObjectsWithPredicate([](const fnd::Value& v) { return v.intValue() == 1; }),
        1u);
    EXPECT_EQ(list->blockCount(), 2u); // 4 free: compacted to one block's worth
    EXPECT_EQ(list->freeCount(), 2u);
    EXPECT_EQ(contents(*list), (std::vector<int> { 3, 5 }));
}

// With a descriptor set, addObject keeps the list in order. Elements added before a descriptor is
// set stay where they are until sort() is called.
TEST(XTList, SortedAddPlacesEqualsAfterAndSortOrders)
{
    auto list = XTList::create();
    list->setSortDescriptor(fnd::SortDescriptor(fnd::String(), true));
    for (int v : { 5, 1, 3 })
        list->addObject(num(v));
    EXPECT_EQ(contents(*list), (std::vector<int> { 1, 3, 5 }));
    // Kept in a variable so that its address can tell it from the equal 3 already in the list.
    auto second3 = fnd::Number::numberWithInt(3);
    list->addSorted(second3);
    EXPECT_EQ(list->nodeAtIndex(2)->object, second3.get()); // after the existing 3

    auto unsorted = listOf({ 4, 2, 5, 1, 3, 2 });
    unsorted->sort(); // no descriptor: nothing moves
    EXPECT_EQ(contents(*unsorted), (std::vector<int> { 4, 2, 5, 1, 3, 2 }));
    unsorted->setSortDescriptor(fnd::SortDescriptor(fnd::String(), false));
    unsorted->sort();
    // Setting the second argument to false gives descending order, and both elements of value 2
    // are kept.
    EXPECT_EQ(contents(*unsorted), (std::vector<int> { 5, 4, 3, 2, 2, 1 }));
    // Sorting must leave the prev links and the tail in step with the new order.
    EXPECT_EQ(backwards(*unsorted), (std::vector<int> { 1, 2, 2, 3, 4, 5 }));
}

// Neighbours are the hard case, since each node is then one of the other's links, and swaps at the
// ends must also update head or tail. The table covers these in a list of four, with a and b as
// indexes.
TEST(XTList, SwapsNodesAnywhere)
{
    struct Case {
        int a, b;
        std::vector<int> expected;
    };
    const Case cases[] = {
        { 0, 1, { 2, 1, 3, 4 } }, // head with its neighbour
        { 1, 0, { 2, 1, 3, 4 } }, // the same, given the other way round
        { 0, 3, { 4, 2, 3, 1 } }, // head and tail
        { 1, 3, { 1, 4, 3, 2 } }, // apart, one of them the tail
        { 2, 3, { 1, 2, 4, 3 } }, // tail with its neighbour
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "<->" << c.b);
        auto list = listOf({ 1, 2, 3, 4 });
        // Both nodes are looked up before the swap, so the indexes refer to the order 1, 2, 3, 4.
        list->swapNodeWithNode(list->nodeAtIndex(c.a), list->nodeAtIndex(c.b));
        EXPECT_EQ(contents(*list), c.expected);
        std::vector<int> reversed(c.expected.rbegin(), c.expected.rend());
        EXPECT_EQ(backwards(*list), reversed);
    }
}

TEST(XTList, CopiesArraysAndOtherLists)
{
    auto list = listOf({ 1, 2, 3 });
    auto copy = XTList::createWithList(*list);
    // The copy's block is sized to the source's 3 elements, not to the source's own block size of
    // 50.
    EXPECT_EQ(copy->capacity(), 3u);
    EXPECT_EQ(contents(*copy), (std::vector<int> { 1, 2, 3 }));
    // Appending a list to itself must stop after the original three elements. A walk that went on
    // until the tail would meet the elements it had just added and not end. The copy's one block
    // is full, so it also grows during the walk.
    copy->addObjectsFromList(*copy);
    EXPECT_EQ(contents(*copy), (std::vector<int> { 1, 2, 3, 1, 2, 3 }));
    auto array = list->toArray();
    ASSERT_EQ(array->count(), 3u);
    EXPECT_EQ(array->objectAtIndex(2).intValue(), 3);
    auto fromArray = XTList::create();
    fromArray->addFromArray(*array);
    EXPECT_EQ(contents(*fromArray), (std::vector<int> { 1, 2, 3 }));
    // An empty list's copy gets the default block size rather than none.
    auto empty = XTList::createWithList(*XTList::create());
    // The source's count is 0 here, and blocks of no nodes could not hold anything. The push below
    // shows that the copy is usable.
    EXPECT_EQ(empty->capacity(), XTList::kDefaultCapacity);
    empty->pushBackObject(num(1));
    EXPECT_EQ(empty->count(), 1u);
}

// The text is compared exactly: it starts with a newline, and each element's line ends with a
// comma, the last one included.
TEST(XTList, DescriptionListsElementsWithIndexes)
{
    auto list = listOf({ 7, 8 });
    EXPECT_EQ(
        list->description(), "\nXTList Object: Elements: 2\n{\n\tidx: 0; 7,\n\tidx: 1; 8,\n}");
}

// The size of an empty list already includes its four unused nodes. Adding an element takes one of
// these, so the total grows by the element's own size and nothing else.
TEST(XTList, SizeCountsBlocksAndElements)
{
    auto list = XTList::createWithCapacity(4);
    size_t empty = list->sizeOf();
    EXPECT_GT(empty, 4 * sizeof(XTListNode));
    auto element = num(1);
    list->pushBackObject(element);
    EXPECT_EQ(list->sizeOf(), empty + element->sizeOf());
}

// Elements enter at one end and leave at the other, and an empty queue gives null. The queue is
// also a list by class, so code that accepts an XTList can take one.
TEST(XTQueue, FirstInFirstOut)
{
    auto queue = XTQueue::create();
    queue->queue(num(1));
    queue->queue(num(2));
    EXPECT_EQ(intOf(queue->dequeue()), 1);
    EXPECT_EQ(intOf(queue->dequeue()), 2);
    EXPECT_FALSE(queue->dequeue());
    EXPECT_TRUE(queue->isKindOfClass(XTList::staticClass()));
}
