// The temporary collection of an album operation.
#include "publishing/gallery/truth/KVWTemporarySpaceManager.hpp"

#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"
#include "publishing/gallery/truth/KVWSkyvaultTruthManager.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"

#include <fcntl.h>
#include <thread>
#include <unistd.h>

// Gathers an album's uploads and properties under a freshly named collection, then lays it onto
// the destination. Uploads and setAccess() go straight to the server, while setProperties() and
// setProperty() only fill _properties until overlayToDestination() sends them as one patch,
// followed by the overlay. A successful overlay moves on to a new temporary path; a failed one
// keeps the old path, so removeTemporaryFiles() can still find it. Session calls whose result is
// read straight away count on a synchronous session, so the upload code switches that off just
// around each transfer.
FND_DEFINE_CLASS_NAMED(KVWTemporarySpaceManager, "KVWTemporarySpaceManager", nullptr)

namespace {

// The temporary publish path of the utilities ("/Web/.Temporary Web Resources").
fnd::String temporaryPublishPath()
{
    if (KVWNimbrelUtilsImpl* utils = KVWNimbrelUtilsImpl::sharedNimbrelUtils())
        return utils->temporaryPublishPath();
    return "/Web/.Temporary Web Resources";
}

// Closes a descriptor when the scope ends.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

fnd::Ref<KVWTemporarySpaceManager> KVWTemporarySpaceManager::initWithManager(KVWPluginManagerProtocol& manager,
    const fnd::Ref<sv::BrennetSession>& session, const fnd::String& destinationPath)
{
    return fnd::Ref<KVWTemporarySpaceManager>::adopt(new KVWTemporarySpaceManager(manager, session, destinationPath));
}

KVWTemporarySpaceManager::KVWTemporarySpaceManager(KVWPluginManagerProtocol& manager, fnd::Ref<sv::BrennetSession> session,
    fnd::String destination)
    : _manager(fnd::Ref<KVWPluginManagerProtocol>::retain(&manager)), _session(std::move(session)),
      _destinationPath(std::move(destination))
{
    _reset();
}

void KVWTemporarySpaceManager::_reset()
{
    // A new UUID gives each round a collection of its own. The notes about the old one go with it,
    // because this object has made nothing under the new name yet.
    _temporaryPath = fnd::path::appendingPathComponent(temporaryPublishPath(), _manager->generateUUID());
    _properties.clear();
    _knownPaths.clear();
}

fnd::String KVWTemporarySpaceManager::_pathForTemporaryResource(const fnd::String& relativePath) const
{
    return relativePath.isEmpty() ? _temporaryPath : fnd::path::appendingPathComponent(_temporaryPath, relativePath);
}

fnd::Ref<fnd::Error> KVWTemporarySpaceManager::errorOf(const fnd::Ref<sv::Transaction>& transaction) const
{
    // Null is accepted too: a request that brought no transaction back ends in the generic error,
    // so callers do not get null for a failure.
    fnd::Ref<fnd::Error> error = transaction ? _manager->errorFromServiceTransaction(*transaction) : nullptr;
    // A failure the host has no error for is still a failure.
    return error ? error : fnd::Error::create(fnd::String(sv::SVKitErrorDomain), sv::kSVErrorUnknown, nullptr);
}

fnd::Ref<fnd::Error> KVWTemporarySpaceManager::_makeCollectionAtPath(const fnd::String& relativePath)
{
    auto made = _session->makeCollectionAtPath(_pathForTemporaryResource(relativePath), true);
    // A collection that is already there counts as made, which lets each upload ask for its parent
    // without checking first.
    if (!made->isSuccessful() && made->errorType() != sv::kSVErrorCollectionExists)
        return errorOf(made);
    _knownPaths.insert(relativePath);
    return nullptr;
}

fnd::Ref<sv::Transaction> KVWTemporarySpaceManager::_waitForTransactionCompletion(const fnd::Ref<sv::Transaction>& transaction)
{
    fnd::RunLoop& loop = fnd::RunLoop::current();
    // Each pass returns once the loop served something, so the transfer's
    // own events end the wait; the short sleep only when the loop has
    // nothing to serve keeps the abort flag read without spinning.
    while (!_shouldAbort.load() && !transaction->isFinished()) {
        auto served = loop.runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.25));
        if (served == fnd::RunLoop::Result::Finished && !transaction->isFinished())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (_shouldAbort.load() && !transaction->isFinished()) {
        transaction->abort();
        // The abort ends the transaction on this thread's loop.
        while (!transaction->isFinished())
            loop.runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.25));
    }
    // Finished in either case, though after an abort perhaps not successful, so callers look at
    // the flag before they report an error.
    return transaction;
}

