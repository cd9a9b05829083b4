// TRRenderer: choosing a transition for a random-transition preset.

#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "TavoloRenderer/Source/descriptions/TRRendererResources.hpp"

#include "fnd/Array.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"

namespace {

// The list of a description, or null when the description has the wrong
// shape: "transitionPresetIDs" an array of strings and non-empty arrays of
// strings, itself not empty.
fnd::Ref<fnd::Array> trPresetList(const fnd::Value& description)
{
    auto dictionary = description.asDictionary();
    if (!dictionary)
        return nullptr;
    auto list = dictionary->objectForKey(fnd::String("transitionPresetIDs")).asArray();
    if (!list || list->count() == 0)
        return nullptr;
    // Checks every member before any is drawn, so the chooser can index and convert without
    // further tests; one bad member rejects the whole list.
    for (size_t i = 0; i < list->count(); ++i) {
        fnd::Value member = list->objectAtIndex(i);
        if (member.isString())
            continue;
        auto inner = member.asArray();
        // An empty group would make the chooser's second modulo divide by zero.
        if (!inner || inner->count() == 0)
            return nullptr;
        for (size_t j = 0; j < inner->count(); ++j)
            if (!inner->objectAtIndex(j).isString())
                return nullptr;
    }
    return list;
}

} // namespace

void TRRenderer::setRandomSeed(uint32_t seed)
{
    // The chooser draws under this same mutex, so a reseed cannot land between its two draws.
    std::lock_guard<std::mutex> guard(mRandomMutex);
    mRandom.seed(seed);
}

std::optional<fnd::String> TRRenderer::chooseTransitionIDForRandomTransitionPresetID(const fnd::String& presetID)
{
    fnd::Value description;
    if (auto delegate = featureDelegate())
        description = delegate->descriptionForRandomTransitionPresetID(presetID);
    // The table is a fallback for no value only: a delegate's malformed description still ends in
    // no transition.
    if (!description.hasValue()) {
        fnd::Ref<fnd::Dictionary> table;
        {
            std::lock_guard<std::mutex> guard(mStateMutex);
            // A failed load is stored as a null dictionary inside a set member, so the file is not
            // read again on later calls.
            if (!mRandomTransitionTable) {
                fnd::String path = TRRendererResourcePath(fnd::String("TemporaryRandomTransitionDescriptions"), fnd::String("plist"));
                mRandomTransitionTable = path.isEmpty() ? nullptr : fnd::plist::readFile(path).asDictionary();
            }
            table = *mRandomTransitionTable;
        }
        if (table)
            description = table->objectForKey(presetID);
    }
    auto list = trPresetList(description);
    if (!list) {
        fnd::log("TRRenderer: no usable random-transition description for \"%@\"; no transition\n", presetID);
        return std::nullopt;
    }
    std::lock_guard<std::mutex> guard(mRandomMutex);
    // Each top-level member weighs the same, however many strings it holds. With ["a", ["b",
    // "c"]], a draw of 5 gives 5 % 2 = 1, the group; a second draw of 4 gives 4 % 2 = 0, "b". So
    // "a" comes up about half the time, "b" and "c" about a quarter each.
    fnd::Value member = list->objectAtIndex(mRandom() % list->count());
    if (member.isString())
        return member.asString();
    auto inner = member.asArray();
    return inner->objectAtIndex(mRandom() % inner->count()).asString();
}
