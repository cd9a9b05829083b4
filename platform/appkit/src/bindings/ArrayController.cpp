/*
 * Keeps its own copy of a content array plus a set of selected rows, and announces changes of both
 * to observers. An insertion or removal builds a mutable copy and hands it to commit, which first
 * writes it to the bound model, if there is one, and then calls arrange. Content set directly or
 * arriving through the binding goes straight to arrange, so it is not written back to the model.
 * Selection is carried from old to new content by object identity, because row numbers shift when
 * objects come and go.
 */
#include "appkit/ArrayController.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Range.hpp"

namespace appkit {
namespace {

// The keys a rearrangement may change, announced around it.
constexpr std::string_view kArrangementChangeKeys[]
    = { "content", "arrangedObjects", "selectionIndexes", "selectionIndex", "selectedObjects", "canRemove" };

void setUpArrayController(fnd::ClassBuilder<ArrayController>& c)
{
    c.property("content", &ArrayController::content)
        .property("arrangedObjects", &ArrayController::arrangedObjects)
        .property("selectedObjects", &ArrayController::selectedObjects)
        .property("canRemove", &ArrayController::canRemove)
        .property("selectionIndex", &ArrayController::selectionIndex);
    // ArrangementChange announces these keys by hand, so they are switched to manual notification
    // here. Both loops read the same table, so a key added to it is covered in both places.
    for (std::string_view key : kArrangementChangeKeys)
        c.manualNotification(std::string(key));
}

// A null array becomes an empty one, which keeps content_ non-null. The new list also cuts the tie
// to the caller's array, so later insertions there do not shift rows under the selection.
fnd::Ref<fnd::Array> arrangementCopy(const fnd::Array* array)
{
    return fnd::Array::create(array ? array->values() : std::vector<fnd::Value>());
}

fnd::Ref<fnd::Array> mutableArrangementCopy(const fnd::Array& array) { return fnd::Array::createMutable(array.values()); }

// Announces will-change of the arrangement keys now and did-change at the end of the scope.
class ArrangementChange {
public:
    explicit ArrangementChange(fnd::Object& object) : object_(object)
    {
        for (std::string_view key : kArrangementChangeKeys)
            object_.willChangeValueForKey(key);
    }
    ~ArrangementChange()
    {
        // Reverse order makes the pairs nest: content opens first and closes last.
        for (auto it = std::rbegin(kArrangementChangeKeys); it != std::rend(kArrangementChangeKeys); ++it)
            object_.didChangeValueForKey(*it);
    }
    // A copy would send a second round of did-change with no will-change to match it.
    ArrangementChange(const ArrangementChange&) = delete;
    ArrangementChange& operator=(const ArrangementChange&) = delete;

private:
    fnd::Object& object_;
};

} // namespace
} // namespace appkit

APPKIT_DEFINE_CLASS(appkit::ArrayController, "NSArrayController", appkit::setUpArrayController)

