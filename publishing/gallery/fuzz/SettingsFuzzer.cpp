// libFuzzer target: any bytes read as a property list and handed to the
// three settings controllers (gallery, Facebook, Flickr) as an album's
// settings dictionary (any type under any key), each opened embedded over
// its plug-in's nib and read back, and every text in it checked by
// GroupManagerFormatter. Nothing may crash; the defaults the controllers
// store are of their table's types; a text the formatter takes whole also
// passes while typing and has a length within the formatter's bounds.
// The Facebook and Flickr plug-ins have no account here, so nothing goes
// to the network.
#include "publishing/gallery/common/KVWNimbrelConstants.hpp"
#include "publishing/gallery/settings/GroupManagerFormatter.hpp"
#include "publishing/gallery/settings/KVWSkyvaultSettings.hpp"

#include "publishing/facebook/KVWFacebookPlugin.hpp"
#include "publishing/facebook/settings/KVWFacebookSettings.hpp"
#include "publishing/flickr/KVWFlickrPlugin.hpp"
#include "publishing/flickr/settings/KVWFlickrSettings.hpp"

#include "publishhost/MemoryHost.hpp"

#include "appkit/ClassPosing.hpp"
#include "fnd/PropertyList.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <cstdlib>
#include <functional>

namespace {

class QuietServices final : public KVWSkyvaultSettingsServices {
public:
    bool validateCredentials() override { return true; }
    fnd::Ref<fnd::Error> error() override { return nullptr; }
    void setError(const fnd::Ref<fnd::Error>&) override { }
    fnd::String displayName() override { return "Fuzz"; }
    fnd::String username() override { return "fuzz"; }
    bool hasPassword() override { return true; }
    fnd::String baseURL() override { return "https://gallery.example/fuzz"; }
    fnd::String serviceKey() override { return "KVWPublishServiceSkyvault"; }
    bool canTalkToNimbrel(fnd::Ref<fnd::Error>*) override { return true; }
    void listSecondaryUsers(UsersAnswer answer) override
    {
        auto records = fnd::Array::createMutable();
        records->addObject(fnd::Value(fnd::Dictionary::create({ { fnd::String(KVWUSERNAME), fnd::Value(fnd::String("bob")) } })));
        answer(records, nullptr);
    }
    bool createSecondaryUser(const fnd::String&, const fnd::String&) override { return false; }
    bool resetSecondaryUserPassword(const fnd::String&, const fnd::String&) override { return false; }
    bool removeSecondaryUser(const fnd::String&) override { return false; }
    bool hasSharedAccount() override { return false; }
    void openAccountSettings() override { }
    void showAccountPrompt() override { }
};

class QuietEmbedding final : public KVWEmbeddedSettingsProtocol {
public:
    void ok(fnd::Object*) override { }
    void cancel(fnd::Object*) override { }
    void other(fnd::Object*) override { }
    void restart(fnd::Object*) override { }
    void updateSettingsViewState() override { }
    fnd::Ref<fnd::Object> window() override { return nullptr; }
};

void checkText(const fnd::String& text)
{
    for (GroupManagerFormatter* f : { &GroupManagerFormatter::usernameFormatter(), &GroupManagerFormatter::passwordFormatter() }) {
        fnd::String replacement;
        const bool partial = f->isPartialStringValid(text, &replacement, nullptr);
        if (f->isCompleteStringValid(text)) {
            const size_t length = text.length();
            if (length < f->minLength() || length > f->maxLength())
                __builtin_trap();
            if (!partial && replacement.isEmpty())
                __builtin_trap();
        }
    }
}

void visit(const fnd::Value& value, int depth)
{
    if (depth > 8)
        return;
    if (value.isString())
        checkText(value.stringValue());
    if (auto array = value.asArray())
        for (const fnd::Value& v : *array)
            visit(v, depth + 1);
    if (auto dictionary = value.asDictionary())
        for (const auto& [key, v] : *dictionary) {
            visit(key, depth + 1);
            visit(v, depth + 1);
        }
}

/// A folder of this process (0700, as the keychain wants), removed at exit.
struct TempFolder {
    TempFolder()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/settings-fuzzer-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            __builtin_trap();
        path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

TempFolder& folder()
{
    static TempFolder made;
    return made;
}

/// A host holding a plug-in of class `P` (settings controller `C`) with
/// throwaway keys and no account.
template <class P, class C> struct PluginWorld {
    PluginWorld(const char* serviceKey, const char* className, const char* bundlePath)
    {
        // The publishing keys live in a keychain: a throwaway one in a private folder.
        host = phost::MemoryHost::create({}, keychain::Keychain::open(fnd::String(folder().path + "/" + className + ".keychain")));
        if (!host->storePublishingKeys(serviceKey, fnd::String("fuzz-key"), fnd::String("fuzz-secret")))
            __builtin_trap();
        host->registerPluginClass(serviceKey, className);
        plugin = fnd::make<P>();
        if (!host->initPlugin(*plugin))
            __builtin_trap();
        plugin->setSettingsBundle(fnd::Bundle::bundleWithPath(bundlePath));
    }
    /// The local setting `key` once the controller opened embedded on `settings`.
    /// The first input goes through the plug-in, which makes the controller;
    /// later ones reuse it (a new one would load its nib again, and with no
    /// run loop turning its panels stay held by their queued display passes).
    fnd::Value open(const fnd::Ref<fnd::Dictionary>& settings, QuietEmbedding& embedding, const char* key)
    {
        auto* controller = dynamic_cast<C*>(plugin->settingsController());
        if (!controller) {
            plugin->beginSettingsInWindow(nullptr, settings, nullptr, fnd::Selector(), {}, &embedding, false);
            controller = dynamic_cast<C*>(plugin->settingsController());
            if (!controller)
                __builtin_trap();
        } else {
            controller->setSettings(settings);
            controller->beginSettingsInWindow(nullptr, nullptr, fnd::Selector(), {}, &embedding, false);
        }
        (void)controller->settings();
        return controller->localSettingForKey(fnd::String(key));
    }
    fnd::Ref<phost::MemoryHost> host;
    fnd::Ref<P> plugin;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QuietServices services;
    static QuietEmbedding embedding;
    static const fnd::Ref<phost::MemoryHost> host = phost::MemoryHost::create({});
    const fnd::Value read = fnd::plist::read(data, size);
    visit(read, 0);
    auto settings = read.asDictionary();
    if (!settings)
        return 0;
    KVWSecondaryUsers::resetForTesting();
    // One controller for every input: the run loop never turns here, so each
    // new controller's panels would stay held by their queued display passes.
    static const fnd::Ref<KVWSkyvaultSettings> controller = [] {
        auto made = appkit::ClassPosing::allocate<KVWSkyvaultSettings>();
        made->initFromPlugin(nullptr, services, *host);
        made->setResourceBundle(fnd::Bundle::bundleWithPath(GALLERY_BUNDLE_PATH));
        return made;
    }();
    controller->setSettings(settings);
    if (!controller->beginSettingsInWindow(nullptr, nullptr, fnd::Selector(), {}, &embedding, false))
        return 0;
    const fnd::Value photoSize = controller->localSettingForKey(fnd::String(SkyvaultSettingPhotoSizeKey));
    const fnd::Value listed = controller->localSettingForKey(fnd::String(SkyvaultSettingShowAlbumKey));
    const fnd::Value protection = controller->localSettingForKey(fnd::String(SkyvaultSettingProtectionUsernameKey));
    if (!photoSize.isNumber() || !(listed.isBool() || listed.isNumber()) || !protection.isString())
        __builtin_trap();
    controller->showSettings(!controller->isShowingSettings());
    (void)controller->settings();

    static PluginWorld<KVWFacebookPlugin, KVWFacebookSettings> facebook("KVWPublishServiceFacebook", "KVWFacebookPlugin", FACEBOOK_BUNDLE_PATH);
    if (!facebook.open(settings, embedding, "FacebookSettingProtection").isString())
        __builtin_trap();
    static PluginWorld<KVWFlickrPlugin, KVWFlickrSettings> flickr("KVWPublishServiceFlickr", "KVWFlickrPlugin", FLICKR_BUNDLE_PATH);
    if (!flickr.open(settings, embedding, "FlickrSettingSize").isNumber())
        __builtin_trap();
    if (!flickr.plugin->settingsController()->localSettingForKey(fnd::String("FlickrSettingProtection")).isString())
        __builtin_trap();
    return 0;
}
