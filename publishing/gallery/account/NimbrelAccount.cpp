// The utilities object and its account side.
#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"

#include "ipc/DistributedNotificationCenter.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/Log.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Thread.hpp"
#include "fnd/URL.hpp"
#include "net/NetSettings.hpp"
#include "net/Reachability.hpp"

#include <openssl/crypto.h>

#include <mutex>
#include <utility>

// Not registered by name: only the bundle's principal class is.
const fnd::ClassInfo& KVWNimbrelUtilsImpl::staticClass()
{
    static fnd::ClassInfo& info = fnd::detail::makeClassInfo<KVWNimbrelUtilsImpl>("KVWNimbrelUtilsImpl", &fnd::Object::staticClass(), nullptr);
    return info;
}

namespace {

KVWNimbrelUtilsImpl* sharedObject = nullptr; // made during the plug-in's start-up, before other threads
// Process-wide, not per object: the first prompt sets it, and later prompts from any utilities
// object stay silent until clearUpsellSuppress resets it.
std::atomic<bool> upsellSuppressed { false };

// Only KVWNimbrelErrorAccount selects the account wording. Any other code gets the "not available"
// text, while the code itself is still stored in the error.
fnd::Ref<fnd::Error> nimbrelError(int64_t code)
{
    const char* description = code == KVWNimbrelErrorAccount ? "Your Nimbrel account configuration is not correct."
                                                             : "Nimbrel is not available.";
    const char* suggestion = code == KVWNimbrelErrorAccount
        ? "You must set up your Nimbrel account in System Preferences."
        : "You don't have a connection to the Internet. You can try again later when you have a network connection.";
    auto bundle = fnd::Bundle::mainBundle();
    auto localized = [&](const char* text) {
        // The English text serves as both the lookup key and the fallback value, and it is used as
        // it stands when there is no main bundle.
        return bundle ? bundle->localizedStringForKey(text, text, {}) : fnd::String(text);
    };
    auto info = fnd::Dictionary::createMutable();
    info->setObject(localized(description), fnd::NSLocalizedDescriptionKey);
    info->setObject(localized(suggestion), fnd::NSLocalizedRecoverySuggestionErrorKey);
    return fnd::Error::create(fnd::String(KVWNimbrelErrorDomain), code, info);
}

fnd::String mainBundleValue(const char* key)
{
    auto bundle = fnd::Bundle::mainBundle();
    return bundle ? bundle->objectForInfoDictionaryKey(key).stringValue() : fnd::String();
}

} // namespace

// Only the first call's manager is used; later calls return the existing object whatever they
// pass. The test and the assignment take no lock, so the first call must finish before other
// threads ask for the object.
KVWNimbrelUtilsImpl* KVWNimbrelUtilsImpl::sharedNimbrelUtilsWithManager(KVWPluginManagerProtocol& manager)
{
    if (!sharedObject)
        sharedObject = new KVWNimbrelUtilsImpl(manager, {}); // lives for the process
    return sharedObject;
}

KVWNimbrelUtilsImpl* KVWNimbrelUtilsImpl::sharedNimbrelUtils() { return sharedObject; }

fnd::Ref<KVWNimbrelUtilsImpl> KVWNimbrelUtilsImpl::create(KVWPluginManagerProtocol& manager, KVWNimbrelSettings settings)
{
    return fnd::Ref<KVWNimbrelUtilsImpl>::adopt(new KVWNimbrelUtilsImpl(manager, std::move(settings)));
}

