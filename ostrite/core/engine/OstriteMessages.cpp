// The engine's category, tasks and error objects.

#include "ostrite/core/engine/OstriteMessages.hpp"

#include "corwick/messaging/XTMessage.hpp"
#include "ostrite/core/io/DGEngineErrors.hpp"

#include <mutex>

// Gives the engine's message category and tasks their run-time numbers. A table pairs each task
// name with the global that receives its number, and one guarded pass registers the category and
// then walks the table. Code that sends or subscribes with these globals must run after that pass,
// since they hold 0 until then.
uint32_t kDGCategory = 0;
uint32_t kDGOnlineNotification = 0;
uint32_t kDGOfflineNotification = 0;
uint32_t kDG_OperationLoadedNotification = 0;
uint32_t kDG_OperationLoadCompleteNotification = 0;
uint32_t kDG_BackgroundRenderTask = 0;
uint32_t kDG_AsyncRenderImageTask = 0;
uint32_t kDG_ProxyRenderTask = 0;
uint32_t kDG_ProxyReadyNotification = 0;
uint32_t kDG_ImageIOReadTask = 0;
uint32_t kDG_Tier2CacheFulfillment = 0;
uint32_t kDG_BackgroundInitialization = 0;
uint32_t kDG_PurgeAllCaches = 0;
uint32_t kDG_CleanupContexts = 0;

namespace {

struct OstriteTaskEntry {
    const char* name;
    // Points at the global to fill, so one loop can set separately named variables.
    uint32_t* number;
};

// Registration order fixes the numbers: 2047 onwards.
const OstriteTaskEntry kOstriteTaskTable[] = {
    { kDGOnlineNotificationName, &kDGOnlineNotification },
    { kDGOfflineNotificationName, &kDGOfflineNotification },
    { kDG_OperationLoadedNotificationName, &kDG_OperationLoadedNotification },
    { kDG_OperationLoadCompleteNotificationName, &kDG_OperationLoadCompleteNotification },
    { kDG_BackgroundRenderTaskName, &kDG_BackgroundRenderTask },
    { kDG_AsyncRenderImageTaskName, &kDG_AsyncRenderImageTask },
    { kDG_ProxyRenderTaskName, &kDG_ProxyRenderTask },
    { kDG_ProxyReadyNotificationName, &kDG_ProxyReadyNotification },
    { kDG_ImageIOReadTaskName, &kDG_ImageIOReadTask },
    { kDG_Tier2CacheFulfillmentTaskName, &kDG_Tier2CacheFulfillment },
    { kDG_BackgroundInitializationTaskName, &kDG_BackgroundInitialization },
    { kDG_PurgeAllCachesKey, &kDG_PurgeAllCaches },
    { kDG_CleanupContextsTaskName, &kDG_CleanupContexts },
};

} // namespace

void DGInitializeErrors()
{
    // The results are dropped; the calls are made so that the shared objects exist early.
    DGErrorCreatingCGImage();
    DGErrorAllocatingBacking();
}

void DGInitializeMessages()
{
    static std::once_flag once;
    // A concurrent caller blocks here until the first has stored all the numbers.
    std::call_once(once, [] {
        // The category comes first because its number is passed to each task registration below.
        kDGCategory = XTMessage::registerMessageCategoryForName(fnd::String(kDGCategoryName));
        // Inserting or moving a table entry shifts the numbers after it: the first entry gets
        // 2047, the thirteenth 2059.
        for (const OstriteTaskEntry& entry : kOstriteTaskTable)
            *entry.number = XTMessage::registerMessageTaskForName(fnd::String(entry.name), kDGCategory);
    });
}
