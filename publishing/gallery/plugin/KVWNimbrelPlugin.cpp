// The gallery plug-in's principal class: identity, icons and start-up.
#include "publishing/gallery/plugin/KVWNimbrelPlugin.hpp"

#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"
#include "publishing/gallery/truth/KVWSkyvaultTruthManager.hpp"

#include "publishhost/KVWPublishConstants.hpp"
#include "publishing/base/KVWPluginIcons.hpp"

#include "publishing/gallery/plugin/KVWNimbrelSettingsServices.hpp"
#include "publishing/gallery/settings/KVWNimbrelUpsellWindow.hpp"
#include "publishing/gallery/settings/KVWSkyvaultSettings.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Path.hpp"
#include "fnd/URL.hpp"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

namespace {

// Runs through the class definition below and binds the selector text to the member function, so a
// listing reply can be delivered by name; the text must stay identical to the one used where the
// selector is made, trailing colon included.
void setUpPluginClass(fnd::ClassBuilder<KVWNimbrelPlugin>& builder)
{
    builder.method("_listAsyncFinish:", &KVWNimbrelPlugin::_listAsyncFinish);
}

// Process-wide override set by setNimbrelUtils; null means the shared object is used. It is a
// plain pointer that owns nothing, so whoever sets it must keep the object alive until it is
// replaced or cleared. The atomic covers the pointer only, not the object behind it.
std::atomic<KVWNimbrelUtilsImpl*> gUtilities { nullptr };

// The service's publish host: the record names of the keychain end in it.
constexpr const char* kPublishHostName = "publish.nimbrel.lumetra.net";

} // namespace

FND_DEFINE_CLASS_NAMED(KVWNimbrelPlugin, "KVWNimbrelPlugin", setUpPluginClass)

KVWNimbrelPlugin::KVWNimbrelPlugin()
{
    // The class's first use makes the truth manager, so its category and
    // subscriptions exist before the first request.
    KVWSkyvaultTruthManager::truthManager();
    // Folder numbers differ between runs; tests fix the seed.
    _folderRandom.seed(std::random_device {}());
}

KVWNimbrelPlugin::~KVWNimbrelPlugin() = default;

KVWNimbrelUtilsImpl* KVWNimbrelPlugin::nimbrelUtils()
{
    // One load serves both the test and the return, so a concurrent setNimbrelUtils(nullptr)
    // cannot turn a checked pointer into null.
    if (KVWNimbrelUtilsImpl* utils = gUtilities.load())
        return utils;
    return KVWNimbrelUtilsImpl::sharedNimbrelUtils();
}

void KVWNimbrelPlugin::setNimbrelUtils(KVWNimbrelUtilsImpl* utils) { gUtilities.store(utils); }

fnd::String KVWNimbrelPlugin::localized(const char* key) const
{
    // Looks the bundle up by class, so the texts come from the bundle holding the plug-in, not
    // from the host application's; without a bundle the result is an empty string.
    auto bundle = fnd::Bundle::bundleForClass(staticClass());
    return bundle ? bundle->localizedStringForKey(fnd::String(key), fnd::String(), {}) : fnd::String();
}

fnd::String KVWNimbrelPlugin::toolbarLabel(bool published) const
{
    return localized(published ? "UnpublishAlbumButtonLabel" : "PublishAlbumButtonLabel");
}

fnd::String KVWNimbrelPlugin::toolbarTooltip(bool published) const
{
    return localized(published ? "UnpublishAlbumButtonTooltip" : "PublishAlbumButtonTooltip");
}

fnd::String KVWNimbrelPlugin::menuItemLabel(bool published) const
{
    // Only the unpublished state has a menu text of its own; the published one shares the toolbar
    // button's key, so changing that text changes both places.
    return localized(published ? "UnpublishAlbumButtonLabel" : "PublishAlbumMenuItemLabel");
}

fnd::Ref<fnd::Object> KVWNimbrelPlugin::sizedIcon(int64_t size) const
{
    // The position in this list is the size number: 0, 1, then 2. Reordering the names would swap
    // the icons.
    return publishing::sizedPluginIcon(staticClass(), size, { "sl-icon-small_webGallery", "sl-icon_webGallery", "tools_org-publish" });
}

