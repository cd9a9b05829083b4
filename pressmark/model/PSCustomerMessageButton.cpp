// Server message buttons (see PSCustomerMessageButton.hpp).

#include "pressmark/model/PSCustomerMessageButton.hpp"

#include "fnd/ClassInfo.hpp"

#include <algorithm>

using namespace fnd;

namespace {

// Holds the data of a message button and exposes it to page scripts. Script calls arrive as
// argument spans at the lambdas registered with the class, which convert the first argument and
// pass it to the ordinary setters, or wrap a getter's result in a Value. The list of script
// selectors is separate from that registration and decides what a page may call, so the two must
// be changed together. Native code skips this route and fills a button through the factories.
std::optional<String> buttonTextArgument(std::span<const Value> arguments)
{
    if (arguments.empty() || !arguments[0].isString())
        return std::nullopt;
    return arguments[0].asString();
}

// Missing text goes back to the script as a nil Value, which keeps it distinct from an empty
// string.
Value buttonTextValue(const std::optional<String>& text)
{
    return text ? Value(*text) : Value();
}

// Gives the number and boolean setters a nil Value to convert when the script passes no argument,
// instead of reading past the end of an empty span.
Value firstButtonArgument(std::span<const Value> arguments)
{
    return arguments.empty() ? Value() : arguments[0];
}

void setUpCustomerMessageButton(ClassBuilder<PSCustomerMessageButton>& c)
{
    using Button = PSCustomerMessageButton;
    using Arguments = std::span<const Value>;
    // Each name here also stands in webScriptSelectors(); a method registered only here stays
    // excluded from scripts. Setters return a nil Value because every handler must return one.
    c.method("setTitle:", [](Button& b, Arguments a) { b.setTitle(buttonTextArgument(a)); return Value(); })
        .method("setActionToTake:", [](Button& b, Arguments a) { b.setActionToTake(buttonTextArgument(a)); return Value(); })
        .method("setActionType:", [](Button& b, Arguments a) { b.setActionType(firstButtonArgument(a).integerValue()); return Value(); })
        .method("setActionRequiresCancellationOfOrder:", [](Button& b, Arguments a) {
            b.setActionRequiresCancellationOfOrder(firstButtonArgument(a).boolValue());
            return Value();
        })
        .method("title", [](Button& b, Arguments) { return buttonTextValue(b.title()); })
        .method("actionToTake", [](Button& b, Arguments) { return buttonTextValue(b.actionToTake()); })
        .method("actionType", [](Button& b, Arguments) { return Value(b.actionType()); })
        .method("actionRequiresCancellationOfOrder", [](Button& b, Arguments) { return Value(b.actionRequiresCancellationOfOrder()); })
        .method("description", [](Button& b, Arguments) { return Value(b.description()); });
}

} // namespace

FND_DEFINE_CLASS(PSCustomerMessageButton, setUpCustomerMessageButton)

Ref<PSCustomerMessageButton> PSCustomerMessageButton::create()
{
    return Ref<PSCustomerMessageButton>::adopt(new PSCustomerMessageButton());
}

Ref<PSCustomerMessageButton> PSCustomerMessageButton::buttonWithTitle(std::optional<String> title,
    std::optional<String> actionToTake, int64_t actionType)
{
    return buttonWithTitle(std::move(title), std::move(actionToTake), actionType, false);
}

Ref<PSCustomerMessageButton> PSCustomerMessageButton::buttonWithTitle(std::optional<String> title,
    std::optional<String> actionToTake, int64_t actionType, bool actionRequiresCancellation)
{
    Ref<PSCustomerMessageButton> button = create();
    button->title_ = std::move(title);
    button->actionToTake_ = std::move(actionToTake);
    button->actionType_ = actionType;
    button->actionRequiresCancellation_ = actionRequiresCancellation;
    return button;
}

// Unknown numbers share the default branch: 0, the type of a newly created button, and 7 both give
// "open external link". Only -1 means that nothing is done.
String PSCustomerMessageButton::descriptionForActionType(int64_t actionType)
{
    switch (actionType) {
    case -1:
        return "no action";
    case 1:
        return "open internal link";
    case 2:
        return "execute JavaScript";
    case 3:
        return "open path";
    default:
        return "open external link";
    }
}

// Missing texts print as "(null)": title "OK", no action and type -1 give
// "PSCustomerMessageButton: OK, (null) (no action)".
String PSCustomerMessageButton::description() const
{
    return String::format("PSCustomerMessageButton: %@, %@ (%@)", title_ ? *title_ : String("(null)"),
        actionToTake_ ? *actionToTake_ : String("(null)"), descriptionForActionType(actionType_));
}

// The list is built on the first call and lives until the process ends, so the returned reference
// stays valid.
const std::vector<std::string>& PSCustomerMessageButton::webScriptSelectors()
{
    static const std::vector<std::string> selectors {
        "setTitle:", "setActionToTake:", "setActionType:", "title", "actionToTake", "actionType",
        "actionRequiresCancellationOfOrder", "setActionRequiresCancellationOfOrder:", "description",
    };
    return selectors;
}

// The comparison is exact, colon included: "setTitle:" is allowed, while "setTitle" is excluded.
// True means excluded, so a selector missing from the list is refused by default.
bool PSCustomerMessageButton::isSelectorExcludedFromWebScript(std::string_view selector)
{
    const auto& selectors = webScriptSelectors();
    return std::find(selectors.begin(), selectors.end(), selector) == selectors.end();
}
