/*
 * Starts one helper process on demand and turns export steps into remote calls to it. shared()
 * hands out the process-wide connection under one mutex. A call then packs its arguments in the
 * order of the method name, sends them through the proxy and gives the reply to the matching check
 * in namespace te, so callers see checked content or a failure (an empty optional or false). A
 * service that has ended is replaced by the next shared(), while holders of the old pointer keep
 * the old object.
 */
#include "TavoloExporter/Source/Exporter/service/TEExportService.hpp"

#include "TavoloExporter/Source/Exporter/TEExporterBundle.hpp"
#include "TavoloExporter/Source/Exporter/service/TEServiceReplies.hpp"
#include "cg/ColorSpace.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Log.hpp"
#include "fnd/Task.hpp"
#include "ipc/Proxy.hpp"
#include "media/AtomContainer.hpp"
#include "services/protocols/ServiceProtocols.hpp"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The process-wide connection; launching happens outside the mutex, other
// askers wait on the condition meanwhile.
struct Connection {
    // Guards the other fields; the condition is waited on with this mutex.
    std::mutex mutex;
    std::condition_variable launched;
    // True from the moment one caller takes on the launch until its result is stored; it keeps a
    // second caller from launching too.
    bool launching = false;
    bool gaveUp = false; // a program that never said hello is not asked again
    std::shared_ptr<TEExportService> service;
    fnd::String programForTesting;
};

Connection& connection()
{
    // Allocated once and never deleted, so threads still asking while the process exits find a
    // live mutex and condition.
    static Connection* shared = new Connection();
    return *shared;
}

bool serviceDisabled()
{
    const char* value = std::getenv("TE_EXPORT_SERVICE");
    // Only the exact text "off" counts; an unset variable or "OFF" leaves the service on.
    return value && std::strcmp(value, "off") == 0;
}

fnd::Value objectValue(const fnd::Object* object)
{
    // An absent object travels as a nil value, so the argument list keeps its length and order.
    return object ? fnd::Value::retain(object) : fnd::Value();
}

fnd::Value sizeBox(fnd::Size size)
{
    // The protocol's sizes are two floats on the wire; the box holds doubles.
    return fnd::Value(fnd::BoxedValue::valueWithSize(size));
}

} // namespace

std::shared_ptr<TEExportService> TEExportService::shared()
{
    if (serviceDisabled())
        return nullptr;
    Connection& c = connection();
    std::unique_lock lock(c.mutex);
    // The predicate is tested under the lock, so a woken caller goes on only when no launch is
    // under way, and then judges the stored result by the checks below.
    c.launched.wait(lock, [&] { return !c.launching; });
    if (c.service && c.service->isRunning())
        return c.service;
    if (c.service)
        fnd::log("TEExporter: the export service ended; it is started again\n");
    c.service = nullptr;
    if (c.gaveUp)
        return nullptr;
    // Set before the lock is released; otherwise another caller could pass the wait and launch a
    // second process.
    c.launching = true;
    // Copied while the lock is held, because setProgramPathForTesting may change the field during
    // the launch.
    const fnd::String program = c.programForTesting.isEmpty() ? TEExporterResourcePath(fnd::String("TEQT32Server"))
                                                              : c.programForTesting;
    lock.unlock();
    std::shared_ptr<TEExportService> started;
    bool noHello = false;
    if (program.isEmpty()) {
        fnd::log("TEExporter: the export service TEQT32Server is not installed beside the exporter\n");
    } else {
        ipc::Launched launched = ipc::launchService(program, services::movieExportProtocol());
        // A launch ends in one of three ways: a proxy gives a service, a task without a proxy
        // counts as no hello, and neither of them leaves gaveUp as it was, so a later call may try
        // again.
        if (launched.proxy) {
            started = std::make_shared<TEExportService>(launched.task, launched.proxy);
        } else if (launched.task) {
            // A program that never said hello is not left running.
            noHello = true;
            if (launched.task->isRunning())
                launched.task->terminate();
            fnd::log("TEExporter: the export service did not answer\n");
        }
    }
    lock.lock();
    c.launching = false;
    c.service = started;
    // Once set, this stays set until setProgramPathForTesting clears it, so a program that is not
    // installed is looked up and logged once rather than on every call.
    c.gaveUp = c.gaveUp || noHello || program.isEmpty();
    lock.unlock();
    // Every waiter is woken, since all of them wait for the same launch to end.
    c.launched.notify_all();
    return started;
}

void TEExportService::setProgramPathForTesting(const fnd::String& path)
{
    Connection& c = connection();
    std::lock_guard lock(c.mutex);
    c.programForTesting = path;
    // Without this reset, an earlier failed start would keep the new path from being tried.
    c.gaveUp = false;
    c.service = nullptr;
}

