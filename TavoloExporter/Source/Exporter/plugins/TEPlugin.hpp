#pragma once
// Exporter plug-ins: TEPlugin is the base of every exporter class a plug-in
// registers; a plug-in's principal class lists the protocol
// "TEPluginRegistration" and gives the class-level function
// "registerPluginsToLoader:" (a named factory of type void(TELoader&)),
// which registers its exporter classes with the loader:
//
//   FND_DEFINE_CLASS(MyPlugin, [](fnd::ClassBuilder<MyPlugin>& c) {
//       c.protocol(std::string(kTEPluginRegistrationProtocol));
//       c.namedFactory<void(TELoader&)>(std::string(kTERegisterPluginsSelector),
//           [](TELoader& loader) { loader.registerExporterClass(&MyExporter::staticClass(), "my.exporter"); });
//   })
//
// Threads: a plug-in object is confined to its creator's thread.

#include "TavoloExporter/Source/Exporter/TEExport.hpp"

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <string_view>

class TELoader;

inline constexpr std::string_view kTEPluginRegistrationProtocol = "TEPluginRegistration";
inline constexpr std::string_view kTERegisterPluginsSelector = "registerPluginsToLoader:";

class TE_EXPORT TEPlugin : public fnd::Object {
    FND_CLASS(TEPlugin, fnd::Object)
public:
    TEPlugin() = default;
    ~TEPlugin() override;
    /// initWithIdentifier: the base keeps nothing; subclasses may.
    virtual void initWithIdentifier(const fnd::String& identifier);
};
