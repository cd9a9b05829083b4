// The jumper bundle: registered lookups served from the resource bundle by
// look, everything else forwarded to the jumped bundle; the class-wide
// replacement of the kit's bundle and system-image lookups.

#include "ProInterface/jumper/JumperBundle.hpp"

#include "appkit/Image.hpp"
#include "bantek/Bantek.hpp"
#include "bantek/Posing.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"

#include <unordered_map>

// Stands in for another resource bundle and redirects two process-wide lookups. An instance
// forwards to the jumped bundle, except for paths registered with jumpResource, which come from
// its resource bundle. The class side keeps one registry of bundles by class name and of records
// by system image name; instances add themselves to it, and install() puts functions in front of
// the platform's lookups that ask it first. The saved platform implementations are the way past
// the redirection. Registrations may come before or after install(), since the registry is read at
// each lookup.
FND_DEFINE_CLASS_NAMED(tenebrel::NSProJumperBundle, "NSProJumperBundle", nullptr)

namespace tenebrel {
namespace {

constexpr std::string_view kBundleForClassSelector = "bundleForClass:";
constexpr std::string_view kFindSystemImageSelector = "_findSystemImageNamed:";

// Process-wide state of the class (main thread only).
struct JumperRegistry {
    bool installed = false;
    bool logPaths = false;
    // Empty until install() has replaced the lookup, and still empty if that failed;
    // realBundleForClass then goes through the kit's hook slot instead. The image implementation
    // below follows the same rule.
    appkit::Implementation realBundleForClass;
    appkit::Implementation realFindSystemImage;
    // Holds strong references, so a bundle registered here lives on after its maker lets go of it.
    std::unordered_map<fnd::String, fnd::Ref<appkit::ResourceBundle>> bundlesByClassName;
    std::unordered_map<fnd::String, std::shared_ptr<const NSProSystemImageResource>> jumperBundlesBySystemImageName;
};

JumperRegistry& registry()
{
    static auto* state = new JumperRegistry(); // lives for the process
    return *state;
}

} // namespace

// Takes the jumped bundle first, while the constructor takes the resource bundle first. Both have
// the same type, so the compiler would not notice a swap.
fnd::Ref<NSProJumperBundle> NSProJumperBundle::bundleJumping(
    fnd::Ref<appkit::ResourceBundle> jumped, fnd::Ref<appkit::ResourceBundle> resources)
{
    return fnd::make<NSProJumperBundle>(std::move(resources), std::move(jumped));
}

NSProJumperBundle::NSProJumperBundle(fnd::Ref<appkit::ResourceBundle> resources, fnd::Ref<appkit::ResourceBundle> jumped)
    : resources_(std::move(resources)), jumped_(std::move(jumped))
{
}

// The name "Panel" with type "png" gives "Panel.png", and so does the name "Panel.png" with no
// type; both ways of asking therefore reach the same record.
fnd::String NSProJumperBundle::resourceKeyForName(const fnd::String& name, const fnd::String& originalType)
{
    return originalType.isEmpty() ? name : fnd::format("%@.%@", name, originalType);
}

void NSProJumperBundle::jumpResource(const fnd::String& name, const fnd::String& type, bool variesWithLook)
{
    jumpResource(name, type, type, variesWithLook);
}

void NSProJumperBundle::jumpResource(
    const fnd::String& name, const fnd::String& originalType, const fnd::String& newType, bool variesWithLook)
{
    // Keyed by the type callers ask for, while the record holds the type actually served.
    // Registering the same key again replaces the record.
    resourcesByKey_[resourceKeyForName(name, originalType)]
        = std::make_shared<const NSProJumperBundleResource>(name, newType, variesWithLook);
}

void NSProJumperBundle::jumpSystemImage(const fnd::String& name, bool variesWithLook)
{
    // The record retains this bundle. Image names are shared by all jumper bundles, so the last
    // one to register a name serves it.
    registry().jumperBundlesBySystemImageName[name] = std::make_shared<const NSProSystemImageResource>(
        name, variesWithLook, fnd::Ref<NSProJumperBundle>::retain(this));
}

void NSProJumperBundle::jumpClassNamed(const fnd::String& className)
{
    setBundleForClassNamed(fnd::Ref<appkit::ResourceBundle>::retain(this), className);
}

void NSProJumperBundle::setBundleForClassNamed(fnd::Ref<appkit::ResourceBundle> bundle, const fnd::String& className)
{
    registry().bundlesByClassName[className] = std::move(bundle);
}

fnd::String NSProJumperBundle::pathForResource(
    const fnd::String& name, const fnd::String& type, const fnd::String& subdirectory) const
{
    fnd::String answer;
    auto registered = resourcesByKey_.find(resourceKeyForName(name, type));
    if (registered != resourcesByKey_.end()) {
        // A registered resource is served by the resource bundle or not at all.
        if (resources_)
            answer = resources_->pathForResource(registered->second->nameInCurrentLook(), registered->second->newType(), subdirectory);
    } else if (jumped_) {
        answer = jumped_->pathForResource(name, type, subdirectory);
    }
    // Logged after the lookup so that the line can carry the answer; an empty path is written as
    // "nil".
    if (registry().logPaths)
        bantek::Bantek::logInvocationOfMethod("pathForResource:ofType:",
            fnd::format("%@ %@ %@", name, type, answer.isEmpty() ? fnd::String("nil") : answer));
    return answer;
}

fnd::String NSProJumperBundle::localizedStringForKey(
    const fnd::String& key, const fnd::String& value, const fnd::String& table) const
{
    // Strings come from the jumped bundle and not from the resource bundle. Without a jumped
    // bundle the caller's default is returned, or the key when that default is empty.
    if (jumped_)
        return jumped_->localizedStringForKey(key, value, table);
    return value.isEmpty() ? key : value;
}

fnd::String NSProJumperBundle::bundlePath() const { return jumped_ ? jumped_->bundlePath() : fnd::String(); }
fnd::String NSProJumperBundle::bundleIdentifier() const { return jumped_ ? jumped_->bundleIdentifier() : fnd::String(); }
fnd::Ref<fnd::Bundle> NSProJumperBundle::bundle() const { return jumped_ ? jumped_->bundle() : nullptr; }

fnd::String NSProJumperBundle::description() const
{
    return fnd::format("<NSProJumperBundle %p jumping %@>", this, bundlePath());
}

void NSProJumperBundle::install()
{
    JumperRegistry& state = registry();
    if (state.installed)
        return;
    // Set before the replacements are tried, so a failed one is logged once and not tried again by
    // a later call.
    state.installed = true;
    state.realBundleForClass = bantek::setImp(
        [](fnd::Object*, fnd::Selector, std::span<const fnd::Value> arguments) -> fnd::Value {
            const fnd::ClassInfo* cls = nullptr;
            // The class arrives as its name. The name is turned into a ClassInfo when the class
            // registry knows it; otherwise cls stays null.
            if (!arguments.empty() && arguments[0].isString())
                cls = fnd::ClassRegistry::shared().classNamed(arguments[0].asString().utf8());
            if (!cls && !arguments.empty() && arguments[0].isString()) {
                // A class that only the registry names (a private platform class).
                auto entry = registry().bundlesByClassName.find(arguments[0].asString());
                if (entry != registry().bundlesByClassName.end())
                    return fnd::Value(entry->second);
            }
            // With no usable argument cls is null here, and bundleForClass passes the question
            // straight to the platform.
            return fnd::Value(bundleForClass(cls));
        },
        kBundleForClassSelector, "NSBundle", true);
    if (!state.realBundleForClass)
        fnd::log("NSProJumperBundle: could not replace +[NSBundle bundleForClass:]; classes are not redirected");
    state.realFindSystemImage = bantek::setImp(
        [](fnd::Object*, fnd::Selector, std::span<const fnd::Value> arguments) -> fnd::Value {
            return fnd::Value(findSystemImageNamed(arguments.empty() ? fnd::String() : arguments[0].stringValue()));
        },
        kFindSystemImageSelector, "NSImage", true);
    if (!state.realFindSystemImage)
        fnd::log("NSProJumperBundle: could not replace +[NSImage _findSystemImageNamed:]; images are not redirected");
    state.logPaths = bantek::Bantek::boolForDefaultsKey(fnd::String(kLogPathsKey));
    if (state.logPaths)
        bantek::Bantek::logWithFormat(fnd::String(kLogPathsKey));
}

bool NSProJumperBundle::isInstalled() { return registry().installed; }

fnd::Ref<appkit::ResourceBundle> NSProJumperBundle::bundleForClass(const fnd::ClassInfo* cls)
{
    if (cls) {
        auto entry = registry().bundlesByClassName.find(fnd::String(cls->name()));
        if (entry != registry().bundlesByClassName.end())
            return entry->second;
    }
    return realBundleForClass(cls);
}

fnd::Ref<appkit::Image> NSProJumperBundle::findSystemImageNamed(const fnd::String& name)
{
    auto entry = registry().jumperBundlesBySystemImageName.find(name);
    if (entry != registry().jumperBundlesBySystemImageName.end()) {
        // This is the resource bundle of the jumper that registered the image, not the bundle it
        // jumps. An image "Arrow" that varies with the look is sought as "Dark_Arrow" when the
        // current look is named "Dark".
        const auto& resources = entry->second->proJumperBundle()->jumperBundle();
        const fnd::String path = resources ? resources->pathForImageResource(entry->second->nameInCurrentLook()) : fnd::String();
        if (!path.isEmpty()) {
            if (auto image = appkit::Image::initWithContentsOfFile(path.utf8()))
                return image; // loaded afresh at each lookup, never named
        }
    }
    // Reached for an unregistered name, and also when the registered image has no path or cannot
    // be loaded. Unlike pathForResource, a failed registration here falls back to the platform,
    // under the plain name.
    return realFindSystemImageNamed(name);
}

fnd::Ref<appkit::ResourceBundle> NSProJumperBundle::realBundleForClass(const fnd::ClassInfo* cls)
{
    const auto& real = registry().realBundleForClass;
    if (!real) // not replaced: the slot still holds the platform's own lookup
        return appkit::hooks::bundleForClass()(cls);
    // A null class is passed as one empty value, so the implementation still receives one
    // argument.
    const fnd::Value arguments[] = { cls ? fnd::Value(fnd::String(cls->name())) : fnd::Value() };
    return real(nullptr, fnd::Selector(kBundleForClassSelector), arguments).as<appkit::ResourceBundle>();
}

fnd::Ref<appkit::Image> NSProJumperBundle::realFindSystemImageNamed(const fnd::String& name)
{
    const auto& real = registry().realFindSystemImage;
    if (!real)
        return appkit::hooks::findSystemImageNamed()(name);
    // The saved implementation is called directly. Sending the selector would come back to the
    // replacement, which calls this method for names it cannot serve.
    const fnd::Value arguments[] = { fnd::Value(name) };
    return real(nullptr, fnd::Selector(kFindSystemImageSelector), arguments).as<appkit::Image>();
}

void NSProJumperBundle::resetForTesting()
{
    JumperRegistry& state = registry();
    // The lookups are put back before the state is cleared, because clearing it drops the saved
    // implementations. One that was not replaced is left alone.
    if (state.realBundleForClass)
        bantek::setImp(state.realBundleForClass, kBundleForClassSelector, "NSBundle", true);
    if (state.realFindSystemImage)
        bantek::setImp(state.realFindSystemImage, kFindSystemImageSelector, "NSImage", true);
    // Also clears the installed flag, so install() can run again and reads the logging switch
    // anew.
    state = JumperRegistry();
}

} // namespace tenebrel
