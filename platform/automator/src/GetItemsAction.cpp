#include "automator/GetItemsAction.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS_NAMED(am::GetItemsAction, "AMGetItemsAction", nullptr)

namespace am {

namespace {

void append(fnd::Array& to, const fnd::Ref<fnd::Array>& records)
{
    if (!records)
        return;
    for (size_t i = 0; i < records->count(); ++i)
        to.addObject(records->objectAtIndex(i));
}

} // namespace

GetItemsAction::GetItemsAction()
    : items_(fnd::Array::createMutable())
{
}

void GetItemsAction::setItems(const fnd::Ref<fnd::Array>& items)
{
    if (!items)
        return;
    items_ = fnd::dynamicRefCast<fnd::Array>(items->mutableCopy());
}

void GetItemsAction::panelEnded(fnd::Object* controller, long returnCode)
{
    if (returnCode == 1)
        append(*items_, itemsFromPanelController(controller));
}

bool GetItemsAction::takeDrop(appkit::Pasteboard& pasteboard)
{
    auto records = itemsFromPasteboard(pasteboard, itemsPasteboardTypes());
    if (!records)
        return false;
    append(*items_, records);
    return true;
}

fnd::Value GetItemsAction::run(const fnd::Value&, fnd::Ref<fnd::Error>&)
{
    return fnd::Value(fnd::dynamicRefCast<fnd::Array>(items_->copy()));
}

} // namespace am
