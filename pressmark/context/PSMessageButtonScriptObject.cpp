// The script face of a server-message button (see PSMessageButtonScriptObject.hpp).

#include "pressmark/context/PSMessageButtonScriptObject.hpp"

#include "fnd/ClassInfo.hpp"

using namespace fnd;

// Puts a message button in front of page scripts without giving them the native object. The
// selector table and the exclusion test are taken from the button class, while calls are matched
// by name here and passed to the retained button, so all wrappers of one button share its state.
// In the other direction buttonOfValue turns a script value back into the native button.
FND_DEFINE_CLASS(PSMessageButtonScriptObject)

namespace {
// A missing or non-string argument becomes nil, so a script that calls a text setter with a number
// or with nothing clears the field.
std::optional<String> stringOrNil(std::span<const Value> arguments)
{
    return !arguments.empty() && arguments[0].isString() ? std::optional<String>(arguments[0].asString()) : std::nullopt;
}
} // namespace

Ref<PSMessageButtonScriptObject> PSMessageButtonScriptObject::create(Ref<PSCustomerMessageButton> button)
{
    return Ref<PSMessageButtonScriptObject>::adopt(new PSMessageButtonScriptObject(std::move(button)));
}

// Accepts a wrapper or a bare button. The pointer is borrowed: it holds no reference of its own,
// so the caller must keep the value alive while using it.
const PSCustomerMessageButton* PSMessageButtonScriptObject::buttonOfValue(const Value& value)
{
    if (auto* wrapper = dynamic_cast<const PSMessageButtonScriptObject*>(value.objectPointer()))
        return wrapper->button_.get();
    return dynamic_cast<const PSCustomerMessageButton*>(value.objectPointer());
}

const std::vector<std::string>& PSMessageButtonScriptObject::webScriptSelectors() const
{
    // The names live in the button class. A selector added there also needs a branch in
    // invokeWebScriptSelector, or the call does nothing and returns an empty Value.
    return PSCustomerMessageButton::webScriptSelectors();
}

bool PSMessageButtonScriptObject::isSelectorExcludedFromWebScript(std::string_view selector) const
{
    return PSCustomerMessageButton::isSelectorExcludedFromWebScript(selector);
}

Value PSMessageButtonScriptObject::invokeWebScriptSelector(std::string_view selector, std::span<const Value> arguments)
{
    PSCustomerMessageButton& button = *button_;
    if (selector == "setTitle:")
        button.setTitle(stringOrNil(arguments));
    else if (selector == "setActionToTake:")
        button.setActionToTake(stringOrNil(arguments));
    else if (selector == "setActionType:")
        button.setActionType(arguments.empty() ? 0 : arguments[0].integerValue());
    else if (selector == "setActionRequiresCancellationOfOrder:")
        button.setActionRequiresCancellationOfOrder(!arguments.empty() && arguments[0].boolValue());
    else if (selector == "title")
        return button.title() ? Value(*button.title()) : Value::null();
    else if (selector == "actionToTake")
        return button.actionToTake() ? Value(*button.actionToTake()) : Value::null();
    else if (selector == "actionType")
        return Value(button.actionType());
    else if (selector == "actionRequiresCancellationOfOrder")
        return Value(button.actionRequiresCancellationOfOrder());
    else if (selector == "description")
        return Value(button.description());
    // Setters end here too, as do names that match no branch.
    return Value();
}
