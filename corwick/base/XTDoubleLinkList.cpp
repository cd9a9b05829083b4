#include "corwick/base/XTDoubleLinkList.hpp"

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
    node->prev = nullptr;
    node->next = head_;
    if (head_)
        head_->prev = node;
    else
        tail_ = node;
    head_ = node;
    ++count_;
}

void XTDoubleLinkList::addNodeToBack(XTListNode* node)
{
    if (!node)
        return;
    node->next = nullptr;
    node->prev = tail_;
    if (tail_)
        tail_->next = node;
    else
        head_ = node;
    tail_ = node;
    ++count_;
}

void XTDoubleLinkList::insertNodeAfterNode(XTListNode* node, XTListNode* reference)
{
    if (!node)
        return;
    if (!reference) {
        addNodeToFront(node);
        return;
    }
    node->prev = reference;
    node->next = reference->next;
    if (reference->next)
        reference->next->prev = node;
    else
        tail_ = node;
    reference->next = node;
    ++count_;
}

void XTDoubleLinkList::insertNodeBeforeNode(XTListNode* node, XTListNode* reference)
{
    if (!node)
        return;
    if (!reference) {
        addNodeToFront(node);
        return;
    }
    node->next = reference;
    node->prev = reference->prev;
    if (reference->prev)
        reference->prev->next = node;
    else
        head_ = node;
    reference->prev = node;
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
    if (!node->prev && !node->next && head_ != node)
        return node; // not linked: already detached
    if (node->prev)
        node->prev->next = node->next;
    else if (head_ == node)
        head_ = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else if (tail_ == node)
        tail_ = node->prev;
    node->prev = node->next = nullptr;
    if (--count_ == 0)
        head_ = tail_ = nullptr;
    return node;
}

XTListNode* XTDoubleLinkList::findNodeForObject(const fnd::Ref<fnd::Object>&) const
{
    return nullptr;
}
