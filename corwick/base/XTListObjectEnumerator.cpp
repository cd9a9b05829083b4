/*
 * Walks a list with two cursors: current_ is the node last returned, start_ the node to begin from
 * when there is no current one. The constructor registers with the list before it reads an end
 * node, and the destructor unregisters. Once the walk runs off the end both cursors are null, so
 * it stays finished even if the list grows.
 */
#include "corwick/base/XTListObjectEnumerator.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTListObjectEnumerator)

XTListObjectEnumerator::XTListObjectEnumerator(const fnd::Ref<XTList>& list, int32_t direction)
    : list_(list)
    , direction_(direction)
{
    list_->addEnumerator();
    start_ = direction_ == 1 ? list_->head() : list_->tail();
}

XTListObjectEnumerator::~XTListObjectEnumerator() { list_->removeEnumerator(); }

fnd::Ref<XTListObjectEnumerator> XTListObjectEnumerator::create(
    const fnd::Ref<XTList>& list, int32_t direction)
{
    if (!list)
        return nullptr;
    return fnd::Ref<XTListObjectEnumerator>::adopt(new XTListObjectEnumerator(list, direction));
}

fnd::Ref<fnd::Object> XTListObjectEnumerator::nextListObject()
{
    if (current_) {
        current_ = successor(current_);
        return nodeObject(current_);
    }
    if (!start_)
        return nullptr;
    current_ = start_;
    start_ = nullptr;
    return nodeObject(current_);
}

fnd::Value XTListObjectEnumerator::nextObject() { return fnd::Value(nextListObject()); }

void XTListObjectEnumerator::removeCurrent()
{
    if (!current_)
        return;
    // Reads the node's own links, so this must run before the node is unlinked. Going forward over
    // A, B, C with B current, start_ becomes C and the next call returns C.
    start_ = successor(current_);
    current_ = nullptr;
}

bool XTListObjectEnumerator::isPartOfList(const XTList& list) const
{
    const XTListNode* wanted = current_ ? current_ : start_;
    if (!wanted)
        return true;
    for (XTListNode* node = list.head(); node; node = node->next) {
        if (node == wanted)
            return true;
    }
    return false;
}