KVWNimbrelUtilsImpl::KVWNimbrelUtilsImpl(KVWPluginManagerProtocol& manager, KVWNimbrelSettings settings)
    : _manager(fnd::Ref<KVWPluginManagerProtocol>::retain(&manager)), settings_(std::move(settings))
{
    if (settings_.applicationSignature.isEmpty())
        settings_.applicationSignature = mainBundleValue("CFBundleSignature");
    // The configuration server may be moved by a default: https, a file, or
    // plain http to a loopback host only.
    fnd::String configured = defaults().stringForKey("NimbrelConfigurationURL");
    // A configured URL that does not parse or has a scheme or host outside the rule is ignored,
    // and the URL from the settings stays in force. The scheme is lowercased first, so "HTTPS"
    // passes as "https".
    if (auto url = configured.isEmpty() ? nullptr : fnd::URL::URLWithString(configured)) {
        std::string scheme = url->scheme() ? url->scheme()->lowercaseString().str() : std::string();
        std::string host = url->host() ? url->host()->str() : std::string();
        if (scheme == "https" || scheme == "file" || (scheme == "http" && net::isLoopbackHost(host)))
            settings_.configurationURL = configured;
    }
    _updownApplicationFolder = settings_.applicationFolder.isEmpty() ? mainBundleValue("CFBundleName") : settings_.applicationFolder;
    // Comes last because the observer may call back into this object, which needs its settings and
    // folder in place by then.
    schedule();
}

// The observer registered by schedule captures a bare `this`, so it has to be removed before the
// object goes away.
KVWNimbrelUtilsImpl::~KVWNimbrelUtilsImpl() { ipc::DistributedNotificationCenter::defaultCenter().removeObserver(this); }

fnd::UserDefaults& KVWNimbrelUtilsImpl::defaults() const
{
    return settings_.defaults ? *settings_.defaults : fnd::UserDefaults::standard();
}

// On the main thread the work runs directly, since queuing it there and waiting would block the
// thread on itself. Callers on other threads must not hold _lock: work such as _getNimbrelInfos
// takes it on the main thread, and both sides would wait for ever.
void KVWNimbrelUtilsImpl::onMainThreadAndWait(const std::function<void()>& work)
{
    if (fnd::Thread::isMainThread())
        work();
    else
        fnd::performOnMainThread(work, true);
}

std::optional<std::string> KVWNimbrelUtilsImpl::keychainPassword(const fnd::String& member)
{
    fnd::Ref<keychain::Keychain> store = settings_.keychain ? settings_.keychain : keychain::Keychain::defaultKeychain();
    if (!store)
        return std::nullopt;
    // Told before the lookup, so a read that finds no password is counted too.
    if (settings_.keychainReadObserver)
        settings_.keychainReadObserver(member);
    std::vector<uint8_t> data;
    if (store->findGenericPassword("Vantrell", member, &data) != keychain::errSecSuccess)
        return std::nullopt;
    std::string password(data.begin(), data.end());
    // Wipes the raw keychain bytes once they are copied. The returned string is a further copy,
    // which the caller wipes after use, as _getNimbrelInfos does.
    OPENSSL_cleanse(data.data(), data.size());
    return password;
}

// Fills the name and password as a pair: both are set from the same source, or both are left
// empty. The application's own name wins over the system member, but only if the keychain holds a
// non-empty password for it.
void KVWNimbrelUtilsImpl::_getNimbrelInfos()
{
    std::lock_guard<std::recursive_mutex> lock(_lock);
    // 1. The application's own account name, when its password is in the keychain.
    fnd::String preferred = defaults().stringForKey("NimbrelUserName");
    if (!preferred.isEmpty()) {
        auto password = keychainPassword(preferred);
        if (password && !password->empty()) {
            _nimbrelLogin = preferred;
            _nimbrelPassword = fnd::String(*password);
            OPENSSL_cleanse(password->data(), password->size());
            return;
        }
    }
    // 2. The system account's member name, from the global preferences.
    defaults().synchronize();
    auto global = defaults().persistentDomainForName(".GlobalPreferences");
    fnd::String member = global ? global->objectForKey("VantrellMember").stringValue() : fnd::String();
    // Cleared before the member name is examined, so that each early return below leaves no
    // account instead of an outdated one. Names of up to two UTF-8 bytes count as absent: "ab" is
    // refused, "abc" goes on to the keychain.
    _nimbrelLogin.reset();
    _nimbrelPassword.reset();
    // A member already read as the preferred name has no password: it is not read again.
    if (member.utf8().size() <= 2 || member == preferred)
        return;
    // 3. Its password; an empty one means no account (read once).
    auto password = keychainPassword(member);
    if (!password || password->empty())
        return;
    _nimbrelLogin = member;
    _nimbrelPassword = fnd::String(*password);
    OPENSSL_cleanse(password->data(), password->size());
}

