// One transition drawn from the options' transition list: uniformly from a
// list of preset IDs less the ignored ones, or by weight from a list of
// entries through the transition weighter.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"

#include <cmath>
#include <mutex>
#include <optional>

using U = TPAuthoringUtilities;

namespace {

/// A preset ID drawn from a list of IDs: every element equal to an ignored
/// one leaves (unless the ignore list is the whole list, element by
/// element); one draw picks among the rest. Nothing left: no draw, none.
std::optional<fnd::String> presetFromIDs(
    const fnd::Array& list, const fnd::Array* ignored, TPRunRandom& random)
{
    std::vector<fnd::Value> remaining(list.begin(), list.end());
    if (ignored && !list.isEqualToArray(*ignored))
        std::erase_if(remaining, [&](const fnd::Value& id) { return ignored->containsObject(id); });
    if (remaining.empty())
        return std::nullopt;
    const fnd::Value& chosen = remaining[size_t(random.nextDraw()) % remaining.size()];
    return chosen.isString() ? std::optional(chosen.stringValue()) : std::nullopt;
}

/// A preset ID drawn by weight from a list of entries ("presetID",
/// "likelihood"); the weighter holds the entries' IDs in list order.
std::optional<fnd::String> presetFromEntries(
    const fnd::Array& list, const fnd::Array* ignored, TPWeighter& weighter)
{
    fnd::IndexSet skip;
    if (ignored)
        for (const fnd::Value& id : *ignored) {
            const auto& items = weighter.allItems();
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i].isEqual(id)) {
                    skip.addIndex(i);
                    break;
                }
        }
    weighter.ignoreIndices(skip);
    const size_t k = weighter.getRandomIndex();
    if (k == fnd::kNotFound || k >= list.count())
        return std::nullopt;
    const auto entry = list.objectAtIndex(k).asDictionary();
    const fnd::Value id = entry ? entry->objectForKey(fnd::Value("presetID")) : fnd::Value();
    return id.isString() ? std::optional(id.stringValue()) : std::nullopt;
}

} // namespace

fnd::Ref<TPTransition> TPAuthoringController::transitionFromOptions(const fnd::Dictionary* options)
{
    std::lock_guard serialised(TPAuthoringLock());
    const auto list = U::transitionListFromOptions(options);
    if (!list || list->isEmpty())
        return nullptr;
    const auto ignored = U::ignoreTransitionListFromOptions(options);
    const std::optional<fnd::String> preset = list->lastObject().asDictionary()
        ? presetFromEntries(*list, ignored.get(), mTransitionWeighter)
        : presetFromIDs(*list, ignored.get(), mRunRandom);
    if (!preset || preset->isEmpty())
        return nullptr;
    const fnd::String transitionID = U::idFromPresetID(*preset);
    auto transition = TPTransition::transitionWithTransitionID(transitionID);
    double duration = U::transitionDurationFromOptions(options);
    // -1 asks for the catalogue's; so does a length that is no length at all.
    if (duration == -1.0 || !std::isfinite(duration) || duration < 0)
        duration
            = TPTransitionManager::sharedManager()->defaultDurationForTransitionID(transitionID);
    const std::vector<fnd::String> parts = preset->split(fnd::String("/"));
    if (parts.size() > 1 && !parts.back().isEmpty())
        transition->setPresetID(parts.back());
    transition->setDuration(duration);
    return transition;
}
