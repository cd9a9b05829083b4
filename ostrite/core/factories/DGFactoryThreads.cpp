// The threads of the factories that own them.

#include "ostrite/core/factories/detail/DGFactoryThreads.hpp"

#include "corwick/cache/XTCacheFactory.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/String.hpp"

// Starts a factory's named thread, leaving the priority alone when it is 0, and later shuts the
// factory down together with its threads.
fnd::Ref<XTThread> dgfactories::startFactoryThread(const char* name, int priority)
{
    fnd::Ref<XTThread> thread = XTThread::createWithName(fnd::String(name));
    if (!thread)
        return {};
    if (priority != 0)
        thread->setPriority(priority);
    thread->start();
    return thread;
}

void dgfactories::shutdownFactoryAndItsThreads(XTCacheFactory& factory)
{
    // Both references are taken before the base shutdown, so the threads can still be stopped
    // afterwards.
    const fnd::Ref<XTThread> background = factory.fulfillmentThread();
    const fnd::Ref<XTThread> interactive = factory.userInteractionFulfillmentThread();
    factory.XTCacheFactory::shutdown();
    for (const auto& thread : { background, interactive }) {
        // A thread running this shutdown is not asked to stop itself.
        if (thread && !thread->isCurrentThread())
            thread->stop();
    }
}
