// XTLoader: requests, records, loading and starting.

#include "corwick/plugins/XTLoader.hpp"

#include "corwick/base/XTLoadable.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <algorithm>
#include <functional>

namespace {

void setupLoader(fnd::ClassBuilder<XTLoader>& builder)
{
    // Makes the handler reachable by selector through the class's method table, beside the direct
    // callable given in addSubscriptions. A call without arguments does nothing.
    builder.method("mainThreadStartHandler:", [](XTLoader& loader, std::span<const fnd::Value> args) {
        if (!args.empty())
            loader.mainThreadStartHandler(args[0].as<XTMessage>());
        return fnd::Value();
    });
}

} // namespace

FND_DEFINE_CLASS(XTLoader, setupLoader)

// Creation

XTLoader::XTLoader(const fnd::Ref<fnd::Object>& thread)
    : thread_(thread)
    , plugins_(fnd::Array::createMutable(10))
    , scanLock_(fnd::make<fnd::Lock>())
{
}

XTLoader::~XTLoader() { endDirectoryIter(); }

fnd::Ref<XTLoader> XTLoader::initWithThread(const fnd::Ref<fnd::Object>& thread)
{
    return fnd::Ref<XTLoader>::adopt(new XTLoader(thread));
}

fnd::Ref<XTLoader> XTLoader::create() { return fnd::Ref<XTLoader>::adopt(new XTLoader(nullptr)); }

void XTLoader::addSubscriptions()
{
    // Without a main thread nothing is subscribed, and this loader then gets no main-thread start
    // requests through this route; call it once that thread exists.
    auto main = XTThread::mainThread();
    if (!main)
        return;
    main->addSubscriber(fnd::Ref<fnd::Object>::retain(this), fnd::Selector("mainThreadStartHandler:"),
        [](fnd::Object& target, const fnd::Ref<XTMessage>& message) {
            // The cast relies on the target being the loader passed just above. The lambda
            // captures nothing and works on the target it is handed, so it adds no reference of
            // its own to the loader.
            static_cast<XTLoader&>(target).mainThreadStartHandler(message);
        },
        kXTCategoryMainThread, kXTMainThreadStartPlugin, false);
}

// Record access

fnd::Value XTLoader::recordValue(const fnd::Ref<fnd::Dictionary>& record, std::string_view key) const
{
    if (!record)
        return fnd::Value();
    // The lock covers this one lookup and is released on return, so callers can go on to send
    // notifications or run plugin code without holding it.
    std::lock_guard guard(recordLock_);
    return record->objectForKey(fnd::Value(key));
}

void XTLoader::setRecordValue(const fnd::Ref<fnd::Dictionary>& record, std::string_view key, const fnd::Value& value)
{
    // A nil value removes the key instead of storing nil. Unlike recordValue, this does not accept
    // a null record.
    std::lock_guard guard(recordLock_);
    if (value.isNil())
        record->removeObjectForKey(fnd::Value(key));
    else
        record->setObject(value, fnd::Value(key));
}

bool XTLoader::recordFlag(const fnd::Ref<fnd::Dictionary>& record, std::string_view key) const
{
    return recordValue(record, key).boolValue();
}

bool XTLoader::recordHasError(const fnd::Ref<fnd::Dictionary>& record) const
{
    // An error object may be present and still mean success, so the test asks hasError instead of
    // checking whether the key exists.
    auto error = recordValue(record, kXTPL_ErrorKey).as<XTError>();
    return error && error->hasError();
}

void XTLoader::setRecordError(const fnd::Ref<fnd::Dictionary>& record, uint32_t code)
{
    setRecordValue(record, kXTPL_ErrorKey, fnd::Value(XTError::errorWithErrorCode(code)));
}

bool XTLoader::isOwnRecord(const fnd::Ref<fnd::Dictionary>& record) const
{
    std::lock_guard guard(recordLock_);
    // The search is by identity: a dictionary with equal contents that belongs to another loader
    // is not accepted, and neither is a null record.
    return record && plugins_->indexOfObjectIdenticalTo(fnd::Value(record)) != fnd::kNotFound;
}

