/*
 * Keeps retained objects in a doubly linked list whose nodes come from blocks of capacity_ nodes
 * each. A node is either in the live list or in the free list: takeNode moves it out of the free
 * list, and recycleNode puts it back after it has been unlinked. Removals lead to compactionTest,
 * which may move live nodes and free whole blocks, so a node pointer must not be kept across a
 * removal unless compaction is held off. Registered enumerators and the compacting_ flag hold it
 * off. A sorter, when set, decides where addObject places things.
 */
#include "corwick/base/XTList.hpp"

#include "corwick/base/detail/XTListLinks.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <new>

FND_DEFINE_CLASS(XTList)

namespace {

// Takes the reference that a node owns as a raw pointer; takeObject or recycleNode later gives it
// up.
fnd::Object* retainObject(const fnd::Ref<fnd::Object>& object)
{
    if (object)
        object->retain();
    return object.get();
}

// Hands the node's reference over to a Ref.
fnd::Ref<fnd::Object> takeObject(XTListNode* node)
{
    fnd::Object* object = node->object;
    // Cleared so that recycleNode does not release the reference that has just been handed over.
    node->object = nullptr;
    return fnd::Ref<fnd::Object>::adopt(object);
}

fnd::Value valueOf(const XTListNode* node) { return fnd::Value::retain(node->object); }

XTListNode* nextBlock(XTListNode* block) { return block->next; }

// Slot 0 only chains the blocks, so a block's nodes run from block + 1 to block + capacity, both
// included. Addresses are compared as integers because ordering pointers into different
// allocations is not specified.
bool nodeInBlock(const XTListNode* node, const XTListNode* block, uint32_t capacity)
{
    auto address = reinterpret_cast<uintptr_t>(node);
    auto first = reinterpret_cast<uintptr_t>(block + 1);
    auto last = reinterpret_cast<uintptr_t>(block + capacity);
    return address >= first && address <= last;
}

} // namespace

// Creation and destruction

XTList::XTList(uint32_t capacity)
    : capacity_(capacity == 0 ? kDefaultCapacity : capacity)
{
    addBlock();
}

XTList::~XTList()
{
    compacting_ = true; // every block goes below; moving nodes first is wasted work
    // Objects are released while their nodes still exist; the blocks are freed afterwards.
    clear();
    sorter_.reset();
    for (XTListNode* block = blockList_; block;) {
        XTListNode* next = nextBlock(block);
        std::free(block);
        block = next;
    }
}

fnd::Ref<XTList> XTList::create() { return fnd::Ref<XTList>::adopt(new XTList(kDefaultCapacity)); }

fnd::Ref<XTList> XTList::createWithCapacity(uint32_t capacity)
{
    return fnd::Ref<XTList>::adopt(new XTList(capacity));
}

fnd::Ref<XTList> XTList::createWithList(const XTList& other)
{
    // The first block is sized to hold the other list exactly. An empty list passes 0 and so gets
    // the default capacity.
    auto list = fnd::Ref<XTList>::adopt(new XTList(other.count()));
    list->pushBackObjects(other);
    return list;
}

// Nodes and blocks

void XTList::addBlock()
{
    // One zero-filled allocation: slot 0 chains the blocks, slots 1..capacity are nodes.
    auto* block = static_cast<XTListNode*>(std::calloc(size_t(capacity_) + 1, sizeof(XTListNode)));
    // calloc reports failure by null, not by an exception, so it is turned into one here.
    if (!block)
        throw std::bad_alloc();
    if (!blockList_) {
        blockList_ = block;
    } else {
        // New blocks go to the end of the chain, which is where compact() takes blocks away.
        XTListNode* last = blockList_;
        while (last->next)
            last = last->next;
        last->next = block;
    }
    for (uint32_t i = 1; i <= capacity_; ++i)
        freeListAppend(block + i);
}

void XTList::freeListAppend(XTListNode* node)
{
    xtbase::detail::linkNodeBefore(freeListHead_, freeListTail_, node, nullptr);
    ++freeCount_;
}

