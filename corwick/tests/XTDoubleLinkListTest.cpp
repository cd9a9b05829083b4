// Bare doubly linked lists of caller-made nodes.

#include "corwick/base/XTDoubleLinkList.hpp"

#include "fnd/Number.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Follows the next links. A node without an object reads as -1, and every object must be a number,
// because the cast is not checked.
std::vector<int> contents(const XTDoubleLinkList& list)
{
    std::vector<int> values;
    for (XTListNode* node = list.firstNode(); node; node = XTDoubleLinkList::nextNode(node))
        values.push_back(node->object ? static_cast<fnd::Number*>(node->object)->intValue() : -1);
    return values;
}

// Follows the previous links, so a node joined in only one direction makes the two readings
// disagree.
std::vector<int> backwards(const XTDoubleLinkList& list)
{
    std::vector<int> values;
    for (XTListNode* node = list.lastNode(); node; node = XTDoubleLinkList::previousNode(node))
        values.push_back(node->object ? static_cast<fnd::Number*>(node->object)->intValue() : -1);
    return values;
}

} // namespace

TEST(XTDoubleLinkList, LinksNodesAtBothEndsAndInBetween)
{
    auto list = XTDoubleLinkList::create();
    // Kept as the anchor for the insertions before and after it.
    XTListNode* two = list->addObjectToBack(fnd::Number::numberWithInt(2));
    list->addObjectToFront(fnd::Number::numberWithInt(1));
    list->insertNodeAfterNode(
        XTDoubleLinkList::newNodeWithObject(fnd::Number::numberWithInt(3)), two);
    // Without an anchor both kinds of insertion put the node at the front: 0 goes before 1, and
    // then -5 goes before 0.
    list->insertNodeBeforeNode(
        XTDoubleLinkList::newNodeWithObject(fnd::Number::numberWithInt(0)), nullptr);
    list->insertNodeAfterNode(
        XTDoubleLinkList::newNodeWithObject(fnd::Number::numberWithInt(-5)), nullptr);
    list->insertNodeBeforeNode(
        XTDoubleLinkList::newNodeWithObject(fnd::Number::numberWithInt(4)), two);
    EXPECT_EQ(contents(*list), (std::vector<int> { -5, 0, 1, 4, 2, 3 }));
    EXPECT_EQ(backwards(*list), (std::vector<int> { 3, 2, 4, 1, 0, -5 }));
    EXPECT_EQ(list->count(), 6u);
    EXPECT_EQ(list->addObjectToBack(nullptr), nullptr);
    // A new number with the value 2 is not found, since the search goes by the object itself and
    // not by its value.
    EXPECT_EQ(list->findNodeForObject(fnd::Number::numberWithInt(2)), nullptr);
}

TEST(XTDoubleLinkList, DetachingMovesANodeBetweenLists)
{
    auto recent = XTDoubleLinkList::create();
    auto old = XTDoubleLinkList::create();
    auto page = fnd::Number::numberWithInt(7);
    int32_t references = page->retainCount();
    XTListNode* node = recent->addObjectToFront(page);
    // The node holds one reference to its object.
    EXPECT_EQ(page->retainCount(), references + 1);
    // The node moves with its object, so nothing is made or released on the way.
    old->addNodeToBack(recent->detachNode(node));
    EXPECT_EQ(recent->count(), 0u);
    EXPECT_EQ(recent->firstNode(), nullptr);
    EXPECT_EQ(recent->lastNode(), nullptr);
    EXPECT_EQ(contents(*old), (std::vector<int> { 7 }));
    // Detaching a node that is no longer linked changes nothing.
    XTListNode* loose = old->detachNode(node);
    EXPECT_EQ(old->detachNode(loose), loose);
    EXPECT_EQ(old->count(), 0u);
    // A detached node belongs to the caller, who must free it; that also gives back the reference
    // to the object.
    XTDoubleLinkList::freeNode(loose);
    EXPECT_EQ(page->retainCount(), references);
}

TEST(XTDoubleLinkList, FreesLinkedNodesWithTheList)
{
    auto object = fnd::Number::numberWithInt(1);
    int32_t references = object->retainCount();
    {
        auto list = XTDoubleLinkList::createWithCapacity(3);
        // The capacity is filled with real nodes that have no object yet, so they count as
        // members.
        EXPECT_EQ(contents(*list), (std::vector<int> { -1, -1, -1 }));
        list->addObjectToBack(object);
        list->addObjectToFront(object);
        // The same object sits in two nodes, and each holds its own reference.
        EXPECT_EQ(object->retainCount(), references + 2);
    }
    // The list went out of scope with its nodes still linked and released both references.
    EXPECT_EQ(object->retainCount(), references);
    EXPECT_EQ(XTDoubleLinkList::createWithCapacity(0)->count(), 0u);
}