fnd::Ref<fnd::Array> XTLoader::plugins() { return plugins_; }

// Messages

void XTLoader::send(const fnd::Ref<XTMessage>& message)
{
    // When thread_ is null, as after create(), or does not implement XTThreadProtocol, the message
    // is dropped silently. Notifications and main-thread start requests both pass through here, so
    // such a loader sends neither.
    if (auto* thread = dynamic_cast<XTThreadProtocol*>(thread_.get()))
        thread->sendMessage(message, nullptr, fnd::Selector());
}

void XTLoader::sendPluginNotification(uint32_t task, const fnd::Value& type, const fnd::Value& provides,
    const fnd::Value& name, const fnd::Value& folder)
{
    auto message = XTMessage::createWithCategory(kXTCategoryPluginNotification, task, 3);
    auto payload = message->payload();
    const std::pair<std::string_view, const fnd::Value*> entries[] = {
        { kXTPL_TypeKey, &type },
        { kXTPL_ProvidesKey, &provides },
        { kXTPL_NameKey, &name },
        { kXTPL_PathKey, &folder },
    };
    // Criteria the caller left out get no key in the payload, so a receiver can tell "not given"
    // from a given value.
    for (const auto& [key, value] : entries)
        if (value->hasValue())
            payload->setObject(*value, fnd::Value(key));
    send(message);
}

void XTLoader::dispatchPluginLoadedNotification(const fnd::Ref<fnd::Dictionary>& record)
{
    auto message = XTMessage::createWithCategory(kXTCategoryPluginNotification, kXTPluginNotificationPluginLoaded, 0);
    message->payload()->setObject(fnd::Value(record), fnd::Value(kXTPL_PluginKey));
    send(message);
}

void XTLoader::dispatchPluginStartedNotification(const fnd::Ref<fnd::Dictionary>& record)
{
    auto message = XTMessage::createWithCategory(kXTCategoryPluginNotification, kXTPluginNotificationPluginStarted, 0);
    message->payload()->setObject(fnd::Value(record), fnd::Value(kXTPL_PluginKey));
    send(message);
}

// The load request

fnd::Ref<XTError> XTLoader::load(const fnd::Value& type, const fnd::Value& provides, const fnd::Value& name,
    const fnd::Value& folder, const fnd::Value& protocol)
{
    // The starting and finished notifications always come as a pair with the same criteria, also
    // when the folder is refused, so a listener can match them up. Keep any new early exit between
    // the two sends.
    sendPluginNotification(kXTPluginNotificationLoadStarting, type, provides, name, folder);
    fnd::Ref<XTError> result;
    auto paths = pathsForPluginsOfType(type, folder, name);
    // A null list means the folder was refused; an empty list is a valid answer that loads nothing
    // and ends without an error.
    if (!paths) {
        result = XTError::errorWithErrorCode(kXTPL_ErrorUntrustedFolder);
    } else {
        auto records = propertiesForPluginPaths(paths);
        result = loadPluginsWithProperties(records, provides, protocol);
    }
    sendPluginNotification(kXTPluginNotificationLoadFinished, type, provides, name, folder);
    return result;
}

fnd::Ref<XTError> XTLoader::loadPluginsWithProperties(
    const fnd::Ref<fnd::Array>& records, const fnd::Value& provides, const fnd::Value& protocol)
{
    // All records are loaded before the first is started, because the dependency lookup finds only
    // loaded records. If record 0 depends on what record 1 provides, starting record 0 straight
    // after loading it would miss record 1. Errors stay in the records, so a later request that
    // includes a failed record answers that old error again. The answer follows array order, not
    // the order in which failures happened.
    loadCode(records, protocol);
    startWithDependencies(records, provides);
    // The request answers the first failure among its records.
    for (size_t i = 0; records && i < records->count(); ++i) {
        auto record = records->objectAtIndex(i).as<fnd::Dictionary>();
        if (recordHasError(record))
            return recordValue(record, kXTPL_ErrorKey).as<XTError>();
    }
    return fnd::Ref<XTError>::retain(XTError::noErrorObj());
}

