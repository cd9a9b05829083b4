#pragma once
// TCFilterSupport: the numbered filters of a plug or a slide (both derive
// from it): look-up by position, insertion, removal and moving with
// renumbering, observation, demolition, imprints and snapshot copies. The
// two owner classes differ only in the owner link they set on a filter,
// given to the constructor. The filters form an indexed member set with the
// set key "filters" and the order key "orderedFilters" (which the owners
// declare as derived from "filters"). A live owner observes each filter's
// "index", "filterID", "attributes" and "animationPaths" and announces
// "filters" when one changes (handleFilterNotice), so renumbering announces
// "filters" once per renumbered filter.
// Imprints are written in index order; a read numbers the filters 0 to n - 1
// in array order, so the order survives a save.
// Ownership: the filters are held by Ref; removed filters are detached, not
// demolished; demolishFilters (the owner's demolish) demolishes them.
// Threads: TCIndexedMemberSet's rule.

#include "TavoloCore/Source/Filters/TCFilter.hpp"
#include "TavoloCore/Source/Objects/TCIndexedMemberSet.hpp"

#include "fnd/Array.hpp"

#include <string_view>
#include <vector>

class TCFilterSupport {
public:
    using Filters = std::vector<fnd::Ref<TCFilter>>;
    using OrderedFilters = TCIndexedMemberSet<TCFilter>::Ordered;
    /// Sets (or, with null, clears) the owner's link on a filter.
    using OwnerLink = void (*)(TCFilter& filter, TCObject* owner);

    TCFilterSupport(const TCFilterSupport&) = delete;
    TCFilterSupport& operator=(const TCFilterSupport&) = delete;

    /// A copy of the filter set, in no defined order.
    Filters filters() const;
    size_t countOfFilters() const;
    /// The filters by ascending index; one shared array until the next change.
    OrderedFilters orderedFilters() const;
    /// The filter at the position, or null.
    fnd::Ref<TCFilter> filterAtIndex(size_t position) const;
    /// A new filter at position `index` (at most the count): later filters
    /// move up by one. Null (nothing changed, one log line) past the end.
    fnd::Ref<TCFilter> insertFilterWithFilterID(const fnd::String& filterID, size_t index);
    fnd::Ref<TCFilter> addFilterWithFilterID(const fnd::String& filterID);
    /// Detaches the filters at the positions (not demolished) and renumbers.
    Filters removeFiltersAtIndices(const fnd::IndexSet& positions);
    Filters removeAllFilters();
    /// False (nothing changed, one log line) when a position names no filter
    /// or destination + count passes the end.
    bool moveFiltersAtIndices(const fnd::IndexSet& positions, size_t destination);
    void observeFilter(TCFilter& filter);
    void unobserveFilter(TCFilter& filter);
    /// Demolishes every filter; a second call does nothing.
    void demolishFilters();

    /// The imprints of the filters, in index order.
    fnd::Ref<fnd::Array> imprintsForFilters() const;
    /// Reads the filters (each must be a TCFilter) with the owner's montage,
    /// numbered in array order; a live owner observes them.
    void initFiltersWithImprints(const fnd::Array& imprints);

protected:
    TCFilterSupport(TCObject& owner, OwnerLink link);
    ~TCFilterSupport();

    /// Copies every filter through its imprint into `target`, keeping each
    /// filter's index, bound to the target's owner (which observes nothing).
    void copyFiltersToSnapshot(TCFilterSupport& target) const;
    /// The owner's observer hook: true (and "filters" announced) when the
    /// notice comes from one of its filters.
    bool handleFilterNotice(std::string_view keyPath, fnd::Object& object);

private:
    void addBuilt(const Filters& built, bool observe);

    TCObject& mOwner;
    OwnerLink mLink;
    TCIndexedMemberSet<TCFilter> mFilters;
};
