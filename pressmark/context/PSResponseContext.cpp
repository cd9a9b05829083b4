// The order page's context object (see PSResponseContext.hpp).

#include "pressmark/context/PSResponseContext.hpp"

#include "pressmark/context/ISInputSources.hpp"
#include "pressmark/context/PSMessageButtonScriptObject.hpp"
#include "pressmark/coordinator/PSOrderCoordinator.hpp"
#include "pressmark/model/PSCustomerMessageButton.hpp"

#include "fnd/NotificationCenter.hpp"
#include "fnd/PropertyList.hpp"

#include "fnd/ClassInfo.hpp"

using namespace fnd;

// Holds what an order page tells native code and turns the page's script calls into calls on the
// order coordinator. Values pass from the script through takeValueForKey into one dictionary,
// which the typed accessors read back; script arrays are made native on the way in. Calls about
// the store, buttons and input sources are answered here, and the rest need a living coordinator,
// reached through a shared link that becomes null when it goes. The page has to report
// didFinishLoading before its order updates are announced.
FND_DEFINE_CLASS(PSResponseContext)

namespace {
// Scripts may pass fewer arguments than the selector names, or other types, so both cases read as
// nil and no caller has to check the count first.
std::optional<String> stringArgument(std::span<const Value> arguments, size_t index)
{
    if (index >= arguments.size() || !arguments[index].isString())
        return std::nullopt;
    return arguments[index].asString();
}

const PSCustomerMessageButton* buttonArgument(std::span<const Value> arguments, size_t index)
{
    if (index >= arguments.size())
        return nullptr;
    // The page normally holds the wrapper made by the buttonWithTitle selectors. The pointer
    // borrows from the argument, so it is good for the length of the call.
    return PSMessageButtonScriptObject::buttonOfValue(arguments[index]);
}

bool boolArgument(std::span<const Value> arguments, size_t index)
{
    return index < arguments.size() && arguments[index].boolValue();
}
} // namespace

Ref<PSResponseContext> PSResponseContext::create(PSOrderCoordinator& coordinator)
{
    Ref<PSResponseContext> context = Ref<PSResponseContext>::adopt(new PSResponseContext);
    // The link is shared, not the coordinator retained. Every use must go through
    // orderCoordinator() and allow for null.
    context->link_ = coordinator.link();
    context->store_ = Dictionary::createMutable();
    if (Ref<Dictionary> record = coordinator.authenticationDictionary()) {
        Value person = record->objectForKey(Value("personId"));
        Value token = record->objectForKey(Value("token"));
        // Both values or neither: a record with a person but no token leaves the store empty, so
        // the page never sees half of a sign-in.
        if (person.hasValue() && token.hasValue()) {
            context->store_->setObject(person, Value(PSResponseContextAuthPersonIdKey));
            context->store_->setObject(token, Value(PSResponseContextAuthTokenKey));
        }
    }
    context->savedInputSource_ = ISInputSources::currentSourceID();
    return context;
}

PSResponseContext::~PSResponseContext() = default;

void PSResponseContext::setOrderCoordinator(PSOrderCoordinator& coordinator)
{
    // Just the link changes. The store, the load flag and the saved input source carry over to the
    // new coordinator.
    link_ = coordinator.link();
}

PSOrder* PSResponseContext::order() const
{
    PSOrderCoordinator* coordinator = orderCoordinator();
    return coordinator ? coordinator->workingOrder().get() : nullptr;
}

void PSResponseContext::setContextInfo(const Dictionary* info)
{
    // The copy lets takeValueForKey write to the store without altering the caller's dictionary,
    // and store_ is never left null by a null argument.
    store_ = info ? dynamicRefCast<Dictionary>(info->mutableCopy()) : Dictionary::createMutable();
}