void KVWNimbrelUtilsImpl::loadOnMainThread()
{
    onMainThreadAndWait([this] { _getNimbrelInfos(); });
}

void KVWNimbrelUtilsImpl::getNimbrelLogin(fnd::String* name, fnd::String* password)
{
    // The check, the load and the copy are three separate steps, so that _lock is free while
    // another thread's load waits for the main thread. When no account is found the fields stay
    // unset, and the next call looks again.
    bool missing;
    {
        std::lock_guard<std::recursive_mutex> lock(_lock);
        missing = !_nimbrelLogin || !_nimbrelPassword;
    }
    if (missing)
        loadOnMainThread();
    // A reset on another thread may have emptied the fields since the load. The caller then
    // receives empty strings, which is why callers test for emptiness. Either output pointer may
    // be null, as in accountName.
    std::lock_guard<std::recursive_mutex> lock(_lock);
    if (name)
        *name = _nimbrelLogin.value_or(fnd::String());
    if (password)
        *password = _nimbrelPassword.value_or(fnd::String());
}

// Tells only whether a name and a password are present; nothing is validated and the service is
// not contacted.
bool KVWNimbrelUtilsImpl::isNimbrelConfigured()
{
    fnd::String name, password;
    getNimbrelLogin(&name, &password);
    return !name.isEmpty() && !password.isEmpty();
}

fnd::String KVWNimbrelUtilsImpl::accountName()
{
    fnd::String name;
    getNimbrelLogin(&name, nullptr);
    return name;
}

fnd::Ref<sv::MemberAccount> KVWNimbrelUtilsImpl::validatedAccount(const fnd::String& name, const fnd::String& password)
{
    auto account = sv::MemberAccount::accountWithName(name, password, settings_.applicationSignature);
    if (!account)
        return nullptr;
    // Makes validateCredentials deliver its result from the call itself. Only the result 1 counts
    // as valid; every other value gives null.
    account->setIsSynchronous(true);
    return account->validateCredentials() == 1 ? account : nullptr;
}

fnd::Ref<sv::MemberAccount> KVWNimbrelUtilsImpl::sharedCredentials()
{
    {
        std::lock_guard<std::recursive_mutex> lock(_lock);
        if (_sharedCredentials)
            return _sharedCredentials;
    }
    fnd::String name, password;
    getNimbrelLogin(&name, &password);
    if (name.isEmpty())
        return nullptr;
    // Validated without the lock (a network call); a concurrent first caller
    // at most validates a second time.
    auto account = validatedAccount(name, password);
    if (!account)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(_lock);
    // The first account stored wins. A thread that validated at the same time drops its own and
    // returns the stored one, so both share one object.
    if (!_sharedCredentials)
        _sharedCredentials = account;
    return _sharedCredentials;
}

fnd::Ref<sv::BrennetSession> KVWNimbrelUtilsImpl::sharedTruthSession()
{
    {
        std::lock_guard<std::recursive_mutex> lock(_lock);
        if (_truthSession)
            return _truthSession;
    }
    fnd::String name, password;
    getNimbrelLogin(&name, &password);
    if (name.isEmpty() || password.isEmpty())
        return nullptr;
    // Validation is only a gate here: the account it yields is not kept, and the session is built
    // from the name and password directly.
    if (!validatedAccount(name, password))
        return nullptr;
    auto session = sv::BrennetSession::create(galleryUploadHostWithUsername(), sv::Credential(name.str(), password.str()));
    if (!session)
        return nullptr;
    // Set before the session is stored in _truthSession, so no other thread can pick it up without
    // the synchronous setting.
    session->setIsSynchronous(true);
    std::lock_guard<std::recursive_mutex> lock(_lock);
    if (!_truthSession)
        _truthSession = session;
    return _truthSession;
}

