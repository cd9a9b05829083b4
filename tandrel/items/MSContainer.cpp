/*
 * Makes default containers and keeps their retained link to the manager; both merge steps leave
 * the error slot untouched, so a merge reports no failure from this side unless a subclass
 * overrides them.
 */
#include "tandrel/items/MSContainer.hpp"

#include "tandrel/manager/MSSyncManager.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(MSContainer)

fnd::Ref<MSContainer> MSContainer::create()
{
    // The new object's first reference passes to the Ref, so nothing else has to release it.
    return fnd::Ref<MSContainer>::adopt(new MSContainer());
}

MSContainer::MSContainer() = default;
MSContainer::~MSContainer() = default;

MSSyncManager* MSContainer::syncManager() const
{
    return syncManager_.get();
}

void MSContainer::setSyncManager(MSSyncManager* manager)
{
    if (syncManager_.get() != manager)
        syncManager_ = fnd::Ref<MSSyncManager>::retain(manager);
}

void MSContainer::merge(MSContainerProtocol*, int, fnd::Ref<fnd::Error>*, MSSyncManager*) { }

void MSContainer::merge(MSContainerProtocol*, fnd::Ref<fnd::Error>*, MSSyncManager*) { }