const std::vector<std::string>& PSResponseContext::webScriptSelectors() const
{
    // This one list both publishes the selectors and decides what is excluded. A new operation
    // needs an entry here and a branch in invokeWebScriptSelector; with the entry alone, a call
    // quietly returns an empty Value.
    static const std::vector<std::string> selectors {
        "takeValue:forKey:",
        "valueForKey:",
        "allKeys",
        "didUpdateContext",
        "didUpdateOrder",
        "didUpdateAccount",
        "didCancelOrder",
        "willCancelOrder",
        "didFinishLoading",
        "shouldHandleServerMessage:",
        "shouldHandleServerMessage:isModal:",
        "shouldHandleServerMessage:withTitle:defaultButton:defaultActionURL:alternateButton:alternateActionURL:isModal:",
        "shouldHandleServerMessage:withTitle:defaultButton:alternateButton:otherButton:isModal:",
        "buttonWithTitle:actionToTake:andActionType:",
        "buttonWithTitle:actionToTake:actionType:andActionRequiresCancellationOfOrder:",
        "closePanel",
        "showActivityWindow",
        "reselectOriginalInputSourceWithID:",
        "originalInputSourceID",
        "currentInputSourceID",
        "shouldLoadAddressBook",
    };
    return selectors;
}

bool PSResponseContext::isSelectorExcludedFromWebScript(std::string_view selector) const
{
    for (const auto& allowed : webScriptSelectors())
        if (allowed == selector)
            return false;
    return true;
}

Value PSResponseContext::invokeWebScriptSelector(std::string_view selector, std::span<const Value> arguments)
{
    // The calls below can close the panel or drop the page, which may hold the last reference to
    // this context or its coordinator. Both are kept until the method returns.
    Ref<PSResponseContext> keep = Ref<PSResponseContext>::retain(this);
    PSOrderCoordinator* coordinator = orderCoordinator();
    Ref<PSOrderCoordinator> keepCoordinator = Ref<PSOrderCoordinator>::retain(coordinator);
    if (selector == "takeValue:forKey:") {
        // The value is argument 0 and the key argument 1. Without a string key the call is
        // ignored, while a missing value with a good key removes that key.
        if (std::optional<String> key = stringArgument(arguments, 1))
            takeValueForKey(arguments.empty() ? Value() : arguments[0], *key);
        return Value();
    }
    if (selector == "valueForKey:") {
        std::optional<String> key = stringArgument(arguments, 0);
        Value stored = key ? storedValue(key->utf8()) : Value();
        // A missing key is answered with an explicit null, which is distinct from the empty Value
        // that operations without a result return.
        return stored.hasValue() ? stored : Value::null();
    }
    if (selector == "allKeys")
        return Value(store_->allKeys());
    if (selector == "didUpdateOrder") {
        didUpdateOrder();
        return Value();
    }
    if (selector == "originalInputSourceID")
        return savedInputSource_ ? Value(*savedInputSource_) : Value::null();
    if (selector == "currentInputSourceID") {
        std::optional<String> current = ISInputSources::currentSourceID();
        return current ? Value(*current) : Value::null();
    }
    if (selector == "reselectOriginalInputSourceWithID:") {
        reselectOriginalInputSourceWithID(arguments.empty() ? Value() : arguments[0]);
        return Value();
    }
    if (selector == "buttonWithTitle:actionToTake:andActionType:") {
        // A missing action type counts as 0, and a title or action that is not a string is passed
        // on as nil.
        int64_t type = arguments.size() > 2 ? arguments[2].integerValue() : 0;
        return Value(PSMessageButtonScriptObject::create(
            PSCustomerMessageButton::buttonWithTitle(stringArgument(arguments, 0), stringArgument(arguments, 1), type)));
    }
    if (selector == "buttonWithTitle:actionToTake:actionType:andActionRequiresCancellationOfOrder:") {
        int64_t type = arguments.size() > 2 ? arguments[2].integerValue() : 0;
        return Value(PSMessageButtonScriptObject::create(PSCustomerMessageButton::buttonWithTitle(
            stringArgument(arguments, 0), stringArgument(arguments, 1), type, boolArgument(arguments, 3))));
    }
    // The order of the branches matters here: everything above works without a coordinator, and
    // everything below may use the pointer unchecked.
    if (!coordinator)
        return Value(); // the panel is gone: nobody to tell
    if (selector == "didUpdateContext") {
        coordinator->processUpdatedContext(*this);
    } else if (selector == "didUpdateAccount") {
        coordinator->updateAccountInfoFromResponseContext(*this);
    } else if (selector == "didCancelOrder") {
        coordinator->cancelOrderFromServer(true);
    } else if (selector == "willCancelOrder") {
        coordinator->cancelOrderFromServer(false);
    } else if (selector == "didFinishLoading") {
        // The flag is set after the coordinator has returned, so a didUpdateOrder that arrives
        // during this call is still ignored as part of the initial load.
        coordinator->responseContextDidFinishLoading(*this);
        didFinishInitialLoad_ = true;
    } else if (selector == "shouldHandleServerMessage:" || selector == "shouldHandleServerMessage:isModal:") {
        // Both forms end in the same call. The isModal argument, here and in the longer forms, is
        // not passed on.
        coordinator->handleServerMessage(stringArgument(arguments, 0));
    } else if (selector == "shouldHandleServerMessage:withTitle:defaultButton:defaultActionURL:alternateButton:alternateActionURL:isModal:") {
        coordinator->handleServerMessage(stringArgument(arguments, 0), stringArgument(arguments, 1),
            stringArgument(arguments, 2), stringArgument(arguments, 3), stringArgument(arguments, 4),
            stringArgument(arguments, 5));
    } else if (selector == "shouldHandleServerMessage:withTitle:defaultButton:alternateButton:otherButton:isModal:") {
        // Arguments 2 to 4 are button objects in this form, where the form above takes titles and
        // action URLs as strings. An argument that is no button gives null.
        coordinator->handleServerMessage(stringArgument(arguments, 0), stringArgument(arguments, 1),
            buttonArgument(arguments, 2), buttonArgument(arguments, 3), buttonArgument(arguments, 4));
    } else if (selector == "closePanel") {
        coordinator->closePanel();
    } else if (selector == "showActivityWindow") {
        coordinator->showActivityWindow();
    } else if (selector == "shouldLoadAddressBook") {
        coordinator->loadAddressBook();
    }
    return Value();
}

