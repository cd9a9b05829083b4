// Server responses and response packages (see ISServerResponse.hpp).

#include "pressmark/responses/ISServerResponse.hpp"

#include "fnd/ClassInfo.hpp"

using namespace fnd;

// Turns server dictionaries into response objects and back. A factory looks at two top-level keys
// to choose the package form, and the new package fills itself through populateFromDictionary,
// which the inherited initWithDictionary calls. The flat form is rebuilt as a single
// ISServerResponse, so callers can ask either form for its responses, the answer to a method or
// its success. Populating an object again replaces its earlier contents and does not merge with
// them.
FND_DEFINE_CLASS(ISDataBearingObject)
FND_DEFINE_CLASS(ISServerResponse)
FND_DEFINE_CLASS(ISServerResponsePackage)
FND_DEFINE_CLASS(ISConcreteServerResponsePackage)
FND_DEFINE_CLASS(ISVantrellServerResponsePackage)

namespace {

Ref<Dictionary> mutableCopyOfDictionary(const Dictionary& dictionary)
{
    return dynamicRefCast<Dictionary>(dictionary.mutableCopy());
}

bool responseValueIsText(const Value& value, std::string_view text)
{
    return value.isString() && value.asString() == text;
}

} // namespace

// ISServerResponse

Ref<ISServerResponse> ISServerResponse::response()
{
    Ref<ISServerResponse> response = make<ISServerResponse>();
    // Without this step responseValues would be null, which the reading methods treat as having no
    // values.
    response->responseValues_ = Dictionary::createMutable();
    return response;
}

void ISServerResponse::populateFromDictionary(const Dictionary* dictionary)
{
    ISDataBearingObject::populateFromDictionary(dictionary);
    // The copy keeps a later setResponseValue from changing the caller's dictionary.
    responseValues_ = dictionary ? mutableCopyOfDictionary(*dictionary) : nullptr;
}

Ref<Dictionary> ISServerResponse::dictionaryRepresentation() const
{
    Ref<Dictionary> representation = ISDataBearingObject::dictionaryRepresentation();
    if (responseValues_)
        representation->addEntriesFromDictionary(*responseValues_);
    return representation;
}

Value ISServerResponse::responseValueForKey(const Value& key) const
{
    return responseValues_ ? responseValues_->objectForKey(key) : Value();
}

void ISServerResponse::setResponseValue(const Value& value, const Value& key)
{
    // The dictionary is made on demand, so even removing a key from a response without values
    // leaves an empty dictionary in place of null.
    if (!responseValues_)
        responseValues_ = Dictionary::createMutable();
    if (value.isNil())
        responseValues_->removeObjectForKey(key);
    else
        responseValues_->setObject(value, key);
}

bool ISServerResponse::statusIsSuccess() const
{
    // A status that is not a string, such as the number 1, does not count as success.
    return responseValueIsText(status(), "success");
}

// ISServerResponsePackage

Ref<ISServerResponsePackage> ISServerResponsePackage::responsePackageWithDictionary(const Dictionary* dictionary)
{
    // The presence of the keys decides, not their values. {"success": false} is legacy, while
    // {"success": true, "protocolVersion": 1} takes the current form, as does a null dictionary.
    bool legacy = dictionary && dictionary->containsKey("success") && !dictionary->containsKey("protocolVersion");
    if (legacy)
        return objectWithDictionary<ISVantrellServerResponsePackage>(dictionary);
    return objectWithDictionary<ISConcreteServerResponsePackage>(dictionary);
}

// ISConcreteServerResponsePackage

void ISConcreteServerResponsePackage::populateFromDictionary(const Dictionary* dictionary)
{
    ISServerResponsePackage::populateFromDictionary(dictionary);
    // Clearing first means that a null dictionary, or one with missing or mistyped entries, leaves
    // no values from an earlier population.
    protocolVersion_ = Value();
    language_ = Value();
    status_ = Value();
    responses_ = nullptr;
    if (!dictionary)
        return;
    // Values of the wrong kind are left out rather than kept.
    Value version = dictionary->objectForKey("protocolVersion");
    if (version.isNumber())
        protocolVersion_ = version;
    Value language = dictionary->objectForKey("language");
    if (language.isString())
        language_ = language;
    Value status = dictionary->objectForKey("status");
    if (status.isString())
        status_ = status;
    Ref<Array> responses = dictionary->objectForKey("responses").asArray();
    // A missing or mistyped list gives null. Elements that are not dictionaries are dropped, so
    // positions here can differ from those in the received list.
    responses_ = objectsWithDictionaries<ISServerResponse>(responses.get());
}

