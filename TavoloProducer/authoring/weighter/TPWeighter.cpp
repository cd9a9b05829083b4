/*
 * Keeps weighted items in parallel vectors, where one index names the same item in each, and picks
 * among them at random. A draw first gathers candidate indices, sums the weights of those not
 * ignored, and takes one number modulo that sum; walk then turns the number into an index. The
 * constraint and drop-zone choosers narrow the candidates and hand them to the subset draw. The
 * ignored set is shared by these draws and lasts until it is replaced or the items are cleared.
 * Paths that find nothing return before taking a number, which keeps a seeded sequence repeatable.
 */
#include "TavoloProducer/authoring/weighter/TPWeighter.hpp"

#include "fnd/Exception.hpp"

namespace {

/// The integer a count key reads (a missing or non-number value reads 0).
int64_t countFor(const fnd::Dictionary& constraints, const char* key)
{
    const fnd::Value value = constraints.objectForKey(fnd::Value(key));
    return value.isNumber() ? value.integerValue() : 0;
}

} // namespace

TPWeighter::TPWeighter(TPRunGenerator* generator)
    : mGenerator(generator)
{
}

uint32_t TPWeighter::draw()
{
    // Chosen at each call, so a generator set later serves from the next draw on, and the
    // weighter's own sequence keeps its place meanwhile.
    return mGenerator ? mGenerator->nextDraw() : mOwnGenerator.nextDraw();
}

void TPWeighter::checkIndex(size_t index, const char* operation) const
{
    // The message's upper bound is 0 for an empty weighter, since size() - 1 would wrap around.
    if (index >= mItems.size())
        fnd::Exception::raise(fnd::NSRangeException,
            "-[TPWeighter %s]: index %zu beyond bounds [0 .. %zu]", operation, index,
            mItems.empty() ? size_t(0) : mItems.size() - 1);
}

void TPWeighter::addItem(
    const fnd::Value& item, int64_t weight, const fnd::Ref<fnd::Dictionary>& constraints)
{
    // Both checks come before the first push_back, so a refused item leaves the vectors equally
    // long and the total unchanged.
    if (item.isNil() || !constraints)
        fnd::Exception::raise(fnd::NSInvalidArgumentException,
            "-[TPWeighter addItem:withWeight:andContraints:]: attempt to insert nil");
    if (weight < 0)
        fnd::Exception::raise(fnd::NSInvalidArgumentException,
            "-[TPWeighter addItem:withWeight:andContraints:]: negative weight %lld",
            static_cast<long long>(weight));
    mItems.push_back(item);
    mConstraints.push_back(constraints);
    mWeights.push_back(weight);
    mUsageCount.push_back(0);
    mTotalWeight += weight;
}

void TPWeighter::clearAllItems()
{
    mItems.clear();
    mConstraints.clear();
    mWeights.clear();
    mUsageCount.clear();
    // Ignored indices are positions; left in place they would hide new items added at the same
    // positions.
    mIgnoreIndices.removeAllIndexes();
    mTotalWeight = 0;
}

void TPWeighter::increaseUsageCountOfObjectAtIndex(size_t index)
{
    checkIndex(index, "increaseUsageCountOfObjectAtIndex:");
    // No draw in this class reads these counts; they are kept for callers.
    ++mUsageCount[index];
}

bool TPWeighter::itemAtIndexMeetsContraints(size_t index, const fnd::Dictionary& constraints) const
{
    checkIndex(index, "itemAtIndex:meetsContraints:");
    const fnd::Dictionary& own = *mConstraints[index];
    // Keys that only the item has are not looked at, and empty constraints pass every item.
    for (const auto& [key, maximum] : constraints) {
        const fnd::Value value = own.objectForKey(key);
        if (!value.isNil() && fnd::compare(value, maximum) == fnd::ComparisonResult::Descending)
            return false;
    }
    return true;
}

fnd::IndexSet TPWeighter::indicesEqualingConstraints(const fnd::Dictionary& constraints) const
{
    fnd::IndexSet result;
    // One matching key is enough: asked for 2 images and 5 movies, an item with 2 images and 1
    // movie is included. Empty constraints give an empty set, and ignored items take part.
    for (const auto& [key, wanted] : constraints)
        for (size_t i = 0; i < mItems.size(); ++i) {
            const fnd::Value value = mConstraints[i]->objectForKey(key);
            if (value.isNil() || fnd::compare(value, wanted) == fnd::ComparisonResult::Same)
                result.addIndex(i);
        }
    return result;
}

fnd::IndexSet TPWeighter::imageCounts() const
{
    fnd::IndexSet counts;
    for (const auto& constraints : mConstraints) {
        const int64_t n = countFor(*constraints, "numOfImages");
        // A negative count would become a huge index in the cast.
        if (n >= 0)
            counts.addIndex(static_cast<size_t>(n));
    }
    return counts;
}

