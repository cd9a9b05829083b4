// Bindings over key-value observing: "enabled" and "value" follow the model
// and write edits back, unbind stops updates; the array controller's
// "contentArray" binding, edits written back to the model, and a selection
// that stays on the same objects across inserts and removals.

#include "appkit/ArrayController.hpp"
#include "appkit/Bindings.hpp"
#include "appkit/View.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bindingtest {

// A model with a flag and a to-many key, both announcing their changes.
class TaskModel : public fnd::Object {
    FND_CLASS(TaskModel, fnd::Object)
    bool hideQueued() const { return hideQueued_; }
    void setHideQueued(bool hide)
    {
        // The guard is a local that spans the assignment: it is built before the flag changes and
        // destroyed after it, so it has to stay ahead of the write.
        ChangeGuard guard(*this, "hideQueued");
        hideQueued_ = hide;
    }
    fnd::Ref<fnd::Array> rows() const { return rows_; }
    void setRows(fnd::Ref<fnd::Array> rows)
    {
        ChangeGuard guard(*this, "rows");
        rows_ = std::move(rows);
    }
    // Counts writes that arrive through the "rows" property. Direct calls of setRows leave it
    // alone, so a test can tell a write-back from its own changes.
    int rowWrites = 0;

private:
    bool hideQueued_ = false;
    // Starts as an empty array rather than null, so a controller can bind before any rows are set.
    fnd::Ref<fnd::Array> rows_ = fnd::Array::create();
};

} // namespace bindingtest

namespace bindingsetup {
// Makes the two members reachable by key, which is how the bindings name them.
void setUpTaskModel(fnd::ClassBuilder<bindingtest::TaskModel>& c)
{
    using bindingtest::TaskModel;
    c.property("hideQueued", &TaskModel::hideQueued, &TaskModel::setHideQueued);
    // Written as two lambdas instead of member pointers so that the setter can count the write
    // first.
    c.property("rows", fnd::Property {
                           [](const fnd::Object& o) { return fnd::Value(static_cast<const TaskModel&>(o).rows()); },
                           [](fnd::Object& o, const fnd::Value& v) {
                               auto& model = static_cast<TaskModel&>(o);
                               ++model.rowWrites;
                               // Goes through the ordinary setter, so a write-back is announced to
                               // observers just like a change made by the model's owner.
                               model.setRows(v.asArray());
                           },
                       });
}
} // namespace

FND_DEFINE_CLASS_NAMED(bindingtest::TaskModel, "LumBindingTestTaskModel", bindingsetup::setUpTaskModel)