// The remote calls use the proxy without a null test, so it must not be null; shared() builds a
// service only when it has one.
TEExportService::TEExportService(fnd::Ref<fnd::Task> task, fnd::Ref<ipc::Proxy> proxy)
    : task_(std::move(task))
    , proxy_(std::move(proxy))
{
}

TEExportService::~TEExportService() = default;

// Needs both a valid connection and a live process; a null proxy or task answers false.
bool TEExportService::isRunning() const { return proxy_ && proxy_->isValid() && task_ && task_->isRunning(); }

pid_t TEExportService::processIdentifier() const { return task_ ? task_->processIdentifier() : 0; }

std::optional<TEExportService::Analysis> TEExportService::analyzeExportSettings(const fnd::Data& settings)
{
    // Only the settings are sent. The other three parts of the method name are results, which come
    // back in reply.out.
    const auto reply = proxy_->call("analyzeExportSettings:andExtractFrameRate:movieOptions:andTrackOptions:",
        { fnd::Value::retain(&settings) });
    const auto analysis = te::analysisFromReply(reply);
    if (!analysis)
        return std::nullopt;
    return Analysis { analysis->frameRate, analysis->movieOptions, analysis->trackOptions };
}

std::optional<fnd::Ref<fnd::Data>> TEExportService::exportSettings(const fnd::String& presetPath, fnd::Size size,
    double fps, const fnd::Dictionary* writeToFileOptions, const fnd::Dictionary* trackOptions)
{
    // An empty preset path is sent as nil, and the frame rate is narrowed to float.
    const auto reply = proxy_->call("exportSettingsForPath:size:fps:writeToFileOptions:andTrackOptions:",
        { presetPath.isEmpty() ? fnd::Value() : fnd::Value(presetPath), sizeBox(size), fnd::Value(float(fps)),
            objectValue(writeToFileOptions),
            objectValue(trackOptions) });
    return te::settingsFromReply(reply, "settings");
}

std::optional<fnd::Ref<fnd::Data>> TEExportService::configureSettings(const fnd::Data& settings, fnd::Size size,
    double fps, const fnd::Dictionary* writeToFileOptions, const fnd::Dictionary* trackOptions)
{
    const auto reply = proxy_->call("configureSettings:size:fps:writeToFileOptions:andTrackOptions:",
        { fnd::Value::retain(&settings), sizeBox(size), fnd::Value(float(fps)),
            objectValue(writeToFileOptions),
            objectValue(trackOptions) });
    return te::settingsFromReply(reply, "configured settings");
}

std::optional<TEExportService::Probe> TEExportService::colorSpaceAndColorInfo(fnd::Size size,
    const fnd::Dictionary* writeAttributes, const fnd::Dictionary* trackOptions)
{
    // Six colons stand for three arguments sent and three results, the number probeFromReply
    // insists on.
    const auto reply = proxy_->call("colorSpaceAndColorInfoForSize:movieOptions:andTrackOptions::::",
        { sizeBox(size), objectValue(writeAttributes),
            objectValue(trackOptions) });
    const auto probe = te::probeFromReply(reply);
    if (!probe)
        return std::nullopt;
    return Probe { probe->written, probe->colorSpace, probe->colorInfo };
}

bool TEExportService::setColorInfo(const NCLCColorInfoImageDescriptionExtension& info, float gamma, const fnd::String& path)
{
    const auto bytes = info.bytes();
    // The type string describes 4 + 2 + 2 + 2 = 10 bytes, which is what bytes() gives; the struct
    // in memory is padded to 12, so it cannot be sent as it lies.
    const auto record = fnd::BoxedValue::create("{NCLCColorInfoImageDescriptionExtension=ISSS}", bytes.data(), bytes.size());
    const auto reply = proxy_->call("setColorInfo:andGamma:ofMovieAtPath:", { fnd::Value(record), fnd::Value(gamma), fnd::Value(path) });
    return te::doneFromReply(reply);
}

bool TEExportService::addMetaData(const fnd::String& path, const fnd::String& version)
{
    const auto reply = proxy_->call("addMetaDataToMovieAtPath:version:", { fnd::Value(path), fnd::Value(version) });
    return te::doneFromReply(reply);
}

bool TEExportService::applyFadingAndDucking(const fnd::String& path, double duration, double fadeOutDuration,
    const fnd::Dictionary* fadingInfos, const fnd::Dictionary* duckingInfos)
{
    const auto reply = proxy_->call("applyFadingAndDuckingToMovieAtPath:duration:fadeOutDuration:fadingInfos:duckingInfos:",
        { fnd::Value(path), fnd::Value(duration), fnd::Value(fadeOutDuration),
            objectValue(fadingInfos),
            objectValue(duckingInfos) });
    return te::doneFromReply(reply);
}
