#pragma once
// The checks of the export service's replies, apart from the connection so
// that they are tested and fuzzed alone: each answers the reply's content
// when it has the kinds and sizes the method promises (settings that parse,
// exactly 10 bytes of 'nclc' colour information, an ICC profile the colour
// library reads), and nothing otherwise.
// Threads: pure functions.

#include "TavoloExporter/Source/Exporter/TEExport.hpp"
#include "TavoloExporter/Source/Exporter/steps/TEColorInfo.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "ipc/Proxy.hpp"

#include <optional>
#include <string_view>

namespace cg {
class ColorSpace;
}

namespace te {

struct SettingsAnalysis {
    double frameRate = 0;
    fnd::Ref<fnd::Dictionary> movieOptions;
    fnd::Ref<fnd::Dictionary> trackOptions;
};
struct ColourProbe {
    bool written = false;
    fnd::Ref<cg::ColorSpace> colorSpace;
    NCLCColorInfoImageDescriptionExtension colorInfo {};
};

TE_EXPORT std::optional<SettingsAnalysis> analysisFromReply(const ipc::Reply& reply);
/// Settings (null when the service built none), or nothing for a bad reply.
TE_EXPORT std::optional<fnd::Ref<fnd::Data>> settingsFromReply(const ipc::Reply& reply, std::string_view step);
TE_EXPORT std::optional<ColourProbe> probeFromReply(const ipc::Reply& reply);
/// A method without result: delivered and not refused.
TE_EXPORT bool doneFromReply(const ipc::Reply& reply);

} // namespace te
