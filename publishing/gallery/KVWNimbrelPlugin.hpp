#pragma once
// KVWNimbrelPlugin: the gallery plug-in's principal class, the one class the
// GalleryPublisher bundle registers. So far it carries the service's
// identity and signs in through the shared utilities object; the album and
// photo operations come with the plug-in's own issue.
// Threads: confined, as every plug-in (the host calls from one thread at a time).

#include "publishing/base/KVWPublishServiceSkyvaultBase.hpp"

class KVWNimbrelUtilsImpl;

class KVWNimbrelPlugin final : public KVWPublishServiceSkyvaultBase {
    FND_CLASS(KVWNimbrelPlugin, KVWPublishServiceSkyvaultBase)
    KVWNimbrelPlugin() = default;

    fnd::String serviceKey() const override { return "KVWPublishServiceNimbrel"; }
    fnd::String serviceName() const override { return "Nimbrel"; }
    bool postInitialize() override;
    /// The service can be used now: account, configuration, reachability, validation.
    bool validateCredentials() override;
    /// The shared storage session exists.
    bool initSession() override;

    /// The shared utilities object (made with the manager at initialisation).
    static KVWNimbrelUtilsImpl* nimbrelUtils();
};
