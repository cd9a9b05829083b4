// The script bridge over the JavaScriptCore C interface.

#include "web/ScriptContext.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "web/detail/ScriptBridge.hpp"

#include <string>

// Runs scripts in JavaScriptCore contexts and converts values between the engine and fnd. Running
// a script or calling a function follows one path: arm the time limit, enter the engine, pass any
// exception to report, convert the result with toNative. In the other direction toScript wraps a
// ScriptObject, whose property reads arrive in nativeGetProperty and whose method calls come back
// through nativeCall. The contexts share one engine group, but each has its own classes and
// wrapper table. Script objects held by native code are protected from collection and keep their
// context alive.
FND_DEFINE_CLASS_NAMED(web::ScriptContext, "WebScriptContext", nullptr)
FND_DEFINE_CLASS_NAMED(web::WebScriptObject, "WebScriptObject", nullptr)

namespace web {

namespace {

// The engine's maximum size and its written count both include the terminating NUL, hence the
// minus one: for "abc" 4 bytes are written and 3 are kept. A count of 0 gives an empty string.
std::string scriptString(JSStringRef text)
{
    size_t size = JSStringGetMaximumUTF8CStringSize(text);
    std::string out(size, '\0');
    size_t written = JSStringGetUTF8CString(text, out.data(), size);
    out.resize(written ? written - 1 : 0);
    return out;
}

// Owns an engine string for the length of a scope. The text is first copied to a std::string
// because a string_view need not end in NUL. Keep it as a plain local: a copy would release the
// same string twice.
struct ScriptText {
    JSStringRef ref;
    explicit ScriptText(std::string_view text)
        : ref(JSStringCreateWithUTF8CString(std::string(text).c_str()))
    {
    }
    ~ScriptText() { JSStringRelease(ref); }
};

// Converting an object can run its script toString. If that throws, the engine returns null, the
// exception is dropped and the placeholder text is used.
std::string valueText(JSContextRef context, JSValueRef value)
{
    JSStringRef text = JSValueToStringCopy(context, value, nullptr);
    if (!text)
        return "(unprintable)";
    std::string out = scriptString(text);
    JSStringRelease(text);
    return out;
}

// A native method bound to its object: private data of a function object.
// A wrapper (empty selector) also holds its context's wrapper table.
struct BoundSelector {
    // Keeps the native object alive until the engine collects the wrapper or method function that
    // holds it.
    fnd::Ref<ScriptObject> object;
    std::string selector;
    ScriptContext::Impl* context; // used only while a script of that context runs
    // Shared rather than reached through `context`, because a finalizer may run after the Impl is
    // gone and must still have a table to erase from.
    std::shared_ptr<ScriptContext::Impl::WrapperTable> table;
};

// A native global function: private data of a function object.
struct BoundFunction {
    ScriptContext::NativeFunction function;
    ScriptContext::Impl* context;
};

// One engine group (one VM) for the main thread's pages, kept for the
// process: pages come and go as global contexts inside it.
JSContextGroupRef sharedScriptGroup()
{
    static JSContextGroupRef group = JSContextGroupCreate();
    return group;
}

// The engine calls this when the limit set by arm() expires, with the Impl as `info`; returning
// true ends the script. The flag makes the message appear once per armed run and tells report()
// that a timeout was the cause.
bool shouldTerminateScript(JSContextRef, void* info)
{
    auto* impl = static_cast<ScriptContext::Impl*>(info);
    if (!impl->timedOut)
        fnd::log("script ended: it ran past the time limit of %g s", impl->owner->timeLimit());
    impl->timedOut = true;
    return true;
}

// Native objects: whitelisted selectors read as functions, all else undefined.
JSValueRef nativeGetProperty(
    JSContextRef context, JSObjectRef object, JSStringRef name, JSValueRef*)
{
    // Returning nullptr means the property was not handled, so the engine looks further along the
    // prototype chain. The undefined returned further down ends the lookup instead, which hides
    // inherited names such as toString.
    auto* holder = static_cast<BoundSelector*>(JSObjectGetPrivate(object));
    if (!holder)
        return nullptr;
    std::string scriptName = scriptString(name);
    ScriptObject& native = *holder->object;
    for (const auto& selector : native.webScriptSelectors()) {
        if (ScriptObject::webScriptNameForSelector(selector) != scriptName)
            continue;
        // An excluded selector ends the search here, so a key of the same name is not tried as a
        // fallback.
        if (native.isSelectorExcludedFromWebScript(selector))
            return JSValueMakeUndefined(context);
        // Each read makes a new function object with its own holder, so reading the same method
        // twice gives two functions that are not equal. The null table marks it as no wrapper, so
        // its finalizer leaves the table alone.
        auto* bound = new BoundSelector { holder->object, selector, holder->context, nullptr };
        return JSObjectMake(context, holder->context->nativeFunctionClass, bound);
    }
    // Keys are tried only when no selector has the name. An exception from the lookup or the
    // conversion is caught and reads as undefined, since it must not unwind through the engine's C
    // frames.
    if (!native.isKeyExcludedFromWebScript(scriptName)) {
        try {
            return holder->context->toScript(native.valueForKey(scriptName));
        } catch (...) {
            return JSValueMakeUndefined(context);
        }
    }
    return JSValueMakeUndefined(context);
}

// Returning true tells the engine the write was dealt with; on false it would store the property
// on the wrapper itself.
bool nativeSetProperty(JSContextRef, JSObjectRef, JSStringRef, JSValueRef, JSValueRef*)
{
    return true; // writes to native objects are ignored
}

// Serves wrappers and method functions alike. A wrapper must leave the table here, or wrap() would
// later hand out a collected object.
void nativeFinalize(JSObjectRef object)
{
    auto* holder = static_cast<BoundSelector*>(JSObjectGetPrivate(object));
    if (holder && holder->table)
        holder->table->erase(holder->object.get());
    // Comes after the erase, which still needs the object's address. It releases the native
    // object, whose destructor may thus run inside the collector, where calls that allocate script
    // objects are not allowed.
    delete holder;
}

JSValueRef nativeCall(JSContextRef context, JSObjectRef function, JSObjectRef, size_t count,
    const JSValueRef arguments[], JSValueRef* exception)
{
    auto* bound = static_cast<BoundSelector*>(JSObjectGetPrivate(function));
    // An empty selector marks a wrapper's holder, which has no method to call.
    if (!bound || bound->selector.empty())
        return JSValueMakeUndefined(context);
    std::vector<fnd::Value> values;
    for (size_t i = 0; i < count; ++i)
        values.push_back(bound->context->toNative(arguments[i]));
    try {
        fnd::Value result = bound->object->invokeWebScriptSelector(bound->selector, values);
        return bound->context->toScript(result);
    } catch (const std::exception& error) {
        // The script sees a thrown string, not an Error object: in catch (e), e is the message
        // itself.
        ScriptText message(error.what());
        *exception = JSValueMakeString(context, message.ref);
        return JSValueMakeUndefined(context);
    }
}

// Same course as nativeCall for a plain function: convert the arguments, call, convert the result,
// and turn a std::exception into a thrown string. The script's `this` is ignored.
JSValueRef globalFunctionCall(JSContextRef context, JSObjectRef function, JSObjectRef, size_t count,
    const JSValueRef arguments[], JSValueRef* exception)
{
    auto* bound = static_cast<BoundFunction*>(JSObjectGetPrivate(function));
    if (!bound)
        return JSValueMakeUndefined(context);
    std::vector<fnd::Value> values;
    for (size_t i = 0; i < count; ++i)
        values.push_back(bound->context->toNative(arguments[i]));
    try {
        return bound->context->toScript(bound->function(values));
    } catch (const std::exception& error) {
        ScriptText message(error.what());
        *exception = JSValueMakeString(context, message.ref);
        return JSValueMakeUndefined(context);
    }
}

// Destroys the stored function with everything it captured, such as the link held by each page
// native.
void globalFunctionFinalize(JSObjectRef object)
{
    delete static_cast<BoundFunction*>(JSObjectGetPrivate(object));
}

// Made once and shared by all contexts, unlike the two classes each context creates for itself. It
// can be shared because whatever belongs to a context sits in the BoundFunction.
JSClassRef globalFunctionClass()
{
    static JSClassRef cls = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "NativeFunction";
        definition.callAsFunction = globalFunctionCall;
        definition.finalize = globalFunctionFinalize;
        return JSClassCreate(&definition);
    }();
    return cls;
}

} // namespace