namespace bindingcases {

using bindingtest::TaskModel;

// A check box reduced to what its bindings touch.
class CheckBox : public appkit::View, public appkit::Bindable {
public:
    static fnd::Ref<CheckBox> make()
    {
        auto box = fnd::Ref<CheckBox>::adopt(new CheckBox());
        box->initWithFrame(fnd::makeRect(0, 0, 20, 20));
        return box;
    }
    // These are the names that bind accepts. Another name, such as "contentArray", is refused and
    // logged.
    std::vector<std::string> exposedBindings() const override { return { "value", "enabled" }; }
    // Receives the model's value when a binding is made and whenever the model changes it.
    // Anything but "enabled" lands in state, which suffices because "value" is the one other
    // exposed name.
    void bindingValueChanged(std::string_view binding, const fnd::Value& value) override
    {
        (binding == "enabled" ? enabled : state) = value.boolValue();
        ++shown;
    }
    /// What a click does: toggle, then tell the model.
    void click()
    {
        // The new state is set locally before it is pushed, because the model's answering
        // notification is not delivered back to this box.
        state = !state;
        pushBindingValue("value", fnd::Value(state));
    }
    // Starts as true, the opposite of the model's flag, so a test can see that binding alone
    // already changes it.
    bool enabled = true;
    bool state = false;
    int shown = 0;
};

fnd::Value text(const char* s) { return fnd::Value(fnd::String(s)); }

// Builds one dictionary per name, holding it under the key "name". Each call makes new objects, so
// rows with equal text from two calls are still distinct.
fnd::Ref<fnd::Array> rowsOf(std::initializer_list<const char*> names)
{
    std::vector<fnd::Value> values;
    for (const char* name : names)
        values.push_back(fnd::Value(fnd::Dictionary::create({ { text("name"), text(name) } })));
    return fnd::Array::create(std::move(values));
}

// Turns rows back into plain names for comparison. Every row must be a dictionary, since the
// result of asDictionary is used at once.
std::vector<std::string> namesOf(const fnd::Array& rows)
{
    std::vector<std::string> names;
    for (const auto& row : rows)
        names.push_back(row.asDictionary()->objectForKey(text("name")).stringValue().str());
    return names;
}

using Names = std::vector<std::string>;

TEST(Bindings, EnabledFollowsTheModelUntilUnbound)
{
    auto model = fnd::make<TaskModel>();
    auto box = CheckBox::make();
    ASSERT_TRUE(box->bind("enabled", *model, "hideQueued"));
    EXPECT_FALSE(box->enabled); // shown at once
    model->setHideQueued(true);
    EXPECT_TRUE(box->enabled);
    auto info = box->infoForBinding("enabled");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->objectForKey(fnd::Value(appkit::NSObservedKeyPathKey)).stringValue(), "hideQueued");
    // Compares addresses: the info must refer to the very model that was bound.
    EXPECT_EQ(info->objectForKey(fnd::Value(appkit::NSObservedObjectKey)).objectPointer(), model.get());

    box->unbind("enabled");
    // The box last showed true. Staying true while the model goes to false proves that the
    // observation has ended.
    model->setHideQueued(false);
    EXPECT_TRUE(box->enabled);
    EXPECT_FALSE(box->infoForBinding("enabled"));

    // Negated.
    auto negate = fnd::Dictionary::create({ { fnd::Value(appkit::NSValueTransformerNameBindingOption), text("NSNegateBoolean") } });
    ASSERT_TRUE(box->bind("enabled", *model, "hideQueued", negate.get()));
    EXPECT_TRUE(box->enabled);
    // The box was already enabled before the negated binding, so this change is the stronger
    // check: the model's true has to arrive as false.
    model->setHideQueued(true);
    EXPECT_FALSE(box->enabled);
}

TEST(Bindings, ValueEditsGoBackToTheModelOnce)
{
    auto model = fnd::make<TaskModel>();
    auto box = CheckBox::make();
    ASSERT_TRUE(box->bind("value", *model, "hideQueued"));
    // Taken after binding because the binding itself shows the initial value and raises the count.
    const int shownAtBind = box->shown;
    box->click();
    EXPECT_TRUE(model->hideQueued());
    EXPECT_EQ(box->shown, shownAtBind); // the model's echo of the edit is not shown again
    // Unlike the click, this change starts in the model, so the box has to follow it.
    model->setHideQueued(false);
    EXPECT_FALSE(box->state);
}

TEST(Bindings, RefusedBindingsAreLogged)
{
    auto model = fnd::make<TaskModel>();
    auto box = CheckBox::make();
    lumtest::LogCapture log;
    // The model does have "rows"; the refusal comes from the box, which does not expose this
    // binding.
    EXPECT_FALSE(box->bind("contentArray", *model, "rows"));
    auto unknown = fnd::Dictionary::create({ { fnd::Value(appkit::NSValueTransformerNameBindingOption), text("NSNoSuchTransformer") } });
    EXPECT_FALSE(box->bind("value", *model, "hideQueued", unknown.get()));
    // One line for the binding that is not exposed and one for the unknown transformer.
    EXPECT_EQ(log.count("bind: "), 2u);
    EXPECT_FALSE(box->isBound("value"));
    // A key the model lacks: shown as nil, the edit refused; both logged, nothing thrown.
    ASSERT_TRUE(box->bind("value", *model, "noSuchKey"));
    EXPECT_FALSE(box->state);
    box->click();
    // One line comes from reading the key when the binding is made, the other from the write that
    // the click attempts.
    EXPECT_EQ(log.count("noSuchKey"), 2u);
    box->unbind("value");
    box->unbind("value"); // twice is harmless
}

