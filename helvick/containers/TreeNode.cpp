// The tree node.

#include "helvick/containers/TreeNode.hpp"

#include "fnd/ClassInfo.hpp"

#include <vector>

// Builds and edits an ordered tree whose links run both ways: owning ones down through the
// children array, a bare pointer up. The insertion paths all end in the indexed insertChild, which
// links both directions; removals and the destructor clear the upward pointer again. Since a node
// can be put under a second parent without leaving the first, the destructor, removeChild and
// removeChildrenAtIndexes check that the pointer still names this node before clearing it.
// Children are stored as generic values, so reads cast them back to nodes.
FND_DEFINE_CLASS(TreeNode)

namespace {

TreeNode* treeNodeOf(const fnd::Value& value)
{
    // The checked cast turns a value that holds some other class into null, which is why callers
    // test the result.
    return dynamic_cast<TreeNode*>(value.objectPointer());
}

fnd::Ref<TreeNode> treeNodeRef(const fnd::Value& value)
{
    return fnd::Ref<TreeNode>::retain(treeNodeOf(value));
}

fnd::Value treeNodeValue(const TreeNode* node)
{
    return fnd::Value::retain(node);
}

} // namespace

fnd::Ref<TreeNode> TreeNode::create()
{
    return create(nullptr, nullptr);
}

fnd::Ref<TreeNode> TreeNode::create(TreeNode* parent, const fnd::Array* children)
{
    auto node = fnd::Ref<TreeNode>::adopt(new TreeNode);
    // The reference is adopted before this call because initialization may hand the node to a
    // parent, whose array then retains it.
    if (!node->initWithParent(parent, children))
        return nullptr;
    return node;
}

bool TreeNode::initWithParent(TreeNode* parent, const fnd::Array* children)
{
    // Children go in first, so the parent receives a node that already has its subtree.
    if (children)
        insertChildren(*children, 0);
    if (parent)
        parent->insertChild(this);
    return true;
}

TreeNode::~TreeNode()
{
    // The array member is released only after this body, so the children are still alive here. A
    // child that has since been given another parent keeps that pointer.
    if (m_children)
        for (const fnd::Value& child : *m_children)
            if (TreeNode* node = treeNodeOf(child); node && node->m_parent == this)
                node->m_parent = nullptr;
}

void TreeNode::ensureChildren(size_t capacity)
{
    // The capacity matters only for the call that makes the array; later calls leave the existing
    // one alone.
    if (!m_children)
        m_children = fnd::Array::createMutable(capacity);
}

fnd::Ref<TreeNode> TreeNode::childAtIndex(size_t index) const
{
    return m_children ? treeNodeRef(m_children->objectAtIndex(index)) : nullptr;
}

fnd::Ref<TreeNode> TreeNode::firstChild() const
{
    return m_children ? treeNodeRef(m_children->firstObject()) : nullptr;
}

fnd::Ref<TreeNode> TreeNode::lastChild() const
{
    return m_children ? treeNodeRef(m_children->lastObject()) : nullptr;
}

size_t TreeNode::indexOfChild(const TreeNode* node) const
{
    return m_children && node ? m_children->indexOfObject(treeNodeValue(node)) : fnd::kNotFound;
}

size_t TreeNode::indexOfChildIdenticalTo(const TreeNode* node) const
{
    return m_children && node ? m_children->indexOfObjectIdenticalTo(treeNodeValue(node)) : fnd::kNotFound;
}

bool TreeNode::hasDescendant(const TreeNode* node) const
{
    // Direct children are tested before any recursion, and by equality rather than identity, so an
    // equal node counts as a descendant.
    if (hasChild(node))
        return true;
    if (m_children)
        for (const fnd::Value& child : *m_children)
            if (TreeNode* c = treeNodeOf(child); c && c->hasDescendant(node))
                return true;
    return false;
}

fnd::Ref<TreeNode> TreeNode::nextSiblingOfChild(const TreeNode* node) const
{
    const size_t index = indexOfChild(node);
    // With three children, index 2 gives 3 >= 3 and so no sibling.
    if (index == fnd::kNotFound || index + 1 >= numberOfChildren())
        return nullptr;
    return childAtIndex(index + 1);
}

