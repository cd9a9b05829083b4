#pragma once
// XTListObjectEnumerator: walks an XTList forward (direction 1) or backward
// (any other value). While it lives it keeps the list alive and every node of
// the list in place, so removing its current element through the list's
// removeObjectAtEnumerator lets it go on with the following one.
// Ownership: retains its list.
// Threads: confined, with its list.

#include "corwick/base/XTList.hpp"
#include "corwick/base/XTListNode.hpp"
#include "fnd/Enumerator.hpp"
#include "fnd/Value.hpp"

#include <cstdint>

class XTListObjectEnumerator : public fnd::Enumerator {
    FND_CLASS(XTListObjectEnumerator, fnd::Enumerator)
    /// initWithList:direction: starts at the head (direction 1) or the tail.
    static fnd::Ref<XTListObjectEnumerator> create(const fnd::Ref<XTList>& list, int32_t direction);

    /// The next object (nil at the end).
    fnd::Value nextObject() override;
    /// The same as an object reference.
    fnd::Ref<fnd::Object> nextListObject();
    /// The node last returned, or null.
    XTListNode* current() const noexcept { return current_; }
    /// Continues at the current node's successor and forgets the current node.
    void removeCurrent();
    /// The current node (or, without one, the start node) is in `list`; YES
    /// when the enumerator has neither.
    bool isPartOfList(const XTList& list) const;

protected:
    XTListObjectEnumerator(const fnd::Ref<XTList>& list, int32_t direction);
    ~XTListObjectEnumerator() override;

private:
    XTListNode* successor(XTListNode* node) const noexcept
    {
        return direction_ == 1 ? node->next : node->prev;
    }

    fnd::Ref<XTList> list_;
    XTListNode* start_ = nullptr;
    XTListNode* current_ = nullptr;
    int32_t direction_;
};
