// The second animated-set layout: each set features a few containers (two
// to eight, six on a cube), the featured positions are drawn one by one,
// often as chains of neighbouring positions, and every set after the first
// begins with the last container of the set before (a shared slide). Free
// positions show random containers as filler.

#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/animation/TPAnimatedSetAuthoring.hpp"
#include "TavoloProducer/authoring/animation/TPAnimatedSetLayoutSupport.hpp"
#include "TavoloProducer/document/animatedsets/TPLayerAnimatedSet.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

using namespace tpanimation;

namespace {

using Containers = std::vector<fnd::Ref<TPEffectContainer>>;

/// Draws of a free position before the lowest free one is taken instead.
constexpr int kMaxPositionDraws = 1000;

/// The positions 0 ... n - 1 of one set and which of them are taken.
struct Positions {
    int64_t count = 0;
    std::set<int64_t> used;

    bool isFree(int64_t position) const
    {
        return position >= 0 && position < count && !used.count(position);
    }
    /// The lowest free position, or -1 when every one is taken.
    int64_t lowestFree() const
    {
        for (int64_t position = 0; position < count; ++position)
            if (!used.count(position))
                return position;
        return -1;
    }
};

/// A free neighbour of `last` for a continuing chain: left then right on
/// an odd draw, right then left otherwise; -1 (logged) when neither is free.
int64_t freeNeighbour(const Positions& positions, int64_t last, TPRunGenerator& random)
{
    const bool leftFirst = drawIsOdd(random);
    if (leftFirst && positions.isFree(last - 1))
        return last - 1;
    if (positions.isFree(last + 1))
        return last + 1;
    if (positions.isFree(last - 1))
        return last - 1;
    fnd::log("Hum, problem...\n");
    return -1;
}

/// A free position drawn at random; after a previous position (and for the
/// first four draws) one whose distance to it is within 4 of 0 or of n is
/// drawn again, so the set travels between featured positions.
int64_t drawFreePosition(
    const Positions& positions, std::optional<int64_t> last, TPRunGenerator& random)
{
    const int64_t n = positions.count;
    for (int draws = 1; draws <= kMaxPositionDraws; ++draws) {
        const int64_t position = drawBelow(random, n);
        if (!positions.isFree(position))
            continue;
        if (!last || draws >= 5)
            return position;
        const int64_t distance = std::llabs(position - *last);
        if (std::llabs(distance - n / 2) > n / 2 - 4)
            continue;
        return position;
    }
    return positions.lowestFree();
}

} // namespace

void createAnimatedSetsInLayer2(
    TPAuthoringController& controller, TPLayer& layer, const fnd::Ref<fnd::Dictionary>& options)
{
    const auto inputs = layoutInputs(layer, options.get());
    if (!inputs)
        return;
    TPMontageLock lock(montageFor(layer, controller.authoredDocument()));
    const Containers containers = layer.effectContainers();
    const int64_t count = static_cast<int64_t>(containers.size());
    const KindChooser chooser(inputs->presets);

    TPRunRandom random(3);
    std::vector<fnd::Ref<TPAnimatedSet>> sets;
    TPAnimatedSet* previous = nullptr; // every set after the first shares a slide with it
    // Each set features at least the container at `first`, so the loop ends.
    for (int64_t first = 0; first < count;) {
        const int64_t left = count - first;
        int64_t featured = left > 3 ? 2 + drawBelow(random, std::min<int64_t>(7, left - 2)) : left;
        const fnd::String kind
            = chooser.choose(random, previous ? &previous->animatedSetID() : nullptr);
        const bool cube = kind == "Cube";
        const bool moebius = kind == "Moebius";
        if (cube)
            featured = 6;
        auto set = TPAnimatedSet::animatedSetWithID(kind, inputs->descriptions.get());
        Positions positions;
        positions.count = featured + drawBelow(random, 2 * featured);
        if (cube) {
            featured = std::min<int64_t>(featured, 6);
            positions.count = 6;
        }
        if (moebius)
            positions.count = std::max<int64_t>(positions.count + (positions.count & 1), 10);
        logSetPlan(&controller, kind, positions.count, featured);

        std::optional<int64_t> last;
        bool nextAdjacent = !drawIsOdd(random);
        bool chain = false;
        if (!previous) {
            set->chooseAnIntroAnimation(random);
        } else {
            previous->setLastSlideIsShared(true);
            set->setFirstSlideIsShared(true);
            ++positions.count;
            int64_t position = drawBelow(random, positions.count);
            Featuring featuring = Featuring::Plain;
            chain = nextAdjacent;
            if (!chain)
                featuring = drawIsOdd(random) ? Featuring::OutOnSet : Featuring::InAndOut;
            if (cube) {
                --positions.count;
                featured = std::min<int64_t>(featured, 5);
                // The shared slide stays on one of the cube's six faces.
                position = std::min(position, positions.count - 1);
            }
            if (moebius)
                ++positions.count;
            set->showSlideAtPosition(containers[static_cast<size_t>(first - 1)],
                static_cast<uint64_t>(position), featuringAttributes(featuring).get());
            positions.used.insert(position);
            last = position;
            logFeaturedAsset(set.get(), first - 1, position);
        }

        const int64_t lastIndex = std::min(first + featured - 1, count - 1);
        for (int64_t index = first; index <= lastIndex; ++index) {
            int64_t position = -1;
            if (chain && last) {
                position = freeNeighbour(positions, *last, random);
                if (position < 0)
                    position = positions.lowestFree(); // any free position serves
            } else {
                position = drawFreePosition(positions, last, random);
            }
            if (position < 0)
                break; // every position is taken: the counts above leave room, so this does not
                       // happen

            if (index == lastIndex) {
                nextAdjacent = false;
            } else if (nextAdjacent) {
                const bool leftNeighbour = drawIsOdd(random) && positions.isFree(position - 1);
                nextAdjacent = leftNeighbour || positions.isFree(position + 1);
            }
            positions.used.insert(position);
            Featuring featuring;
            if (chain)
                featuring = nextAdjacent ? Featuring::Plain : Featuring::OutOnSet;
            else if (nextAdjacent)
                featuring = Featuring::InOnSet;
            else
                featuring = drawIsOdd(random) ? Featuring::InAndOut : Featuring::InAndOutOnSet;
            set->showSlideAtPosition(containers[static_cast<size_t>(index)],
                static_cast<uint64_t>(position), featuringAttributes(featuring).get());
            logFeaturedAsset(set.get(), index, position);
            last = position;
            chain = nextAdjacent;
            nextAdjacent = !drawIsOdd(random);
        }

        for (int64_t position = 0; position < positions.count; ++position)
            if (!positions.used.count(position))
                set->showSlideAtPosition(containers[static_cast<size_t>(drawBelow(random, count))],
                    static_cast<uint64_t>(position), nullptr);

        previous = set.get();
        sets.push_back(std::move(set));
        first = lastIndex + 1;
    }
    if (!sets.empty())
        sets.back()->chooseAnOutroAnimation(random);
    const double total = timeAnimatedSets(sets);
    layer.setDuration(total);
    inputs->layer->setAnimatedSets(std::move(sets));
}
