// TCFilterSupport: numbered filters on plugs and slides.

#include "TavoloCore/Source/Filters/TCFilterSupport.hpp"

#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Objects/TCModelSupport.hpp"

namespace {

// The same list drives observeFilter, unobserveFilter and handleFilterNotice, so a key added here
// is registered, removed and recognised together.
constexpr const char* kFilterSupportObservedKeys[] = { "index", "filterID", "attributes", "animationPaths" };

} // namespace

TCFilterSupport::TCFilterSupport(TCObject& owner, OwnerLink link)
    : mOwner(owner), mLink(link), mFilters(owner, "filters", "orderedFilters")
{
}

TCFilterSupport::~TCFilterSupport() = default;

TCFilterSupport::Filters TCFilterSupport::filters() const { return mFilters.members(); }
size_t TCFilterSupport::countOfFilters() const { return mFilters.count(); }
TCFilterSupport::OrderedFilters TCFilterSupport::orderedFilters() const { return mFilters.ordered(); }
fnd::Ref<TCFilter> TCFilterSupport::filterAtIndex(size_t position) const { return mFilters.memberAtIndex(position); }

void TCFilterSupport::observeFilter(TCFilter& filter)
{
    for (const char* key : kFilterSupportObservedKeys)
        filter.addObserver(mOwner, key, fnd::ObservingOptions::None);
}

void TCFilterSupport::unobserveFilter(TCFilter& filter)
{
    for (const char* key : kFilterSupportObservedKeys)
        filter.removeObserver(mOwner, key);
}

fnd::Ref<TCFilter> TCFilterSupport::insertFilterWithFilterID(const fnd::String& filterID, size_t index)
{
    // An index equal to the count is allowed and appends: with 3 filters held, 0 to 3 pass and 4
    // is refused before anything is made.
    if (index > mFilters.count()) {
        tc::detail::assertFailure("(inIndex <= countOfFilters)");
        return nullptr;
    }
    fnd::Ref<TCFilter> filter = tcMakeFromScratch<TCFilter>(mOwner.montage());
    filter->setFilterID(filterID);
    // The ID and the index are set before observeFilter runs, so these first values do not reach
    // the owner as notices.
    filter->setIndex(static_cast<uint32_t>(index));
    mLink(*filter, &mOwner);
    // An owner without an object ID is not live and observes nothing. The answer is kept, so that
    // the undo below removes observers only if they were added.
    bool live = mOwner.objectID().has_value();
    if (live)
        observeFilter(*filter);
    if (!mFilters.insert({ filter }, index)) {
        // A refused insert is undone in reverse: observers, then link. The filter is demolished
        // because no caller has received it.
        if (live)
            unobserveFilter(*filter);
        mLink(*filter, nullptr);
        filter->demolish();
        return nullptr;
    }
    return filter;
}

fnd::Ref<TCFilter> TCFilterSupport::addFilterWithFilterID(const fnd::String& filterID)
{
    return insertFilterWithFilterID(filterID, mFilters.count());
}

TCFilterSupport::Filters TCFilterSupport::removeFiltersAtIndices(const fnd::IndexSet& positions)
{
    bool live = mOwner.objectID().has_value();
    return mFilters.remove(positions, [&](TCFilter& filter) {
        if (live)
            unobserveFilter(filter);
        mLink(filter, nullptr);
    });
}

TCFilterSupport::Filters TCFilterSupport::removeAllFilters()
{
    return removeFiltersAtIndices(fnd::IndexSet(fnd::Range { 0, mFilters.count() }));
}

bool TCFilterSupport::moveFiltersAtIndices(const fnd::IndexSet& positions, size_t destination)
{
    // A move changes positions, not membership, so links and observers stay as they are.
    if (!mFilters.move(positions, destination)) {
        tc::detail::assertFailure("((inIndex + [inIndexes count]) <= countOfFilters)");
        return false;
    }
    return true;
}

void TCFilterSupport::demolishFilters()
{
    bool live = mOwner.objectID().has_value();
    // Observers go first, so nothing the filter changes while it is demolished is announced by the
    // owner. Unlike removal, the link is not cleared here.
    mFilters.demolish([&](TCFilter& filter) {
        if (live)
            unobserveFilter(filter);
        filter.demolish();
    });
}

fnd::Ref<fnd::Array> TCFilterSupport::imprintsForFilters() const
{
    OrderedFilters ordered = orderedFilters();
    return tc::detail::imprintsOf(*ordered);
}

// The caller must have numbered the filters from the current count on, as initFiltersWithImprints
// does. They are linked and observed before they enter the set.
void TCFilterSupport::addBuilt(const Filters& built, bool observe)
{
    for (const auto& filter : built) {
        mLink(*filter, &mOwner);
        if (observe)
            observeFilter(*filter);
    }
    // Appended after the filters already held, so their numbers stay.
    mFilters.insert(built, mFilters.count());
}

void TCFilterSupport::initFiltersWithImprints(const fnd::Array& imprints)
{
    Filters read;
    for (size_t i = 0; i < imprints.count(); ++i)
        if (auto filter = tc::detail::readChildImprint<TCFilter>(imprints.objectAtIndex(i), mOwner.montage(),
                mOwner.className(), "filters"))
            read.push_back(std::move(filter));
    // Numbers are given only after unreadable entries are dropped, so these leave no gap: with 2
    // filters held and the second of three imprints unreadable, the other two get 2 and 3.
    size_t base = mFilters.count();
    for (size_t i = 0; i < read.size(); ++i)
        read[i]->setIndex(static_cast<uint32_t>(base + i));
    addBuilt(read, mOwner.objectID().has_value());
}

void TCFilterSupport::copyFiltersToSnapshot(TCFilterSupport& target) const
{
    Filters copies;
    for (const auto& filter : filters())
        if (auto copy = filter->copyForSnapshot())
            copies.push_back(std::move(copy));
    // The target's own link function is used, since its owner may be of the other class.
    for (const auto& copy : copies)
        target.mLink(*copy, &target.mOwner);
    // Inserted whole into the empty set of a fresh copy: the indexes stay.
    target.mFilters.insert(copies, 0);
}

bool TCFilterSupport::handleFilterNotice(std::string_view keyPath, fnd::Object& object)
{
    // Another class may send a key of the same name, such as "index"; false leaves that notice to
    // the caller.
    if (!dynamic_cast<TCFilter*>(&object))
        return false;
    for (const char* key : kFilterSupportObservedKeys)
        if (keyPath == key) {
            // The filter has already changed, so the pair encloses no work and serves only to
            // announce "filters".
            mOwner.willChangeValueForKey("filters");
            mOwner.didChangeValueForKey("filters");
            return true;
        }
    return false;
}
