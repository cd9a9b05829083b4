// The kit's switches, looks, texts and log lines.

#include "bantek/Bantek.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "fnd/UserDefaults.hpp"

#include <array>
#include <map>
#include <string>

namespace bantek {

// Settles the kit's switches, its current look and its built-in texts. Each switch is read through
// objectForDefaultsKey, which asks for the preferences domain again at every call, so no switch
// value is cached here. The current look comes from an explicit choice first, then from the
// defaults, matched by name against the look table. Looks are handed out as pointers to records
// that last for the whole process.
const LookRecord NSProGrayLook { "Gray" };

namespace {

const LookRecord kPlatformLook { "Aqua" };
const LookRecord kGraphiteLook { "Graphite" };
const LookRecord kCharcoalLook { "Charcoal" };

// While non-null this overrides the look named in the defaults; setting it back to null lets the
// defaults decide again.
const LookRecord* gChosenLook = nullptr;

fnd::Ref<fnd::Dictionary> kitDomain()
{
    return fnd::UserDefaults::standard().persistentDomainForName(fnd::String(kBantekDefaultsDomain));
}

// The record of a look named in the defaults that the table lacks: one per
// name, kept for the process so identities stay stable.
const LookRecord* unlistedLookNamed(const std::string& name)
{
    // The map is never freed and its nodes do not move when others are added, so a record's
    // address stays valid after later names arrive.
    static auto* records = new std::map<std::string, std::pair<std::string, LookRecord>>();
    auto [entry, added] = records->try_emplace(name);
    if (added) {
        entry->second.first = name;
        // The record points at the copy of the name kept beside it in the same node. Pointing at
        // the caller's string would leave it dangling once that string is gone.
        entry->second.second.name = entry->second.first.c_str();
    }
    return &entry->second.second;
}

// The kit's built-in English texts, by table and key.
struct KitText {
    std::string_view table;
    std::string_view key;
    std::string_view text;
};
constexpr std::array kKitTexts {
    KitText { "Bantek", "BNDontWarnAgain", "Do not show this message again" },
};

} // namespace

// The closing null ends the loop in currentSystemThemeLook, so new looks go before it.
const LookRecord* const gThemeLookRefs[] = { &kPlatformLook, &NSProGrayLook, &kGraphiteLook, &kCharcoalLook, nullptr };

bool Bantek::shouldDisableProSystemPanels() { return boolForDefaultsKey(fnd::String(kDisableProSystemPanelsKey)); }

const LookRecord* Bantek::currentSystemThemeLook()
{
    if (gChosenLook)
        return gChosenLook;
    const fnd::Value named = objectForDefaultsKey(fnd::String(kCurrentLookKey));
    // An absent or non-string default falls back to the gray look. The string "Aqua" would answer
    // &kPlatformLook, and a name not in the table gets its own kept record.
    if (!named.isString())
        return &NSProGrayLook;
    const std::string name = named.asString().str();
    for (const LookRecord* const* look = gThemeLookRefs; *look; ++look)
        if (name == (*look)->name)
            return *look;
    return unlistedLookNamed(name);
}

void Bantek::setCurrentSystemThemeLook(const LookRecord* look) { gChosenLook = look; }

long Bantek::lookCongruencyForObject(const fnd::Object*)
{
    // Windows carry no congruency of their own here: every object shares the
    // application's.
    const fnd::Value value = objectForDefaultsKey(fnd::String(kLookCongruencyKey));
    // A value that is not a number counts as 0, without a log line.
    return value.isNumber() ? static_cast<long>(value.integerValue()) : 0;
}

fnd::String Bantek::defaultsDomainName() { return fnd::String(kBantekDefaultsDomain); }

bool Bantek::defaultExistsForKey(const fnd::String& key) { return !objectForDefaultsKey(key).isNil(); }

bool Bantek::boolForDefaultsKey(const fnd::String& key)
{
    const fnd::Value value = objectForDefaultsKey(key);
    if (value.isNil())
        return false;
    if (value.isBool() || value.isNumber())
        return value.boolValue();
    fnd::log("Bantek: ignoring the switch %@ of the domain %@: not a boolean", key, defaultsDomainName());
    return false;
}

fnd::Value Bantek::objectForDefaultsKey(const fnd::String& key)
{
    fnd::Ref<fnd::Dictionary> domain = kitDomain();
    // A missing domain reads like a missing key: both give a nil value, from which each caller
    // takes its own fallback.
    return domain ? domain->objectForKey(fnd::Value(key)) : fnd::Value();
}

void Bantek::logWithFormat(const fnd::String& text) { fnd::log("Bantek: %@", text); }

void Bantek::logInvocationOfMethod(std::string_view selector, const fnd::String& text)
{
    fnd::log("%@ %@", fnd::String(selector), text);
}

fnd::String BantekString(std::string_view table, std::string_view key)
{
    for (const KitText& entry : kKitTexts)
        if (entry.table == table && entry.key == key)
            return fnd::String(entry.text);
    // A text that is not in the table shows as its key.
    return fnd::String(key);
}

} // namespace bantek
