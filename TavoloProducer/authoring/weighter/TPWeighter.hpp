#pragma once
// TPWeighter: the weighted random chooser of an authoring run. Each item has
// an integer weight, a dictionary of constraints (what an effect preset can
// hold: "numOfImages", "movieCount", "landscape", "wideLandscape", "square",
// "portrait") and a usage count; a set of ignored indices keeps items out of
// the draws for a while. Items are added in order and only cleared all at
// once. Every draw takes its numbers from the run's generator, exactly as
// many as stated below and in that order, so a seed repeats a run.
// Negative weights are refused (an argument error): a draw's walk would
// otherwise not add up.
// Threads: none of its own; used by the thread running the authoring step.

#include "TavoloProducer/model/base/TPRunRandom.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

class TPWeighter {
public:
    /// An empty weighter drawing from `generator` (which must outlive it);
    /// without one it draws from its own sequence of srandom(1).
    explicit TPWeighter(TPRunGenerator* generator = nullptr);
    TPWeighter(const TPWeighter&) = delete;
    TPWeighter& operator=(const TPWeighter&) = delete;

    void setRunGenerator(TPRunGenerator* generator) noexcept { mGenerator = generator; }

    /// addItem:withWeight:andContraints: a nil item, nil constraints or a
    /// negative weight raise NSInvalidArgumentException.
    void addItem(
        const fnd::Value& item, int64_t weight, const fnd::Ref<fnd::Dictionary>& constraints);
    size_t count() const noexcept { return mItems.size(); }
    int64_t totalWeight() const noexcept { return mTotalWeight; }
    const std::vector<fnd::Value>& allItems() const noexcept { return mItems; }
    const std::vector<fnd::Ref<fnd::Dictionary>>& allConstraints() const noexcept
    {
        return mConstraints;
    }
    const std::vector<int64_t>& allWeights() const noexcept { return mWeights; }
    const std::vector<int64_t>& allUsageCounts() const noexcept { return mUsageCount; }
    void clearAllItems();

    /// Replaces the ignored set by a copy of `indices`.
    void ignoreIndices(const fnd::IndexSet& indices) { mIgnoreIndices = indices; }
    const fnd::IndexSet& ignoredIndices() const noexcept { return mIgnoreIndices; }
    /// Raises NSRangeException for an index out of range.
    void increaseUsageCountOfObjectAtIndex(size_t index);

    /// Every given value is a maximum: the item fails when its own value for
    /// a key compares greater; a key it lacks passes. Out of range raises.
    bool itemAtIndexMeetsContraints(size_t index, const fnd::Dictionary& constraints) const;
    /// The union over the keys of the items whose value compares equal, or
    /// which lack the key.
    fnd::IndexSet indicesEqualingConstraints(const fnd::Dictionary& constraints) const;
    /// The distinct "numOfImages" values of the items (missing reads 0).
    fnd::IndexSet imageCounts() const;

    /// A weighted draw over the items not ignored; fnd::kNotFound when
    /// nothing with weight is in play (drawing nothing).
    size_t getRandomIndex();
    /// A weighted draw within `subset`; a subset without weight in play is
    /// picked from uniformly by position, ignored members included.
    size_t getRandomIndexInSubset(const fnd::IndexSet& subset);
    /// A weighted draw within the items not ignored that meet `constraints`.
    size_t getRandomIndexMeetingContraints(const fnd::Dictionary& constraints);
    /// The drop-zone match for fl landscape and fp portrait images (by their
    /// regions), mv movies and xw images fit for an extra-wide zone; the
    /// image-shape counts take no part. Nil when nothing matches.
    fnd::Value getRandomItemMeetingNumberOfFaceLandscapes(int64_t faceLandscapes,
        int64_t facePortraits, int64_t imageLandscapes, int64_t imagePortraits, int64_t movies,
        int64_t fitsInExtraWide);

private:
    uint32_t draw();
    void checkIndex(size_t index, const char* operation) const;
    /// The walk of a draw: r against the weights of `members` not ignored.
    size_t walk(const std::vector<size_t>& members, int64_t r) const;

    int64_t mTotalWeight = 0;
    std::vector<int64_t> mWeights;
    std::vector<fnd::Value> mItems;
    std::vector<fnd::Ref<fnd::Dictionary>> mConstraints;
    std::vector<int64_t> mUsageCount;
    fnd::IndexSet mIgnoreIndices;
    TPRunGenerator* mGenerator = nullptr;
    TPRunRandom mOwnGenerator { 1 };
};