void PSResponseContext::takeValueForKey(const Value& value, const String& key)
{
    if (!value.hasValue()) {
        store_->removeObjectForKey(Value(key));
        return;
    }
    // This key is stored as an array whatever the page sends: a plain string, for example, becomes
    // an empty array, so requiredKeyPathsFromClient finds an array after any script write.
    Value stored = key == PSResponseContextRequiredKeyPathsKey ? Value(parseJavaScriptArrayIntoNSArray(value)) : value;
    if (auto* script = dynamic_cast<web::WebScriptObject*>(stored.objectPointer())) {
        (void)script;
        // The conversion reads the original value. A script object without a numeric length
        // therefore ends up as an empty array, and its properties are not kept.
        stored = Value(parseJavaScriptArrayIntoNSArray(value)); // script objects are kept as arrays
    }
    store_->setObject(stored, Value(key));
    if (shouldTrackChanges_ && didFinishInitialLoad_) {
        if (!updated_)
            updated_ = Dictionary::createMutable();
        updated_->setObject(stored, Value(key));
    }
}

Value PSResponseContext::storedValue(std::string_view key) const
{
    return store_->objectForKey(Value(key));
}

std::optional<String> PSResponseContext::stringForKey(std::string_view key) const
{
    Value value = storedValue(key);
    // There is no conversion: a stored number reads as nil, not as its text.
    return value.isString() ? std::optional<String>(value.asString()) : std::nullopt;
}

bool PSResponseContext::boolForKey(std::string_view key) const
{
    Value value = storedValue(key);
    return value.hasValue() && value.boolValue();
}

Ref<Array> PSResponseContext::requiredKeyPathsFromClient() const
{
    return storedValue(PSResponseContextRequiredKeyPathsKey).asArray();
}