// Denies by default: a subclass exposes a method only by listing it in webScriptSelectors() and
// returning false for it here.
bool ScriptObject::isSelectorExcludedFromWebScript(std::string_view) const { return true; }

// Keys are opened separately from selectors, so allowing a method does not make any property
// readable.
bool ScriptObject::isKeyExcludedFromWebScript(std::string_view) const { return true; }

// Colons cannot appear in a script identifier, so each becomes an underscore: "setTitle:forItem:"
// is called as setTitle_forItem_.
std::string ScriptObject::webScriptNameForSelector(std::string_view selector)
{
    std::string name(selector);
    for (char& c : name)
        if (c == ':')
            c = '_';
    return name;
}

// The limit and its callback belong to the group, which all contexts share. Each run therefore
// sets them again, or the callback could get another context's Impl and limit.
void ScriptContext::Impl::arm()
{
    // The flag stays set after a run so that lastRunTimedOut() can answer until the next arm().
    timedOut = false;
    JSContextGroupSetExecutionTimeLimit(group, owner->timeLimit(), shouldTerminateScript, this);
}

// Returns true if the run failed, and callers then return nil. A timeout takes precedence over the
// exception and gives code 2; an ordinary exception gives code 1. On success outError is left
// untouched.
bool ScriptContext::Impl::report(JSValueRef exception, fnd::Ref<fnd::Error>* outError)
{
    if (!exception && !timedOut)
        return false;
    std::string text
        = timedOut ? "the script ran past its time limit" : valueText(context, exception);
    // A timeout was already logged by shouldTerminateScript.
    if (!timedOut)
        fnd::log("script exception: %s", text);
    if (outError)
        *outError = fnd::Error::create("WebScriptErrorDomain", timedOut ? 2 : 1,
            fnd::Dictionary::create(
                { { fnd::Value(fnd::NSLocalizedDescriptionKey), fnd::Value(fnd::String(text)) } }));
    return true;
}