void XTList::freeListRemove(XTListNode* node)
{
    xtbase::detail::unlinkNode(freeListHead_, freeListTail_, node);
    --freeCount_;
}

XTListNode* XTList::takeNode()
{
    // An empty free list grows by one block. Existing nodes do not move, so node pointers held by
    // the caller stay valid.
    if (!freeListHead_)
        addBlock();
    XTListNode* node = freeListHead_;
    freeListRemove(node);
    return node;
}

void XTList::recycleNode(XTListNode* node)
{
    // The node must already be unlinked from the live list, since joining the free list overwrites
    // its links. An object still held is released here.
    if (node->object) {
        node->object->release();
        node->object = nullptr;
    }
    node->spare = nullptr;
    freeListAppend(node);
}

uint32_t XTList::blockCount() const noexcept
{
    uint32_t n = 0;
    for (XTListNode* block = blockList_; block; block = nextBlock(block))
        ++n;
    return n;
}

void XTList::linkBefore(XTListNode* node, XTListNode* before)
{
    xtbase::detail::linkNodeBefore(head_, tail_, node, before);
    ++count_;
}

XTListNode* XTList::unlink(XTListNode* node)
{
    xtbase::detail::unlinkNode(head_, tail_, node);
    --count_;
    return node;
}

// Adding

void XTList::insertObjectBeforeNode(const fnd::Ref<fnd::Object>& object, XTListNode* node)
{
    // Callers filter out null objects first. A null node means the end of the list.
    XTListNode* fresh = takeNode();
    fresh->object = retainObject(object);
    linkBefore(fresh, node);
}

void XTList::pushBackObject(const fnd::Ref<fnd::Object>& object)
{
    if (object)
        insertObjectBeforeNode(object, nullptr);
}

void XTList::pushFrontObject(const fnd::Ref<fnd::Object>& object)
{
    if (object)
        insertObjectBeforeNode(object, head_);
}

void XTList::addObject(const fnd::Ref<fnd::Object>& object)
{
    // Only this path and addSorted follow the sorter; the push and insert methods place objects
    // where they are told, whatever the order.
    if (sorter_)
        addSorted(object);
    else
        pushBackObject(object);
}

void XTList::insertObjectAtIndex(const fnd::Ref<fnd::Object>& object, uint32_t index)
{
    // An index past the end appends: with 3 objects, index 7 puts the new one at index 3.
    if (index == 0)
        pushFrontObject(object);
    else if (index >= count_)
        pushBackObject(object);
    else if (object)
        insertObjectBeforeNode(object, nodeAtIndex(index));
}

void XTList::insertObjectAfterObject(
    const fnd::Ref<fnd::Object>& object, const fnd::Ref<fnd::Object>& reference)
{
    if (!object)
        return;
    XTListNode* found = findObject(reference);
    // A reference that is not found, or is last, gives null here, so the object goes to the end.
    insertObjectBeforeNode(object, found ? found->next : nullptr);
}

void XTList::insertObjectBeforeObject(
    const fnd::Ref<fnd::Object>& object, const fnd::Ref<fnd::Object>& reference)
{
    if (!object)
        return;
    insertObjectBeforeNode(object, findObject(reference));
}

fnd::ComparisonResult XTList::compareObjects(fnd::Object* a, fnd::Object* b) const
{
    // Needs a sorter; both callers test for one first.
    return sorter_->compareObject(fnd::Value::retain(a), fnd::Value::retain(b));
}

void XTList::addSorted(const fnd::Ref<fnd::Object>& object)
{
    if (!object)
        return;
    XTListNode* before = nullptr;
    if (sorter_) {
        for (XTListNode* node = head_; node; node = node->next) {
            // Stops at the first node that the new object sorts before, so equals keep their order
            // of arrival: adding 3 to 1, 3, 5 puts it after the old 3. This relies on the list
            // already being sorted. Without a sorter the object is appended.
            if (compareObjects(object.get(), node->object) == fnd::ComparisonResult::Ascending) {
                before = node;
                break;
            }
        }
    }
    insertObjectBeforeNode(object, before);
}

