// The headless people picker (see PSPeoplePicker.hpp).

#include "pressmark/addressbook/PSPeoplePicker.hpp"

#include "fnd/ClassInfo.hpp"
#include "pressmark/addressbook/PSContactSource.hpp"

// Keeps a snapshot of the shared source's people beside a list of selection flags, one per person;
// reloading replaces both, selecting rewrites the flags, and reading the selection walks them in
// list order.
FND_DEFINE_CLASS(PSPeoplePicker)

fnd::Ref<PSPeoplePicker> PSPeoplePicker::create()
{
    return fnd::Ref<PSPeoplePicker>::adopt(new PSPeoplePicker);
}

PSPeoplePicker::PSPeoplePicker()
    : records_(fnd::Array::create())
{
}

void PSPeoplePicker::reloadRecords()
{
    auto shown = fnd::Array::createMutable();
    // A source that answers null gives an empty list. Elements that are no people are skipped, so
    // indexes count the people shown, not the source's elements.
    if (fnd::Ref<fnd::Array> people = PSContactSource::shared()->people())
        for (const fnd::Value& person : *people)
            if (person.is<PSContactPerson>())
                shown->addObject(person);
    records_ = fnd::dynamicRefCast<fnd::Array>(shown->copy());
    selected_.assign(records_->count(), false);
}

void PSPeoplePicker::selectRecordsAtIndexes(const std::vector<size_t>& indexes)
{
    // Each call replaces the former selection. With three records, the indexes 2, 0, 2, 7 set
    // flags 0 and 2, and selectedRecords answers those two in that order.
    selected_.assign(records_->count(), false);
    for (size_t index : indexes)
        if (index < selected_.size())
            selected_[index] = true;
}

fnd::Ref<fnd::Array> PSPeoplePicker::selectedRecords() const
{
    auto selection = fnd::Array::createMutable();
    for (size_t i = 0; i < selected_.size(); ++i)
        if (selected_[i])
            selection->addObject(records_->objectAtIndex(i));
    return fnd::dynamicRefCast<fnd::Array>(selection->copy());
}

void PSPeoplePicker::doubleClickName()
{
    if (doubleAction_)
        doubleAction_(*this);
}
