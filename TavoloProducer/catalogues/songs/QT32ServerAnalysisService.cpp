/*
 * Locates the service program, starts it and turns each analysis request into one call through the
 * proxy. launch builds a service only once it holds a proxy, which is why analyzeAudioAtPath uses
 * proxy_ without a null check. A reply of the wrong shape becomes -1, while a well-formed one
 * passes on the program's own status.
 */
#include "TavoloProducer/catalogues/songs/QT32ServerAnalysisService.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "fnd/Task.hpp"
#include "ipc/Proxy.hpp"
#include "services/protocols/ServiceProtocols.hpp"

#include <dlfcn.h>

namespace tp {

namespace {
constexpr std::string_view kSelector = "analyzeAudioAtPath:songDescription:beatArray:";
} // namespace

fnd::String QT32ServerAnalysisService::bundledProgramPath()
{
    // The address of this very function leads dladdr to the binary that contains it, which need
    // not be the main executable. Symlinks are resolved so that the bundle is looked for beside
    // the real file.
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&QT32ServerAnalysisService::bundledProgramPath), &info) == 0
        || !info.dli_fname)
        return {};
    const fnd::String folder = fnd::path::deletingLastPathComponent(
        fnd::path::resolvingSymlinks(fnd::String(info.dli_fname)));
    const auto bundle = fnd::Bundle::bundleWithPath(
        fnd::path::appendingPathComponent(folder, "WendlowSlideshowProducer.bundle"));
    return bundle ? bundle->pathForResource("TPQT32Server", "") : fnd::String();
}

std::shared_ptr<QT32ServerAnalysisService> QT32ServerAnalysisService::launch(
    const fnd::String& program)
{
    const fnd::String path = program.isEmpty() ? bundledProgramPath() : program;
    if (path.isEmpty()) {
        fnd::log("The analysis service TPQT32Server is not installed beside the producer library");
        return nullptr;
    }
    ipc::Launched launched = ipc::launchService(path, services::audioAnalysisProtocol());
    if (!launched.proxy)
        return nullptr;
    return std::make_shared<QT32ServerAnalysisService>(launched.task, launched.proxy);
}

QT32ServerAnalysisService::QT32ServerAnalysisService(
    fnd::Ref<fnd::Task> task, fnd::Ref<ipc::Proxy> proxy)
    : task_(std::move(task))
    , proxy_(std::move(proxy))
{
}

QT32ServerAnalysisService::~QT32ServerAnalysisService() = default;

bool QT32ServerAnalysisService::isRunning() const { return proxy_ && proxy_->isValid(); }

int16_t QT32ServerAnalysisService::analyzeAudioAtPath(
    const fnd::String& path, fnd::Ref<fnd::Dictionary>* description, fnd::Ref<fnd::Array>* beats)
{
    const ipc::Reply reply = proxy_->call(kSelector, { fnd::Value(path) });
    // The selector has three parts but one argument is sent: description and beats come back in
    // reply.out, so exactly two are required before indexing. On -1 the caller's references stay
    // untouched; otherwise they are set even when the status is not 0.
    if (!reply.delivered || !reply.result.isNumber() || reply.out.size() != 2)
        return -1;
    const auto status = int16_t(reply.result.integerValue());
    if (description)
        *description = reply.out[0].asDictionary();
    if (beats)
        *beats = reply.out[1].asArray();
    return status;
}

} // namespace tp