// Returns the existing wrapper while there is one, so a script that gets the same native object
// twice can compare the two with ===. The holder retains the object, so its address, the table
// key, cannot be reused while the entry exists.
JSObjectRef ScriptContext::Impl::wrap(ScriptObject& object)
{
    auto it = wrappers->find(&object);
    if (it != wrappers->end())
        return it->second;
    auto* holder = new BoundSelector { fnd::Ref<ScriptObject>::retain(&object), std::string(), this,
        wrappers };
    JSObjectRef wrapper = JSObjectMake(context, nativeObjectClass, holder);
    (*wrappers)[&object] = wrapper;
    return wrapper;
}

// Undefined and null both become nil, so a null that toScript sent out comes back as nil rather
// than as null.
fnd::Value ScriptContext::Impl::toNative(JSValueRef value)
{
    switch (JSValueGetType(context, value)) {
    case kJSTypeUndefined:
    case kJSTypeNull:
        return fnd::Value();
    case kJSTypeBoolean:
        return fnd::Value(JSValueToBoolean(context, value));
    case kJSTypeNumber:
        return fnd::Value(JSValueToNumber(context, value, nullptr));
    case kJSTypeString:
        return fnd::Value(fnd::String(valueText(context, value)));
    default:
        break;
    }
    JSObjectRef object = JSValueToObject(context, value, nullptr);
    if (!object)
        return fnd::Value();
    // A wrapper turns back into the native object it stands for. The class belongs to this
    // context, so another context's wrapper does not match and is handled as an ordinary script
    // object.
    if (JSValueIsObjectOfClass(context, value, nativeObjectClass)) {
        auto* holder = static_cast<BoundSelector*>(JSObjectGetPrivate(object));
        return holder ? fnd::Value(fnd::Ref<fnd::Object>(holder->object)) : fnd::Value();
    }
    // Whatever is left, arrays and functions included, is passed by reference: native code gets a
    // handle to the live object, not a copy.
    auto handle = std::make_unique<WebScriptObject::Handle>();
    handle->context = fnd::Ref<ScriptContext>::retain(owner);
    handle->object = object;
    // Keeps the collector from freeing an object that only native memory refers to.
    // ~WebScriptObject undoes it.
    JSValueProtect(context, object);
    return fnd::Value(fnd::make<WebScriptObject>(std::move(handle)));
}

JSValueRef ScriptContext::Impl::toScript(const fnd::Value& value)
{
    // Nil and null are told apart here: nil becomes undefined and null stays null, which is how
    // the page's getAttribute can return a real null.
    if (value.isNil())
        return JSValueMakeUndefined(context);
    if (value.isNull())
        return JSValueMakeNull(context);
    if (value.isBool())
        return JSValueMakeBoolean(context, value.boolValue());
    if (value.isNumber())
        return JSValueMakeNumber(context, value.doubleValue());
    if (value.isString()) {
        ScriptText text(value.stringValue().utf8());
        return JSValueMakeString(context, text.ref);
    }
    if (auto* native = dynamic_cast<ScriptObject*>(value.objectPointer()))
        return wrap(*native);
    // A script object may go back only into the context it came from; in any other it reads as
    // undefined.
    if (auto* held = dynamic_cast<WebScriptObject*>(value.objectPointer()))
        return held->handle().context.get() == owner ? held->handle().object
                                                     : JSValueMakeUndefined(context);
    // Arrays and dictionaries are copied, nested ones by recursion, so changes a script makes do
    // not reach the native collection.
    if (auto array = value.as<fnd::Array>()) {
        std::vector<JSValueRef> elements;
        for (const auto& element : *array)
            elements.push_back(toScript(element));
        return JSObjectMakeArray(context, elements.size(), elements.data(), nullptr);
    }
    if (auto dictionary = value.as<fnd::Dictionary>()) {
        JSObjectRef object = JSObjectMake(context, nullptr, nullptr);
        for (const auto& entry : *dictionary) {
            ScriptText key(entry.key.stringValue().utf8());
            JSObjectSetProperty(
                context, object, key.ref, toScript(entry.value), kJSPropertyAttributeNone, nullptr);
        }
        return object;
    }
    // Any other kind of object reaches the script as its text.
    ScriptText text(value.stringValue().utf8());
    return JSValueMakeString(context, text.ref);
}

