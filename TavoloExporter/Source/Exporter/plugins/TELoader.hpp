#pragma once
// TELoader: finds exporter plug-in bundles ("*.tavoloPlugin", any letter
// case, directly inside a searched folder), checks each one and loads it,
// and keeps the exporter classes their principal classes register under
// identifiers. Info.plist is read before any code: without
// "TavoloExporterPlugin" = YES nothing of the bundle runs. Code is loaded
// only from the exporter's built-in PlugIns folder and from folders owned by
// the user or root that no one else may write, for bundles that resolve
// inside the folder searched; fnd::Bundle refuses modules that others may
// write. Every load and every refusal is logged.
// Ownership: reference counted; loaded code stays for the process.
// Threads: the caller's thread; no lock and no thread of its own.

#include "TavoloExporter/Source/Exporter/TEExport.hpp"
#include "TavoloExporter/Source/Exporter/plugins/TEPlugin.hpp"

#include "fnd/Array.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <map>
#include <string>

namespace fnd {
class ClassInfo;
}

class TE_EXPORT TELoader final : public fnd::Object {
    FND_CLASS(TELoader, fnd::Object)
public:
    static fnd::Ref<TELoader> create();
    ~TELoader() override;

    /// The plug-ins in the exporter bundle's PlugIns folder.
    void loadBuiltInPlugins();
    /// The plug-ins at the first level of `folder`.
    void loadPluginsInFolder(const fnd::String& folder);
    /// One plug-in bundle.
    void loadPluginAtPath(const fnd::String& path);

    void registerExporterClass(const fnd::ClassInfo* cls, const fnd::String& identifier);
    /// The registered identifiers; null while none is registered.
    fnd::Ref<fnd::Array> exporterIdentifiers() const;
    /// A new exporter of the class registered under the identifier, given
    /// the identifier; null when none is registered (nothing is logged).
    fnd::Ref<TEPlugin> exporterWithIdentifier(const fnd::String& identifier) const;

private:
    TELoader() = default;
    bool loadBundle(const fnd::String& path, bool trustedFolder);
    std::map<std::string, const fnd::ClassInfo*> mExporters;
    bool mHasExporters = false;
};