void TreeNode::insertChild(TreeNode* node, size_t index)
{
    if (!node)
        return;
    ensureChildren(1);
    // The array insertion comes first: if it throws for a bad index, the node's parent is still
    // unchanged.
    m_children->insertObject(treeNodeValue(node), index);
    node->m_parent = this;
}

void TreeNode::insertChild(TreeNode* node)
{
    if (node)
        insertChild(node, numberOfChildren());
}

void TreeNode::insertChildBefore(TreeNode* node, const TreeNode* sibling)
{
    const size_t index = indexOfChildIdenticalTo(sibling);
    insertChild(node, index == fnd::kNotFound ? numberOfChildren() : index);
}

void TreeNode::insertChildAfter(TreeNode* node, const TreeNode* sibling)
{
    const size_t index = indexOfChildIdenticalTo(sibling);
    // A sibling at index 2 puts the node at 3; an unknown sibling puts it at 0.
    insertChild(node, index == fnd::kNotFound ? 0 : index + 1);
}

void TreeNode::insertChildren(const fnd::Array& nodes, size_t index)
{
    if (nodes.count() == 0)
        return;
    ensureChildren(nodes.count());
    const std::vector<fnd::Value> copied = nodes.values(); // nodes may be our own array
    for (size_t i = 0; i < copied.size(); ++i)
        insertChild(treeNodeOf(copied[i]), index + i);
}

void TreeNode::removeChild(TreeNode* node)
{
    if (!node)
        return;
    fnd::Ref<TreeNode> keep = fnd::Ref<TreeNode>::retain(node); // the removal may drop the last reference
    if (node->m_parent == this)
        node->m_parent = nullptr;
    if (m_children)
        m_children->removeObject(treeNodeValue(node));
}

void TreeNode::removeChildrenAtIndexes(const fnd::IndexSet& indexes)
{
    if (!m_children)
        return;
    // Parents are cleared while the indexes still match the array; after the removal they would
    // point at other children.
    indexes.forEach([this](size_t index) {
        if (TreeNode* child = treeNodeOf(m_children->objectAtIndex(index)); child && child->m_parent == this)
            child->m_parent = nullptr;
        return true;
    });
    m_children->removeObjectsAtIndexes(indexes);
}

void TreeNode::removeAllChildren()
{
    // Holds this node for the whole call, so that releasing children cannot destroy it midway.
    fnd::Ref<TreeNode> keep = fnd::Ref<TreeNode>::retain(this);
    if (!m_children)
        return;
    for (const fnd::Value& child : m_children->values()) {
        TreeNode* node = treeNodeOf(child);
        if (!node)
            continue;
        node->m_parent = nullptr;
        if (node->numberOfChildren() != 0)
            node->removeAllChildren();
    }
    m_children->removeAllObjects();
}

void TreeNode::moveChildAtIndex(size_t from, size_t to)
{
    if (from == fnd::kNotFound || !m_children || to >= m_children->count() || from == to)
        return;
    // Holds the child while it is out of the array. A source index past the end throws here,
    // before anything has changed.
    const fnd::Value moved = m_children->objectAtIndex(from);
    m_children->removeObjectAtIndex(from);
    // The target counts after the removal: moving 0 to 2 in A B C D leaves B C D, then gives B C A
    // D.
    m_children->insertObject(moved, to);
}

TreeNode* TreeNode::parentOfChildren(const fnd::Array& nodes)
{
    if (nodes.count() == 0)
        return nullptr;
    TreeNode* first = treeNodeOf(nodes[0]);
    TreeNode* parent = first ? first->m_parent : nullptr;
    // More nodes than the parent has children answers null at once, even if the list merely
    // repeats some of them.
    if (!parent || nodes.count() > parent->numberOfChildren())
        return nullptr;
    for (size_t i = 1; i < nodes.count(); ++i) {
        TreeNode* node = treeNodeOf(nodes[i]);
        if (!node || node->m_parent != parent)
            return nullptr;
    }
    return parent;
}

fnd::String TreeNode::description() const
{
    return fnd::String::format("%@ (%p) with %ld children", fnd::String(className()), this, int64_t(numberOfChildren()));
}
