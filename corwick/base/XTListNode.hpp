#pragma once
// XTListNode: the node shared by XTList and XTDoubleLinkList: four
// pointer-sized fields. `object` holds one reference to its element, taken and
// dropped by the list that owns the node. `spare` is not used by the lists
// (zero in recycled nodes).
// Threads: a node follows its list's rule.

#include "fnd/Object.hpp"

struct XTListNode {
    XTListNode* prev;
    XTListNode* next;
    fnd::Object* object; // one reference, owned by the node's list
    void* spare;
};

/// The node's element with a new reference; nil when there is no node.
inline fnd::Ref<fnd::Object> nodeObject(const XTListNode* node)
{
    return node ? fnd::Ref<fnd::Object>::retain(node->object) : nullptr;
}
