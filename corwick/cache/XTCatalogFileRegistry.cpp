// XTCatalogFile's registry: one open catalog file per path shared through
// handles, the open and closing lists, the idle close pass run by the
// "Close Catalog Files" cron job on the maintenance thread, the open-file
// maximum and shut-down. Lock order: the open-list mutex before the
// closing-list mutex; files are opened under the open-list mutex and closed
// outside both. A file taken out of the lists to be closed stays named (in
// the closing-now or the retired list) until it has closed, so that no second
// object opens its path meanwhile.

#include "corwick/cache/XTCatalogFile.hpp"

#include "corwick/cache/XTCatalogFileHandle.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "corwick/threads/XTCronJob.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Date.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kCacheCategory = 12;
constexpr uint32_t kCloseFilesTask = 2;
constexpr double kIdleSeconds = 60.0;

using FileList = std::map<std::string, fnd::Ref<XTCatalogFile>>;

struct Registry {
    std::mutex openMutex;
    std::mutex closingMutex;
    FileList openList;
    FileList closingList;
    FileList retiredList; // closed by provider key, still pinned (closing mutex)
    FileList closingNow; // taken out of the lists and being closed (closing mutex)
    std::condition_variable closedCondition; // a file left closingNow
    fnd::Ref<XTThread> maintenanceThread;
    fnd::Ref<XTCronJob> closeJob;
    fnd::Ref<fnd::Object> subscriber; // the target of the close-pass subscription
    std::atomic<uint32_t> maxOpenFiles { 1000 };
    std::atomic<bool> isShuttingDown { false };
};

// Made once, never freed.
Registry& registry()
{
    static Registry* shared = new Registry();
    return *shared;
}

std::string keyFor(const XTFile& file) { return file.fileSystemRepresentation().str(); }

} // namespace

// Closes a file that the caller took out of the closing list and put into
// closingNow under the closing-list mutex; then frees its path.
void XTCatalogFile::closeTakenFile(const fnd::Ref<XTCatalogFile>& catalog)
{
    catalog->_closeFile();
    Registry& r = registry();
    {
        std::lock_guard guard(r.closingMutex);
        auto it = r.closingNow.find(keyFor(*catalog->file()));
        if (it != r.closingNow.end() && it->second == catalog)
            r.closingNow.erase(it);
    }
    r.closedCondition.notify_all();
}

// --- pins ---

// A file closed by provider key while pinned closes with its last pin and
// only then frees its path for a new file object.
static void finishRetiredFile(const fnd::Ref<XTCatalogFile>& catalog)
{
    if (catalog->isPinned())
        return;
    catalog->closeNow();
    Registry& r = registry();
    std::lock_guard guard(r.closingMutex);
    auto it = r.retiredList.find(keyFor(*catalog->file()));
    if (it != r.retiredList.end() && it->second == catalog)
        r.retiredList.erase(it);
}

int32_t XTCatalogFile::unpin()
{
    fnd::Ref<XTCatalogFile> self = fnd::Ref<XTCatalogFile>::retain(this);
    int32_t count = XTObject::unpin();
    if (count == 0) {
        closeFile();
        if (retired_.load())
            finishRetiredFile(self);
    }
    return count;
}

// --- handles ---

fnd::Ref<XTCatalogFileHandle> XTCatalogFile::newCatalogFileHandleWithFile(
    const fnd::Ref<XTFile>& file, const fnd::Ref<XTIndexProvider>& provider)
{
    Registry& r = registry();
    if (r.isShuttingDown.load() || !file)
        return nullptr;
    const std::string key = keyFor(*file);
    std::unique_lock openGuard(r.openMutex);
    for (;;) {
        auto open = r.openList.find(key);
        if (open != r.openList.end())
            return XTCatalogFileHandle::createWithFile(open->second);
        std::unique_lock closingGuard(r.closingMutex);
        if (r.closingNow.count(key)) {
            // The path's old object is closing: wait for it without holding
            // the open list, then look again.
            openGuard.unlock();
            r.closedCondition.wait(closingGuard, [&] { return !r.closingNow.count(key); });
            closingGuard.unlock();
            openGuard.lock();
            continue;
        }
        // A path whose file is being closed by provider key takes no new file
        // until the old one has closed: two objects must never share a file.
        if (r.retiredList.count(key))
            return nullptr;
        auto closing = r.closingList.find(key);
        if (closing != r.closingList.end()) {
            fnd::Ref<XTCatalogFile> catalog = closing->second;
            r.closingList.erase(closing);
            catalog->abortCloseFile();
            r.openList[key] = catalog;
            return XTCatalogFileHandle::createWithFile(catalog);
        }
        break;
    }
    fnd::Ref<XTCatalogFile> catalog = createWithFile(file, provider);
    if (!catalog)
        return nullptr;
    r.openList[key] = catalog;
    return XTCatalogFileHandle::createWithFile(catalog);
}

void XTCatalogFile::setMaximumOpenFiles(uint32_t maximum) { registry().maxOpenFiles.store(maximum); }

uint32_t XTCatalogFile::maximumOpenFiles() { return registry().maxOpenFiles.load(); }

void XTCatalogFile::shutdown() { registry().isShuttingDown.store(true); }

bool XTCatalogFile::isShuttingDown() { return registry().isShuttingDown.load(); }

uint32_t XTCatalogFile::openListCount()
{
    std::lock_guard guard(registry().openMutex);
    return uint32_t(registry().openList.size());
}

uint32_t XTCatalogFile::closingListCount()
{
    std::lock_guard guard(registry().closingMutex);
    return uint32_t(registry().closingList.size());
}

