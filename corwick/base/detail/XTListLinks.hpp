#pragma once
// Linking and unlinking XTListNodes in a chain given by its two ends: the
// one implementation of the pointer surgery of XTList (its elements and its
// free nodes) and XTDoubleLinkList. A chain is empty when both ends are null.
// Nothing here touches a node's object or counts nodes: the lists do that.
// Threads: confined, as the lists that call them.

#include "corwick/base/XTListNode.hpp"

namespace xtbase::detail {

/// Links `node` (whose links are overwritten) before `before`, or at the back
/// when `before` is null.
inline void linkNodeBefore(
    XTListNode*& head, XTListNode*& tail, XTListNode* node, XTListNode* before) noexcept
{
    node->next = before;
    node->prev = before ? before->prev : tail;
    if (node->prev)
        node->prev->next = node;
    else
        head = node;
    if (before)
        before->prev = node;
    else
        tail = node;
}

/// Links `node` (whose links are overwritten) after `after`, or at the front
/// when `after` is null.
inline void linkNodeAfter(
    XTListNode*& head, XTListNode*& tail, XTListNode* node, XTListNode* after) noexcept
{
    node->prev = after;
    node->next = after ? after->next : head;
    if (node->next)
        node->next->prev = node;
    else
        tail = node;
    if (after)
        after->next = node;
    else
        head = node;
}

/// Unlinks `node` from the chain and clears its links. An end moves only
/// when it is the node, so a node that has no neighbour on one side and is
/// not that end leaves the end alone.
inline void unlinkNode(XTListNode*& head, XTListNode*& tail, XTListNode* node) noexcept
{
    if (node->prev)
        node->prev->next = node->next;
    else if (head == node)
        head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else if (tail == node)
        tail = node->prev;
    node->prev = node->next = nullptr;
}

/// Puts `replacement` where `node` is linked (taking its links); `node`'s
/// own links are left as they were.
inline void replaceNode(
    XTListNode*& head, XTListNode*& tail, XTListNode* node, XTListNode* replacement) noexcept
{
    replacement->prev = node->prev;
    replacement->next = node->next;
    if (replacement->prev)
        replacement->prev->next = replacement;
    else
        head = replacement;
    if (replacement->next)
        replacement->next->prev = replacement;
    else
        tail = replacement;
}

} // namespace xtbase::detail