void XTList::pushBackObjects(const XTList& other)
{
    // Read the other's count first: the other list may be this one.
    uint32_t n = other.count_;
    XTListNode* node = other.head_;
    // With the count fixed, appending A, B to itself gives A, B, A, B and stops; otherwise the
    // walk would keep reaching the nodes it had just added.
    for (uint32_t i = 0; i < n && node; ++i, node = node->next)
        pushBackObject(nodeObject(node));
}

void XTList::addFromArray(const fnd::Array& array)
{
    for (const fnd::Value& value : array)
        addObject(value.object());
}

void XTList::replaceObjectAtIndexWithObject(uint32_t index, const fnd::Ref<fnd::Object>& object)
{
    // Replacing the last of 3 objects leaves 2, so index 2 is then past the end and the insert
    // appends at the same place. A null object only removes, and an index past the end only
    // appends.
    removeObjectAtIndex(index);
    insertObjectAtIndex(object, index);
}

// Reading

fnd::Ref<fnd::Object> XTList::frontObject() const { return nodeObject(head_); }

fnd::Ref<fnd::Object> XTList::backObject() const { return nodeObject(tail_); }

XTListNode* XTList::nodeAtIndex(uint32_t index) const
{
    XTListNode* node = head_;
    for (uint32_t i = 0; node && i < index; ++i)
        node = node->next;
    return node;
}

fnd::Ref<fnd::Object> XTList::objectAtIndex(uint32_t index) const
{
    return nodeObject(nodeAtIndex(index));
}

XTListNode* XTList::findObject(const fnd::Ref<fnd::Object>& object) const
{
    if (!object)
        return nullptr;
    // Equality is asked of the object sought, and the first match from the front wins.
    for (XTListNode* node = head_; node; node = node->next) {
        if (node->object && object->isEqual(*node->object))
            return node;
    }
    return nullptr;
}

fnd::Ref<fnd::Object> XTList::findObjectWithPredicate(const Predicate& predicate) const
{
    for (XTListNode* node = head_; node; node = node->next) {
        if (predicate(valueOf(node)))
            return nodeObject(node);
    }
    return nullptr;
}

uint32_t XTList::countWithPredicate(const Predicate& predicate) const
{
    uint32_t n = 0;
    for (XTListNode* node = head_; node; node = node->next) {
        if (predicate(valueOf(node)))
            ++n;
    }
    return n;
}

fnd::Ref<fnd::Array> XTList::toArray() const
{
    auto array = fnd::Array::createMutable(count_);
    for (XTListNode* node = head_; node; node = node->next) {
        if (node->object)
            array->addObject(valueOf(node));
    }
    return array;
}

fnd::Ref<XTListObjectEnumerator> XTList::objectEnumerator()
{
    return XTListObjectEnumerator::create(fnd::Ref<XTList>::retain(this), 1);
}

fnd::Ref<XTListObjectEnumerator> XTList::reverseObjectEnumerator()
{
    return XTListObjectEnumerator::create(fnd::Ref<XTList>::retain(this), -1);
}

// Removing

fnd::Ref<fnd::Object> XTList::removeNode(XTListNode* node)
{
    // Popping an empty list passes a null head or tail and gets null back.
    if (!node)
        return nullptr;
    unlink(node);
    fnd::Ref<fnd::Object> object = takeObject(node);
    recycleNode(node);
    // Comes last because compaction may move nodes; the removed object is already held by the
    // local reference.
    compactionTest();
    return object;
}

fnd::Ref<fnd::Object> XTList::popFrontObject() { return removeNode(head_); }

fnd::Ref<fnd::Object> XTList::popBackObject() { return removeNode(tail_); }

bool XTList::findAndRemoveObject(const fnd::Ref<fnd::Object>& object)
{
    XTListNode* node = findObject(object);
    if (!node)
        return false;
    removeNode(node);
    return true;
}

