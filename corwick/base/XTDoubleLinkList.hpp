#pragma once
// XTDoubleLinkList: a bare doubly linked list of caller-made nodes, for moving
// entries between lists in constant time (the eviction policies' recency
// lists). Callers make nodes with newNodeWithObject and free them with
// freeNode; the list links and unlinks them.
// Ownership: a node holds one reference to its object. The list frees the
// nodes still linked when it is destroyed (releasing each object once); a
// detached node belongs to the caller.
// Threads: confined: one thread at a time or under the owner's lock.

#include "corwick/base/XTListNode.hpp"
#include "corwick/base/XTObject.hpp"

#include <cstdint>

class XTDoubleLinkList : public XTObject {
    FND_CLASS(XTDoubleLinkList, XTObject)
    static fnd::Ref<XTDoubleLinkList> create();
    /// A list already holding n empty nodes (no objects); 0 gives an empty list.
    static fnd::Ref<XTDoubleLinkList> createWithCapacity(uint32_t n);

    /// A zeroed node holding the object (retained); the caller owns the node.
    static XTListNode* newNodeWithObject(const fnd::Ref<fnd::Object>& object);
    /// Releases the node's object and frees the node (null is ignored).
    static void freeNode(XTListNode* node);

    // Linking: each takes the caller's node (its links are overwritten) into
    // the list, which owns it until detachNode hands it back.
    void addNodeToFront(XTListNode* node);
    void addNodeToBack(XTListNode* node);
    /// After `reference`; a null reference adds at the front.
    void insertNodeAfterNode(XTListNode* node, XTListNode* reference);
    /// Before `reference`; a null reference also adds at the front.
    void insertNodeBeforeNode(XTListNode* node, XTListNode* reference);
    /// Makes a node for the object and adds it; null for a null object.
    XTListNode* addObjectToFront(const fnd::Ref<fnd::Object>& object);
    XTListNode* addObjectToBack(const fnd::Ref<fnd::Object>& object);
    /// Unlinks the node, clears its links and hands it back to the caller.
    XTListNode* detachNode(XTListNode* node);

    XTListNode* firstNode() const noexcept { return head_; }
    XTListNode* lastNode() const noexcept { return tail_; }
    static XTListNode* nextNode(const XTListNode* node) noexcept
    {
        return node ? node->next : nullptr;
    }
    static XTListNode* previousNode(const XTListNode* node) noexcept
    {
        return node ? node->prev : nullptr;
    }
    uint32_t count() const noexcept { return count_; }
    /// Always null: the list keeps no index from objects to nodes.
    XTListNode* findNodeForObject(const fnd::Ref<fnd::Object>& object) const;

protected:
    XTDoubleLinkList() = default;
    ~XTDoubleLinkList() override;

private:
    XTListNode* head_ = nullptr;
    XTListNode* tail_ = nullptr;
    uint32_t count_ = 0;
};
