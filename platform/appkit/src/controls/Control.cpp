// Controls: the cell-class registry, cell forwarding, actions, clicks.

#include "appkit/Control.hpp"

#include "appkit/Application.hpp"
#include "appkit/Event.hpp"
#include "appkit/Window.hpp"
#include "fnd/ClassInfo.hpp"

#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace {

// The per-class cell classes; readers share the lock.
struct CellClassRegistry {
    // Connects views to the cells that hold their value and draw them. A registry maps control
    // classes to cell classes, and initWithFrame uses it to make the cell. Most getters and
    // setters then forward to that cell and do nothing, or return an empty value, when there is
    // none. mouseDown either opens the field editor for selectable text or tracks the cell and
    // performs a click. A click ends in sendAction, which calls the target or lets the application
    // find a receiver.
    std::shared_mutex mutex;
    // Keyed by the address of the class info, so both infos must stay alive as long as the
    // registry.
    std::unordered_map<const fnd::ClassInfo*, const fnd::ClassInfo*> byControl;
};

CellClassRegistry& cellClasses()
{
    // Built on first use, so class set-up code can register entries without depending on the order
    // in which statics are initialised.
    static CellClassRegistry* registry = new CellClassRegistry(); // lives for the process
    return *registry;
}

void setUpControl(fnd::ClassBuilder<appkit::Control>& c)
{
    using appkit::Control;
    c.property("stringValue", &Control::stringValue, &Control::setStringValue);
    c.property("intValue", &Control::intValue, &Control::setIntValue);
    c.property("doubleValue", &Control::doubleValue, &Control::setDoubleValue);
    c.property("enabled", &Control::isEnabled, &Control::setEnabled);
    c.property("objectValue", fnd::Property {
        [](const fnd::Object& o) { return static_cast<const Control&>(o).objectValue(); },
        [](fnd::Object& o, const fnd::Value& v) { static_cast<Control&>(o).setObjectValue(v); } });
    c.property("delegate", fnd::Property {
        [](const fnd::Object& o) {
            // A delegate need not be a fnd::Object, so the cast can fail, and the property then
            // reads as null.
            auto* d = dynamic_cast<fnd::Object*>(static_cast<const Control&>(o).delegate());
            return fnd::Value::retain(d);
        },
        [](fnd::Object& o, const fnd::Value& v) {
            // An object that is not a ControlDelegate casts to null and so clears the delegate.
            static_cast<Control&>(o).setDelegate(dynamic_cast<appkit::ControlDelegate*>(v.objectPointer()));
        } });
    c.property("nextKeyView", fnd::Property {
        [](const fnd::Object& o) { return fnd::Value::retain(static_cast<const Control&>(o).nextKeyView()); },
        [](fnd::Object& o, const fnd::Value& v) {
            static_cast<Control&>(o).setNextKeyView(dynamic_cast<appkit::View*>(v.objectPointer()));
        } });
    c.method("performClick:", [](Control& self, std::span<const fnd::Value>) {
        self.sendAction(self.action(), self.target());
        return fnd::Value();
    });
    c.method("takeFloatValueFrom:", [](Control& self, std::span<const fnd::Value> args) {
        // A call without arguments passes null, which matches neither cast in takeFloatValueFrom
        // and changes nothing.
        self.takeFloatValueFrom(args.empty() ? nullptr : args[0].objectPointer());
        return fnd::Value();
    });
    Control::setCellClassFor(c.info(), appkit::ActionCell::staticClass());
}

} // namespace

APPKIT_DEFINE_CLASS(appkit::Control, "NSControl", setUpControl)

