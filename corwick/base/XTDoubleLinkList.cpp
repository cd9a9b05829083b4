/*
 * Keeps nodes in a doubly linked chain: the shared link helpers rewire the pointers and both ends,
 * while the count is kept here. Nodes come from calloc and hold a hand-retained object, so
 * freeNode must end them, not delete or a bare free. Adding a node hands it to the list,
 * detachNode hands it back, and the destructor frees those still linked.
 */
#include "corwick/base/XTDoubleLinkList.hpp"

#include "corwick/base/detail/XTListLinks.hpp"
#include "fnd/ClassInfo.hpp"

#include <cstdlib>
#include <new>

FND_DEFINE_CLASS(XTDoubleLinkList)

fnd::Ref<XTDoubleLinkList> XTDoubleLinkList::create()
{
    return fnd::Ref<XTDoubleLinkList>::adopt(new XTDoubleLinkList());
}

fnd::Ref<XTDoubleLinkList> XTDoubleLinkList::createWithCapacity(uint32_t n)
{
    auto list = create();
    for (uint32_t i = 0; i < n; ++i)
        list->addNodeToBack(newNodeWithObject(nullptr));
    return list;
}

XTDoubleLinkList::~XTDoubleLinkList()
{
    for (XTListNode* node = head_; node;) {
        // Read before freeNode, which frees the memory holding the link.
        XTListNode* next = node->next;
        freeNode(node);
        node = next;
    }
}

XTListNode* XTDoubleLinkList::newNodeWithObject(const fnd::Ref<fnd::Object>& object)
{
    auto* node = static_cast<XTListNode*>(std::calloc(1, sizeof(XTListNode)));
    if (!node)
        throw std::bad_alloc();
    if (object) {
        // The node stores a raw pointer, so this retain keeps the object alive until freeNode
        // makes the matching release.
        object->retain();
        node->object = object.get();
    }
    return node;
}

void XTDoubleLinkList::freeNode(XTListNode* node)
{
    if (!node)
        return;
    if (node->object)
        node->object->release();
    std::free(node);
}

void XTDoubleLinkList::addNodeToFront(XTListNode* node)
{
    if (!node)
        return;
    xtbase::detail::linkNodeAfter(head_, tail_, node, nullptr);
    ++count_;
}

void XTDoubleLinkList::addNodeToBack(XTListNode* node)
{
    if (!node)
        return;
    xtbase::detail::linkNodeBefore(head_, tail_, node, nullptr);
    ++count_;
}

void XTDoubleLinkList::insertNodeAfterNode(XTListNode* node, XTListNode* reference)
{
    if (!node)
        return;
    // A null reference adds at the front, as linkNodeAfter does.
    xtbase::detail::linkNodeAfter(head_, tail_, node, reference);
    ++count_;
}

void XTDoubleLinkList::insertNodeBeforeNode(XTListNode* node, XTListNode* reference)
{
    if (!node)
        return;
    // linkNodeBefore takes a null reference as the end of the list, which addNodeToBack relies on,
    // so the front case is handled apart.
    if (!reference) {
        addNodeToFront(node);
        return;
    }
    xtbase::detail::linkNodeBefore(head_, tail_, node, reference);
    ++count_;
}

XTListNode* XTDoubleLinkList::addObjectToFront(const fnd::Ref<fnd::Object>& object)
{
    if (!object)
        return nullptr;
    XTListNode* node = newNodeWithObject(object);
    addNodeToFront(node);
    return node;
}

XTListNode* XTDoubleLinkList::addObjectToBack(const fnd::Ref<fnd::Object>& object)
{
    if (!object)
        return nullptr;
    XTListNode* node = newNodeWithObject(object);
    addNodeToBack(node);
    return node;
}

XTListNode* XTDoubleLinkList::detachNode(XTListNode* node)
{
    if (!node || count_ == 0)
        return node;
    // A sole linked node has no neighbours either, so head_ tells it from a detached one. Without
    // this test, detaching a node twice would lower count_ twice.
    if (!node->prev && !node->next && head_ != node)
        return node; // not linked: already detached
    xtbase::detail::unlinkNode(head_, tail_, node);
    if (--count_ == 0)
        head_ = tail_ = nullptr;
    return node;
}

XTListNode* XTDoubleLinkList::findNodeForObject(const fnd::Ref<fnd::Object>&) const
{
    return nullptr;
}