fnd::Ref<fnd::Array> XTLoader::propertiesForPluginPaths(const fnd::Ref<fnd::Array>& paths)
{
    auto records = fnd::Array::createMutable();
    for (size_t i = 0; paths && i < paths->count(); ++i) {
        // Paths that yield no bundle are left out without an error, so the result can be shorter
        // than the input. Its elements are the loader's shared records, not copies.
        auto bundle = fnd::Bundle::bundleWithPath(paths->objectAtIndex(i).asString());
        if (!bundle)
            continue;
        if (auto record = propertiesForBundle(bundle))
            records->addObject(fnd::Value(record));
    }
    return records;
}

fnd::String XTLoader::signatureForBundle(const fnd::Bundle& bundle) const
{
    // Identifier and version together form the key: identifier "a.b" with version 7 gives "a.b.7",
    // so another version of the same bundle gets a record of its own.
    return fnd::String::format("%@.%@", bundle.bundleIdentifier(), bundle.objectForInfoDictionaryKey("CFBundleVersion"));
}

fnd::Ref<fnd::Dictionary> XTLoader::propertiesForBundle(const fnd::Ref<fnd::Bundle>& bundle)
{
    const fnd::String signature = signatureForBundle(*bundle);
    // The lock is held from the search to the addObject below, so two threads asking for the same
    // bundle cannot both add a record. The dictionaries are used directly here because recordValue
    // and setRecordValue take this lock themselves.
    std::lock_guard guard(recordLock_);
    for (size_t i = 0; i < plugins_->count(); ++i) {
        auto known = plugins_->objectAtIndex(i).as<fnd::Dictionary>();
        if (known && known->objectForKey(fnd::Value(kXTPL_SignatureKey)).asString() == signature)
            return known; // a bundle is known once, whatever its path
    }
    auto info = bundle->infoDictionary();
    // The record starts as a copy of the bundle's info dictionary, which is how declared settings
    // such as dependencies and the load-only flag get into it. The entries written below replace
    // same-named ones from the bundle; in particular the loaded and started flags begin as false
    // whatever the bundle declares.
    auto record = info ? fnd::staticRefCast<fnd::Dictionary>(info->mutableCopy()) : fnd::Dictionary::createMutable();
    const std::string executable = bundle->executablePath().str();
    // Keeps the part after the last slash: "/p/Foo.bundle/Foo" gives "Foo". A path without a slash
    // is taken whole.
    const auto slash = executable.rfind('/');
    record->setObject(fnd::Value(fnd::String(slash == std::string::npos ? executable : executable.substr(slash + 1))),
        fnd::Value(kXTPL_NameKey));
    record->setObject(fnd::Value(signature), fnd::Value(kXTPL_SignatureKey));
    record->setObject(fnd::Value(bundle), fnd::Value(kXTPL_BundleKey));
    const fnd::Value version = bundle->objectForInfoDictionaryKey("CFBundleVersion");
    if (!version.isNil())
        record->setObject(version, fnd::Value(kXTPL_VersionKey));
    record->setObject(fnd::Value(bundle->bundleIdentifier()), fnd::Value(kXTPL_IdentifierKey));
    const fnd::Value principal = bundle->objectForInfoDictionaryKey("NSPrincipalClass");
    if (!principal.isNil())
        record->setObject(principal, fnd::Value(kXTPL_PrincipalClassKey));
    record->setObject(fnd::Value(false), fnd::Value(kXTPL_IsLoadedKey));
    record->setObject(fnd::Value(false), fnd::Value(kXTPL_IsStartedKey));
    plugins_->addObject(fnd::Value(record));
    return record;
}

fnd::Ref<fnd::Dictionary> XTLoader::propertiesForPluginThatProvides(const fnd::Value& provides)
{
    if (!provides.hasValue())
        return nullptr;
    std::lock_guard guard(recordLock_);
    // When several loaded records provide the same thing, the one registered first wins. Records
    // not yet loaded are passed over, so the answer can change after loadCode.
    for (size_t i = 0; i < plugins_->count(); ++i) {
        auto record = plugins_->objectAtIndex(i).as<fnd::Dictionary>();
        if (record && record->objectForKey(fnd::Value(kXTPL_IsLoadedKey)).boolValue()
            && record->objectForKey(fnd::Value(kXTPL_ProvidesKey)).isEqual(provides))
            return record;
    }
    return nullptr;
}