// Goes through the checks in order and stops at the first failure: login present, configuration
// available, download host reachable, account validated. A missing login is therefore reported
// without any network traffic, and outError names the step that failed.
bool KVWNimbrelUtilsImpl::canTalkToNimbrel(fnd::Ref<fnd::Error>* outError)
{
    fnd::String name, password;
    getNimbrelLogin(&name, &password);
    if (name.isEmpty() || password.isEmpty())
        return fnd::Error::fill(outError, nimbrelError(KVWNimbrelErrorAccount));
    fnd::Ref<fnd::Error> configurationError;
    if (!nimbrelConfigurationDictionary(&configurationError))
        return fnd::Error::fill(outError, configurationError);
    uint32_t flags = net::reachabilityFlagsForHost(downloadHostName());
    // Fails only when both bits are clear. A host flagged only as needing a connection still
    // passes, because that connection may be brought up on demand.
    if ((flags & (net::kReachabilityReachable | net::kReachabilityConnectionRequired)) == 0)
        return fnd::Error::fill(outError, nimbrelError(KVWNimbrelErrorUnreachable));
    if (!sharedCredentials())
        return fnd::Error::fill(outError, nimbrelError(KVWNimbrelErrorAccount));
    return true;
}

// Forgets the login and everything built from it, so the next request reads the keychain and
// validates again. The configuration and the template do not depend on the account and stay
// loaded. Sessions and accounts already handed out live on through their holders' references.
void KVWNimbrelUtilsImpl::reset()
{
    std::lock_guard<std::recursive_mutex> lock(_lock);
    _sharedCredentials = nullptr;
    _truthSession = nullptr;
    _nimbrelLogin.reset();
    _nimbrelPassword.reset();
}

void KVWNimbrelUtilsImpl::schedule()
{
    std::lock_guard<std::recursive_mutex> lock(_lock);
    // The flag, tested and set under the lock, keeps a repeated call from registering a second
    // observer and handling each change twice.
    if (_scheduled)
        return;
    _scheduled = true;
    ipc::DistributedNotificationCenter::defaultCenter().addObserver(this,
        [this](const ipc::DistributedNotification&) { _nimbrelConfigHasChanged(); }, settings_.accountChangedNotificationName);
}

void KVWNimbrelUtilsImpl::_nimbrelConfigHasChanged()
{
    // Drops the old account at once, on whatever thread the notification arrives, instead of
    // waiting for the main thread to get round to it.
    reset();
    fnd::Ref<KVWNimbrelUtilsImpl> keep = fnd::Ref<KVWNimbrelUtilsImpl>::retain(this);
    // Queued without waiting. The captured reference keeps the object alive until the block has
    // run.
    fnd::performOnMainThread([keep] { keep->_changeNimbrelInfosInMainThread(); }, false);
}

void KVWNimbrelUtilsImpl::_changeNimbrelInfosInMainThread()
{
    // A second reset, because another thread may have loaded account data between the first one
    // and this block. It precedes the post so that observers asking for the login get a fresh
    // read, and _lock is already released when they run.
    reset();
    fnd::NotificationCenter::defaultCenter().post(fnd::String(KVWNimbrelConfigurationChangedNotification), this);
}

namespace {
// The mutex and both hooks are function-local statics, so they are built on first use and do not
// depend on initialisation order between source files.
std::mutex& promptHooksMutex()
{
    static std::mutex m;
    return m;
}
KVWNimbrelUtilsImpl::UpsellPresenter& processUpsellPresenter() // guarded by promptHooksMutex
{
    static KVWNimbrelUtilsImpl::UpsellPresenter presenter;
    return presenter;
}
KVWNimbrelUtilsImpl::AccountSettingsOpener& processAccountSettingsOpener() // guarded by promptHooksMutex
{
    static KVWNimbrelUtilsImpl::AccountSettingsOpener opener;
    return opener;
}
std::atomic<uint64_t> upsellShown { 0 };
} // namespace