void XTCatalogFile::setMaintenanceThread(const fnd::Ref<XTThread>& thread)
{
    if (!thread)
        return;
    Registry& r = registry();
    {
        std::lock_guard guard(r.openMutex);
        if (r.maintenanceThread)
            return; // set once at start-up
        r.maintenanceThread = thread;
        r.subscriber = XTObject::create();
    }
    thread->subscribe(XTSubscription::subscriptionTarget(r.subscriber,
        fnd::Selector("closeFilesHandler:"),
        [](fnd::Object&, const fnd::Ref<XTMessage>& message) { closeFilesHandler(message); },
        kCacheCategory, kCloseFilesTask));
    fnd::Ref<XTMessage> action = XTMessage::createWithCategory(kCacheCategory, kCloseFilesTask);
    fnd::Ref<XTCronJob> job
        = XTCronJob::createWithFireInterval(kIdleSeconds, true, "Close Catalog Files", action);
    job->setIsLocalOnly(true);
    job->setDestinationThread(thread);
    r.closeJob = job;
    job->registerCronJob();
}

// --- closing ---

void XTCatalogFile::closeCatalogFilesForIndexProviderKey(const fnd::Ref<fnd::Object>& key)
{
    Registry& r = registry();
    std::vector<fnd::Ref<XTCatalogFile>> taken;
    {
        // A file leaves its list and joins the retired list in one step, so
        // that no new object is opened for its path in between.
        std::lock_guard openGuard(r.openMutex);
        std::lock_guard closingGuard(r.closingMutex);
        for (FileList* list : { &r.openList, &r.closingList }) {
            for (auto it = list->begin(); it != list->end();) {
                if (it->second->indexProvider()->isProviderForKey(key)) {
                    taken.push_back(it->second);
                    r.retiredList[it->first] = it->second;
                    it = list->erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    for (const auto& catalog : taken) {
        // Live handles keep a pinned file usable; its last unpin closes it.
        catalog->retired_.store(true);
        finishRetiredFile(catalog);
    }
}

void XTCatalogFile::moveFileToOpenList(const fnd::Ref<XTCatalogFile>& file, const fnd::Ref<XTFile>& key)
{
    if (!file || !key)
        return;
    Registry& r = registry();
    std::lock_guard openGuard(r.openMutex);
    std::lock_guard closingGuard(r.closingMutex);
    r.closingList.erase(keyFor(*key));
    r.openList[keyFor(*key)] = file;
}

void XTCatalogFile::moveFileToClosingList(const fnd::Ref<XTCatalogFile>& file, const fnd::Ref<XTFile>& key)
{
    if (!file || !key)
        return;
    Registry& r = registry();
    std::lock_guard openGuard(r.openMutex);
    std::lock_guard closingGuard(r.closingMutex);
    r.openList.erase(keyFor(*key));
    r.closingList[keyFor(*key)] = file;
}

void XTCatalogFile::closeFilesHandler(const fnd::Ref<XTMessage>&)
{
    Registry& r = registry();
    // 1. The closing list: files pinned again go back; the rest close.
    std::vector<std::string> keys;
    {
        std::lock_guard guard(r.closingMutex);
        for (const auto& [key, file] : r.closingList)
            keys.push_back(key);
    }
    for (const std::string& key : keys) {
        fnd::Ref<XTCatalogFile> catalog;
        {
            std::lock_guard guard(r.closingMutex);
            auto it = r.closingList.find(key);
            if (it != r.closingList.end())
                catalog = it->second;
        }
        if (!catalog)
            continue;
        if (!r.isShuttingDown.load() && !catalog->isPinned())
            catalog->compactFileWithTimeout(0.0);
        if (!catalog->isClosing()) {
            moveFileToOpenList(catalog, catalog->file());
            continue;
        }
        bool close = false;
        {
            std::lock_guard guard(r.closingMutex);
            auto it = r.closingList.find(key);
            if (it != r.closingList.end() && it->second == catalog && !catalog->isPinned()) {
                r.closingNow[key] = catalog;
                r.closingList.erase(it);
                close = true;
            }
        }
        if (close)
            closeTakenFile(catalog);
    }
    // 2. The open list: files idle and unpinned for a minute start closing.
    const double cutoff = fnd::absoluteTimeNow() - kIdleSeconds;
    size_t counted = 0;
    {
        std::lock_guard openGuard(r.openMutex);
        std::lock_guard closingGuard(r.closingMutex);
        for (auto it = r.openList.begin(); it != r.openList.end();) {
            const fnd::Ref<XTCatalogFile>& catalog = it->second;
            if (catalog->isClosing() && !catalog->isPinned() && catalog->lastAccess() < cutoff) {
                r.closingList[it->first] = catalog;
                it = r.openList.erase(it);
            } else {
                ++it;
            }
        }
        counted = r.openList.size() + r.closingList.size();
    }
    // 3. Too many files: close the least recently used idle one.
    if (counted > r.maxOpenFiles.load())
        maxOpenFilesExceeded(uint32_t(counted));
}

void XTCatalogFile::maxOpenFilesExceeded(uint32_t count)
{
    Registry& r = registry();
    if (count <= r.maxOpenFiles.load())
        return;
    fnd::Ref<XTCatalogFile> oldest;
    {
        std::lock_guard guard(r.closingMutex);
        auto chosen = r.closingList.end();
        for (auto it = r.closingList.begin(); it != r.closingList.end(); ++it) {
            if (it->second->isPinned())
                continue;
            if (chosen == r.closingList.end() || it->second->lastAccess() < chosen->second->lastAccess())
                chosen = it;
        }
        if (chosen != r.closingList.end()) {
            oldest = chosen->second;
            r.closingNow[chosen->first] = oldest;
            r.closingList.erase(chosen);
        }
    }
    if (oldest)
        closeTakenFile(oldest);
}
