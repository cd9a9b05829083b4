#pragma once
// ScriptContext: one script engine global context (a page's window),
// with evaluation, calls of global functions by name, native functions and
// values both ways: strings, numbers, booleans, null and undefined as nil,
// script arrays and objects as WebScriptObject (read "length" and indexes),
// native ScriptObjects keeping their identity when handed back; native
// arrays and dictionaries become script arrays and objects.
// Every evaluation and call runs under a time limit (a setting, 5 s by
// default); a script past it is ended with one log line. Script exceptions
// are caught and logged ("script exception: ..."); the call answers nil.
// Scripts reach no file or network: the context has only what the host
// installs.
// Ownership: the context owns its engine context; WebScriptObjects retain it.
// Threads: confined to the main thread.

#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <functional>
#include <memory>
#include <span>

namespace web {

class WebScriptObject;

class ScriptContext final : public fnd::Object {
    FND_CLASS(ScriptContext, fnd::Object)
    /// A fresh global context; `timeLimitSeconds` bounds each evaluation.
    static fnd::Ref<ScriptContext> create(double timeLimitSeconds = 5.0);

    /// evaluateWebScript:. nil (and `outError` set) on an exception or the time limit.
    fnd::Value evaluateScript(const fnd::String& source, const fnd::String& sourceURL = {},
        fnd::Ref<fnd::Error>* outError = nullptr);
    /// Calls the global function `name` with the arguments (nil when there is none).
    fnd::Value callFunction(std::string_view name, std::span<const fnd::Value> arguments);
    /// The window (global) object.
    fnd::Ref<WebScriptObject> windowScriptObject();
    /// setValue:forKey: on the window object (a ScriptObject keeps its identity).
    void setWindowValue(std::string_view key, const fnd::Value& value);

    using NativeFunction = std::function<fnd::Value(std::span<const fnd::Value>)>;
    /// A global function of the page implemented natively.
    void setGlobalFunction(std::string_view name, NativeFunction function);

    double timeLimit() const noexcept { return timeLimit_; }
    /// Whether the last evaluation or call was ended by the time limit.
    bool lastRunTimedOut() const noexcept;

    struct Impl;
    Impl& impl() noexcept { return *impl_; }
    ~ScriptContext() override;

private:
    explicit ScriptContext(double timeLimit);
    std::unique_ptr<Impl> impl_;
    double timeLimit_;
};

} // namespace web
