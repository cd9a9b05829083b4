#pragma once
// Test support for the gallery utilities: a host, defaults, a keychain and a
// settings record of the test's own, and a configuration written as a file.

#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"

#include "publishhost/MemoryHost.hpp"

#include "fnd/PropertyList.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace gallerytest {

inline std::string uniquePath(const std::string& leaf)
{
    static int serial = 0;
    return std::string(std::getenv("TMPDIR")) + "/" + std::to_string(++serial) + "-" + leaf;
}

/// A file of `size` bytes whose contents depend on the offset, under TMPDIR.
inline std::string patternFile(const std::string& leaf, uint64_t size)
{
    std::string path = uniquePath(leaf);
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 16, '\0');
    for (uint64_t offset = 0; offset < size; offset += block.size()) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = char((offset + i) * 2654435761u >> 13);
        out.write(block.data(), std::streamsize(std::min<uint64_t>(block.size(), size - offset)));
    }
    return path;
}

struct World {
    World(std::string applicationID = "Lumetra")
    {
        phost::MemoryHost::Settings hostSettings;
        hostSettings.applicationID = fnd::String(applicationID);
        host = phost::MemoryHost::create(hostSettings, keychain::Keychain::open(fnd::String(uniquePath("host.keychain"))));
        ::setenv("FND_DEFAULTS_DOMAIN", uniquePath("defaults").substr(std::string(std::getenv("TMPDIR")).size() + 1).c_str(), 1);
        defaults = fnd::UserDefaults::create();
        ::unsetenv("FND_DEFAULTS_DOMAIN");
        // The application domain is named once per process, so every World
        // shares it and the global domain: each World starts them empty, or
        // what an earlier test synchronized would be read here.
        defaults->removePersistentDomainForName(defaults->applicationDomainName());
        defaults->removePersistentDomainForName(fnd::String(fnd::NSGlobalDomain));
        defaults->synchronize();
        systemKeychain = keychain::Keychain::open(fnd::String(uniquePath("login.keychain")));
        settings.defaults = defaults;
        settings.keychain = systemKeychain;
        settings.applicationSignature = "LUMA";
        settings.applicationFolder = "Lumetra";
        settings.configurationURL = fnd::String("file://" + uniquePath("missing.plist"));
    }

    /// The configuration as a file the utilities read directly.
    void configurationFile(const fnd::Ref<fnd::Dictionary>& configuration)
    {
        std::string path = uniquePath("configuration.plist");
        fnd::plist::writeFile(fnd::String(path), fnd::Value(configuration), fnd::plist::Format::XML, true);
        settings.configurationURL = fnd::String("file://" + path);
    }
    void systemPassword(const std::string& member, const std::string& password)
    {
        systemKeychain->deleteGenericPassword("Vantrell", fnd::String(member));
        systemKeychain->addGenericPassword("Vantrell", fnd::String(member),
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(password.data()), password.size()));
    }
    void member(const std::string& name)
    {
        defaults->setPersistentDomain(*fnd::Dictionary::create({ { "VantrellMember", fnd::String(name) } }), ".GlobalPreferences");
    }
    fnd::Ref<KVWNimbrelUtilsImpl> utils() { return KVWNimbrelUtilsImpl::create(*host, settings); }

    fnd::Ref<phost::MemoryHost> host;
    fnd::Ref<fnd::UserDefaults> defaults;
    fnd::Ref<keychain::Keychain> systemKeychain;
    KVWNimbrelSettings settings;
};

} // namespace gallerytest
