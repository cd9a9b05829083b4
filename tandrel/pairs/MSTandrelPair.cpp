/*
 * Runs and describes a media task, and picks the media pairs out of the base class's child lists.
 * Running it passes the type, delegates and items to the shared runTask template, which sends the
 * messages and reports the first error. The children are not run from here.
 */
#include "tandrel/pairs/MSTandrelPair.hpp"

#include "tandrel/pairs/detail/MSTaskRun.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

FND_DEFINE_CLASS(MSTandrelPair)

fnd::Ref<MSTandrelPair> MSTandrelPair::pair()
{
    return fnd::Ref<MSTandrelPair>::adopt(new MSTandrelPair());
}

MSTandrelPair::MSTandrelPair() = default;
MSTandrelPair::~MSTandrelPair() = default;

fnd::Ref<fnd::Array> MSTandrelPair::localMediaDeletePairs() const
{
    return filteredPairs(localDeletePairs(), MSTandrelPair::staticClass());
}
fnd::Ref<fnd::Array> MSTandrelPair::remoteMediaDeletePairs() const
{
    return filteredPairs(remoteDeletePairs(), MSTandrelPair::staticClass());
}
fnd::Ref<fnd::Array> MSTandrelPair::localMediaNewPairs() const
{
    return filteredPairs(localNewPairs(), MSTandrelPair::staticClass());
}
fnd::Ref<fnd::Array> MSTandrelPair::remoteMediaNewPairs() const
{
    return filteredPairs(remoteNewPairs(), MSTandrelPair::staticClass());
}
fnd::Ref<fnd::Array> MSTandrelPair::mergeMediaPairs() const
{
    return filteredPairs(mergePairs(), MSTandrelPair::staticClass());
}

void MSTandrelPair::synchronizeWithMergePolicy(int policy, const std::optional<fnd::Date>& lastSyncDate,
    fnd::Ref<fnd::Error>* error, MSSyncManager* manager)
{
    // The braces fill TaskParts in declaration order, local before remote. Both delegates share
    // one type, as do both items, so a swap would still compile and message the wrong side.
    ms::detail::runTask<MSMediaProtocol>(
        { type(), localDelegate_, remoteDelegate_, localMedia_, remoteMedia_ }, policy, lastSyncDate, error, manager);
}

void MSTandrelPair::appendDescription(std::string& out, std::string_view indent) const
{
    using ms::detail::objectOf;
    fnd::String line;
    switch (type()) {
    case kMSSyncTypeAddToLocal:
        line = fnd::format("Adding remote %@ to local delegate %@", objectOf(remoteMedia_), objectOf(localDelegate_));
        break;
    case kMSSyncTypeAddToRemote:
        line = fnd::format("Adding local %@ to remote delegate %@", objectOf(localMedia_), objectOf(remoteDelegate_));
        break;
    // Type 3 keeps the local item in the remote slot, so the line reads remoteMedia_; type 4
    // mirrors this with localMedia_.
    case kMSSyncTypeDeleteLocally:
        line = fnd::format("Deleting remote %@ from local delegate %@", objectOf(remoteMedia_), objectOf(localDelegate_));
        break;
    case kMSSyncTypeDeleteRemotely:
        line = fnd::format("Deleting local %@ from remote delegate %@", objectOf(localMedia_), objectOf(remoteDelegate_));
        break;
    case kMSSyncTypeMerge:
        line = fnd::format("Merging local %@ with remote %@", objectOf(localMedia_), objectOf(remoteMedia_));
        break;
    default: // 0 and 6 have no line
        break;
    }
    // A type without a line adds no blank line, yet its children still follow, two spaces deeper.
    if (!line.isEmpty())
        out.append(indent).append(line.utf8()).append("\n");
    appendSubPairsDescription(out, std::string(indent) + "  ");
}
