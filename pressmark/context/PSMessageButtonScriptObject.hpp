#pragma once
// The script face of a server-message button: the page holds the button
// through this object and reaches exactly the button's script selectors
// (its title, action, action type and cancellation flag, their setters and
// its description); handed back to native code it gives the button.
// Ownership: retains its button. Threads: main thread.

#include "pressmark/model/PSCustomerMessageButton.hpp"

#include "web/ScriptObject.hpp"

class PSMessageButtonScriptObject final : public web::ScriptObject {
    FND_CLASS(PSMessageButtonScriptObject, fnd::Object)
    static fnd::Ref<PSMessageButtonScriptObject> create(fnd::Ref<PSCustomerMessageButton> button);
    const fnd::Ref<PSCustomerMessageButton>& button() const noexcept { return button_; }
    /// The button a script value stands for (null when it is none).
    static const PSCustomerMessageButton* buttonOfValue(const fnd::Value& value);

    const std::vector<std::string>& webScriptSelectors() const override;
    bool isSelectorExcludedFromWebScript(std::string_view selector) const override;
    bool isKeyExcludedFromWebScript(std::string_view) const override { return true; }
    fnd::Value invokeWebScriptSelector(std::string_view selector, std::span<const fnd::Value> arguments) override;

private:
    explicit PSMessageButtonScriptObject(fnd::Ref<PSCustomerMessageButton> button) : button_(std::move(button)) { }
    fnd::Ref<PSCustomerMessageButton> button_;
};
