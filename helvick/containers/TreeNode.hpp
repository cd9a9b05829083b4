#pragma once
// TreeNode: a node of an ordered tree. A node owns its children through its
// children array (made on first insertion) and knows its parent through a
// plain back pointer that the parent sets and clears; a child never keeps its
// parent alive. Insertion does not detach a node from a former parent.
// Destroying a node clears its children's parent first.
// Indexes outside the children array throw NSRangeException (the array's).
// Threads: confined: a tree belongs to one thread at a time.

#include "fnd/Array.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/Object.hpp"

#include <cstddef>

class TreeNode : public fnd::Object {
    FND_CLASS(TreeNode, fnd::Object)
    /// init.
    static fnd::Ref<TreeNode> create();
    /// initWithParent:children:: takes the nodes as children, then appends
    /// itself to the parent's children (when there is a parent).
    static fnd::Ref<TreeNode> create(TreeNode* parent, const fnd::Array* children);

    TreeNode* parent() const noexcept { return m_parent; }
    /// Only assigns the back pointer.
    void setParent(TreeNode* parent) noexcept { m_parent = parent; }
    /// Null when no child was ever inserted.
    const fnd::Ref<fnd::Array>& children() const noexcept { return m_children; }
    size_t numberOfChildren() const noexcept { return m_children ? m_children->count() : 0; }
    /// Null without a children array; NSRangeException past the end.
    fnd::Ref<TreeNode> childAtIndex(size_t index) const;
    fnd::Ref<TreeNode> firstChild() const;
    fnd::Ref<TreeNode> lastChild() const;
    /// The first child equal to the node (isEqual); kNotFound when none.
    size_t indexOfChild(const TreeNode* node) const;
    /// The node itself among the children; kNotFound when absent.
    size_t indexOfChildIdenticalTo(const TreeNode* node) const;
    bool hasChild(const TreeNode* node) const { return indexOfChild(node) != fnd::kNotFound; }
    bool hasDescendant(const TreeNode* node) const;
    /// The child after the first child equal to the node; null at the end.
    fnd::Ref<TreeNode> nextSiblingOfChild(const TreeNode* node) const;

    /// Inserts and sets the node's parent; null is ignored.
    void insertChild(TreeNode* node, size_t index);
    void insertChild(TreeNode* node);
    /// At the sibling's index (by identity), or at the end when it is no child.
    void insertChildBefore(TreeNode* node, const TreeNode* sibling);
    /// Right after the sibling (by identity), or first when it is no child.
    void insertChildAfter(TreeNode* node, const TreeNode* sibling);
    void insertChildren(const fnd::Array& nodes, size_t index);
    /// Clears the node's parent when it is this node, then removes every
    /// child equal to it.
    void removeChild(TreeNode* node);
    void removeChildrenAtIndexes(const fnd::IndexSet& indexes);
    /// Takes the whole subtree below apart; nodes held elsewhere survive as
    /// roots without children.
    void removeAllChildren();
    /// Nothing when from is kNotFound, to is not below the count or from == to.
    void moveChildAtIndex(size_t from, size_t to);

    /// The common parent of all the nodes, or null.
    static TreeNode* parentOfChildren(const fnd::Array& nodes);

    /// "TreeNode (0x...) with 3 children".
    fnd::String description() const override;

protected:
    TreeNode() = default;
    ~TreeNode() override;
    virtual bool initWithParent(TreeNode* parent, const fnd::Array* children);

private:
    void ensureChildren(size_t capacity);
    TreeNode* m_parent = nullptr; // not owned
    fnd::Ref<fnd::Array> m_children; // mutable; null until the first child
};