namespace appkit {

ArrayController::ArrayController() : content_(fnd::Array::create()) { }

fnd::Ref<ArrayController> ArrayController::create(fnd::Ref<fnd::Array> content)
{
    // Content is stored without a change notice, since nobody can be observing an object that has
    // just been allocated. With null content the empty array from the constructor stays.
    auto controller = ClassPosing::allocate<ArrayController>();
    if (controller && content)
        controller->content_ = arrangementCopy(content.get());
    return controller;
}

std::vector<std::string> ArrayController::exposedBindings() const { return { std::string(NSContentArrayBinding) }; }

void ArrayController::setContent(fnd::Ref<fnd::Array> content)
{
    // The binding goes first; left in place, the next change in the model would replace the array
    // set here.
    unbind(NSContentArrayBinding);
    arrange(arrangementCopy(content.get()), selectedValues(), selectionIndex());
}

void ArrayController::bindingValueChanged(std::string_view binding, const fnd::Value& value)
{
    // A null array from the model empties the content. Calling arrange rather than commit keeps
    // the value from being pushed back to where it came from.
    if (binding == NSContentArrayBinding)
        arrange(arrangementCopy(value.asArray().get()), selectedValues(), selectionIndex());
}

bool ArrayController::setSelectionIndexes(const fnd::IndexSet& indexes)
{
    // Checking the last index covers the whole set: with three objects {0, 2} passes and {0, 3} is
    // refused. An empty set skips the check and clears the selection. Refusal comes before
    // ArrangementChange, so observers hear nothing.
    if (indexes.count() && indexes.lastIndex() >= content_->count())
        return false;
    ArrangementChange change(*this);
    selection_ = indexes;
    return true;
}

fnd::Ref<fnd::Array> ArrayController::selectedObjects() const { return fnd::Array::create(selectedValues()); }

size_t ArrayController::selectionIndex() const noexcept
{
    return selection_.count() ? selection_.firstIndex() : fnd::kNotFound;
}

// Relies on selection_ holding rows of the current content_, which setSelectionIndexes checks and
// arrange rebuilds.
std::vector<fnd::Value> ArrayController::selectedValues() const
{
    std::vector<fnd::Value> values;
    for (size_t index : selection_.indexes())
        values.push_back(content_->objectAtIndex(index));
    return values;
}

void ArrayController::arrange(fnd::Ref<fnd::Array> next, const std::vector<fnd::Value>& keep, size_t fallbackRow)
{
    ArrangementChange change(*this);
    // Each kept object at its new row (by identity; a repeated object takes its next row).
    fnd::IndexSet selection;
    for (const fnd::Value& object : keep) {
        // The scan restarts at row 0 for each kept object and skips rows already taken. If A was
        // selected twice and next is [A, B, A], the first A takes row 0 and the second row 2. An
        // object missing from next drops out of the selection.
        for (size_t row = 0; row < next->count(); ++row) {
            if (!selection.containsIndex(row) && next->objectAtIndex(row).isIdenticalTo(object)) {
                selection.addIndex(row);
                break;
            }
        }
    }
    // Applies when there was a selection and none of it survived. Removing selected row 2 of [A,
    // B, C] gives min(2, 1) = 1, so B becomes selected. The count test keeps count() - 1 from
    // wrapping around on an empty array.
    if (selection.count() == 0 && !keep.empty() && avoidsEmptySelection_ && next->count() > 0)
        selection.addIndex(std::min(fallbackRow, next->count() - 1));
    // Both members change before the destructor of change sends did-change, so an observer does
    // not meet new content with old row numbers.
    content_ = std::move(next);
    selection_ = std::move(selection);
}

bool ArrayController::commit(fnd::Ref<fnd::Array> next, size_t fallbackRow)
{
    // The model receives next itself and may go on changing it, so the controller's copy is taken
    // before the push.
    auto arranged = arrangementCopy(next.get());
    // A refused push returns before arrange, leaving content and selection as they were. On
    // success the record ignores the echo of its own write, which is why arrange has to be called
    // here.
    if (isBound(NSContentArrayBinding) && !pushBindingValue(NSContentArrayBinding, fnd::Value(next)))
        return false;
    arrange(std::move(arranged), selectedValues(), fallbackRow);
    return true;
}

bool ArrayController::insertObject(const fnd::Value& object, size_t index)
{
    // An index equal to the count is allowed and appends; addObject uses this.
    if (index > content_->count())
        return false;
    auto next = mutableArrangementCopy(*content_);
    next->insertObject(object, index);
    return commit(std::move(next), fnd::kNotFound);
}

bool ArrayController::insertObjects(const fnd::Array& objects, const fnd::IndexSet& indexes)
{
    if (objects.count() != indexes.count())
        return false;
    // Indexes are positions in the finished array, so the limit counts the new objects too. With
    // three objects and two to insert, {3, 4} appends both and {4, 5} is refused.
    if (indexes.count() && indexes.lastIndex() >= content_->count() + objects.count())
        return false;
    auto next = mutableArrangementCopy(*content_);
    next->insertObjects(objects, indexes);
    return commit(std::move(next), fnd::kNotFound);
}

bool ArrayController::removeObjectAtArrangedObjectIndex(size_t index)
{
    return removeObjectsAtArrangedObjectIndexes(fnd::IndexSet(index));
}

bool ArrayController::removeObjectsAtArrangedObjectIndexes(const fnd::IndexSet& indexes)
{
    // An empty set is refused as well, since firstIndex below needs at least one row.
    if (indexes.count() == 0 || indexes.lastIndex() >= content_->count())
        return false;
    auto next = mutableArrangementCopy(*content_);
    next->removeObjectsAtIndexes(indexes);
    // The first removed row is the fallback, so the selection can move to the object that slid
    // into the gap. When called from remove, indexes is selection_ itself, which arrange replaces;
    // its rows have been read by then.
    return commit(std::move(next), indexes.firstIndex());
}

void ArrayController::addObject(const fnd::Value& object) { insertObject(object, content_->count()); }

// Creates the object without inserting it. Without an objectClass_ the result is a mutable
// dictionary, whose keys can be filled in afterwards.
fnd::Value ArrayController::newObject() const
{
    if (objectClass_)
        return fnd::Value(objectClass_->createInstance());
    return fnd::Value(fnd::Dictionary::createMutable());
}

void ArrayController::remove(fnd::Object*)
{
    if (canRemove())
        removeObjectsAtArrangedObjectIndexes(selection_);
}

} // namespace appkit