fnd::Ref<fnd::Error> KVWTemporarySpaceManager::putLocalFileAtPath(const fnd::String& localPath, const fnd::String& relativePath)
{
    fnd::String parent = fnd::path::deletingLastPathComponent(relativePath);
    // A parent of "/" means the temporary collection itself, which the path helper and _knownPaths
    // know as the empty path.
    if (parent == fnd::String("/"))
        parent = fnd::String();
    if (auto error = _makeCollectionAtPath(parent))
        return error;
    const fnd::String target = _pathForTemporaryResource(relativePath);
    const uint64_t size = _manager->sizeAtPath(localPath, false);
    // The limit itself belongs to the ranged side: 5242880 bytes go up as one range, 5242879 as a
    // plain put.
    if (size >= kUploadRangeSize)
        return putInRanges(localPath, size, target);
    // An asynchronous put returns before the transfer ends, which gives the wait its chance to see
    // the abort flag.
    _session->setIsSynchronous(false);
    auto put = _waitForTransactionCompletion(_session->putLocalFileAtPath(localPath, target));
    _session->setIsSynchronous(true);
    // An aborted upload returns null just as a successful one does; isAborted() tells the two
    // apart.
    if (!put->isSuccessful() && !_shouldAbort.load())
        return errorOf(put);
    return nullptr;
}

// Sends the file piece by piece to the staging resource and moves it to the target only once it is
// complete, so the target never holds part of a file. After an abort it returns null unless an
// error came first.
fnd::Ref<fnd::Error> KVWTemporarySpaceManager::putInRanges(const fnd::String& localPath, uint64_t size, const fnd::String& target)
{
    // The staging resource lies beside the album's temporary collection.
    const fnd::String staging = fnd::path::appendingPathComponent(temporaryPublishPath(), _manager->generateUUID());
    auto parent = _session->makeCollectionAtPath(fnd::path::deletingLastPathComponent(staging), true);
    if (!parent->isSuccessful() && parent->errorType() != sv::kSVErrorCollectionExists)
        return errorOf(parent);
    FileDescriptor file { ::open(std::string(localPath.utf8()).c_str(), O_RDONLY | O_CLOEXEC) };
    if (file.fd < 0) {
        fnd::log("KVWTemporarySpaceManager: cannot open the file to upload");
        return fnd::Error::create(fnd::String(fnd::NSPOSIXErrorDomain), errno, nullptr);
    }
    fnd::Ref<fnd::Error> error;
    uint64_t offset = 0;
    std::vector<uint8_t> buffer;
    // Ranges are read one at a time: the process never holds the whole file.
    while (!_shouldAbort.load() && offset < size) {
        // Both ends of a range are inclusive. A 12 MiB file goes up as 0-5242879, 5242880-10485759
        // and a shorter last range, 10485760-12582911.
        const uint64_t length = std::min<uint64_t>(size - offset, kUploadRangeSize);
        buffer.resize(length);
        size_t got = 0;
        // pread may give fewer bytes than asked for, so it is repeated from where it stopped; end
        // of file or an error leaves got short.
        while (got < length) {
            ssize_t n = ::pread(file.fd, buffer.data() + got, length - got, off_t(offset + got));
            if (n <= 0)
                break;
            got += size_t(n);
        }
        // A file that shrank after its size was taken ends here with EIO, as does a failed read.
        if (got != length) {
            error = fnd::Error::create(fnd::String(fnd::NSPOSIXErrorDomain), EIO, nullptr);
            break;
        }
        _session->setIsSynchronous(false);
        auto bytes = fnd::Data::create(std::move(buffer)); // the range's bytes, not copied
        buffer = {};
        auto range = _waitForTransactionCompletion(_session->putDataToPath(*bytes, staging, nullptr, offset, offset + length - 1));
        _session->setIsSynchronous(true);
        if (!range->isSuccessful()) {
            if (!_shouldAbort.load())
                error = errorOf(range);
            break;
        }
        offset += length;
    }
    bool moved = false;
    // An abort during the ranges leaves offset below size, so nothing is moved. One that arrives
    // after the last range has gone up no longer stops the move.
    if (offset == size && !error) {
        auto move = _session->moveResourceAtPath(staging, target);
        moved = move->isSuccessful();
        if (!moved)
            error = errorOf(move);
    }
    // Covers abort and read, transfer and move failures alike. The result of the deletion is not
    // looked at, so the earlier error is the one returned.
    if (!moved)
        _session->deleteResourceAtPath(staging);
    return error;
}

void KVWTemporarySpaceManager::setProperties(const fnd::Ref<KVWPropertyDictionary>& properties, const fnd::String& relativePath)
{
    if (!properties)
        return;
    auto it = _properties.find(relativePath);
    // The first dictionary is kept by reference and later ones are merged into it, so the object
    // the first caller passed in goes on changing.
    if (it == _properties.end())
        _properties.emplace(relativePath, properties);
    else
        it->second->mergeProperties(*properties);
}

void KVWTemporarySpaceManager::setProperty(const fnd::Value& value, const fnd::String& key, const fnd::String& nameSpace,
    const fnd::String& relativePath)
{
    auto it = _properties.find(relativePath);
    if (it == _properties.end())
        it = _properties.emplace(relativePath, KVWPropertyDictionary::propertyDictionaryWithManager(*_manager)).first;
    it->second->dictionaryForNamespace(nameSpace)->setObject(value, key);
}

