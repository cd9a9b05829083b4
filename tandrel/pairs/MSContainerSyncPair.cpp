/*
 * Runs, sorts and describes one container task of the sync tree. Running hands the pair's type,
 * delegates and containers to the shared runTask template and leaves the children alone. The list
 * getters split a base-class child list by class, since container and media tasks of one type
 * share a list. The description writes a line chosen by the type, then the children's text in
 * braces, recursing through the base class. The type and the slots it uses must therefore be set
 * before the pair is run or described.
 */
#include "tandrel/pairs/MSContainerSyncPair.hpp"

#include "tandrel/pairs/MSTandrelPair.hpp"
#include "tandrel/pairs/detail/MSTaskRun.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

FND_DEFINE_CLASS(MSContainerSyncPair)

fnd::Ref<MSContainerSyncPair> MSContainerSyncPair::pair()
{
    return fnd::Ref<MSContainerSyncPair>::adopt(new MSContainerSyncPair());
}

MSContainerSyncPair::MSContainerSyncPair() = default;
MSContainerSyncPair::~MSContainerSyncPair() = default;

fnd::Ref<fnd::Array> MSContainerSyncPair::localContainerDeletePairs() const
{
    // The class decides here, not the type: a list holding container, media, container pairs gives
    // the two container pairs, and localMediaDeletePairs() gives the other. A null list gives an
    // empty array.
    return filteredPairs(localDeletePairs(), MSContainerSyncPair::staticClass());
}
fnd::Ref<fnd::Array> MSContainerSyncPair::remoteContainerDeletePairs() const
{
    return filteredPairs(remoteDeletePairs(), MSContainerSyncPair::staticClass());
}
fnd::Ref<fnd::Array> MSContainerSyncPair::localContainerNewPairs() const
{
    return filteredPairs(localNewPairs(), MSContainerSyncPair::staticClass());
}
fnd::Ref<fnd::Array> MSContainerSyncPair::remoteContainerNewPairs() const
{
    return filteredPairs(remoteNewPairs(), MSContainerSyncPair::staticClass());
}
fnd::Ref<fnd::Array> MSContainerSyncPair::mergeContainerPairs() const
{
    return filteredPairs(mergePairs(), MSContainerSyncPair::staticClass());
}
fnd::Ref<fnd::Array> MSContainerSyncPair::localMediaDeletePairs() const
{
    return filteredPairs(localDeletePairs(), MSTandrelPair::staticClass());
}
fnd::Ref<fnd::Array> MSContainerSyncPair::remoteMediaDeletePairs() const
{
    return filteredPairs(remoteDeletePairs(), MSTandrelPair::staticClass());
}
fnd::Ref<fnd::Array> MSContainerSyncPair::localMediaNewPairs() const
{
    return filteredPairs(localNewPairs(), MSTandrelPair::staticClass());
}
fnd::Ref<fnd::Array> MSContainerSyncPair::remoteMediaNewPairs() const
{
    return filteredPairs(remoteNewPairs(), MSTandrelPair::staticClass());
}
fnd::Ref<fnd::Array> MSContainerSyncPair::mergeMediaPairs() const
{
    return filteredPairs(mergePairs(), MSTandrelPair::staticClass());
}

void MSContainerSyncPair::synchronizeWithMergePolicy(int policy, const std::optional<fnd::Date>& lastSyncDate,
    fnd::Ref<fnd::Error>* error, MSSyncManager* manager)
{
    // The slots go over as they stand, so for the two deletion types the item still sits in the
    // opposite side's slot.
    ms::detail::runTask<MSContainerProtocol>(
        { type(), localDelegate_, remoteDelegate_, localContainer_, remoteContainer_ }, policy, lastSyncDate,
        error, manager);
}

void MSContainerSyncPair::appendDescription(std::string& out, std::string_view indent) const
{
    using ms::detail::objectOf;
    fnd::String line;
    switch (type()) {
    case kMSSyncTypeRoot:
        line = "ROOT";
        break;
    case kMSSyncTypeAddToLocal:
        line = fnd::format("Adding remote %@ to local delegate %@", objectOf(remoteContainer_), objectOf(localDelegate_));
        break;
    case kMSSyncTypeAddToRemote:
        line = fnd::format("Adding local %@ to remote delegate %@", objectOf(localContainer_), objectOf(remoteDelegate_));
        break;
    case kMSSyncTypeDeleteLocally:
        // For type 3 the remote slot holds the local container that is to go, so localContainer_
        // would be the wrong slot to read. Type 4 below is the mirror case.
        line = fnd::format("Deleting remote %@ from local delegate %@", objectOf(remoteContainer_), objectOf(localDelegate_));
        break;
    case kMSSyncTypeDeleteRemotely:
        line = fnd::format("Deleting local %@ from remote delegate %@", objectOf(localContainer_), objectOf(remoteDelegate_));
        break;
    case kMSSyncTypeMerge:
        line = fnd::format("Merging local %@ with remote %@", objectOf(localContainer_), objectOf(remoteContainer_));
        break;
    case kMSSyncTypeChildrenOnly:
        line = fnd::format("No merge from %@ to %@", objectOf(localContainer_), objectOf(remoteContainer_));
        break;
    default:
        break;
    }
    // Only an unknown type leaves the line empty; its children are still written.
    if (!line.isEmpty())
        out.append(indent).append(line.utf8()).append("\n");
    std::string children;
    // A separate buffer lets the braces appear only when there is text to enclose. At an indent of
    // two spaces, the braces start after two and the children after four.
    appendSubPairsDescription(children, std::string(indent) + "  ");
    if (!children.empty())
        out.append(indent).append("{\n").append(children).append(indent).append("}\n");
}
