#pragma once
// The exporter's connection to its export service TEQT32Server: started on
// first use (once, however many threads ask), kept for the process, started
// again under a new name after it died. Every reply is checked before it is
// used (settings that parse, exactly 10 bytes of 'nclc' colour
// information, an ICC profile the colour library reads, the results' kinds);
// a call that fails or a reply that does not check answers nothing, and the
// caller runs the same step in process. TE_EXPORT_SERVICE=off keeps the
// service off. Paths handed to it lie in the run's private folder.
// Threads: any thread; calls are served one after the other.

#include "TavoloExporter/Source/Exporter/TEExport.hpp"
#include "TavoloExporter/Source/Exporter/steps/TEColorInfo.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <memory>
#include <optional>
#include <sys/types.h>

namespace cg {
class ColorSpace;
}
namespace fnd {
class Task;
}
namespace ipc {
class Proxy;
}

class TE_EXPORT TEExportService {
public:
    /// The running service, started when needed; null when it is off, not
    /// installed, cannot start or does not say hello in time.
    static std::shared_ptr<TEExportService> shared();
    /// The program the next start uses (empty: the bundle's); for tests.
    static void setProgramPathForTesting(const fnd::String& path);

    TEExportService(fnd::Ref<fnd::Task> task, fnd::Ref<ipc::Proxy> proxy);
    ~TEExportService();
    bool isRunning() const;
    pid_t processIdentifier() const;

    struct Analysis {
        double frameRate = 0;
        fnd::Ref<fnd::Dictionary> movieOptions;
        fnd::Ref<fnd::Dictionary> trackOptions;
    };
    std::optional<Analysis> analyzeExportSettings(const fnd::Data& settings);
    /// The settings (null when the service found nothing to build), or nothing on failure.
    std::optional<fnd::Ref<fnd::Data>> exportSettings(const fnd::String& presetPath, fnd::Size size, double fps,
        const fnd::Dictionary* writeToFileOptions, const fnd::Dictionary* trackOptions);
    std::optional<fnd::Ref<fnd::Data>> configureSettings(const fnd::Data& settings, fnd::Size size, double fps,
        const fnd::Dictionary* writeToFileOptions, const fnd::Dictionary* trackOptions);
    struct Probe {
        bool written = false;
        fnd::Ref<cg::ColorSpace> colorSpace;
        NCLCColorInfoImageDescriptionExtension colorInfo {};
    };
    std::optional<Probe> colorSpaceAndColorInfo(fnd::Size size, const fnd::Dictionary* writeAttributes,
        const fnd::Dictionary* trackOptions);
    bool setColorInfo(const NCLCColorInfoImageDescriptionExtension& info, float gamma, const fnd::String& path);
    bool addMetaData(const fnd::String& path, const fnd::String& version);
    bool applyFadingAndDucking(const fnd::String& path, double duration, double fadeOutDuration,
        const fnd::Dictionary* fadingInfos, const fnd::Dictionary* duckingInfos);

private:
    fnd::Ref<fnd::Task> task_;
    fnd::Ref<ipc::Proxy> proxy_;
};