// The cache argument is the member belonging to the key, filled in place. After a successful parse
// the text is not read again, so later writes to the same key do not change the answer. A missing
// text or a failed parse leaves the cache null, and the next call tries again.
Ref<Dictionary> PSResponseContext::parsedPropertyList(std::string_view key, Ref<Dictionary>& cache)
{
    if (cache)
        return cache;
    std::optional<String> text = stringForKey(key);
    if (!text)
        return nullptr;
    std::string utf8 = text->str();
    cache = plist::read(utf8.data(), utf8.size()).asDictionary();
    return cache;
}

Ref<Dictionary> PSResponseContext::updatedServiceInfo()
{
    return parsedPropertyList("updatedServiceInfo", updatedServiceInfo_);
}

Ref<Dictionary> PSResponseContext::assetCreationAttributes()
{
    return parsedPropertyList("assetCreationAttributes", assetCreationAttributes_);
}

Ref<Dictionary> PSResponseContext::lineItems()
{
    return parsedPropertyList("lineItems", lineItems_);
}

void PSResponseContext::didUpdateOrder()
{
    // Updates a page reports while it is still setting itself up are not announced.
    if (!didFinishInitialLoad_)
        return;
    // Without recorded changes the notification carries null info, so observers must allow for
    // that.
    Ref<Dictionary> info = updated_ ? Dictionary::create({ { Value(PSResponseContextUpdatedValuesKey), Value(updated_) } }) : nullptr;
    NotificationCenter::defaultCenter().post(String(PSResponseContextDidUpdateOrderNotification), this, info);
}

void PSResponseContext::shouldBeginUploadProcess()
{
    if (PSOrderCoordinator* coordinator = orderCoordinator())
        coordinator->beginUploadProcessForContext(*this);
}

void PSResponseContext::changeToInputSource(const String& identifier)
{
    ISInputSources::enableAndSelect(identifier);
}

Ref<Array> PSResponseContext::parseJavaScriptArrayIntoNSArray(const Value& value)
{
    Ref<Array> result = Array::createMutable();
    // A native array is filtered into a new one, never returned as it is, so the result can change
    // without touching the caller's array.
    if (Ref<Array> native = value.asArray()) {
        for (const Value& element : *native)
            if (element.hasValue())
                result->addObject(element);
        return result;
    }
    Ref<web::WebScriptObject> script = value.as<web::WebScriptObject>();
    if (!script)
        return result;
    Value length = script->valueForKey("length");
    if (!length.isNumber())
        return result;
    double count = length.doubleValue();
    // A script array's length is at most 2^32 - 1; a page cannot make the
    // native side walk further than that (nor than what memory allows).
    constexpr double kLongestArray = 1 << 20;
    // Written as a negation so that NaN is turned away along with zero and negative lengths;
    // converting NaN or a negative double to unsigned would be undefined.
    if (!(count > 0))
        return result;
    // The cap is 1048576 elements and fractions are cut off: a length of 2.7 reads two elements,
    // and one of 2000000 stops at the cap.
    unsigned n = unsigned(std::min(count, kLongestArray));
    for (unsigned i = 0; i < n; ++i) {
        Value element = script->webScriptValueAtIndex(i);
        // Null elements are skipped, not kept as gaps, so positions can shift: a, null, b becomes
        // a, b.
        if (element.hasValue())
            result->addObject(element);
    }
    return result;
}

void PSResponseContext::reselectOriginalInputSourceWithID(const Value& identifier)
{
    std::optional<String> target;
    if (identifier.isString()) {
        // An identifier from the page counts only when an installed source matches it, and the
        // first match wins. Otherwise the source saved when the context was created is the target.
        std::vector<String> matches = ISInputSources::installedSourcesWithID(identifier.asString());
        if (!matches.empty())
            target = matches.front();
    }
    if (!target)
        target = savedInputSource_;
    if (!target)
        return;
    // The source is selected when it already is the current one, as the
    // order pages expect (a different current source is left alone).
    if (ISInputSources::currentSourceID() == target)
        changeToInputSource(*target);
}

String PSResponseContext::description() const
{
    Ref<Array> keys = store_->allKeys();
    return String("PSResponseContext: ") + (keys ? keys->description() : String("()"));
}