// Loading

void XTLoader::loadCode(const fnd::Ref<fnd::Array>& records, const fnd::Value& protocol)
{
    for (size_t i = 0; records && i < records->count(); ++i) {
        auto record = records->objectAtIndex(i).as<fnd::Dictionary>();
        // Skipping loaded and failed records makes repeated requests harmless: code is not loaded
        // twice, and a failure is not retried.
        if (!record || recordFlag(record, kXTPL_IsLoadedKey) || recordHasError(record))
            continue;
        loadRecord(record, protocol);
    }
}

namespace {

bool declaresProtocol(const fnd::Value& declared, const fnd::String& protocol)
{
    // The declaration may be one string or a list; list entries that are not strings are ignored,
    // and a missing or other kind of value declares nothing.
    if (declared.isString())
        return declared.asString() == protocol;
    if (auto list = declared.asArray())
        for (size_t i = 0; i < list->count(); ++i)
            if (list->objectAtIndex(i).isString() && list->objectAtIndex(i).asString() == protocol)
                return true;
    return false;
}

fnd::Ref<fnd::Object> makeInstance(const fnd::ClassInfo& cls)
{
    fnd::Ref<fnd::Object> instance;
    // A class that is loadable itself is instantiated directly, even if it also has a proxy. The
    // proxy's named factory is the second choice, and a proxy class without that factory gives
    // null.
    if (cls.conformsTo(kXTLoadableProtocol)) {
        instance = cls.createInstance();
    } else if (cls.conformsTo(kXTHasLoadableProxyProtocol)) {
        if (auto* proxy = cls.namedFactory<fnd::Ref<fnd::Object>()>(kXTLoadableProxyFactory))
            instance = (*proxy)();
    }
    // Only an object that can be started serves as the instance.
    if (instance && !dynamic_cast<XTLoadable*>(instance.get()))
        instance = nullptr;
    return instance;
}

} // namespace

bool checkBundleIsSafeToLoad(const fnd::Bundle& bundle); // XTLoaderFolders.cpp

void XTLoader::loadRecord(const fnd::Ref<fnd::Dictionary>& record, const fnd::Value& protocol)
{
    // A protocol mismatch, here or after loading, returns with neither an error nor the loaded
    // flag, so a later request for a different protocol can still use the record.
    auto bundle = recordValue(record, kXTPL_BundleKey).as<fnd::Bundle>();
    // The declared interface is checked before any code is loaded.
    if (protocol.hasValue() && !declaresProtocol(recordValue(record, kXTPL_ProtocolsKey), protocol.asString()))
        return;
    const fnd::ClassInfo* cls = nullptr;
    // The order matters: && stops at the first false, so load(), which can run code from the
    // bundle, is reached only after the check has passed. A missing bundle, a failed check, a
    // failed load and a missing principal class all end in the same error code.
    if (bundle && checkBundleIsSafeToLoad(*bundle) && bundle->load())
        cls = bundle->principalClass();
    if (!cls) {
        setRecordError(record, kXTPL_ErrorUnableToLoadCode);
        return;
    }
    if (protocol.hasValue() && !cls->conformsTo(protocol.asString().str()))
        return;
    setRecordValue(record, kXTPL_IsLoadedKey, fnd::Value(true));
    // Load-only records get no instance here; startPluginByProvides can supply one later.
    if (recordFlag(record, kXTPL_LoadOnlyKey)) {
        dispatchPluginLoadedNotification(record);
        return;
    }
    if (auto instance = makeInstance(*cls)) {
        if (recordFlag(record, kXTPL_RetainInstanceKey))
            setRecordValue(record, kXTPL_InstanceKey, fnd::Value(instance));
        // Otherwise the instance goes when this scope ends.
    } else {
        // The loaded flag stays set because the code is in the process; the error alone keeps the
        // record from being started. The loaded notification is still sent.
        setRecordError(record, kXTPL_ErrorUnableToCreateInstance);
    }
    dispatchPluginLoadedNotification(record);
}

