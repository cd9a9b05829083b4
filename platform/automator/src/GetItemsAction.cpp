/*
 * Collects item records from a picker panel or a drop into one list, and returns that list when
 * the action runs, ignoring the step's input. A panel shown as a sheet and one run modally both
 * finish in panelEnded, which adds the chosen records. The panel's class, its nib and the
 * conversion to records are asked of the action's own items methods.
 */
#include "automator/GetItemsAction.hpp"

#include "appkit/Application.hpp"
#include "appkit/ClassPosing.hpp"
#include "appkit/ResourceBundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"

FND_DEFINE_CLASS_NAMED(am::GetItemsAction, "AMGetItemsAction", nullptr)

namespace am {

namespace {

// Adds in order and keeps duplicates; null records add nothing.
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

// Null leaves the present list alone. The mutable copy keeps later additions out of the caller's
// array.
void GetItemsAction::setItems(const fnd::Ref<fnd::Array>& items)
{
    if (!items)
        return;
    items_ = fnd::dynamicRefCast<fnd::Array>(items->mutableCopy());
}

// Only return code 1 adds records; with another code the list stays as it was.
void GetItemsAction::panelEnded(fnd::Object* controller, long returnCode)
{
    if (returnCode == 1)
        append(*items_, itemsFromPanelController(controller));
}

// Returns null when the panel can't be loaded. Without a parent the panel has been handled by the
// time this returns; with one, the result arrives through the sheet's callback.
fnd::Ref<appkit::WindowController> GetItemsAction::runPanel(appkit::Window* parent)
{
    const fnd::ClassInfo* cls = itemsPanelControllerClass();
    auto controller = cls ? fnd::dynamicRefCast<appkit::WindowController>(appkit::ClassPosing::allocate(*cls)) : nullptr;
    auto resources = bundle() ? appkit::ResourceBundle::forBundle(bundle()) : appkit::ResourceBundle::mainBundle();
    // The order matters: a null controller stops the test first, and the nib is set up before the
    // window is asked for. A null window is caught here because it is dereferenced below.
    if (!controller || !controller->initWithWindowNibName(itemsPanelNibName(), nullptr, resources.get()) || !controller->window()) {
        fnd::log("get items: the panel \"%@\" could not be loaded", itemsPanelNibName());
        return nullptr;
    }
    auto& application = appkit::Application::sharedApplication();
    appkit::Window& panel = *controller->window();
    // The callback captures this reference and the controller, so both stay alive until the sheet
    // has ended.
    auto self = fnd::Ref<GetItemsAction>::retain(this);
    if (parent) {
        application.beginSheet(panel, *parent, [self, controller](appkit::Window& sheet, long code) {
            sheet.orderOut();
            self->panelEnded(controller.get(), code);
        });
        return controller;
    }
    const long code = application.runModalForWindow(panel);
    panel.orderOut();
    panelEnded(controller.get(), code);
    return controller;
}

// Null records refuse the drop; an empty array still counts as taken.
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
    // Returns a copy, so items added later don't change a result already passed to the next step.
    return fnd::Value(fnd::dynamicRefCast<fnd::Array>(items_->copy()));
}

} // namespace am
