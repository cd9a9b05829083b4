// The gallery plug-in's principal class.
#include "publishing/gallery/KVWNimbrelPlugin.hpp"

#include "publishing/gallery/KVWNimbrelUtilsImpl.hpp"

#include "fnd/ClassInfo.hpp"

// Signs the host in to the gallery service through one shared utilities object: postInitialize
// makes it with the manager, validateCredentials checks the service and passes the account name
// and password to the base class, and initSession confirms that a storage session can be had.
FND_DEFINE_CLASS_NAMED(KVWNimbrelPlugin, "KVWNimbrelPlugin", nullptr)

bool KVWNimbrelPlugin::postInitialize()
{
    if (!KVWPublishServiceSkyvaultBase::postInitialize())
        return false;
    KVWNimbrelUtilsImpl::sharedNimbrelUtilsWithManager(*_manager);
    return true;
}

KVWNimbrelUtilsImpl* KVWNimbrelPlugin::nimbrelUtils() { return KVWNimbrelUtilsImpl::sharedNimbrelUtils(); }

bool KVWNimbrelPlugin::validateCredentials()
{
    KVWNimbrelUtilsImpl* utils = nimbrelUtils();
    // Null until postInitialize has made the shared object, so both sign-in methods test for it.
    if (!utils)
        return false;
    fnd::Ref<fnd::Error> error;
    if (!utils->canTalkToNimbrel(&error)) {
        setError(error);
        return false;
    }
    fnd::String name, password;
    utils->getNimbrelLogin(&name, &password);
    setUsername(name, password);
    setServiceUsername(name);
    return true;
}

bool KVWNimbrelPlugin::initSession()
{
    KVWNimbrelUtilsImpl* utils = nimbrelUtils();
    return utils && utils->sharedTruthSession();
}
