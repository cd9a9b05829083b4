#pragma once
// PSCustomerMessageButton: one button of a server message alert. The order
// pages make buttons through the order context; the coordinator shows them
// and acts on the chosen one by its action type:
//   -1  "no action"           nothing
//    1  "open internal link"  the action URL in the order panel
//    2  "execute JavaScript"  the page function named by the action text
//    3  "open path"           the action path with the system workspace
//   any other (0 included) "open external link": the action URL in the browser
// Page scripts reach exactly the selectors of webScriptSelectors(), under
// their default script names (each ":" an "_"), and no key. Values the
// script hands in are not trusted: a title or action that is not a string
// is nil.
// Ownership: plain values.
// Threads: confined (the main thread).

#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class PSCustomerMessageButton final : public fnd::Object {
    FND_CLASS(PSCustomerMessageButton, fnd::Object)
    /// init: no title, no action, type 0, no cancellation.
    static fnd::Ref<PSCustomerMessageButton> create();
    /// buttonWithTitle:actionToTake:andActionType: (no cancellation).
    static fnd::Ref<PSCustomerMessageButton> buttonWithTitle(std::optional<fnd::String> title,
        std::optional<fnd::String> actionToTake, int64_t actionType);
    /// buttonWithTitle:actionToTake:actionType:andActionRequiresCancellation:.
    static fnd::Ref<PSCustomerMessageButton> buttonWithTitle(std::optional<fnd::String> title,
        std::optional<fnd::String> actionToTake, int64_t actionType, bool actionRequiresCancellation);

    const std::optional<fnd::String>& title() const noexcept { return title_; }
    void setTitle(std::optional<fnd::String> title) { title_ = std::move(title); }
    const std::optional<fnd::String>& actionToTake() const noexcept { return actionToTake_; }
    void setActionToTake(std::optional<fnd::String> action) { actionToTake_ = std::move(action); }
    int64_t actionType() const noexcept { return actionType_; }
    void setActionType(int64_t type) noexcept { actionType_ = type; }
    bool actionRequiresCancellationOfOrder() const noexcept { return actionRequiresCancellation_; }
    void setActionRequiresCancellationOfOrder(bool required) noexcept { actionRequiresCancellation_ = required; }

    /// "PSCustomerMessageButton: <title>, <action> (<action type's name>)".
    fnd::String description() const override;
    /// The name of an action type (see the file comment).
    static fnd::String descriptionForActionType(int64_t actionType);

    /// The selectors page scripts may call (each registered with the class).
    static const std::vector<std::string>& webScriptSelectors();
    /// Every selector outside webScriptSelectors() is excluded.
    static bool isSelectorExcludedFromWebScript(std::string_view selector);
    /// Every key is excluded.
    static bool isKeyExcludedFromWebScript(std::string_view key) { (void)key; return true; }

private:
    PSCustomerMessageButton() = default;
    std::optional<fnd::String> title_;
    std::optional<fnd::String> actionToTake_;
    int64_t actionType_ = 0;
    bool actionRequiresCancellation_ = false;
};