Ref<Dictionary> ISConcreteServerResponsePackage::dictionaryRepresentation() const
{
    Ref<Dictionary> representation = ISServerResponsePackage::dictionaryRepresentation();
    if (protocolVersion_.hasValue())
        representation->setObject(protocolVersion_, "protocolVersion");
    if (language_.hasValue())
        representation->setObject(language_, "language");
    if (status_.hasValue())
        representation->setObject(status_, "status");
    // The list is written even when responses_ is null, so null and empty look alike in the
    // representation.
    Ref<Array> responses = Array::createMutable();
    if (responses_) {
        for (const Value& element : *responses_) {
            if (Ref<ISServerResponse> response = element.as<ISServerResponse>())
                responses->addObject(Value(response->dictionaryRepresentation()));
        }
    }
    representation->setObject(Value(responses), "responses");
    return representation;
}

Ref<ISServerResponse> ISConcreteServerResponsePackage::responseForMethod(const Value& method) const
{
    if (!responses_)
        return nullptr;
    for (const Value& element : *responses_) {
        Ref<ISServerResponse> response = element.as<ISServerResponse>();
        // The hasValue test keeps a nil argument from matching a response that names no method.
        if (response && response->method().hasValue() && response->method() == method)
            return response;
    }
    return nullptr;
}

bool ISConcreteServerResponsePackage::statusIsSuccess() const
{
    // This reads the package's own status; the statuses of the single responses are not consulted.
    return responseValueIsText(status_, "success");
}

// ISVantrellServerResponsePackage

void ISVantrellServerResponsePackage::populateFromDictionary(const Dictionary* dictionary)
{
    ISServerResponsePackage::populateFromDictionary(dictionary);
    success_ = dictionary ? dictionary->objectForKey("success") : Value();
    // A new response is made on each population, and it exists with a status even when the
    // dictionary is null.
    response_ = ISServerResponse::response();
    response_->setResponseValue(Value(success_.boolValue() ? "success" : "failure"), "status");
    if (!dictionary)
        return;
    // The payload is what remains after the known keys are taken out, and working on a copy leaves
    // the caller's dictionary whole. For example, {"success": true, "customerMessage": "Hi",
    // "total": 5} becomes status "success", customerMessage "Hi" and data {"total": 5}.
    Ref<Dictionary> payload = mutableCopyOfDictionary(*dictionary);
    for (const char* key : { "success", "customerMessage", "customerMessageTitle" }) {
        // "success" has already become the status, so it is just removed from the payload. An
        // absent message arrives as nil, which setResponseValue treats as a removal, so no empty
        // entry appears.
        if (key != std::string_view("success"))
            response_->setResponseValue(dictionary->objectForKey(key), key);
        payload->removeObjectForKey(key);
    }
    response_->setResponseValue(Value(payload), String(ISServerResponseKeyForData));
}

// The result is nested, unlike the flat dictionary that was read: the payload sits in "response"
// under "data".
Ref<Dictionary> ISVantrellServerResponsePackage::dictionaryRepresentation() const
{
    Ref<Dictionary> representation = ISServerResponsePackage::dictionaryRepresentation();
    if (success_.hasValue())
        representation->setObject(success_, "success");
    if (response_)
        representation->setObject(Value(response_->dictionaryRepresentation()), "response");
    return representation;
}

Ref<Array> ISVantrellServerResponsePackage::responses() const
{
    return response_ ? Array::create({ Value(response_) }) : Array::create();
}

// The argument is ignored because the flat form has one answer for the whole request; it is null
// until the package has been populated.
Ref<ISServerResponse> ISVantrellServerResponsePackage::responseForMethod(const Value&) const
{
    return response_;
}