// Starting

fnd::Ref<XTError> XTLoader::callStart(const fnd::Value& instance)
{
    auto* loadable = dynamic_cast<XTLoadable*>(instance.objectPointer());
    if (!loadable)
        return XTError::errorWithErrorCode(kXTPL_ErrorUnableToCreateInstance);
    // start() answers a code that is wrapped as an error object, with code 0 for success. Callers
    // hold no record lock here, so a plugin may call back into the loader while it starts.
    return XTError::errorWithErrorCode(loadable->start());
}

void XTLoader::startWithDependencies(const fnd::Ref<fnd::Array>& records, const fnd::Value& provides)
{
    for (size_t i = 0; records && i < records->count(); ++i) {
        auto record = records->objectAtIndex(i).as<fnd::Dictionary>();
        if (!record)
            continue;
        // The filter limits only what is started; loadCode has already loaded the other records
        // too.
        if (provides.hasValue() && !recordValue(record, kXTPL_ProvidesKey).isEqual(provides))
            continue;
        // Tested afresh for each record, since an earlier one in this loop may have started it as
        // a dependency or marked it as part of a cycle.
        if (!recordFlag(record, kXTPL_IsLoadedKey) || recordFlag(record, kXTPL_IsStartedKey) || recordHasError(record))
            continue;
        startDependenciesForPlugin(record);
        if (!recordHasError(record))
            startPlugin(record, false);
    }
}

void XTLoader::startDependenciesForPlugin(const fnd::Ref<fnd::Dictionary>& record)
{
    // The chain is the path from the requested record down to the one being examined. The
    // recursion uses it to recognise a cycle.
    std::vector<fnd::Ref<fnd::Dictionary>> chain { record };
    startDependencies(chain);
}

void XTLoader::startDependencies(std::vector<fnd::Ref<fnd::Dictionary>>& chain)
{
    // Copies the Ref instead of binding to chain.back(), because the push_back below can
    // reallocate the vector and would leave a reference dangling.
    const auto record = chain.back();
    auto names = recordValue(record, kXTPL_DependendsKey).asArray();
    for (size_t i = 0; names && i < names->count(); ++i) {
        auto dependency = propertiesForPluginThatProvides(names->objectAtIndex(i));
        if (!dependency || recordFlag(dependency, kXTPL_IsStartedKey) || recordHasError(dependency))
            continue; // a dependency nobody provides (or that failed) is skipped
        auto onChain = std::find(chain.begin(), chain.end(), dependency);
        if (onChain != chain.end()) {
            // A cycle: every record from the dependency to here depends on itself.
            for (auto it = onChain; it != chain.end(); ++it)
                if (!recordHasError(*it))
                    setRecordError(*it, kXTPL_ErrorDependencyCycle);
            continue;
        }
        chain.push_back(dependency);
        startDependencies(chain);
        chain.pop_back();
        // Depth first: the dependency's own dependencies have been handled by now, so it starts
        // after them and before the record that needs it. Its failure is stored in its own record
        // and does not stop the dependent one.
        if (!recordHasError(dependency))
            startPlugin(dependency, false);
        if (recordHasError(record))
            return; // this record turned out to be part of a cycle
    }
}

void XTLoader::startPlugin(const fnd::Ref<fnd::Dictionary>& record, bool override)
{
    const fnd::Value instance = recordValue(record, kXTPL_InstanceKey);
    // No instance is not an error: a plugin whose instance was not retained after loading ends
    // here quietly, with its started flag still false.
    if (instance.isNil())
        return;
    if (!override && recordFlag(record, kXTPL_LoadOnlyKey))
        return;
    // Only a request is sent here. The started flag and notification are left to
    // mainThreadStartHandler, so the record still counts as not started when this returns.
    if (recordFlag(record, kXTPL_MainThreadStart)) {
        auto message = XTMessage::createWithCategory(kXTCategoryMainThread, kXTMainThreadStartPlugin);
        message->payload()->setObject(fnd::Value(record), fnd::Value(kXTPL_PluginKey));
        send(message);
        return;
    }
    auto error = callStart(instance);
    if (error->code() != 0) {
        // The stored error also blocks later attempts, because the callers skip records that have
        // one.
        setRecordValue(record, kXTPL_ErrorKey, fnd::Value(error));
        return;
    }
    // The flag is set before the notification goes out, so a receiver that looks at the record
    // finds it started.
    setRecordValue(record, kXTPL_IsStartedKey, fnd::Value(true));
    dispatchPluginStartedNotification(record);
}

