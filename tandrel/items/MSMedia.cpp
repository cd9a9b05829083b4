/*
 * Makes default media items and keeps their retained link to the manager; neither merge step
 * copies state or stores an error, so a subclass must override them to carry data across.
 */
#include "tandrel/items/MSMedia.hpp"

#include "tandrel/manager/MSSyncManager.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(MSMedia)

fnd::Ref<MSMedia> MSMedia::create()
{
    return fnd::Ref<MSMedia>::adopt(new MSMedia());
}

MSMedia::MSMedia() = default;
MSMedia::~MSMedia() = default;

MSSyncManager* MSMedia::syncManager() const
{
    return syncManager_.get();
}

void MSMedia::setSyncManager(MSSyncManager* manager)
{
    // Setting the same manager again leaves the held reference as it is, with no release and
    // retain.
    if (syncManager_.get() != manager)
        syncManager_ = fnd::Ref<MSSyncManager>::retain(manager);
}

void MSMedia::merge(MSMediaProtocol*, int, fnd::Ref<fnd::Error>*, MSSyncManager*) { }

void MSMedia::merge(MSMediaProtocol*, fnd::Ref<fnd::Error>*, MSSyncManager*) { }