namespace appkit {

Control::Control() = default;

Control::~Control()
{
    // The editor can outlive the control and must not keep a pointer to a destroyed delegate.
    if (editor_)
        editor_->setDelegate(nullptr);
}

fnd::Ref<Control> Control::create(const fnd::Rect& frame)
{
    auto control = ClassPosing::allocate<Control>();
    if (!control)
        return nullptr;
    return control->initWithFrame(frame) ? control : nullptr;
}

// Walks from the class up to its superclasses, and the nearest entry wins. A subclass without an
// entry thus uses its parent's cell class; null means no ancestor has one.
const fnd::ClassInfo* Control::cellClassFor(const fnd::ClassInfo& controlClass)
{
    auto& registry = cellClasses();
    std::shared_lock<std::shared_mutex> hold(registry.mutex);
    for (const fnd::ClassInfo* c = &controlClass; c; c = c->superclass()) {
        auto it = registry.byControl.find(c);
        if (it != registry.byControl.end())
            return it->second;
    }
    return nullptr;
}

void Control::setCellClassFor(const fnd::ClassInfo& controlClass, const fnd::ClassInfo& cellClass)
{
    auto& registry = cellClasses();
    // Writers need the lock alone, while lookups share it.
    std::unique_lock<std::shared_mutex> hold(registry.mutex);
    // Replaces an earlier entry. Controls that already have a cell keep it.
    registry.byControl[&controlClass] = &cellClass;
}

bool Control::initWithFrame(const fnd::Rect& frame)
{
    if (!View::initWithFrame(frame))
        return false;
    // A cell set earlier is kept. If no class is registered, or the instance is not a Cell, the
    // control has no cell and still initialises, which is why the other methods test cell_.
    if (!cell_)
        if (const fnd::ClassInfo* cls = cellClass())
            if (auto made = fnd::dynamicRefCast<Cell>(createInstanceOfClass(*cls))) {
                made->initTextCell(fnd::String());
                cell_ = std::move(made);
            }
    return true;
}

void Control::setCell(fnd::Ref<Cell> cell)
{
    cell_ = std::move(cell);
    setNeedsDisplay(true);
}

void Control::setTarget(fnd::Object* target)
{
    // Target and action live in the cell, so without one the setting is dropped.
    if (cell_)
        cell_->setTarget(target);
}

void Control::setAction(fnd::Selector action)
{
    if (cell_)
        cell_->setAction(action);
}

// Returns false for an empty action, or for a given target that does not respond; such a target is
// not passed over in favour of another. With no target the application looks for a receiver.
bool Control::sendAction(fnd::Selector action, fnd::Object* target)
{
    if (!action)
        return false;
    if (target) {
        if (!target->respondsToSelector(action))
            return false;
        // The action may release its own target, so both target and sender are held during the
        // call.
        fnd::Ref<fnd::Object> keep = fnd::Ref<fnd::Object>::retain(target);
        const fnd::Value sender = fnd::Value::retain(this);
        target->perform(action, std::span<const fnd::Value>(&sender, 1));
        return true;
    }
    return Application::sharedApplication().sendAction(action, nullptr, this);
}

void Control::setTag(long tag)
{
    if (cell_)
        cell_->setTag(tag);
}

void Control::setEnabled(bool enabled)
{
    // Does nothing when the value is unchanged, so the change guard is not made for a setting that
    // stays the same.
    if (cell_ && cell_->isEnabled() != enabled) {
        fnd::ChangeGuard guard(*this, "enabled");
        cell_->setEnabled(enabled);
        setNeedsDisplay(true);
    }
}

void Control::setContinuous(bool v)
{
    if (cell_)
        cell_->setContinuous(v);
}

const fnd::Value& Control::objectValue() const
{
    // The method returns a reference, so a missing cell needs a nil value that outlives the call.
    static const fnd::Value nil;
    return cell_ ? cell_->objectValue() : nil;
}

void Control::setObjectValue(const fnd::Value& value)
{
    if (!cell_)
        return;
    // The field editor lies over the text while editing, so it must go before the new value can be
    // seen.
    if (editor_)
        abortEditing();
    fnd::ChangeGuard guard(*this, "objectValue");
    cell_->setObjectValue(value);
    setNeedsDisplay(true);
}

fnd::String Control::stringValue() const { return cell_ ? cell_->stringValue() : fnd::String(); }
// Like the number setters below, this passes through setObjectValue and so also ends editing and
// marks the change. The text is stored as it is; the cell's formatter is not asked to parse it.
void Control::setStringValue(const fnd::String& text) { setObjectValue(fnd::Value(text)); }
void Control::setIntValue(int v) { setObjectValue(fnd::Value(int64_t(v))); }
// Widening to double keeps the float's rounding: 0.1f is stored as about 0.100000001.
void Control::setFloatValue(float v) { setObjectValue(fnd::Value(double(v))); }
void Control::setDoubleValue(double v) { setObjectValue(fnd::Value(v)); }

fnd::Ref<fnd::AttributedString> Control::attributedStringValue() const
{
    return cell_ ? cell_->attributedStringValue() : fnd::AttributedString::create(fnd::String());
}

void Control::setAttributedStringValue(fnd::Ref<fnd::AttributedString> text)
{
    if (!cell_)
        return;
    cell_->setAttributedStringValue(std::move(text));
    setNeedsDisplay(true);
}

void Control::takeFloatValueFrom(fnd::Object* sender)
{
    // The sender may be a control or a bare cell; any other object, or null, is ignored.
    if (auto* control = dynamic_cast<Control*>(sender))
        setFloatValue(control->floatValue());
    else if (auto* cell = dynamic_cast<Cell*>(sender))
        setFloatValue(cell->floatValue());
}

void Control::setFont(fnd::Ref<Font> font)
{
    if (cell_)
        cell_->setFont(std::move(font));
    setNeedsDisplay(true);
}

void Control::setAlignment(TextAlignment alignment)
{
    if (cell_)
        cell_->setAlignment(alignment);
    setNeedsDisplay(true);
}

void Control::sizeToFit()
{
    if (!cell_)
        return;
    const fnd::Size size = cell_->cellSize();
    // Rounds up so that a fractional size does not cut off the content.
    setFrameSize({ std::ceil(size.width), std::ceil(size.height) });
}

void Control::drawRect(const fnd::Rect&)
{
    // While editing, the field editor (a subview with its own background) covers the text.
    if (cell_)
        cell_->drawWithFrame(bounds(), *this);
}

void Control::mouseDown(Event& event)
{
    if (!cell_ || !isEnabled())
        return;
    // Selectable text is edited, not clicked: no state changes and no action is sent on this path.
    if (cell_->isSelectable() && cell_->type() == NSTextCellType) {
        if (!editor_)
            beginEditing();
        // beginEditing may leave no editor, hence the second test. The same event goes on to the
        // editor, so the click that opens it also reaches its text.
        if (editor_)
            editor_->mouseDown(event);
        return;
    }
    // The action or binding may release the control, which is still used after tracking.
    fnd::Ref<Control> keep = fnd::Ref<Control>::retain(this);
    cell_->highlight(true, bounds(), *this);
    // With untilMouseUp false, dragging out of the bounds ends tracking and returns false, so no
    // click follows.
    const bool inside = cell_->trackMouse(event, bounds(), *this, false);
    cell_->highlight(false, bounds(), *this);
    if (inside) {
        // State first, then the binding, then the action, so that the receiver finds both already
        // up to date. Button::performClick keeps the same order.
        cell_->performClickState();
        if (isBound("value"))
            pushBindingValue("value", cell_->objectValue());
        sendAction(action(), target());
    }
}

bool Control::acceptsFirstResponder() { return cell_ && cell_->isSelectable() && isEnabled(); }

bool Control::becomeFirstResponder() { return true; }

// Takes values coming in from a binding and does not push them back. Names other than "value" and
// "enabled" are ignored.
void Control::bindingValueChanged(std::string_view binding, const fnd::Value& value)
{
    if (binding == "value")
        setObjectValue(value);
    else if (binding == "enabled")
        setEnabled(value.boolValue());
}

fnd::String Control::description() const
{
    return fnd::String("<" + std::string(className()) + ": " + (cell_ ? cell_->description().str() : "no cell") + ">");
}

} // namespace appkit