void XTLoader::mainThreadStartHandler(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    auto record = message->payload()->objectForKey(fnd::Value(kXTPL_PluginKey)).as<fnd::Dictionary>();
    // Every loader hears 1/3; each starts only its own records.
    if (!isOwnRecord(record))
        return;
    const fnd::Value instance = recordValue(record, kXTPL_InstanceKey);
    // The started test makes a second request for the same plugin harmless once the first has
    // succeeded.
    if (instance.isNil() || recordFlag(record, kXTPL_IsStartedKey))
        return;
    if (callStart(instance)->code() != 0)
        return; // this path leaves a failed record as it was
    setRecordValue(record, kXTPL_IsStartedKey, fnd::Value(true));
    dispatchPluginStartedNotification(record);
}

fnd::Ref<XTError> XTLoader::startPluginByProvides(const fnd::Value& provides, const fnd::Value& instance)
{
    auto record = propertiesForPluginThatProvides(provides);
    if (record && !recordFlag(record, kXTPL_IsStartedKey) && !recordHasError(record)) {
        // The caller's instance replaces the stored one, which lets a plugin start even if loading
        // kept no instance. This has to happen before startPlugin reads the record.
        if (instance.hasValue() && !instance.isIdenticalTo(recordValue(record, kXTPL_InstanceKey)))
            setRecordValue(record, kXTPL_InstanceKey, instance);
        startDependenciesForPlugin(record);
        // Passing true lifts the load-only restriction, since this record was asked for
        // explicitly; its dependencies are still started without that override.
        if (!recordHasError(record))
            startPlugin(record, true);
        if (recordHasError(record))
            return recordValue(record, kXTPL_ErrorKey).as<XTError>();
    }
    // Also the answer when no loaded record provides the thing, or when the record found was
    // already started or had failed earlier; only an error arising during this call is returned.
    return fnd::Ref<XTError>::retain(XTError::noErrorObj());
}

fnd::Ref<XTError> XTLoader::startPluginByName(const fnd::Value&) { return fnd::Ref<XTError>::retain(XTError::noErrorObj()); }

fnd::Ref<XTError> XTLoader::startPlugins(const fnd::Value&) { return fnd::Ref<XTError>::retain(XTError::noErrorObj()); }

// Descriptions

fnd::String XTLoader::description() const
{
    std::string text = "PluginMgr: Plugins: \n";
    std::lock_guard guard(recordLock_);
    for (size_t i = 0; i < plugins_->count(); ++i)
        text += fnd::String::format("\tPlugin: %@\n", plugins_->objectAtIndex(i)).str();
    return fnd::String(text);
}

size_t XTLoader::sizeOf() const
{
    std::lock_guard guard(recordLock_);
    return heapBlockSize() + plugins_->sizeOf();
}

// The hub makes its loader through this factory, installed when the library loads.
namespace {
fnd::Ref<fnd::Object> makeHubLoader(XTMessageHub& hub)
{
    // The hub takes the place of the thread, so this loader's messages go through the hub's
    // sendMessage, provided the hub implements XTThreadProtocol.
    return XTLoader::initWithThread(fnd::Ref<fnd::Object>::retain(&hub));
}
// The variable exists only for the side effect of its initializer and nobody reads it, hence
// maybe_unused. Removing it would leave the factory uninstalled.
[[maybe_unused]] const bool sHubLoaderInstalled = [] {
    XTMessageHub::setLoaderFactory(&makeHubLoader);
    return true;
}();
} // namespace