void XTList::removeObjectAtIndex(uint32_t index) { removeNode(nodeAtIndex(index)); }

void XTList::removeObjectAtEnumerator(fnd::Enumerator* enumerator)
{
    auto* listEnumerator = dynamic_cast<XTListObjectEnumerator*>(enumerator);
    if (!listEnumerator)
        return;
    XTListNode* node = listEnumerator->current();
    listEnumerator->removeCurrent();
    removeNode(node);
}

uint32_t XTList::removeObjectsWithPredicate(const Predicate& predicate)
{
    uint32_t removed = 0;
    bool wasCompacting = compacting_;
    // The loop keeps a pointer to the next node, which compaction could move or free, so it is
    // held off until the walk ends. The old flag is restored rather than cleared, so a hold set by
    // an outer caller survives.
    compacting_ = true;
    for (XTListNode* node = head_; node;) {
        XTListNode* next = node->next;
        if (predicate(valueOf(node))) {
            unlink(node);
            recycleNode(node);
            ++removed;
        }
        node = next;
    }
    compacting_ = wasCompacting;
    compactionTest();
    return removed;
}

void XTList::clear()
{
    // The head is read afresh each time because removeNode may compact and move the remaining
    // nodes.
    while (head_)
        removeNode(head_);
}

// Order

void XTList::swapNodeWithNode(XTListNode* a, XTListNode* b)
{
    if (!a || !b || a == b)
        return;
    // Puts neighbours in the order a, b so that the branch below handles both cases.
    if (b->next == a)
        std::swap(a, b);
    // Neighbours need their own case: the general exchange would copy a->next, which is b, into
    // b->next and link b to itself.
    if (a->next == b) {
        XTListNode* before = a->prev;
        XTListNode* after = b->next;
        b->prev = before;
        b->next = a;
        a->prev = b;
        a->next = after;
        if (before)
            before->next = b;
        else
            head_ = b;
        if (after)
            after->prev = a;
        else
            tail_ = a;
        return;
    }
    // All four links are saved before any is written. Links are exchanged rather than objects, so
    // each node keeps its object, and a missing neighbour means the head or tail must move.
    XTListNode* aPrev = a->prev;
    XTListNode* aNext = a->next;
    XTListNode* bPrev = b->prev;
    XTListNode* bNext = b->next;
    a->prev = bPrev;
    a->next = bNext;
    b->prev = aPrev;
    b->next = aNext;
    if (aPrev)
        aPrev->next = b;
    else
        head_ = b;
    if (aNext)
        aNext->prev = b;
    else
        tail_ = b;
    if (bPrev)
        bPrev->next = a;
    else
        head_ = a;
    if (bNext)
        bNext->prev = a;
    else
        tail_ = a;
}

void XTList::sort()
{
    if (!sorter_)
        return;
    XTListNode* node = head_;
    // After each swap the walk restarts at the head: 3, 1, 2 becomes 1, 3, 2, then 1, 2, 3, and a
    // last pass finds nothing to swap. Equals are not swapped and keep their order. The cost rises
    // steeply with length, and a sorter that answers Descending for a pair both ways round would
    // keep this loop from ending.
    while (node && node->next) {
        XTListNode* second = node->next;
        if (compareObjects(node->object, second->object) == fnd::ComparisonResult::Descending) {
            swapNodeWithNode(node, second);
            node = head_;
        } else {
            node = second;
        }
    }
}

void XTList::makeObjectsPerformSelector(fnd::Selector selector)
{
    // Hold each object while it runs: a method may remove it from the list.
    for (XTListNode* node = head_; node;) {
        // Read before the call, since a method that removes its own object sends this node to the
        // free list and changes its links.
        XTListNode* next = node->next;
        if (auto object = nodeObject(node))
            object->perform(selector);
        node = next;
    }
}

void XTList::makeObjectsPerformSelectorWithObject(
    fnd::Selector selector, const fnd::Value& argument)
{
    const fnd::Value arguments[] = { argument };
    for (XTListNode* node = head_; node;) {
        XTListNode* next = node->next;
        if (auto object = nodeObject(node))
            object->perform(selector, arguments);
        node = next;
    }
}

