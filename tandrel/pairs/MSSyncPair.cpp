/*
 * Files child tasks into five lists by type, and counts and describes the tree they form.
 * Counting, describing and running share the list order of forEachSubPair(), so the log shows
 * tasks in the order they run. Lists are made on first use, so a null list means no children of
 * that kind.
 */
#include "tandrel/pairs/MSSyncPair.hpp"

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(MSSyncPair)

fnd::Ref<MSSyncPair> MSSyncPair::pair()
{
    return fnd::Ref<MSSyncPair>::adopt(new MSSyncPair());
}

MSSyncPair::MSSyncPair() = default;
MSSyncPair::~MSSyncPair() = default;

void MSSyncPair::addSubPair(const fnd::Ref<MSSyncPair>& pair)
{
    if (!pair)
        return;
    fnd::Ref<fnd::Array>* list = nullptr;
    // The type is read only now: set it before adding, because a later setSyncType() does not move
    // the pair to another list.
    switch (pair->type()) {
    case kMSSyncTypeAddToLocal:
        list = &localNewPairs_;
        break;
    case kMSSyncTypeAddToRemote:
        list = &remoteNewPairs_;
        break;
    case kMSSyncTypeDeleteLocally:
        list = &localDeletePairs_;
        break;
    case kMSSyncTypeDeleteRemotely:
        list = &remoteDeletePairs_;
        break;
    case kMSSyncTypeMerge:
    case kMSSyncTypeChildrenOnly:
        list = &mergePairs_;
        break;
    default:
        return;
    }
    if (!*list)
        *list = fnd::Array::createMutable();
    else if (!(*list)->isMutable()) // a list set from outside may be immutable
        *list = fnd::staticRefCast<fnd::Array>((*list)->mutableCopy());
    (*list)->addObject(fnd::Value(pair));
}

int MSSyncPair::numberOfTasks() const
{
    // A merge with two additions below it counts 1 + 1 + 1 = 3; with type 6 in place of the merge
    // it counts 0 + 1 + 1 = 2.
    int count = (type_ == kMSSyncTypeRoot || type_ == kMSSyncTypeChildrenOnly) ? 0 : 1;
    forEachSubPair([&count](const MSSyncPair& child) { count += child.numberOfTasks(); });
    return count;
}

void MSSyncPair::synchronizeWithMergePolicy(int, const std::optional<fnd::Date>&, fnd::Ref<fnd::Error>*, MSSyncManager*) { }

fnd::String MSSyncPair::description() const
{
    return descriptionWithIndent(fnd::String());
}

fnd::String MSSyncPair::descriptionWithIndent(const fnd::String& indent) const
{
    std::string out;
    appendDescription(out, indent.utf8());
    return fnd::String(std::move(out));
}

fnd::String MSSyncPair::subPairsDescriptionWithIndent(const fnd::String& indent) const
{
    std::string out;
    appendSubPairsDescription(out, indent.utf8());
    return fnd::String(std::move(out));
}

void MSSyncPair::appendDescription(std::string& out, std::string_view indent) const
{
    out.append(indent).append("ROOT\n");
    std::string children;
    appendSubPairsDescription(children, std::string(indent) + "  ");
    if (!children.empty())
        out.append("{\n").append(children).append("}\n");
}

void MSSyncPair::appendSubPairsDescription(std::string& out, std::string_view indent) const
{
    // The call is virtual, so each child writes its own kind of line and then its own children.
    forEachSubPair([&](const MSSyncPair& child) { child.appendDescription(out, indent); });
}

fnd::Ref<fnd::Array> MSSyncPair::filteredPairs(const fnd::Ref<fnd::Array>& list, const fnd::ClassInfo& cls)
{
    auto result = fnd::Array::createMutable();
    if (list)
        for (const fnd::Value& value : *list)
            if (const fnd::Object* object = value.objectPointer(); object && object->isKindOfClass(cls))
                result->addObject(value);
    return result;
}
