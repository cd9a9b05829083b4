// libFuzzer target over the files of outside folders that are read as
// property lists: the first byte picks the file, the rest is its content.
//   0: an effect-library list file (TCEffectLibrary::readListFile, with and
//      without the composition check);
//   1: an effect bundle's description resources (TCEffectLibrary::readBundles);
//   2: a defaults domain file (fnd::UserDefaults, a new object each time).
// The files live in one folder made at the first call under $TMPDIR (removed
// at exit); the
// readers must end without a crash whatever the bytes (their results are
// dropped).

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"

#include "fnd/Log.hpp"
#include "fnd/UserDefaults.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Folders {
    std::filesystem::path root;
    std::filesystem::path library; // a library folder with one composition
    std::filesystem::path bundleResources; // Effects/Fuzz.tvlEffect/Contents/Resources
};

const Folders& folders()
{
    static const Folders made = [] {
        fnd::setLogSinkForTesting([](std::string_view) {});
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/library-files-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        Folders f;
        f.root = pattern;
        // Removed when the fuzzer ends (libFuzzer leaves through exit()).
        static std::filesystem::path removeAtExit;
        removeAtExit = f.root;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
        f.library = f.root / "library";
        std::filesystem::create_directories(f.library / "Effects");
        std::ofstream(f.library / "Effects" / "a.qtz") << "composition";
        const std::filesystem::path bundle = f.library / "Effects" / "Fuzz.tvlEffect";
        f.bundleResources = bundle / "Contents" / "Resources";
        std::filesystem::create_directories(f.bundleResources);
        std::ofstream(bundle / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.example.fuzz</string></dict></plist>\n";
        // The defaults folder follows $XDG_CONFIG_HOME.
        ::setenv("XDG_CONFIG_HOME", (f.root / "config").c_str(), 1);
        std::filesystem::create_directories(std::string(fnd::UserDefaults::defaultsFolder().c_str()));
        return f;
    }();
    return made;
}

void writeFile(const std::filesystem::path& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Folders& f = folders();
    if (size == 0)
        return 0;
    const uint8_t which = data[0] % 3;
    ++data, --size;
    switch (which) {
    case 0: {
        writeFile(f.library / "List.plist", data, size);
        const fnd::String folder(f.library.string());
        for (const char* compositions : { "Effects", "" })
            TCEffectLibrary::readListFile(folder, "List.plist", compositions,
                [](const fnd::String&, const fnd::Ref<fnd::Dictionary>&, const fnd::String&) {});
        break;
    }
    case 1: {
        // The same bytes as both description resources.
        writeFile(f.bundleResources / "EffectDescription.plist", data, size);
        writeFile(f.bundleResources / "LocalizedDescription.plist", data, size);
        TCEffectLibrary::readBundles(fnd::String(f.library.string()), TCEffectLibrary::kEffects,
            [](const TCEffectLibraryBundle& bundle) {
                fnd::String path;
                if (bundle.description)
                    TCEffectLibrary::compositionPathInBundle(
                        bundle.bundlePath, bundle.description->objectForKey(fnd::Value("patchName")), bundle.identifier, &path);
            });
        break;
    }
    default: {
        writeFile(std::filesystem::path(std::string(fnd::UserDefaults::defaultsFolder().c_str())) / "com.example.fuzz.plist",
            data, size);
        fnd::Ref<fnd::UserDefaults> defaults = fnd::UserDefaults::create();
        if (fnd::Ref<fnd::Dictionary> domain = defaults->persistentDomainForName("com.example.fuzz"))
            domain->count();
        break;
    }
    }
    return 0;
}
