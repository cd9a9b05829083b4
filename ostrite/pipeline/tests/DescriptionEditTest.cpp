// The editable description: adds and inserts with their notices and
// renumbering, removals, the one-per-type rule of additions by identifier,
// the interactive operation, updates from another description and the
// black-point rule of old system versions.

#include "fixtures/OperationTestKinds.hpp"
#include "ostrite/pipeline/description/DGMutableDescription.hpp"
#include "ostrite/pipeline/operations/DGOperationMgr.hpp"

#include <gtest/gtest.h>

using opstest::RecordingDelegate;
using opstest::ScalarOperation;

namespace {

// A description with a delegate and a session delegate that record notices.
struct Edited {
    Edited()
        : description(DGMutableDescription::create())
        , session(fnd::make<RecordingDelegate>())
    {
        // The test kinds are registered before any test asks for an operation by identifier.
        opstest::registerTestKinds();
        description->setDelegate(&delegate);
        description->setSessionDelegate(session);
    }
    // The delegate is a plain member passed by address, while the description is reference counted
    // and could outlive this fixture. Detaching it keeps the description from calling a destroyed
    // object.
    ~Edited() { description->setDelegate(nullptr); }
    fnd::Ref<ScalarOperation> add()
    {
        auto op = fnd::make<ScalarOperation>();
        op->setEnabled(true);
        description->addOperation(op);
        return op;
    }
    // Lets a test build its stack first and then check just the notices of the edit under test.
    void clear()
    {
        delegate.events.clear();
        delegate.indexesAtInsert.clear();
        session->events.clear();
    }
    // Declared before the description, so it is destroyed after it.
    RecordingDelegate delegate;
    fnd::Ref<DGMutableDescription> description;
    fnd::Ref<RecordingDelegate> session;
};

} // namespace

TEST(DescriptionEdit, AddingByIdentifierKeepsOneOfEachUniqueType)
{
    Edited e;
    fnd::Ref<DGOperation> crop = e.description->addOperationWithIdentifier("KMCropOperation");
    ASSERT_TRUE(crop);
    // A second crop is not created: the call returns the one already in the stack.
    EXPECT_EQ(e.description->addOperationWithIdentifier("KMCropOperation").get(), crop.get());
    EXPECT_EQ(e.description->operationCount(), 1u);
    // The scalar kind may repeat, so these two calls do add two operations: one crop and two
    // scalars make 3.
    e.description->addOperationWithIdentifier(opstest::kScalarIdentifier);
    e.description->addOperationWithIdentifier(opstest::kScalarIdentifier);
    EXPECT_EQ(e.description->operationCount(), 3u);
    EXPECT_FALSE(e.description->addOperationWithIdentifier(""));
    EXPECT_EQ(e.description->operationCount(), 3u);
    EXPECT_EQ(e.description->insertOperationWithIdentifierAtIndex("KMCropOperation", 0).get(),
        crop.get());
    // The crop in the stack fails the check against itself, and a separate crop object fails it
    // too. What counts is the type already present, not the identity of the object.
    EXPECT_FALSE(e.description->_checkForUniqueOperation(*crop));
    EXPECT_TRUE(e.description->_checkForUniqueOperation(*e.description->operationAtIndex(1)));
    auto otherCrop = opstest::makeGeometry(kDGGeometryOperationCrop);
    EXPECT_FALSE(e.description->_checkForUniqueOperation(*otherCrop));
}

TEST(DescriptionEdit, InsertRenumbersBeforeItsNotice)
{
    Edited e;
    for (int i = 0; i < 3; ++i)
        e.add();
    e.clear();
    auto first = fnd::make<ScalarOperation>();
    e.description->insertOperationAtIndex(first, 0);
    EXPECT_EQ(e.delegate.events, std::vector<std::string> { "insert 0" });
    EXPECT_EQ(e.session->events, std::vector<std::string> { "insert 0" });
    ASSERT_EQ(e.delegate.indexesAtInsert.size(), 1u);
    // The delegate records the indexes while it handles the notice. The three older operations
    // have already moved from 0, 1, 2 to 1, 2, 3, so a receiver can rely on descriptionIndex at
    // that moment.
    EXPECT_EQ(e.delegate.indexesAtInsert[0], (std::vector<int32_t> { 0, 1, 2, 3 }));
    EXPECT_EQ(first->renderDescription(), e.description.get());
}

TEST(DescriptionEdit, InsertingARawDecodeAsksTheSessionForReconstruction)
{
    Edited e;
    e.add();
    e.clear();
    auto decode = fnd::make<opstest::RawDecodeKind>();
    e.description->insertOperationAtIndex(decode, 0);
    EXPECT_EQ(e.delegate.events, std::vector<std::string> { "insert 0" });
    // The request for reconstruction goes to the session delegate, after its insert notice. The
    // description's own delegate gets the insert notice alone.
    EXPECT_EQ(e.session->events, (std::vector<std::string> { "insert 0", "changed-raw" }));

    Edited appended;
    // Appending to an empty description also puts the decode at index 0, yet addOperation sends no
    // request for reconstruction.
    appended.description->addOperation(fnd::make<opstest::RawDecodeKind>());
    EXPECT_EQ(appended.session->events, std::vector<std::string> { "insert 0" });
}