void KVWNimbrelUtilsImpl::displayUpsellWindow()
{
    // The exchange tests and sets in one step: of several threads arriving together, exactly one
    // goes on and the others return without waiting for the window.
    if (upsellSuppressed.exchange(true))
        return;
    ++upsellShown;
    // The presenter from the settings takes precedence over the process-wide one and runs on the
    // calling thread, not the main thread.
    if (settings_.upsellPresenter) {
        settings_.upsellPresenter();
        return;
    }
    UpsellPresenter presenter;
    {
        std::lock_guard<std::mutex> lock(promptHooksMutex());
        // Copied under the mutex and called after its release, so a presenter may itself call
        // setUpsellPresenter without deadlock, and a replacement made meanwhile cannot destroy the
        // one running.
        presenter = processUpsellPresenter();
    }
    if (!presenter) {
        fnd::log("KVWNimbrelUtilsImpl: no Nimbrel account is set up, and no window can say so");
        return;
    }
    // The window runs modally on the main thread; other callers wait for it.
    fnd::Ref<KVWNimbrelUtilsImpl> keep = fnd::Ref<KVWNimbrelUtilsImpl>::retain(this);
    onMainThreadAndWait([keep, presenter] { presenter(*keep); });
}

void KVWNimbrelUtilsImpl::clearUpsellSuppress() { upsellSuppressed = false; }

uint64_t KVWNimbrelUtilsImpl::upsellShowCount() { return upsellShown.load(); }

void KVWNimbrelUtilsImpl::setUpsellPresenter(UpsellPresenter presenter)
{
    std::lock_guard<std::mutex> lock(promptHooksMutex());
    processUpsellPresenter() = std::move(presenter);
}

KVWNimbrelUtilsImpl::AccountSettingsOpener KVWNimbrelUtilsImpl::setAccountSettingsOpener(AccountSettingsOpener opener)
{
    std::lock_guard<std::mutex> lock(promptHooksMutex());
    // Swaps in one step under the mutex, so a caller can put the previous opener back later
    // without losing track of it.
    return std::exchange(processAccountSettingsOpener(), std::move(opener));
}

bool KVWNimbrelUtilsImpl::openNimbrelPrefPane()
{
    AccountSettingsOpener opener;
    {
        std::lock_guard<std::mutex> lock(promptHooksMutex());
        opener = processAccountSettingsOpener();
    }
    // Called on a copy, outside the mutex, so the opener may install another one. An opener that
    // answers false ends in the same log line as having none.
    if (opener && opener())
        return true;
    fnd::log("KVWNimbrelUtilsImpl: the system's Nimbrel account settings do not exist here, and nothing else opened the account's settings");
    return false;
}

bool KVWNimbrelUtilsImpl::displayNimbrelNotConfiguredAlert()
{
    KVWNimbrelUtilsImpl* shared = sharedNimbrelUtils();
    return shared && shared->displayNotConfiguredAlert();
}

bool KVWNimbrelUtilsImpl::displayNotConfiguredAlert()
{
    // May load the login from the keychain first. The prompt follows only when the name or the
    // password is still empty.
    if (isNimbrelConfigured())
        return true;
    displayUpsellWindow();
    return false;
}

bool KVWNimbrelUtilsImpl::nimbrelDebugging() { return defaults().boolForKey("NimbrelDebugging"); }

// General debugging implies timing; the timing key alone turns on timing without the rest.
bool KVWNimbrelUtilsImpl::nimbrelDebugTiming() { return nimbrelDebugging() || defaults().boolForKey("NimbrelDebugTiming"); }
