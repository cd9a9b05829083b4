// Properties by namespace, patched through the truth manager.
#include "publishing/gallery/truth/KVWPropertyDictionary.hpp"

#include "publishing/gallery/truth/KVWSkyvaultTruthManager.hpp"

#include "fnd/ClassInfo.hpp"
#include "svkit/Transaction.hpp"

// Stores properties in a two-level map and sends each non-empty namespace to storage as its own
// request message. Writers take a namespace's dictionary from dictionaryForNamespace and fill it
// in place; merging uses the same route. patchAtPath then walks the map, sends a synchronous patch
// per namespace and follows each with a read through synchronizeUsingSession. The outcome comes
// back in the payload of the request that was sent. Asking for a namespace can leave an empty
// entry behind, so the other methods test the count before they treat a namespace as present.
FND_DEFINE_CLASS_NAMED(KVWPropertyDictionary, "KVWPropertyDictionary", nullptr)

fnd::Ref<KVWPropertyDictionary> KVWPropertyDictionary::propertyDictionaryWithManager(KVWPluginManagerProtocol& manager)
{
    return fnd::Ref<KVWPropertyDictionary>::adopt(new KVWPropertyDictionary(manager));
}

KVWPropertyDictionary::KVWPropertyDictionary(KVWPluginManagerProtocol& manager)
    : _manager(fnd::Ref<KVWPluginManagerProtocol>::retain(&manager)), _props(fnd::Dictionary::createMutable())
{
}

// A lookup can change the map: an unknown namespace is stored empty before it is returned, so that
// what the caller adds later belongs to this object. An entry that is not a dictionary is
// replaced.
fnd::Ref<fnd::Dictionary> KVWPropertyDictionary::dictionaryForNamespace(const fnd::String& nameSpace)
{
    if (auto existing = _props->objectForKey(nameSpace).as<fnd::Dictionary>())
        return existing;
    auto made = fnd::Dictionary::createMutable();
    _props->setObject(fnd::Value(made), nameSpace);
    return made;
}

std::vector<fnd::String> KVWPropertyDictionary::namespaceEnumerator() const
{
    // Empty namespaces are listed here too, unlike in propertyDictionary.
    std::vector<fnd::String> out;
    for (const auto& [key, value] : *_props)
        out.push_back(key.stringValue());
    return out;
}

bool KVWPropertyDictionary::hasProperties() const
{
    for (const auto& [key, value] : *_props)
        if (auto d = value.as<fnd::Dictionary>(); d && d->count() > 0)
            return true;
    return false;
}

void KVWPropertyDictionary::mergeProperties(const KVWPropertyDictionary& other)
{
    for (const auto& [key, value] : *other._props) {
        auto theirs = value.as<fnd::Dictionary>();
        if (!theirs || theirs->count() == 0)
            continue;
        auto ours = dictionaryForNamespace(key.stringValue());
        // Merging goes name by name, so our other entries stay: {a:1, b:2} merged with {b:3}
        // becomes {a:1, b:3}.
        for (const auto& [name, property] : *theirs)
            ours->setObject(property, name.stringValue());
    }
}

fnd::Ref<fnd::Dictionary> KVWPropertyDictionary::propertyDictionary() const
{
    auto out = fnd::Dictionary::createMutable();
    // Each namespace is copied, so adding or removing names in the result leaves _props as it was.
    for (const auto& [key, value] : *_props)
        if (auto d = value.as<fnd::Dictionary>(); d && d->count() > 0)
            out->setObject(fnd::Value(fnd::dynamicRefCast<fnd::Dictionary>(d->mutableCopy())), key.stringValue());
    return out->count() ? out : nullptr;
}

fnd::Ref<fnd::Error> KVWPropertyDictionary::patchAtPath(const fnd::String& path, sv::BrennetSession& session)
{
    // Reset on each call, so didPatch speaks of the latest patch only.
    _didPatch = false;
    for (const auto& [key, value] : *_props) {
        auto properties = value.as<fnd::Dictionary>();
        if (!properties || properties->count() == 0)
            continue;
        // Set before sending: didPatch means that a patch was tried, not that it succeeded.
        _didPatch = true;
        auto request = KVWSkyvaultTruthRequest(KVWSkyvaultTruthPatch);
        request->setValue(fnd::Value(_manager->defaultUserAgent()), KVWSVTruthUserAgentKey);
        request->setValue(fnd::Value(path), KVWSVTruthPathKey);
        request->setValue(fnd::Value(fnd::Ref<sv::BrennetSession>::retain(&session)), KVWSVTruthSessionKey);
        request->setValue(fnd::Value(properties), KVWSVTruthPropertiesKey);
        request->setValue(fnd::Value(key.stringValue()), KVWSVTruthNamespaceKey);
        // A refused send leaves no transaction in the request, so it ends in the failure path
        // below.
        const bool sent = KVWSkyvaultTruthSendSynchronously(request);
        auto transaction = KVWSkyvaultTruthPayloadValue(*request, KVWSVTruthTransactionKey).as<sv::Transaction>();
        if (transaction && transaction->isSuccessful()) {
            synchronizeUsingSession(session);
            continue;
        }
        // A missing transaction counts as a failed one; the host makes the
        // error, and a failure it gives no error for still stops the patch.
        (void)sent;
        fnd::Ref<fnd::Error> failure = transaction ? _manager->errorFromServiceTransaction(*transaction) : nullptr;
        if (!failure)
            failure = fnd::Error::create(fnd::String(sv::SVKitErrorDomain), sv::kSVErrorUnknown, nullptr);
        // The read also follows a failed patch. With namespaces A, B and C where B fails, the
        // order is patch A, read, patch B, read, return; A stays patched and C is not sent.
        synchronizeUsingSession(session);
        if (failure)
            return failure;
    }
    return nullptr;
}

void KVWPropertyDictionary::synchronizeUsingSession(sv::BrennetSession& session)
{
    auto request = KVWSkyvaultTruthRequest(KVWSkyvaultTruthRead);
    request->setValue(fnd::Value(_manager->defaultUserAgent()), KVWSVTruthUserAgentKey);
    // The session serves as the credential too; the delegate takes the account name and password
    // from it.
    request->setValue(fnd::Value(fnd::Ref<sv::BrennetSession>::retain(&session)), KVWSVTruthCredentialKey);
    request->setValue(fnd::Value(fnd::String(session.credentials().name())), KVWSVTruthUsernameKey);
    request->setValue(fnd::Value(fnd::Ref<sv::BrennetSession>::retain(&session)), KVWSVTruthSessionKey);
    request->setValue(fnd::Value(fnd::String()), KVWSVTruthPathKey);
    request->setValue(fnd::Value(int64_t(0)), KVWSVTruthDepthKey);
    KVWSkyvaultTruthSendSynchronously(request);
}

fnd::String KVWPropertyDictionary::description() const { return _props->description(); }
