#pragma once
// KVWTemporarySpaceManager: the temporary collection of one album operation
// on the gallery's network disk. New and changed files go up into it (files
// of 5 MiB or more in 5 MiB ranges into a staging resource beside it, then
// moved into place), the properties meant for each resource are collected,
// and at the end one multipatch sets them all and one overlay lays the
// collection onto the album's folder, so visitors see the album change at once.
// Ownership: retains the manager and the session; owns its property dictionaries.
// Threads: used on one core-services thread (the plug-in's work thread);
// abort() may come from any thread (an atomic flag read by the waits and
// the range loop).

#include "publishing/gallery/truth/KVWPropertyDictionary.hpp"

#include "publishhost/KVWPluginManagerProtocol.hpp"
#include "svkit/BrennetSession.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>

class KVWTemporarySpaceManager final : public fnd::Object {
    FND_CLASS(KVWTemporarySpaceManager, fnd::Object)
    /// The range size of uploads: files of this size or more go up in ranges.
    static constexpr uint64_t kUploadRangeSize = 5 * 1024 * 1024;

    static fnd::Ref<KVWTemporarySpaceManager> initWithManager(KVWPluginManagerProtocol& manager,
        const fnd::Ref<sv::BrennetSession>& session, const fnd::String& destinationPath);

    /// Uploads a local file to a path relative to the temporary collection.
    fnd::Ref<fnd::Error> putLocalFileAtPath(const fnd::String& localPath, const fnd::String& relativePath);
    void setProperties(const fnd::Ref<KVWPropertyDictionary>& properties, const fnd::String& relativePath);
    void setProperty(const fnd::Value& value, const fnd::String& key, const fnd::String& nameSpace,
        const fnd::String& relativePath);
    fnd::Ref<fnd::Error> setAccess(const fnd::Dictionary& access, const fnd::String& relativePath);
    bool willOverlay() const;
    fnd::Ref<fnd::Error> overlayToDestination();
    void synchronizeUsingSession(sv::BrennetSession& session);
    fnd::Ref<fnd::Error> removeTemporaryFiles();
    void abort() { _shouldAbort.store(true); }
    bool isAborted() const { return _shouldAbort.load(); }

    const fnd::String& temporaryPath() const { return _temporaryPath; }
    const fnd::String& destinationPath() const { return _destinationPath; }

    fnd::String _pathForTemporaryResource(const fnd::String& relativePath) const;
    fnd::Ref<fnd::Error> _makeCollectionAtPath(const fnd::String& relativePath);
    fnd::Ref<sv::Transaction> _waitForTransactionCompletion(const fnd::Ref<sv::Transaction>& transaction);
    void _reset();

private:
    KVWTemporarySpaceManager(KVWPluginManagerProtocol& manager, fnd::Ref<sv::BrennetSession> session, fnd::String destination);
    fnd::Ref<fnd::Error> errorOf(const fnd::Ref<sv::Transaction>& transaction) const;
    fnd::Ref<fnd::Error> putInRanges(const fnd::String& localPath, uint64_t size, const fnd::String& target);

    fnd::Ref<KVWPluginManagerProtocol> _manager;
    fnd::Ref<sv::BrennetSession> _session;
    fnd::String _destinationPath;
    fnd::String _temporaryPath;
    std::map<fnd::String, fnd::Ref<KVWPropertyDictionary>> _properties;
    std::set<fnd::String> _knownPaths;
    std::atomic<bool> _shouldAbort { false };
};
