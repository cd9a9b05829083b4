// Tree nodes and calendar day numbers.

#include "helvick/containers/TreeNode.hpp"
#include "helvick/dates/DayNumber.hpp"

#include "fnd/Exception.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Checks how tree nodes keep child order and parent links through insertion, moving, removal and
// destruction, and how dates become decimal day numbers. Nodes are built with local references
// that keep them alive after they leave a tree, so their parent links can still be examined. This
// helper wraps nodes in an array for the calls that take several at once. The day number test
// changes the process's time zone and restores it before it ends.
fnd::Ref<fnd::Array> treeArray(std::initializer_list<fnd::Ref<TreeNode>> nodes)
{
    std::vector<fnd::Value> values;
    for (const auto& n : nodes)
        values.push_back(n);
    return fnd::Array::create(values);
}

} // namespace

TEST(TreeNode, NewNodeAndInsertions)
{
    auto root = TreeNode::create();
    EXPECT_EQ(root->numberOfChildren(), 0u);
    EXPECT_FALSE(root->children());
    EXPECT_FALSE(root->firstChild());
    auto a = TreeNode::create(), b = TreeNode::create(), c = TreeNode::create(), stranger = TreeNode::create();
    EXPECT_EQ(root->indexOfChild(a.get()), fnd::kNotFound);
    root->insertChild(a.get());
    root->insertChildAfter(b.get(), stranger.get()); // not a child: first
    root->insertChildBefore(c.get(), stranger.get()); // not a child: last
    // The order is now b, a, c: the insertion after an unknown node went to the front, the one
    // before an unknown node to the end.
    EXPECT_EQ(root->childAtIndex(0).get(), b.get());
    EXPECT_EQ(root->lastChild().get(), c.get());
    EXPECT_EQ(c->parent(), root.get());
    EXPECT_FALSE(root->nextSiblingOfChild(c.get()));
    EXPECT_EQ(root->nextSiblingOfChild(b.get()).get(), a.get());
    root->moveChildAtIndex(0, 3); // to the count: nothing
    EXPECT_EQ(root->childAtIndex(0).get(), b.get());
    // With three children the last valid index is 2, so b, a, c becomes a, c, b.
    root->moveChildAtIndex(0, 2);
    EXPECT_EQ(root->lastChild().get(), b.get());
    // Creation with a parent and an array links both ways: the new node becomes the fourth child
    // of root, and stranger hangs below it.
    auto made = TreeNode::create(root.get(), treeArray({ stranger }).get());
    EXPECT_EQ(made->parent(), root.get());
    EXPECT_EQ(stranger->parent(), made.get());
    EXPECT_TRUE(root->hasDescendant(stranger.get()));
    // Only direct children are counted: a, c, b and made give 4, while stranger, one level deeper,
    // is left out.
    EXPECT_EQ(root->description().str().find("with 4 children") != std::string::npos, true);
    EXPECT_THROW(root->childAtIndex(9), fnd::Exception);
}

TEST(TreeNode, RemovalsAndCommonParents)
{
    auto grand = TreeNode::create(), p1 = TreeNode::create(), p2 = TreeNode::create();
    auto g1 = TreeNode::create(), g2 = TreeNode::create(), g3 = TreeNode::create();
    grand->insertChild(p1.get());
    grand->insertChild(p2.get());
    p1->insertChild(g1.get());
    p1->insertChild(g2.get());
    p2->insertChild(g3.get());
    EXPECT_EQ(TreeNode::parentOfChildren(*treeArray({ g1, g2 })), p1.get());
    // The parent of p1 is grand and the parent of g1 is p1, so the two share none.
    EXPECT_EQ(TreeNode::parentOfChildren(*treeArray({ p1, g1 })), nullptr);
    EXPECT_EQ(TreeNode::parentOfChildren(*treeArray({ g1, g2, g1 })), nullptr); // more nodes than children
    EXPECT_EQ(TreeNode::parentOfChildren(*fnd::Array::create()), nullptr);

    // Removal goes down the whole tree: the grandchildren lose their parent too, and p1 and p2 end
    // up empty.
    grand->removeAllChildren();
    EXPECT_EQ(grand->numberOfChildren(), 0u);
    EXPECT_EQ(p1->parent(), nullptr);
    EXPECT_EQ(g1->parent(), nullptr);
    EXPECT_EQ(p1->numberOfChildren(), 0u);
    EXPECT_EQ(p2->numberOfChildren(), 0u);

    auto twice = TreeNode::create();
    p1->insertChild(twice.get());
    p1->insertChild(twice.get());
    p1->insertChild(g1.get());
    // The node was inserted twice, and one removal takes out both entries, which leaves g1 alone
    // at index 0.
    p1->removeChild(twice.get());
    EXPECT_EQ(p1->numberOfChildren(), 1u);
    EXPECT_EQ(twice->parent(), nullptr);
    p1->removeChildrenAtIndexes(fnd::IndexSet { 0 });
    EXPECT_EQ(g1->parent(), nullptr);
}

TEST(TreeNode, DestroyingANodeClearsItsChildrensParent)
{
    auto child = TreeNode::create();
    {
        // The inner scope destroys the parent while the outer reference keeps the child alive to
        // be asked about it.
        auto parent = TreeNode::create();
        parent->insertChild(child.get());
        EXPECT_EQ(child->parent(), parent.get());
    }
    EXPECT_EQ(child->parent(), nullptr); // ASan reports any use of the freed parent
    EXPECT_EQ(child->numberOfChildren(), 0u);
}

TEST(DayNumber, CalendarDays)
{
    const fnd::Date lastOf1999 = fnd::Date::dateWithTimeIntervalSince1970(946684799); // 1999-12-31 23:59:59 UTC
    // A day number is year x 10000 + month x 100 + day: 19990000 + 1200 + 31 = 19991231.
    EXPECT_EQ(NSCalendarDateDayNumber::dayNumber(fnd::CalendarDate(lastOf1999, 0)), 19991231);
    EXPECT_EQ(NSCalendarDateDayNumber::dayNumber(fnd::CalendarDate(lastOf1999.dateByAddingTimeInterval(1), 0)), 20000101);
    EXPECT_EQ(NSNumberCalendarDay::numberWithYear(2008, 2, 29)->integerValue(), 20080229);
    // The parts are combined as given: 20080000 + 1300 + 0, with no carry into the next year.
    EXPECT_EQ(NSNumberCalendarDay::numberWithYear(2008, 13, 0)->integerValue(), 20081300); // unchecked

    // Just after local midnight in a zone east of Greenwich, Greenwich is
    // still on the day before.
    std::string old = std::getenv("TZ") ? std::getenv("TZ") : "";
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    const fnd::Date tokyoMidnight = fnd::Date::dateWithTimeIntervalSince1970(1205420400 + 60); // 2008-03-14 00:01 JST
    // The same instant is 15:01 on the 13th in Greenwich. A calendar date with offset 0 reports
    // that day, while the plain date below is read in the local zone, nine hours ahead, and gives
    // the 14th.
    EXPECT_EQ(NSCalendarDateDayNumber::dayNumber(fnd::CalendarDate(tokyoMidnight, 0)), 20080313);
    EXPECT_EQ(NSDateDayNumber::dayNumber(tokyoMidnight), 20080314);
    // Puts the zone back for tests that run later in this process; the C library takes up the
    // change at tzset.
    if (old.empty())
        ::unsetenv("TZ");
    else
        ::setenv("TZ", old.c_str(), 1);
    ::tzset();
}
