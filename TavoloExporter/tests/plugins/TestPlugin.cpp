// A test exporter plug-in, compiled once per bundle with its own names:
// TE_TEST_PLUGIN names the principal class, TE_TEST_IDENTIFIER the exporter
// identifier it registers; TE_TEST_REGISTER_OBJECT registers a class that is
// no TEPlugin; TE_TEST_NO_PRINCIPAL leaves out the registration protocol.
// Its code sets TE_TEST_PLUGIN_RAN when it loads.

#include "TavoloExporter/Source/Exporter/plugins/TELoader.hpp"
#include "TavoloExporter/Source/Exporter/plugins/TEPlugin.hpp"

#include "fnd/ClassInfo.hpp"

#include <cstdlib>

#define TE_JOIN_INNER(a, b) a##b
#define TE_JOIN(a, b) TE_JOIN_INNER(a, b)
#define TE_STRING_INNER(a) #a
#define TE_STRING(a) TE_STRING_INNER(a)

namespace {
const bool ran = [] {
    ::setenv("TE_TEST_PLUGIN_RAN", TE_STRING(TE_TEST_PLUGIN), 1);
    return true;
}();
} // namespace

class TE_JOIN(TE_TEST_PLUGIN, Exporter) final : public TEPlugin {
    FND_CLASS(TE_JOIN(TE_TEST_PLUGIN, Exporter), TEPlugin)
public:
    void initWithIdentifier(const fnd::String& identifier) override { identifier_ = identifier; }
    fnd::String description() const override { return identifier_; }

private:
    fnd::String identifier_;
};
FND_DEFINE_CLASS(TE_JOIN(TE_TEST_PLUGIN, Exporter))

class TE_JOIN(TE_TEST_PLUGIN, Object) final : public fnd::Object {
    FND_CLASS(TE_JOIN(TE_TEST_PLUGIN, Object), fnd::Object)
};
FND_DEFINE_CLASS(TE_JOIN(TE_TEST_PLUGIN, Object))

class TE_TEST_PLUGIN final : public fnd::Object {
    FND_CLASS(TE_TEST_PLUGIN, fnd::Object)
};

static void setUpPrincipal(fnd::ClassBuilder<TE_TEST_PLUGIN>& c)
{
#ifndef TE_TEST_NO_PRINCIPAL
    c.protocol(std::string(kTEPluginRegistrationProtocol));
    c.namedFactory<void(TELoader&)>(std::string(kTERegisterPluginsSelector), [](TELoader& loader) {
#ifdef TE_TEST_REGISTER_OBJECT
        loader.registerExporterClass(&TE_JOIN(TE_TEST_PLUGIN, Object)::staticClass(), fnd::String(TE_TEST_IDENTIFIER));
#else
        loader.registerExporterClass(&TE_JOIN(TE_TEST_PLUGIN, Exporter)::staticClass(), fnd::String(TE_TEST_IDENTIFIER));
#endif
    });
#else
    (void)c;
#endif
}
FND_DEFINE_CLASS(TE_TEST_PLUGIN, setUpPrincipal)
