#pragma once
// The engine side of the script bridge: the context's state and the
// conversions between engine values and fnd::Value.
// Threads: confined to the main thread.

#include "web/ScriptContext.hpp"
#include "web/ScriptObject.hpp"

#include <JavaScriptCore/JavaScript.h>
#include <memory>
#include <unordered_map>

// Exported by the engine library though its public headers lack it.
extern "C" void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
    bool (*shouldTerminate)(JSContextRef context, void* info), void* info);

namespace web {

struct ScriptContext::Impl {
    ScriptContext* owner = nullptr;
    JSContextGroupRef group = nullptr;
    JSGlobalContextRef context = nullptr;
    JSClassRef nativeObjectClass = nullptr;
    JSClassRef nativeFunctionClass = nullptr;
    // Script wrappers of native objects, so that an object keeps its identity.
    // Shared with the wrappers themselves: the engine may finalize one after
    // the context has gone.
    using WrapperTable = std::unordered_map<const ScriptObject*, JSObjectRef>;
    std::shared_ptr<WrapperTable> wrappers = std::make_shared<WrapperTable>();
    bool timedOut = false;

    fnd::Value toNative(JSValueRef value);
    JSValueRef toScript(const fnd::Value& value);
    JSObjectRef wrap(ScriptObject& object);
    /// Logs and clears an exception; true when there was one.
    bool report(JSValueRef exception, fnd::Ref<fnd::Error>* outError = nullptr);
    /// Arms the time limit for one run.
    void arm();
};

struct WebScriptObject::Handle {
    fnd::Ref<ScriptContext> context;
    JSObjectRef object = nullptr; // protected while the handle lives
};

} // namespace web
