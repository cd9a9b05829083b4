#pragma once
// XTListNode: the node shared by XTList and XTDoubleLinkList: four
// pointer-sized fields. `object` holds one reference to its element, taken and
// dropped by the list that owns the node. `spare` is not used by the lists
// (zero in recycled nodes).
// Threads: a node follows its list's rule.

namespace fnd {
class Object;
}

struct XTListNode {
    XTListNode* prev;
    XTListNode* next;
    fnd::Object* object; // one reference, owned by the node's list
    void* spare;
};
