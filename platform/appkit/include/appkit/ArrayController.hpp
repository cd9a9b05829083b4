#pragma once
// ArrayController (NSArrayController): arranges an array of model objects
// and keeps a selection of them. The content is the controller's own array,
// or, through the "contentArray" binding, an array-valued key path of a
// model object. Edits made through the controller (insert, add, remove) are
// written back to that key path.
// There is no sorting or filtering, so arrangedObjects holds the content in
// order.
// The selection follows objects, not rows. Insertions and removals, and
// changes of the content from the model, keep the same objects selected at
// their new rows. When every selected object is removed and
// avoidsEmptySelection is on (the default), the object now at the first
// removed row, or else the last one, becomes the selection.
// Observable keys (announced by hand): "arrangedObjects", "content",
// "selectionIndexes", "selectedObjects", "canRemove".
// Ownership: the controller retains its content and its objects. It does not
// retain the bound model object (see appkit/Bindings.hpp).
// Subclasses (a nib's controller class) override the edits; they are made
// through ClassPosing like every kit class ("NSArrayController").
// Threads: confined to the main thread.

#include "appkit/Bindings.hpp"
#include "appkit/ClassPosing.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/Object.hpp"

namespace appkit {

class ArrayController : public fnd::Object, public Bindable {
    APPKIT_CLASS(ArrayController, fnd::Object)
    static fnd::Ref<ArrayController> create(fnd::Ref<fnd::Array> content = nullptr);

    /// setContent: the controller's own copy of `content` (nil: empty). A
    /// bound controller unbinds "contentArray" first.
    virtual void setContent(fnd::Ref<fnd::Array> content);
    fnd::Ref<fnd::Array> content() const { return content_; }
    fnd::Ref<fnd::Array> arrangedObjects() const { return content_; }

    const fnd::IndexSet& selectionIndexes() const noexcept { return selection_; }
    /// False when an index is beyond the arranged objects (nothing changes).
    bool setSelectionIndexes(const fnd::IndexSet& indexes);
    fnd::Ref<fnd::Array> selectedObjects() const;
    /// The first selected row; fnd::kNotFound when none.
    size_t selectionIndex() const noexcept;
    void setAvoidsEmptySelection(bool avoids) noexcept { avoidsEmptySelection_ = avoids; }
    bool avoidsEmptySelection() const noexcept { return avoidsEmptySelection_; }

    // Edits; each answers false (and changes nothing) for indexes out of range.
    virtual bool insertObject(const fnd::Value& object, size_t index);
    /// insertObjects:atArrangedObjectIndexes: as Array::insertObjects (one index per object).
    virtual bool insertObjects(const fnd::Array& objects, const fnd::IndexSet& indexes);
    virtual bool removeObjectAtArrangedObjectIndex(size_t index);
    virtual bool removeObjectsAtArrangedObjectIndexes(const fnd::IndexSet& indexes);
    /// Appends.
    virtual void addObject(const fnd::Value& object);
    /// The class newObject makes (null: a mutable dictionary).
    void setObjectClass(const fnd::ClassInfo* cls) noexcept { objectClass_ = cls; }
    /// A new object of the object class, not yet inserted.
    virtual fnd::Value newObject() const;
    /// Something is selected.
    virtual bool canRemove() const { return selection_.count() > 0; }
    /// remove: the selected objects.
    virtual void remove(fnd::Object* sender = nullptr);

    std::vector<std::string> exposedBindings() const override;

    ArrayController();

protected:
    void bindingValueChanged(std::string_view binding, const fnd::Value& value) override;

private:
    // Replaces the arrangement with `next`, keeping `keep` selected (those
    // of them still arranged), announcing the changes.
    void arrange(fnd::Ref<fnd::Array> next, const std::vector<fnd::Value>& keep, size_t fallbackRow);
    // Writes an edited arrangement: to the model when bound, then arranges it.
    bool commit(fnd::Ref<fnd::Array> next, size_t fallbackRow);
    std::vector<fnd::Value> selectedValues() const;

    fnd::Ref<fnd::Array> content_;
    fnd::IndexSet selection_;
    bool avoidsEmptySelection_ = true;
    const fnd::ClassInfo* objectClass_ = nullptr;
};

} // namespace appkit