// Compaction

void XTList::compactionTest()
{
    // An enumerator may be holding a node's address, which compaction would make stale.
    if (enumeratorCount_.load(std::memory_order_seq_cst) > 0 || compacting_)
        return;
    // Testing for an exact multiple keeps most removals from compacting. With capacity 4, it
    // happens when the free count is 8 or 12, not at 4 or 9.
    if (freeCount_ > capacity_ && freeCount_ % capacity_ == 0)
        compact();
}

void XTList::compact()
{
    if (enumeratorCount_.load(std::memory_order_seq_cst) > 0 || compacting_
        || freeCount_ <= capacity_)
        return;
    compacting_ = true;
    // Leaves at least one block's worth of nodes free: capacity 4 with 9 free nodes gives 9 / 4 -
    // 1 = 1 block to free, and 5 remain.
    uint32_t blocksToFree = freeCount_ / capacity_ - 1;
    for (uint32_t round = 0; round < blocksToFree; ++round) {
        XTListNode* previous = nullptr;
        XTListNode* block = blockList_;
        while (block->next) {
            previous = block;
            block = block->next;
        }
        if (!previous)
            break; // never free the only block

        // Move the live nodes of the last block into free nodes of the others.
        for (XTListNode* node = head_; node;) {
            if (!nodeInBlock(node, block, capacity_)) {
                node = node->next;
                continue;
            }
            // Each round starts with at least two blocks' worth free and this block holds at most
            // one of them, so the other blocks have room for its live nodes.
            XTListNode* target = freeListHead_;
            while (target && nodeInBlock(target, block, capacity_))
                target = target->next;
            if (!target)
                break; // cannot happen while more than one block's worth is free
            freeListRemove(target);
            // The target takes over the node's place in the list, so order and count stay the
            // same.
            xtbase::detail::replaceNode(head_, tail_, node, target);
            target->object = node->object;
            target->spare = node->spare;
            // The reference moved to the target, so it is cleared here to keep recycleNode from
            // releasing it.
            node->object = nullptr;
            recycleNode(node);
            // Continues from the target, because the old node's links now belong to the free list.
            node = target->next;
        }

        // Drop the block's free nodes from the free list, then the block.
        for (XTListNode* node = freeListHead_; node;) {
            // Nodes recycled above are in the free list too, so this pass finds every slot of the
            // block. Any left behind would point into freed memory.
            XTListNode* next = node->next;
            if (nodeInBlock(node, block, capacity_))
                freeListRemove(node);
            node = next;
        }
        previous->next = nullptr;
        std::free(block);
    }
    compacting_ = false;
}

void XTList::addEnumerator() { enumeratorCount_.fetch_add(1, std::memory_order_seq_cst); }

void XTList::removeEnumerator()
{
    // fetch_sub answers the old count, so 1 means the last enumerator has gone and compaction it
    // held off can be tested again.
    if (enumeratorCount_.fetch_sub(1, std::memory_order_seq_cst) == 1)
        compactionTest();
}

// Text and size

fnd::String XTList::description() const
{
    std::string text = fnd::format("\nXTList Object: Elements: %d\n{\n", count_).str();
    int32_t index = 0;
    for (XTListNode* node = head_; node; node = node->next, ++index)
        text += fnd::format("\tidx: %d; %@,\n", index, node->object).utf8();
    text += "}";
    return fnd::String(std::move(text));
}

size_t XTList::sizeOf() const
{
    size_t size = heapBlockSize();
    // Counts what the allocator really set aside for each block, free nodes included. The objects
    // come on top, and one that is listed twice counts twice.
    for (XTListNode* block = blockList_; block; block = nextBlock(block))
        size += malloc_usable_size(block);
    for (XTListNode* node = head_; node; node = node->next)
        size += node->object ? node->object->sizeOf() : 0;
    return size;
}