// Expects 0 <= r < the summed weight of the members not ignored; then some member is always
// reached. With weights 3, 0, 5 and r = 4, the first leaves 1, the second leaves 1, and 1 < 5
// picks the third.
size_t TPWeighter::walk(const std::vector<size_t>& members, int64_t r) const
{
    for (size_t index : members) {
        if (mIgnoreIndices.containsIndex(index))
            continue;
        const int64_t w = mWeights[index];
        if (r < w)
            return index;
        r -= w;
    }
    return fnd::kNotFound;
}

size_t TPWeighter::getRandomIndexInSubset(const fnd::IndexSet& subset)
{
    if (mTotalWeight == 0 || subset.isEmpty())
        return fnd::kNotFound;
    std::vector<size_t> members;
    members.reserve(subset.count());
    int64_t inPlay = 0;
    bool outOfRange = false;
    subset.forEach([&](size_t index) {
        if (index >= mItems.size()) {
            outOfRange = true;
            return false;
        }
        members.push_back(index);
        if (!mIgnoreIndices.containsIndex(index))
            inPlay += mWeights[index];
        return true;
    });
    // The last index is the largest, so it is out of range whenever any member is. Raising here
    // comes before any number is drawn.
    if (outOfRange)
        checkIndex(subset.lastIndex(), "getRandomIndexInSubset:");
    if (inPlay == 0) {
        // The uniform fall-back by position; ignored members take part.
        const size_t r = draw() % members.size();
        return members[r];
    }
    return walk(members, static_cast<int64_t>(draw()) % inPlay);
}

size_t TPWeighter::getRandomIndex()
{
    if (mTotalWeight == 0)
        return fnd::kNotFound;
    int64_t inPlay = mTotalWeight;
    mIgnoreIndices.forEach([&](size_t index) {
        // ignoreIndices accepts indices past the end, and those have no weight to take off.
        if (index < mWeights.size())
            inPlay -= mWeights[index];
        return true;
    });
    // There is no uniform fall-back here, unlike in the subset draw.
    if (inPlay == 0)
        return fnd::kNotFound;
    std::vector<size_t> members(mItems.size());
    for (size_t i = 0; i < members.size(); ++i)
        members[i] = i;
    return walk(members, static_cast<int64_t>(draw()) % inPlay);
}

size_t TPWeighter::getRandomIndexMeetingContraints(const fnd::Dictionary& constraints)
{
    fnd::IndexSet subset;
    // Ignored items are left out beforehand, so if the fall-back runs it picks among matches of
    // weight 0 that are in play.
    for (size_t i = 0; i < mItems.size(); ++i)
        if (!mIgnoreIndices.containsIndex(i) && itemAtIndexMeetsContraints(i, constraints))
            subset.addIndex(i);
    return subset.isEmpty() ? fnd::kNotFound : getRandomIndexInSubset(subset);
}

fnd::Value TPWeighter::getRandomItemMeetingNumberOfFaceLandscapes(
    int64_t fl, int64_t fp, int64_t, int64_t, int64_t mv, int64_t xw)
{
    std::vector<size_t> matches;
    for (size_t i = 0; i < mItems.size(); ++i) {
        const fnd::Dictionary& c = *mConstraints[i];
        const int64_t M = countFor(c, "movieCount"), S = countFor(c, "square"),
                      X = countFor(c, "wideLandscape");
        // Extra-wide zones also count as landscape zones.
        const int64_t L = countFor(c, "landscape") + X, P = countFor(c, "portrait");
        // Every image needs a zone and every zone an image, and each extra-wide zone needs an
        // image fit for it.
        if (fl + fp != L + S + P || X > xw)
            continue;
        bool match = fl == L && fp == P;
        // Square zones may replace all zones of one shape, take every image, or fill up what one
        // shape lacks. They may not top up both shapes at once: 2 landscapes and 2 portraits do
        // not match L = 1, P = 1, S = 2.
        if (!match && S != 0)
            match = (S == fl && fp == P) || (S == fp && fl == L) || fl + fp == S || P + S == fp
                || L + S == fl;
        if (match && M >= mv)
            matches.push_back(i);
    }
    if (matches.empty())
        return {};
    // Ignored matches go while more than one is left, in ascending order.
    for (size_t k = 0; k < matches.size() && matches.size() > 1;) {
        // After an erase k stays, because the next match has moved into its place.
        if (mIgnoreIndices.containsIndex(matches[k]))
            matches.erase(matches.begin() + static_cast<ptrdiff_t>(k));
        else
            ++k;
    }
    fnd::IndexSet remaining;
    for (size_t index : matches)
        remaining.addIndex(index);
    // What remains is either all in play or a single ignored match, which the fall-back returns.
    // Nothing is found when the weighter's total weight is 0, so the result can be nil despite a
    // match.
    const size_t drawn = getRandomIndexInSubset(remaining);
    return drawn == fnd::kNotFound ? fnd::Value() : mItems[drawn];
}