// The owner is set first because arm() reads the time limit through it. Of the two classes,
// NativeObject answers property reads and cannot be called, while NativeMethod can be called; they
// share one finalizer.
ScriptContext::ScriptContext(double timeLimit)
    : impl_(std::make_unique<Impl>())
    , timeLimit_(timeLimit)
{
    impl_->owner = this;
    impl_->group = sharedScriptGroup();
    impl_->context = JSGlobalContextCreateInGroup(impl_->group, nullptr);
    JSClassDefinition object = kJSClassDefinitionEmpty;
    object.className = "NativeObject";
    object.getProperty = nativeGetProperty;
    object.setProperty = nativeSetProperty;
    object.finalize = nativeFinalize;
    impl_->nativeObjectClass = JSClassCreate(&object);
    JSClassDefinition function = kJSClassDefinitionEmpty;
    function.className = "NativeMethod";
    function.callAsFunction = nativeCall;
    function.finalize = nativeFinalize;
    impl_->nativeFunctionClass = JSClassCreate(&function);
}

// Runs only when no WebScriptObject is left, since each handle retains its context. Releasing the
// context does not by itself finalize its objects: the group lives on and may collect them later.
ScriptContext::~ScriptContext()
{
    JSGlobalContextRelease(impl_->context);
    JSGarbageCollect(nullptr);
    JSClassRelease(impl_->nativeObjectClass);
    JSClassRelease(impl_->nativeFunctionClass);
}

fnd::Ref<ScriptContext> ScriptContext::create(double timeLimitSeconds)
{
    // A limit of zero or less, or NaN, falls back to 5 seconds: create(-1) allows 5 s, create(0.5)
    // half a second.
    return fnd::Ref<ScriptContext>::adopt(
        new ScriptContext(timeLimitSeconds > 0 ? timeLimitSeconds : 5.0));
}

bool ScriptContext::lastRunTimedOut() const noexcept { return impl_->timedOut; }

fnd::Value ScriptContext::evaluateScript(
    const fnd::String& source, const fnd::String& sourceURL, fnd::Ref<fnd::Error>* outError)
{
    // The script may call natives that drop the last other reference to this context, while
    // report() and toNative() still need it afterwards.
    fnd::Ref<ScriptContext> keep = fnd::Ref<ScriptContext>::retain(this);
    ScriptText script(source.utf8());
    ScriptText url(sourceURL.utf8());
    JSValueRef exception = nullptr;
    impl_->arm();
    JSValueRef result = JSEvaluateScript(impl_->context, script.ref, nullptr,
        sourceURL.isEmpty() ? nullptr : url.ref, 1, &exception);
    // Nil stands both for a failed run and for a script whose value is undefined or null; outError
    // tells them apart.
    if (impl_->report(exception, outError) || !result)
        return fnd::Value();
    return impl_->toNative(result);
}

// Looks the function up on the global object, which is also its `this`. An unknown name gives nil
// without an error.
fnd::Value ScriptContext::callFunction(std::string_view name, std::span<const fnd::Value> arguments)
{
    return windowScriptObject()->callWebScriptMethod(name, arguments);
}

// Each call makes a new handle with its own protection and context reference, released together
// when the handle goes.
fnd::Ref<WebScriptObject> ScriptContext::windowScriptObject()
{
    auto handle = std::make_unique<WebScriptObject::Handle>();
    handle->context = fnd::Ref<ScriptContext>::retain(this);
    handle->object = JSContextGetGlobalObject(impl_->context);
    JSValueProtect(impl_->context, handle->object);
    return fnd::make<WebScriptObject>(std::move(handle));
}

