#pragma once
// XTList: a doubly linked list of objects whose nodes come from blocks that
// the list allocates and recycles, so that adding and removing in steady
// state allocates nothing. Each block holds `capacity` nodes (50 by default);
// freed nodes go to the tail of a free list and are reused in the order they
// were freed. When enough nodes are free (more than one block's worth, an
// exact multiple of the block size) and no enumerator is alive, the list
// compacts: it moves the live nodes out of its last blocks and frees those
// blocks, keeping the elements' order, until one block's worth stays free.
// Enumerators (XTListObjectEnumerator) keep every node where it is while they
// live, so they survive removal of their current element through
// removeObjectAtEnumerator; a node removed by any other path leaves an
// enumerator standing on it on a recycled node.
// XTQueue (XTQueue.hpp) is the same list used first-in first-out.
// Ownership: the list retains every object it holds; objects handed back by
// removeNode, popFrontObject and popBackObject pass to the caller. Nodes are
// the list's and valid only while in it (or while an enumerator lives).
// Threads: confined: one thread at a time or under the owner's lock. Only the
// enumerator count is changed atomically.

#include "corwick/base/XTListNode.hpp"
#include "corwick/base/XTObject.hpp"
#include "fnd/Array.hpp"
#include "fnd/Enumerator.hpp"
#include "fnd/Selector.hpp"
#include "fnd/SortDescriptor.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

class XTListObjectEnumerator;

class XTList : public XTObject {
    FND_CLASS(XTList, XTObject)
    /// evaluateWithObject: on each element (given as an object Value).
    using Predicate = fnd::Predicate;

    static constexpr uint32_t kDefaultCapacity = 50;

    /// init / list: block size 50.
    static fnd::Ref<XTList> create();
    /// initWithCapacity: block size n, the first block made at once. A block
    /// size of 0 takes the default of 50.
    static fnd::Ref<XTList> createWithCapacity(uint32_t capacity);
    /// initWithList: block size = the other's count, then its objects in order.
    static fnd::Ref<XTList> createWithList(const XTList& other);

    // Adding (the push operations ignore null objects; every added object is retained).
    void pushBackObject(const fnd::Ref<fnd::Object>& object);
    void pushFrontObject(const fnd::Ref<fnd::Object>& object);
    /// pushBackObject, or addSorted when a sort descriptor is set.
    void addObject(const fnd::Ref<fnd::Object>& object);
    /// Before `node`; a null node appends at the back.
    void insertObjectBeforeNode(const fnd::Ref<fnd::Object>& object, XTListNode* node);
    /// Index 0: front; index >= count: back; else before the node at that index.
    void insertObjectAtIndex(const fnd::Ref<fnd::Object>& object, uint32_t index);
    /// After / before the first element equal to `reference`; at the back when none is.
    void insertObjectAfterObject(
        const fnd::Ref<fnd::Object>& object, const fnd::Ref<fnd::Object>& reference);
    void insertObjectBeforeObject(
        const fnd::Ref<fnd::Object>& object, const fnd::Ref<fnd::Object>& reference);
    /// Before the first element that the new object sorts strictly before; so
    /// after every equal element; at the back without a descriptor.
    void addSorted(const fnd::Ref<fnd::Object>& object);
    void pushBackObjects(const XTList& other);
    void addObjectsFromList(const XTList& other) { pushBackObjects(other); }
    /// addObject for each object element of the array.
    void addFromArray(const fnd::Array& array);
    void replaceObjectAtIndexWithObject(uint32_t index, const fnd::Ref<fnd::Object>& object);