bool KVWNimbrelPlugin::initWithManager(KVWPluginManagerProtocol& manager)
{
    // The base class goes first; when it refuses, neither the shared utilities nor the prompt
    // window is set up.
    if (!KVWPublishServiceSkyvaultBase::initWithManager(manager))
        return false;
    // Ties the shared utilities to this manager. An override from setNimbrelUtils still wins in
    // nimbrelUtils() afterwards.
    KVWNimbrelUtilsImpl::sharedNimbrelUtilsWithManager(manager);
    // The account prompt window and the notice that stands in for the system's account settings.
    KVWNimbrelUpsellWindow::install();
    return true;
}

bool KVWNimbrelPlugin::postInitialize() { return KVWPublishServiceSkyvaultBase::postInitialize(); }

fnd::String KVWNimbrelPlugin::keychainURLForUsername(const fnd::String& name) const
{
    if (name.isEmpty())
        return {};
    fnd::String host;
    // The dot is added only with a non-empty prefix: "test" gives "test." before kPublishHostName,
    // while a missing or empty prefix leaves that name alone, with no leading dot.
    if (_manager)
        if (auto keychainHost = _manager->applicationKeychainHost(); keychainHost && !keychainHost->isEmpty())
            host = *keychainHost + ".";
    // This text identifies the stored password, so a change to any part of it would leave existing
    // records unfound. Escaping keeps an "@" or "/" in the name from shifting where the host
    // begins.
    return fnd::String("https://") + fnd::stringByAddingPercentEncoding(name, fnd::URLCharacterSet::User) + "@" + host + kPublishHostName + "/";
}

fnd::String KVWNimbrelPlugin::galleryUploadURL() const
{
    KVWNimbrelUtilsImpl* utils = nimbrelUtils();
    return utils ? utils->galleryUploadURL() : fnd::String();
}

fnd::Ref<fnd::Dictionary> KVWNimbrelPlugin::propertiesForLocation(const fnd::String& location, const fnd::String& username) const
{
    KVWNimbrelUtilsImpl* utils = nimbrelUtils();
    // Callers get an empty dictionary here, not null.
    if (!utils)
        return fnd::Dictionary::createMutable();
    auto out = fnd::Dictionary::createMutable();
    const fnd::String feed = location.isEmpty() ? fnd::String() : utils->fennaryURLForAlbumNamed(location, username);
    // The identifier and both subscribe entries exist only when the location yields a feed; the
    // server entries below are set either way.
    if (!feed.isEmpty()) {
        // The identifier is the feed's last path component: a feed ending in "/alice/100001" gives
        // "100001".
        out->setObject(fnd::Value(fnd::path::lastPathComponent(feed)), fnd::String(KVWPublishServerSetUIDKey));
        out->setObject(fnd::Value(feed), fnd::String(KVWSubscribeURLKey));
        out->setObject(fnd::Value(feed), fnd::String(WDPhotoAlbumSubscribeURL));
    }
    out->setObject(fnd::Value(fnd::String("http://") + utils->uploadHostName()), fnd::String(KVWPublishServerBaseURLKey));
    out->setObject(fnd::Value(utils->galleryUploadPath()), fnd::String(KVWPublishServerSetPathKey));
    out->setObject(fnd::Value(username), fnd::String(KVWPublishServerUsernameKey));
    return out;
}

fnd::Ref<KVWSkyvaultTruthResult> KVWNimbrelPlugin::truthResult() const
{
    // The reference is copied under the lock, so the caller's result stays alive even if
    // setTruthResult replaces it right after.
    std::lock_guard<std::mutex> lock(truthResultMutex_);
    return _truthResult;
}

void KVWNimbrelPlugin::setTruthResult(const fnd::Ref<KVWSkyvaultTruthResult>& result)
{
    std::lock_guard<std::mutex> lock(truthResultMutex_);
    _truthResult = result;
}