TEST(ArrayController, ContentArrayFollowsTheModelAndEditsGoBack)
{
    auto model = fnd::make<TaskModel>();
    model->setRows(rowsOf({ "a", "b" }));
    auto controller = appkit::ArrayController::create();
    ASSERT_TRUE(controller->bind("contentArray", *model, "rows"));
    EXPECT_EQ(namesOf(*controller->arrangedObjects()), (Names { "a", "b" }));

    model->setRows(rowsOf({ "x", "y", "z" }));
    EXPECT_EQ(namesOf(*controller->arrangedObjects()), (Names { "x", "y", "z" }));

    // Taken just before the edit, so only the write caused by the insertion is measured.
    const int writes = model->rowWrites;
    ASSERT_TRUE(controller->insertObject(rowsOf({ "new" })->objectAtIndex(0), 1));
    EXPECT_EQ(model->rowWrites, writes + 1);
    EXPECT_EQ(namesOf(*model->rows()), (Names { "x", "new", "y", "z" }));
    // The model announces the written rows back to the controller. The new row must appear once
    // here, not a second time through that echo.
    EXPECT_EQ(namesOf(*controller->arrangedObjects()), (Names { "x", "new", "y", "z" }));

    controller->unbind("contentArray");
    model->setRows(rowsOf({ "gone" }));
    // Unbinding keeps the last content in place; it neither empties the controller nor lets the
    // model's later rows in.
    EXPECT_EQ(namesOf(*controller->arrangedObjects()), (Names { "x", "new", "y", "z" }));
    ASSERT_TRUE(controller->removeObjectAtArrangedObjectIndex(0));
    EXPECT_EQ(namesOf(*model->rows()), (Names { "gone" })); // no longer written back
}

TEST(ArrayController, SelectionStaysOnTheSameObjects)
{
    auto controller = appkit::ArrayController::create(rowsOf({ "a", "b", "c", "d" }));
    // Kept to check identity later, because comparing names would also accept a different row with
    // the same text.
    const fnd::Value b = controller->arrangedObjects()->objectAtIndex(1);
    const fnd::Value d = controller->arrangedObjects()->objectAtIndex(3);
    ASSERT_TRUE(controller->setSelectionIndexes(fnd::IndexSet { 1, 3 }));

    // The indexes are positions in the finished array. "p" goes to 0, giving p a b c d, then "q"
    // to 2, giving p a q b c d, so "b" moves from 1 to 3 and "d" from 3 to 5.
    ASSERT_TRUE(controller->insertObjects(*rowsOf({ "p", "q" }), fnd::IndexSet { 0, 2 }));
    EXPECT_EQ(namesOf(*controller->arrangedObjects()), (Names { "p", "a", "q", "b", "c", "d" }));
    EXPECT_EQ(controller->selectionIndexes().indexes(), (std::vector<size_t> { 3, 5 }));
    EXPECT_TRUE(controller->selectedObjects()->objectAtIndex(0).isIdenticalTo(b));

    // Here the indexes refer to the array before the removal: 0, 1 and 4 are "p", "a" and "c". The
    // selected "b" and "d" slide down to 1 and 2.
    ASSERT_TRUE(controller->removeObjectsAtArrangedObjectIndexes(fnd::IndexSet { 0, 1, 4 }));
    EXPECT_EQ(namesOf(*controller->arrangedObjects()), (Names { "q", "b", "d" }));
    EXPECT_EQ(controller->selectionIndexes().indexes(), (std::vector<size_t> { 1, 2 }));
    EXPECT_TRUE(controller->selectedObjects()->objectAtIndex(1).isIdenticalTo(d));

    // Removing the selection: the object now at its first row is selected.
    controller->remove();
    EXPECT_EQ(namesOf(*controller->arrangedObjects()), (Names { "q" }));
    // The removed selection began at row 1, but a single row is left, so the selection falls back
    // to row 0.
    EXPECT_EQ(controller->selectionIndexes().indexes(), (std::vector<size_t> { 0 }));
    controller->setAvoidsEmptySelection(false);
    controller->remove();
    EXPECT_EQ(controller->arrangedObjects()->count(), 0u);
    EXPECT_FALSE(controller->canRemove());
    // With no selection the single-index form reports kNotFound instead of a row number.
    EXPECT_EQ(controller->selectionIndex(), fnd::kNotFound);
}