fnd::Ref<fnd::Error> KVWTemporarySpaceManager::setAccess(const fnd::Dictionary& access, const fnd::String& relativePath)
{
    auto t = _session->setAccessToEntity(access, _pathForTemporaryResource(relativePath));
    return t->isSuccessful() ? nullptr : errorOf(t);
}

bool KVWTemporarySpaceManager::willOverlay() const
{
    // The same test fills the multipatch, so false means that overlayToDestination() would return
    // null without a patch or an overlay, even after uploads.
    for (const auto& [path, properties] : _properties)
        if (properties->propertyDictionary())
            return true;
    return false;
}

fnd::Ref<fnd::Error> KVWTemporarySpaceManager::overlayToDestination()
{
    auto multipatch = fnd::Dictionary::createMutable();
    for (const auto& [path, properties] : _properties) {
        if (!_knownPaths.count(path))
            (void)_makeCollectionAtPath(path); // the patch names the failure, if any
        if (auto plain = properties->propertyDictionary())
            multipatch->setObject(fnd::Value(plain), _pathForTemporaryResource(path));
    }
    if (multipatch->count() == 0)
        return nullptr;
    const fnd::String agent = _manager->defaultUserAgent();
    auto patch = KVWSkyvaultTruthRequest(KVWSkyvaultTruthMultiPatch);
    patch->setValue(fnd::Value(agent), KVWSVTruthUserAgentKey);
    patch->setValue(fnd::Value(multipatch), KVWSVTruthPropertiesKey);
    patch->setValue(fnd::Value(_session), KVWSVTruthSessionKey);
    // The return value is not needed: a request that could not be sent brings no transaction, and
    // a missing transaction counts as a failure below.
    KVWSkyvaultTruthSendSynchronously(patch);
    auto patched = KVWSkyvaultTruthPayloadValue(*patch, KVWSVTruthTransactionKey).as<sv::Transaction>();
    const bool patchSucceeded = patched && patched->isSuccessful();
    if (!patchSucceeded) {
        // A failed multipatch stops the overlay, with the host's error or a
        // generic one; the temporary collection stays for cleanup.
        fnd::Ref<fnd::Error> error = errorOf(patched);
        fnd::log("KVWTemporarySpaceManager: setting the properties failed; the overlay is not sent");
        return error;
    }
    // Sent only after the patch succeeded, so the resources reach the album with their properties
    // already set.
    auto overlay = KVWSkyvaultTruthRequest(KVWSkyvaultTruthOverlay);
    overlay->setValue(fnd::Value(agent), KVWSVTruthUserAgentKey);
    overlay->setValue(fnd::Value(_temporaryPath), KVWSVTruthPathKey);
    overlay->setValue(fnd::Value(_destinationPath), KVWSVTruthOverlayPathKey);
    overlay->setValue(fnd::Value(_session), KVWSVTruthSessionKey);
    KVWSkyvaultTruthSendSynchronously(overlay);
    auto laid = KVWSkyvaultTruthPayloadValue(*overlay, KVWSVTruthTransactionKey).as<sv::Transaction>();
    fnd::Ref<fnd::Error> error;
    // _reset() has to wait for success, since it forgets the path that cleanup needs after a
    // failure.
    if (laid && laid->isSuccessful())
        _reset();
    else
        error = errorOf(laid);
    // Runs after a failed overlay too, and does not change the error returned.
    synchronizeUsingSession(*_session);
    return error;
}

void KVWTemporarySpaceManager::synchronizeUsingSession(sv::BrennetSession& session)
{
    // Reads the destination by its last component, so a folder ending in "/100001" is asked for as
    // "100001", at depth 0. The reply is not looked at, so a failure does not reach the caller.
    auto request = KVWSkyvaultTruthRequest(KVWSkyvaultTruthRead);
    request->setValue(fnd::Value(_manager->defaultUserAgent()), KVWSVTruthUserAgentKey);
    request->setValue(fnd::Value(fnd::Ref<sv::BrennetSession>::retain(&session)), KVWSVTruthCredentialKey);
    request->setValue(fnd::Value(fnd::String(session.credentials().name())), KVWSVTruthUsernameKey);
    request->setValue(fnd::Value(fnd::Ref<sv::BrennetSession>::retain(&session)), KVWSVTruthSessionKey);
    request->setValue(fnd::Value(fnd::path::lastPathComponent(_destinationPath)), KVWSVTruthPathKey);
    request->setValue(fnd::Value(int64_t(0)), KVWSVTruthDepthKey);
    KVWSkyvaultTruthSendSynchronously(request);
}

fnd::Ref<fnd::Error> KVWTemporarySpaceManager::removeTemporaryFiles()
{
    auto t = _session->deleteResourceAtPath(_temporaryPath);
    // Already gone is as good as deleted: after a successful overlay the current path is a new one
    // that may never have been made.
    if (t->isSuccessful() || t->errorType() == sv::kSVErrorNotFound)
        return nullptr;
    return errorOf(t);
}