    // Reading.
    uint32_t count() const noexcept { return count_; }
    uint32_t freeCount() const noexcept { return freeCount_; }
    /// Block size in nodes.
    uint32_t capacity() const noexcept { return capacity_; }
    /// Number of blocks now allocated.
    uint32_t blockCount() const noexcept;
    bool isEmpty() const noexcept { return head_ == nullptr; }
    XTListNode* head() const noexcept { return head_; }
    XTListNode* tail() const noexcept { return tail_; }
    fnd::Ref<fnd::Object> frontObject() const;
    fnd::Ref<fnd::Object> backObject() const;
    fnd::Ref<fnd::Object> peekFrontObject() const { return frontObject(); }
    fnd::Ref<fnd::Object> peekBackObject() const { return backObject(); }
    /// Walks from the head; null when out of range.
    XTListNode* nodeAtIndex(uint32_t index) const;
    /// Null when out of range.
    fnd::Ref<fnd::Object> objectAtIndex(uint32_t index) const;
    /// The first node whose object `object` isEqual to; null when none.
    XTListNode* findObject(const fnd::Ref<fnd::Object>& object) const;
    bool containsObject(const fnd::Ref<fnd::Object>& object) const
    {
        return findObject(object) != nullptr;
    }
    fnd::Ref<fnd::Object> findObjectWithPredicate(const Predicate& predicate) const;
    uint32_t countWithPredicate(const Predicate& predicate) const;
    /// A new array in list order.
    fnd::Ref<fnd::Array> toArray() const;
    fnd::Ref<XTListObjectEnumerator> objectEnumerator();
    fnd::Ref<XTListObjectEnumerator> reverseObjectEnumerator();

    // Removing. Each removal ends with the compaction test.
    /// Unlinks the node and answers its object, whose reference passes to the caller.
    fnd::Ref<fnd::Object> removeNode(XTListNode* node);
    fnd::Ref<fnd::Object> popFrontObject();
    fnd::Ref<fnd::Object> popBackObject();
    void removeObject(const fnd::Ref<fnd::Object>& object) { findAndRemoveObject(object); }
    bool findAndRemoveObject(const fnd::Ref<fnd::Object>& object);
    void removeObjectAtIndex(uint32_t index);
    /// Removes the enumerator's current element; the enumerator then goes on
    /// with the element after it. Anything but an XTListObjectEnumerator is ignored.
    void removeObjectAtEnumerator(fnd::Enumerator* enumerator);
    /// Answers the number removed.
    uint32_t removeObjectsWithPredicate(const Predicate& predicate);
    void clear();
    void removeAllObjects() { clear(); }

    // Order.
    /// Exchanges the positions of two nodes of this list.
    void swapNodeWithNode(XTListNode* a, XTListNode* b);
    /// Exchange sort by the sort descriptor; nothing moves without one.
    void sort();
    void setSortDescriptor(std::optional<fnd::SortDescriptor> sorter)
    {
        sorter_ = std::move(sorter);
    }
    const std::optional<fnd::SortDescriptor>& sortDescriptor() const noexcept { return sorter_; }
    /// Sends the selector (with the argument, when given) to each object in
    /// order, through the objects' registered method tables.
    void makeObjectsPerformSelector(fnd::Selector selector);
    void makeObjectsPerformSelectorWithObject(fnd::Selector selector, const fnd::Value& argument);

    // Memory.
    /// Frees emptied blocks down to one block's worth of free nodes (not while
    /// an enumerator lives).
    void compact();
    /// Used by the enumerators.
    void addEnumerator();
    void removeEnumerator();

    /// "\nXTList Object: Elements: <n>\n{\n" + "\tidx: <i>; <element>,\n"... + "}".
    fnd::String description() const override;
    /// Own block + every block + each element by the element rule.
    size_t sizeOf() const override;

protected:
    explicit XTList(uint32_t capacity);
    ~XTList() override;

private:
    XTListNode* takeNode();
    void recycleNode(XTListNode* node);
    void addBlock();
    void linkBefore(XTListNode* node, XTListNode* before);
    XTListNode* unlink(XTListNode* node);
    void compactionTest();
    void freeListRemove(XTListNode* node);
    void freeListAppend(XTListNode* node);
    fnd::ComparisonResult compareObjects(fnd::Object* a, fnd::Object* b) const;

    XTListNode* head_ = nullptr;
    XTListNode* tail_ = nullptr;
    XTListNode* freeListHead_ = nullptr;
    XTListNode* freeListTail_ = nullptr;
    XTListNode* blockList_
        = nullptr; // slot 0 of the first block; blocks chain through slot 0's next
    std::optional<fnd::SortDescriptor> sorter_;
    uint32_t count_ = 0;
    uint32_t freeCount_ = 0;
    uint32_t capacity_;
    bool compacting_ = false;
    std::atomic<int32_t> enumeratorCount_ { 0 };
};

// The enumerator is part of the list's interface.
#include "corwick/base/XTListObjectEnumerator.hpp"
