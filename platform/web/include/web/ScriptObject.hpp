#pragma once
// ScriptObject: a native object that page scripts may call. It offers a fixed
// table of selectors; each is visible to scripts under its default script
// name (every ":" becomes "_": "takeValue:forKey:" is takeValue_forKey_)
// unless isSelectorExcludedFromWebScript excludes it. Excluded selectors and
// anything not in the table read as undefined in the page (so calling one
// throws there and never reaches native code); keys are readable only when
// isKeyExcludedFromWebScript lets them through; writes are ignored.
// WebScriptObject is the other direction: a script object (a page's window,
// an array, a function) held by native code.
// Ownership: the page's script objects retain the native objects they hold.
// Threads: confined to the main thread (the page's thread).

#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace web {

class ScriptContext;

class ScriptObject : public fnd::Object {
public:
    /// The selectors this class implements for scripts.
    virtual const std::vector<std::string>& webScriptSelectors() const = 0;
    /// Runs a selector of the table (only called for selectors not excluded).
    virtual fnd::Value invokeWebScriptSelector(
        std::string_view selector, std::span<const fnd::Value> arguments)
        = 0;
    /// isSelectorExcludedFromWebScript: (everything by default).
    virtual bool isSelectorExcludedFromWebScript(std::string_view selector) const;
    /// isKeyExcludedFromWebScript: (every key by default).
    virtual bool isKeyExcludedFromWebScript(std::string_view key) const;

    /// webScriptNameForSelector: with the default rule.
    static std::string webScriptNameForSelector(std::string_view selector);
};

/// A script object held by native code (WebScriptObject).
class WebScriptObject final : public fnd::Object {
    FND_CLASS(WebScriptObject, fnd::Object)
    /// The property's value (nil when the context has gone).
    fnd::Value valueForKey(std::string_view key) const override;
    /// Sets a property of the script object.
    void setValue(const fnd::Value& value, std::string_view key) override;
    /// webScriptValueAtIndex:.
    fnd::Value webScriptValueAtIndex(unsigned index) const;
    /// callWebScriptMethod:withArguments:.
    fnd::Value callWebScriptMethod(std::string_view name, std::span<const fnd::Value> arguments);
    /// The object is a function: call it with `this` undefined.
    fnd::Value call(std::span<const fnd::Value> arguments);

    struct Handle;
    explicit WebScriptObject(std::unique_ptr<Handle> handle);
    ~WebScriptObject() override;
    const Handle& handle() const noexcept { return *handle_; }

private:
    std::unique_ptr<Handle> handle_;
};

} // namespace web
