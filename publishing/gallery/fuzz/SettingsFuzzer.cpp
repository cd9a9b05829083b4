// libFuzzer target: any bytes read as a property list and handed to the
// gallery settings controller as an album's settings dictionary (any type
// under any key), opened embedded over the plug-in's nib and read back, and
// every text in it checked by GroupManagerFormatter. Nothing may crash; the
// defaults the controller stores are of their table's types; a text the
// formatter takes whole also passes while typing and has a length within
// the formatter's bounds.
#include "publishing/gallery/KVWNimbrelConstants.hpp"
#include "publishing/gallery/settings/GroupManagerFormatter.hpp"
#include "publishing/gallery/settings/KVWSkyvaultSettings.hpp"

#include "publishhost/MemoryHost.hpp"

#include "appkit/ClassPosing.hpp"
#include "fnd/PropertyList.hpp"

#include <cstddef>
#include <cstdint>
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
    auto controller = appkit::ClassPosing::allocate<KVWSkyvaultSettings>();
    controller->initFromPlugin(nullptr, services, *host);
    controller->setResourceBundle(fnd::Bundle::bundleWithPath(GALLERY_BUNDLE_PATH));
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
    return 0;
}
