#pragma once
// KVWPropertyDictionary: the WebDAV properties meant for one resource of the
// gallery, by namespace URI (namespace -> property name -> value). Patched
// onto a resource one namespace at a time through the truth manager, each
// patch followed by a synchronizing listing read, or merged into the
// temporary space's multipatch.
// Ownership: retains the manager; owns its namespace dictionaries.
// Threads: confined (one thread at a time; patching blocks a core-services
// thread other than the general thread).

#include "publishhost/KVWPluginManagerProtocol.hpp"
#include "svkit/BrennetSession.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"

class KVWPropertyDictionary final : public fnd::Object {
    FND_CLASS(KVWPropertyDictionary, fnd::Object)
    static fnd::Ref<KVWPropertyDictionary> propertyDictionaryWithManager(KVWPluginManagerProtocol& manager);

    /// The namespace's mutable dictionary, made empty when there is none.
    fnd::Ref<fnd::Dictionary> dictionaryForNamespace(const fnd::String& nameSpace);
    std::vector<fnd::String> namespaceEnumerator() const;
    bool hasProperties() const;
    /// Adds the other's non-empty namespaces; its entries win.
    void mergeProperties(const KVWPropertyDictionary& other);
    /// The non-empty namespaces only; null when every one is empty.
    fnd::Ref<fnd::Dictionary> propertyDictionary() const;
    /// One patch per non-empty namespace, each followed by a synchronizing
    /// read; stops at the first failure that gives an error. Null on success.
    fnd::Ref<fnd::Error> patchAtPath(const fnd::String& path, sv::BrennetSession& session);
    /// The synchronizing read of the gallery (its answer is not examined).
    void synchronizeUsingSession(sv::BrennetSession& session);
    bool didPatch() const { return _didPatch; }
    fnd::String description() const override;

private:
    explicit KVWPropertyDictionary(KVWPluginManagerProtocol& manager);
    fnd::Ref<KVWPluginManagerProtocol> _manager;
    fnd::Ref<fnd::Dictionary> _props;
    bool _didPatch = false;
};