TEST(DescriptionEdit, RemovalDetachesAndRenumbers)
{
    Edited e;
    e.add();
    // These references keep the operations alive after removal, so their detached state can still
    // be read.
    fnd::Ref<ScalarOperation> middle = e.add();
    fnd::Ref<ScalarOperation> last = e.add();
    e.clear();
    e.description->removeOperationAtIndex(1);
    EXPECT_EQ(middle->renderDescription(), nullptr);
    EXPECT_EQ(middle->descriptionIndex(), kDGNotFoundIndex);
    // Removing index 1 moves the last operation from 2 to 1, while the removed one loses both its
    // index and its link to the description.
    EXPECT_EQ(last->descriptionIndex(), 1);
    EXPECT_EQ(e.delegate.events, std::vector<std::string> { "remove 1" });
    EXPECT_EQ(e.session->events, std::vector<std::string> { "remove 1" });
    e.clear();
    e.description->removeOperation(middle.get()); // no longer in the stack
    // An index beyond the two remaining operations and a null operation are ignored: no exception,
    // no notice, no change of the count.
    e.description->removeOperationAtIndex(7);
    e.description->addOperation(nullptr);
    EXPECT_TRUE(e.delegate.events.empty());
    EXPECT_EQ(e.description->operationCount(), 2u);
    e.description->removeOperation(last.get());
    EXPECT_EQ(e.description->operationCount(), 1u);
}

TEST(DescriptionEdit, MakingAnotherOperationInteractiveTellsTheFirst)
{
    Edited e;
    fnd::Ref<ScalarOperation> a = e.add();
    fnd::Ref<ScalarOperation> b = e.add();
    a->setInteractive(true);
    EXPECT_TRUE(a->isInteractive());
    // The description holds one interactive operation at a time, so choosing b also clears the
    // state a reports. Passing null leaves none.
    e.description->setInteractiveOperation(b.get());
    EXPECT_FALSE(a->isInteractive());
    EXPECT_TRUE(b->isInteractive());
    e.description->setInteractiveOperation(nullptr);
    EXPECT_FALSE(e.description->interactiveOperation());
    // An immutable description ignores the request.
    fnd::Ref<DGDescription> frozen = e.description->copyDescription();
    // The copy was taken when nothing was interactive, so a result other than null could come only
    // from this request.
    frozen->setInteractiveOperation(frozen->operationAtIndex(0).get());
    EXPECT_FALSE(frozen->interactiveOperation());
}

TEST(DescriptionEdit, UpdateFromAnotherDescription)
{
    Edited e;
    e.add();
    // The copy has operations of its own: setting 0.8 in it leaves the original at 0.5, as the
    // check after the first update shows.
    fnd::Ref<DGMutableDescription> working = e.description->mutableCopyDescription();
    fnd::Ref<DGOperation> edited = working->operationAtIndex(0);
    edited->setValue(fnd::Value(0.8), "inputAmount");
    edited->startInteractiveChange();
    e.clear();

    // The stack has one operation, so index 5 is out of range and the call changes nothing.
    e.description->updateOperationAtIndexFromDescription(5, *working);
    EXPECT_DOUBLE_EQ(
        e.description->operationAtIndex(0)->valueForKey("inputAmount").doubleValue(), 0.5);
    e.description->updateOperationAtIndexFromDescription(0, *working);
    fnd::Ref<DGOperation> taken = e.description->operationAtIndex(0);
    // The update installs a new object and not the other description's operation, so each
    // operation still belongs to one description. Value, index and owner are checked on that copy.
    EXPECT_NE(taken.get(), edited.get());
    EXPECT_DOUBLE_EQ(taken->valueForKey("inputAmount").doubleValue(), 0.8);
    EXPECT_EQ(taken->renderDescription(), e.description.get());
    EXPECT_EQ(taken->descriptionIndex(), 0);
    // The interactive state comes along: it was started on the working copy's operation and now
    // names the replacement in this description.
    EXPECT_EQ(e.description->interactiveOperation().get(), taken.get());
    // Unlike adding or removing, an update from another description sends the delegate no notice.
    EXPECT_TRUE(e.delegate.events.empty());
}

TEST(DescriptionEdit, BlackPointCompensationOnOldSystems)
{
    struct Case {
        DGSystemVersion version;
        bool stored;
    };
    // Static storage lets the lambda below read the variable without a capture, and changing it
    // changes what the installed source reports.
    static DGSystemVersion current;
    // The rule concerns 10.6.0 and 10.6.1, not all versions before 10.6.2: on 10.5.8 the setting
    // is stored as given.
    const Case cases[] = { { { 10, 6, 0 }, false }, { { 10, 6, 1 }, false }, { { 10, 6, 2 }, true },
        { { 10, 5, 8 }, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.patch);
        current = c.version;
        DGMutableDescription::setSystemVersionSource([] { return current; });
        fnd::Ref<DGMutableDescription> d = DGMutableDescription::create();
        d->setBlackPointCompensation(true);
        EXPECT_EQ(d->blackPointCompensation(), c.stored);
    }
    // The source is shared by all descriptions, so it has to be reset for the tests that follow.
    // The loop uses EXPECT, which does not leave the test, so a failed case still reaches this
    // line.
    DGMutableDescription::setSystemVersionSource(nullptr);
    fnd::Ref<DGMutableDescription> d = DGMutableDescription::create();
    d->setBlackPointCompensation(true);
    EXPECT_TRUE(d->blackPointCompensation());
}
