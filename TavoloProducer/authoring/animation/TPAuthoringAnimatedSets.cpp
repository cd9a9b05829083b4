// The main animated-set layout of an animated-set layer: the layer's
// containers, in show order, are featured by a chain of sets whose kinds come
// from the style's presets. Each set features a run of neighbouring
// containers placed in random groups of consecutive positions; the other
// positions show random containers as filler. Consecutive sets are linked by
// a shared slide (featured by both) or by outro and intro animations.
// Every draw comes from a generator seeded with 3, so a layer and a style
// always give the same sets.

#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/animation/TPAnimatedSetSteps.hpp"
#include "TavoloProducer/authoring/animation/TPAnimatedSetLayoutSupport.hpp"
#include "TavoloProducer/document/animatedsets/TPLayerAnimatedSet.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <string>

using namespace tpanimation;

namespace {

using Containers = std::vector<fnd::Ref<TPEffectContainer>>;

/// A set with its plan: the positions it shows and the containers it
/// features, not counting a container shared with the set before.
struct PlannedSet {
    fnd::Ref<TPAnimatedSet> set;
    int64_t positions = 0;
    int64_t featured = 0;
};

/// Chooses the kinds, links and counts of the sets that feature all `count`
/// containers; the last set chooses an outro. Each set features at least one
/// new container, so the loop ends after at most `count` sets.
std::vector<PlannedSet> planSets(const LayoutInputs& inputs, int64_t count, TPRunGenerator& random)
{
    std::vector<PlannedSet> plans;
    const KindChooser chooser(inputs.presets);
    TPAnimatedSet* previous = nullptr;
    for (int64_t next = 0; next < count;) {
        const fnd::String kind
            = chooser.choose(random, previous ? &previous->animatedSetID() : nullptr);
        auto set = TPAnimatedSet::animatedSetWithID(kind, inputs.descriptions.get());
        int64_t maximum = TPAnimatedSet::maximumNumberOfSlides();
        int64_t minimum = TPAnimatedSet::minimumNumberOfSlides();
        if (maximum == 0)
            maximum = 2 * count;
        if (minimum == 0)
            minimum = 1;

        bool shared = false;
        if (!previous) {
            set->chooseAnIntroAnimation(random);
        } else if (maximum != 1 && drawBelow(random, 2) == 0) {
            shared = true;
            set->setFirstSlideIsShared(true);
            previous->setLastSlideIsShared(true);
        } else {
            previous->chooseAnOutroAnimation(random);
            set->chooseAnIntroAnimation(random);
        }
        if (minimum == 1 && shared)
            minimum = 2;

        int64_t positions
            = maximum > minimum ? minimum + drawBelow(random, maximum - minimum) : minimum;
        if (TPAnimatedSet::needsEvenNumberOfSlides())
            positions = std::max<int64_t>(positions & ~int64_t(1), 2);
        const int64_t sharedCount = shared ? 1 : 0;
        const int64_t base = (minimum + 1) / 2;
        int64_t featured = base + drawBelow(random, positions - base - sharedCount + 1);
        // Never more featured containers than free positions or containers left, never none.
        featured
            = std::max<int64_t>(1, std::min({ featured, positions - sharedCount, count - next }));

        logSetPlan(set.get(), kind, positions, featured);
        previous = set.get();
        plans.push_back({ std::move(set), positions, featured });
        next += featured;
    }
    if (!plans.empty())
        plans.back().set->chooseAnOutroAnimation(random);
    return plans;
}

/// Places one set over the containers `first` ... and answers the first
/// container of the next set (the shared one when the last slide is shared).
int64_t placeSet(TPAnimatedSet& set, const Containers& containers, int64_t first, int64_t positions,
    int64_t featured, TPRunGenerator& random)
{
    const int64_t count = static_cast<int64_t>(containers.size());
    const bool firstShared = set.firstSlideIsShared();
    const bool lastShared = set.lastSlideIsShared();
    if (firstShared)
        ++featured; // the shared container is featured by both sets
    featured = std::min({ featured, positions, count - first });
    if (featured <= 0)
        return first;
    const int64_t last = first + featured - 1;

    // Groups of consecutive positions: each further container joins a group
    // or opens a new one.
    std::vector<int64_t> sizes { 1 };
    for (int64_t member = 1; member < featured; ++member) {
        const int64_t groups = static_cast<int64_t>(sizes.size());
        const int64_t r = drawBelow(random, groups + 1);
        if (r == groups)
            sizes.push_back(0);
        ++sizes[static_cast<size_t>(r)];
    }
    const int64_t groups = static_cast<int64_t>(sizes.size());

    // The order in which the groups take the containers, in show order.
    std::vector<size_t> order(static_cast<size_t>(groups));
    std::iota(order.begin(), order.end(), size_t(0));
    for (int64_t swap = 0; swap < groups; ++swap) {
        const auto a = static_cast<size_t>(drawBelow(random, groups));
        const auto b = static_cast<size_t>(drawBelow(random, groups));
        std::swap(order[a], order[b]);
    }
    std::vector<std::vector<int64_t>> members(static_cast<size_t>(groups));
    int64_t handed = first;
    for (const size_t group : order)
        for (int64_t m = 0; m < sizes[group]; ++m)
            members[group].push_back(handed++);

    // Filler positions before each group and after the last; none after the
    // last when the last slide is shared, so the last position is featured.
    std::vector<int64_t> gaps(static_cast<size_t>(groups) + 1, 0);
    for (int64_t filler = 0; filler < positions - featured; ++filler)
        ++gaps[static_cast<size_t>(drawBelow(random, lastShared ? groups : groups + 1))];

    // The walk: gap 0, group 0, gap 1, ... group G - 1, gap G.
    std::map<int64_t, uint64_t> positionOf; // container index -> position
    std::string diagnostic;
    uint64_t position = 0;
    for (size_t g = 0; g <= static_cast<size_t>(groups); ++g) {
        for (int64_t filler = 0; filler < gaps[g]; ++filler) {
            set.showSlideAtPosition(
                containers[static_cast<size_t>(drawBelow(random, count))], position++, nullptr);
            diagnostic += "-o-";
        }
        if (position == static_cast<uint64_t>(positions))
            break;
        if (g >= static_cast<size_t>(groups)) {
            fnd::log("Algorithm failure, playing it safe!!!\n");
            break;
        }
        std::vector<int64_t> walk = members[g];
        if (drawIsOdd(random))
            std::reverse(walk.begin(), walk.end());
        for (size_t m = 0; m < walk.size(); ++m) {
            positionOf[walk[m]] = position++;
            diagnostic += (m == 0 ? "-" : "") + std::to_string(walk[m]) + "-";
        }
    }
    fnd::log("%@\n", fnd::String(diagnostic));

    // Featuring, in show order: within a group the set zooms in once at the
    // first member and out once at the last; a shared container is not
    // animated on its shared side.
    for (const size_t group : order) {
        const auto& list = members[group];
        for (size_t m = 0; m < list.size(); ++m) {
            const int64_t index = list[m];
            const auto found = positionOf.find(index);
            if (found == positionOf.end())
                continue; // the walk ended before the group
            const bool sharedFirst = index == first && firstShared;
            const bool sharedLast = index == last && lastShared;
            Featuring featuring = Featuring::Plain;
            if (list.size() == 1)
                featuring = sharedFirst ? Featuring::OutOnSet
                    : sharedLast        ? Featuring::InOnSet
                                        : Featuring::InAndOut;
            else if (m == 0)
                featuring = sharedFirst ? Featuring::Plain : Featuring::InOnSet;
            else if (m + 1 == list.size())
                featuring = sharedLast ? Featuring::Plain : Featuring::OutOnSet;
            set.showSlideAtPosition(containers[static_cast<size_t>(index)], found->second,
                featuringAttributes(featuring).get());
        }
    }
    return lastShared ? last : last + 1;
}

} // namespace

void TPAnimatedSetSteps::createAnimatedSetsInLayer(
    TPLayer& layer, const fnd::Ref<fnd::Dictionary>& options)
{
    const auto inputs = layoutInputs(layer, options.get());
    if (!inputs)
        return;
    // The run holds this lock already (it is recursive); a host may not.
    TPMontageLock lock(montageFor(layer, controller_.authoredDocument()));
    const Containers containers = layer.effectContainers();
    const int64_t count = static_cast<int64_t>(containers.size());

    TPRunRandom random(3);
    const std::vector<PlannedSet> plans = planSets(*inputs, count, random);
    std::vector<fnd::Ref<TPAnimatedSet>> sets;
    sets.reserve(plans.size());
    int64_t next = 0;
    for (const PlannedSet& plan : plans) {
        next = placeSet(*plan.set, containers, next, plan.positions, plan.featured, random);
        sets.push_back(plan.set);
    }
    timeAnimatedSets(sets);
    inputs->layer->setAnimatedSets(std::move(sets));
}
