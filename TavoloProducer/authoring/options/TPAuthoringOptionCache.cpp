// The process-wide option cache and the layer description lookup it serves.
#include "TavoloProducer/authoring/options/TPAuthoringOptionSupport.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/OwnerThread.hpp"

#include <memory>
#include <mutex>
#include <utility>

namespace {

// Keeps one style and one layer's description for the whole process, so that option lookups during
// a run need not search the style catalogue again. cacheOptions creates the record and fixes the
// style, updateCacheToLayerIndex then moves it to a layer, and clearCache ends it. The lookups at
// the end work on a snapshot and prefer it to the options passed in. Changing the record is bound
// to its owner thread, while reading it is open to other threads.
struct OptionsTable {
    std::optional<fnd::String> style;
    // Starts at 0, which layerIndexFromOptions already takes as a cached index; only -1 sends it
    // back to the options.
    int64_t layerIndex = 0;
    fnd::Ref<fnd::Dictionary> layerDescription;
    [[no_unique_address]] fnd::OwnerThread owner; // the thread that made the cache
};

// The record's fields change only on its owner thread; the lock keeps the
// reads of other threads (and of callers outside any run) whole. It is never
// held across a catalogue query or an allocation.
std::mutex gOptionsTableLock;
// Null means that no cache is active.
std::unique_ptr<OptionsTable> gOptionsTable; // guarded by gOptionsTableLock

} // namespace

tpauthoring::CacheSnapshot tpauthoring::cacheSnapshot()
{
    std::lock_guard held(gOptionsTableLock);
    if (!gOptionsTable)
        return {};
    // Taken under one lock, so the style, index and description belong to the same moment.
    return { true, gOptionsTable->style, gOptionsTable->layerIndex,
        gOptionsTable->layerDescription };
}

void TPAuthoringUtilities::cacheOptions(const fnd::Dictionary* options)
{
    // Made before the lock is taken, and dropped unused when a cache already exists; that one
    // keeps its layer index and description.
    auto fresh = std::make_unique<OptionsTable>();
    {
        std::lock_guard held(gOptionsTableLock);
        if (gOptionsTable)
            gOptionsTable->owner.assertOwner("the authoring option cache");
        else
            gOptionsTable = std::move(fresh);
    }
    // With a style cached this answers that style, so re-caching keeps it.
    fnd::String style = styleFromOptions(options);
    std::lock_guard held(gOptionsTableLock);
    // Tested again because the lock was released while the style was looked up.
    if (gOptionsTable)
        gOptionsTable->style = std::move(style);
}

void TPAuthoringUtilities::updateCacheToLayerIndex(int64_t index)
{
    std::optional<fnd::String> style;
    // Declared outside the locked block, so the old description is let go only after the lock is
    // released.
    fnd::Ref<fnd::Dictionary> released;
    {
        std::lock_guard held(gOptionsTableLock);
        if (!gOptionsTable) {
            fnd::log("WendlowSlideshow Authoring: no option cache to fix layer %lld in",
                static_cast<long long>(index));
            return;
        }
        gOptionsTable->owner.assertOwner("the authoring option cache");
        gOptionsTable->layerIndex = index;
        // Must be emptied before the lookup below: the index is already the new one, so
        // layerDescriptionForLayerWithZIndex would otherwise take the old layer's description for
        // a hit and return it.
        released = std::exchange(gOptionsTable->layerDescription, nullptr);
        style = gOptionsTable->style;
    }
    auto description
        = layerDescriptionForLayerWithZIndex(index, style.value_or(fnd::String("Classic")));
    std::lock_guard held(gOptionsTableLock);
    if (gOptionsTable)
        gOptionsTable->layerDescription = std::move(description);
}

bool TPAuthoringUtilities::hasCache()
{
    std::lock_guard held(gOptionsTableLock);
    return gOptionsTable != nullptr;
}

void TPAuthoringUtilities::clearCache()
{
    // Outlives the inner block, so the record is destroyed with the lock released.
    std::unique_ptr<OptionsTable> cleared;
    {
        std::lock_guard held(gOptionsTableLock);
        if (gOptionsTable)
            gOptionsTable->owner.assertOwner("the authoring option cache");
        cleared = std::move(gOptionsTable);
    }
}

fnd::Ref<fnd::Dictionary> TPAuthoringUtilities::layerDescriptionForLayerWithZIndex(
    int64_t index, const fnd::String& styleID)
{
    const tpauthoring::CacheSnapshot cache = tpauthoring::cacheSnapshot();
    // The index alone decides a hit; styleID is not compared with the cached style.
    if (cache.active && cache.layerDescription && cache.layerIndex == index)
        return cache.layerDescription;
    auto description = TPStyleManager::sharedManager()->descriptionForStyleID(styleID);
    auto layout
        = description ? description->objectForKey(fnd::Value("layout")).asDictionary() : nullptr;
    if (!layout)
        return nullptr;
    fnd::Ref<fnd::Dictionary> chosen, last;
    for (const auto& [key, value] : *layout) {
        auto entry = value.asDictionary();
        if (!entry)
            continue;
        // Remembered as the fallback: with layers at zIndex 0 and 1, index 5 gets whichever entry
        // the iteration reaches last.
        last = entry;
        const fnd::Value z = entry->objectForKey(fnd::Value("zIndex"));
        // The loop goes on after a match, so of several entries with the same zIndex the last one
        // wins.
        if (z.isNumber() && z.integerValue() == index)
            chosen = entry;
    }
    return chosen ? chosen : last;
}

fnd::String TPAuthoringUtilities::styleFromOptions(const fnd::Dictionary* options)
{
    const tpauthoring::CacheSnapshot cache = tpauthoring::cacheSnapshot();
    // A cached style outranks the one in the options, so passing another style has no effect until
    // the cache is cleared.
    if (cache.active && cache.style)
        return *cache.style;
    const fnd::Value style = tpauthoring::option(options, kTPAuthoringStyleID);
    if (style.isString() && !style.stringValue().isEmpty())
        return style.stringValue();
    return fnd::String("Classic");
}

int64_t TPAuthoringUtilities::layerIndexFromOptions(const fnd::Dictionary* options)
{
    const tpauthoring::CacheSnapshot cache = tpauthoring::cacheSnapshot();
    if (cache.active && cache.layerIndex != -1)
        return cache.layerIndex;
    const fnd::Value index = tpauthoring::option(options, kTPAuthoringLayerIndex);
    return index.isNumber() ? index.integerValue() : 0;
}
