#pragma once
// NSProJumperBundle: a resource bundle that takes another bundle's place (the
// jumped bundle) and serves the resources registered with it from a second
// bundle (the resource bundle, this plug-in's own), by the kit's current look.
// It is a kit ResourceBundle, not an fnd::Bundle: isKindOfClass(Bundle) is NO
// while bundlePath and every other question are the jumped bundle's.
//
// Lookup (pathForResource): the resource key is the name with the asked type
// appended as an extension. A registered key is served by the resource
// bundle under the record's nameInCurrentLook and served type, and never
// falls back to the jumped bundle; an unregistered one is the jumped bundle's
// answer. With the switch "NSProJumperBundle.logPaths" on, each lookup logs
// "pathForResource:ofType: <name> <type> <answer or nil>".
//
// install() replaces the kit's bundleForClass and findSystemImageNamed slots
// (through the kit's setImp) so that the class and image registries are asked
// first; it runs once (a second call changes nothing and reads no switch).
// Ownership: the registries live for the process; nothing is unregistered.
// Threads: main thread only; the registries are not locked.

#include "ProInterface/jumper/JumperResource.hpp"
#include "appkit/ResourceBundle.hpp"

#include <map>
#include <memory>

namespace appkit {
class Image;
}

namespace tenebrel {

/// The kit switch that logs every lookup of a jumper bundle.
inline constexpr std::string_view kLogPathsKey = "NSProJumperBundle.logPaths";

class NSProJumperBundle final : public appkit::ResourceBundle {
    FND_CLASS(NSProJumperBundle, appkit::ResourceBundle)
    /// A jumper bundle taking `jumped`'s place and serving from `resources`.
    static fnd::Ref<NSProJumperBundle> bundleJumping(
        fnd::Ref<appkit::ResourceBundle> jumped, fnd::Ref<appkit::ResourceBundle> resources);
    NSProJumperBundle(fnd::Ref<appkit::ResourceBundle> resources, fnd::Ref<appkit::ResourceBundle> jumped);

    const fnd::Ref<appkit::ResourceBundle>& jumperBundle() const noexcept { return resources_; }
    const fnd::Ref<appkit::ResourceBundle>& jumpedBundle() const noexcept { return jumped_; }

    // Registering.
    void jumpResource(const fnd::String& name, const fnd::String& type, bool variesWithLook = false);
    /// Registers `name.originalType`, served as the resource bundle's `newType`.
    void jumpResource(const fnd::String& name, const fnd::String& originalType, const fnd::String& newType,
        bool variesWithLook);
    void jumpSystemImage(const fnd::String& name, bool variesWithLook = false);
    /// This jumper bundle answers bundleForClass for the class of that name.
    void jumpClassNamed(const fnd::String& className);
    /// `bundle` answers bundleForClass for the class of that name.
    static void setBundleForClassNamed(fnd::Ref<appkit::ResourceBundle> bundle, const fnd::String& className);
    /// The key of a name and type: "<name>.<type>" (the name alone for no type).
    static fnd::String resourceKeyForName(const fnd::String& name, const fnd::String& originalType);

    // Answering.
    fnd::String pathForResource(
        const fnd::String& name, const fnd::String& type, const fnd::String& subdirectory = {}) const override;
    fnd::String localizedStringForKey(
        const fnd::String& key, const fnd::String& value, const fnd::String& table) const override;
    fnd::String bundlePath() const override;
    fnd::String bundleIdentifier() const override;
    fnd::Ref<fnd::Bundle> bundle() const override;
    fnd::String description() const override;

    // Class-wide.
    /// Replaces the two lookups and reads the logPaths switch, once.
    static void install();
    static bool isInstalled();
    /// The class registry's bundle for the class, else the platform's answer.
    static fnd::Ref<appkit::ResourceBundle> bundleForClass(const fnd::ClassInfo* cls);
    /// The registered image in the current look, else the platform's image.
    static fnd::Ref<appkit::Image> findSystemImageNamed(const fnd::String& name);
    /// The platform's answers, past the redirection.
    static fnd::Ref<appkit::ResourceBundle> realBundleForClass(const fnd::ClassInfo* cls);
    static fnd::Ref<appkit::Image> realFindSystemImageNamed(const fnd::String& name);
    /// Tests only: puts the platform's lookups back and forgets every registration.
    static void resetForTesting();

private:
    NSProJumperBundle() = default;
    fnd::Ref<appkit::ResourceBundle> resources_;
    fnd::Ref<appkit::ResourceBundle> jumped_;
    std::map<fnd::String, std::shared_ptr<const NSProJumperBundleResource>> resourcesByKey_;
};

} // namespace tenebrel