// Goes through toScript, so setting a ScriptObject here is what exposes it to scripts as a
// wrapper.
void ScriptContext::setWindowValue(std::string_view key, const fnd::Value& value)
{
    windowScriptObject()->setValue(value, key);
}

void ScriptContext::setGlobalFunction(std::string_view name, NativeFunction function)
{
    // The engine object takes ownership, and globalFunctionFinalize frees it after collection.
    auto* bound = new BoundFunction { std::move(function), impl_.get() };
    JSObjectRef object = JSObjectMake(impl_->context, globalFunctionClass(), bound);
    // Set with no attributes, the property stays deletable, which the page bindings rely on to
    // remove their natives.
    ScriptText key(name);
    JSObjectSetProperty(impl_->context, JSContextGetGlobalObject(impl_->context), key.ref, object,
        kJSPropertyAttributeNone, nullptr);
}

WebScriptObject::WebScriptObject(std::unique_ptr<Handle> handle)
    : handle_(std::move(handle))
{
}

// The body runs before handle_ is destroyed, so the context is still alive for the unprotect.
// Protection is counted, so other handles to the same object are not affected.
WebScriptObject::~WebScriptObject()
{
    if (handle_ && handle_->object)
        JSValueUnprotect(handle_->context->impl().context, handle_->object);
}

// May run a script getter. An exception is logged and gives nil, the same answer as for a missing
// property.
fnd::Value WebScriptObject::valueForKey(std::string_view key) const
{
    auto& impl = handle_->context->impl();
    ScriptText name(key);
    JSValueRef exception = nullptr;
    JSValueRef value = JSObjectGetProperty(impl.context, handle_->object, name.ref, &exception);
    if (impl.report(exception) || !value)
        return fnd::Value();
    return impl.toNative(value);
}

// An exception, for example from a script setter, is logged and not passed to the caller.
void WebScriptObject::setValue(const fnd::Value& value, std::string_view key)
{
    auto& impl = handle_->context->impl();
    ScriptText name(key);
    JSValueRef exception = nullptr;
    JSObjectSetProperty(impl.context, handle_->object, name.ref, impl.toScript(value),
        kJSPropertyAttributeNone, &exception);
    impl.report(exception);
}

// An index past the end reads as undefined and so gives nil.
fnd::Value WebScriptObject::webScriptValueAtIndex(unsigned index) const
{
    auto& impl = handle_->context->impl();
    JSValueRef exception = nullptr;
    JSValueRef value = JSObjectGetPropertyAtIndex(impl.context, handle_->object, index, &exception);
    if (impl.report(exception) || !value)
        return fnd::Value();
    return impl.toNative(value);
}

fnd::Value WebScriptObject::callWebScriptMethod(
    std::string_view name, std::span<const fnd::Value> arguments)
{
    auto& impl = handle_->context->impl();
    // A copy, not a reference: the call may release this object along with its handle, and `impl`
    // must stay valid until the result is converted.
    fnd::Ref<ScriptContext> keep = handle_->context;
    ScriptText key(name);
    JSValueRef member = JSObjectGetProperty(impl.context, handle_->object, key.ref, nullptr);
    JSObjectRef function = member ? JSValueToObject(impl.context, member, nullptr) : nullptr;
    // A missing member, one that is not a function, or one whose getter throws gives nil without a
    // log entry.
    if (!function || !JSObjectIsFunction(impl.context, function))
        return fnd::Value();
    std::vector<JSValueRef> values;
    for (const auto& argument : arguments)
        values.push_back(impl.toScript(argument));
    JSValueRef exception = nullptr;
    impl.arm();
    JSValueRef result = JSObjectCallAsFunction(
        impl.context, function, handle_->object, values.size(), values.data(), &exception);
    if (impl.report(exception) || !result)
        return fnd::Value();
    return impl.toNative(result);
}

// Calls the held object itself as a function. With no `this` given, the engine uses the global
// object, whereas callWebScriptMethod passes the object that owns the method.
fnd::Value WebScriptObject::call(std::span<const fnd::Value> arguments)
{
    auto& impl = handle_->context->impl();
    fnd::Ref<ScriptContext> keep = handle_->context;
    if (!JSObjectIsFunction(impl.context, handle_->object))
        return fnd::Value();
    std::vector<JSValueRef> values;
    for (const auto& argument : arguments)
        values.push_back(impl.toScript(argument));
    JSValueRef exception = nullptr;
    impl.arm();
    JSValueRef result = JSObjectCallAsFunction(
        impl.context, handle_->object, nullptr, values.size(), values.data(), &exception);
    if (impl.report(exception) || !result)
        return fnd::Value();
    return impl.toNative(result);
}

} // namespace web