TEST(ArrayController, OutOfRangeEditsChangeNothing)
{
    auto controller = appkit::ArrayController::create(rowsOf({ "a", "b" }));
    const fnd::Value row = rowsOf({ "n" })->objectAtIndex(0);
    // With two rows the end position is 2, so 3 would leave a gap.
    EXPECT_FALSE(controller->insertObject(row, 3));
    // Two objects with one index: the counts have to agree, or nothing is inserted.
    EXPECT_FALSE(controller->insertObjects(*rowsOf({ "n", "m" }), fnd::IndexSet { 0 }));
    EXPECT_FALSE(controller->insertObjects(*rowsOf({ "n" }), fnd::IndexSet { 3 }));
    EXPECT_FALSE(controller->removeObjectAtArrangedObjectIndex(2));
    // An empty set is reported as false, because nothing is removed.
    EXPECT_FALSE(controller->removeObjectsAtArrangedObjectIndexes(fnd::IndexSet()));
    EXPECT_FALSE(controller->setSelectionIndexes(fnd::IndexSet { 2 }));
    EXPECT_EQ(namesOf(*controller->arrangedObjects()), (Names { "a", "b" }));
    controller->addObject(row);
    EXPECT_EQ(namesOf(*controller->arrangedObjects()), (Names { "a", "b", "n" }));
    EXPECT_TRUE(controller->newObject().asDictionary());
}

// Observers of the arranged objects and the selection hear each change once.
class Recorder : public fnd::Observer {
public:
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object&, const fnd::Change* change, void*) override
    {
        // A change may be announced before it happens as well as after. Only the later notice is
        // recorded, so one change does not count twice.
        if (!change->isPrior)
            heard.emplace_back(keyPath);
    }
    std::vector<std::string> heard;
};

TEST(ArrayController, ArrangedObjectsAndSelectionAreObservable)
{
    auto controller = appkit::ArrayController::create(rowsOf({ "a" }));
    Recorder recorder;
    controller->addObserver(recorder, "arrangedObjects", fnd::ObservingOptions::New);
    controller->addObserver(recorder, "selectionIndexes", fnd::ObservingOptions::None);
    controller->addObject(rowsOf({ "b" })->objectAtIndex(0));
    controller->setSelectionIndexes(fnd::IndexSet(1));
    // Comparing the whole list pins both the number of notices and their order across the two
    // calls.
    EXPECT_EQ(recorder.heard, (Names { "selectionIndexes", "arrangedObjects", "selectionIndexes", "arrangedObjects" }));
    EXPECT_EQ(controller->valueForKey("arrangedObjects").asArray()->count(), 2u);
    // The recorder is declared after the controller and so is destroyed first; it has to be
    // removed while both still exist.
    controller->removeObserver(recorder, "arrangedObjects");
    controller->removeObserver(recorder, "selectionIndexes");

    // setContent with nil unbinds "contentArray" and empties the controller.
    auto model = fnd::make<TaskModel>();
    model->setRows(rowsOf({ "m" }));
    controller->bind("contentArray", *model, "rows");
    controller->setContent(nullptr);
    EXPECT_FALSE(controller->isBound("contentArray"));
    EXPECT_EQ(controller->arrangedObjects()->count(), 0u);
}

} // namespace
