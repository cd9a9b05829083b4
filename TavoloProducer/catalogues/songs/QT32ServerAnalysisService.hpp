#pragma once
// The analysis service over the service program TPQT32Server: launched with
// ipc::launchService from the producer's bundle ("TPQT32Server" in
// WendlowSlideshowProducer.bundle/Contents/Resources beside the library),
// asked analyzeAudioAtPath:songDescription:beatArray: through its proxy. A
// proxy that died (the program ended or broke the protocol) reports the
// service as no longer running, so the song manager starts it again.
// Threads: calls are serialised by the proxy; safe from any thread.
#include "TavoloProducer/catalogues/songs/SongAnalysisService.hpp"
#include "fnd/Ref.hpp"

namespace ipc {
class Proxy;
}
namespace fnd {
class Task;
}

namespace tp {

class QT32ServerAnalysisService final : public SongAnalysisService {
public:
    /// Starts the program at `program` (the bundle's one when empty); null
    /// when it does not start or gives no proxy in time.
    static std::shared_ptr<QT32ServerAnalysisService> launch(const fnd::String& program = {});
    /// The program inside the producer's bundle; empty when there is none.
    static fnd::String bundledProgramPath();

    int16_t analyzeAudioAtPath(const fnd::String& path, fnd::Ref<fnd::Dictionary>* description,
        fnd::Ref<fnd::Array>* beats) override;
    bool isRunning() const override;

    QT32ServerAnalysisService(fnd::Ref<fnd::Task> task, fnd::Ref<ipc::Proxy> proxy);
    ~QT32ServerAnalysisService() override;

private:
    fnd::Ref<fnd::Task> task_;
    fnd::Ref<ipc::Proxy> proxy_;
};

} // namespace tp
