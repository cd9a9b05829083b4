// The shared composition caches.

#include "TavoloRenderer/Source/engine/images/wrappers/TRQCFrameCompositions.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/LockRank.hpp"
#include "fnd/String.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace trwrappers {

namespace {

// The table's lock is held only to find or add an entry; an entry's lock is
// held while its file is read the first time (so that it is read once) and
// is never taken with the table's. Both come after the model's locks (the
// layer pass holds the montage's lock) and take nothing else.
constexpr fnd::LockRank kTRCompositionTableRank { 29900, "TR composition cache table" };
constexpr fnd::LockRank kTRCompositionFileRank { 29910, "TR composition cache file" };

// One path's entry: its mutex serialises the first read, so a file is read
// once even when two layers ask for it together; the table's mutex is held
// only to find or add the entry.
struct TRCompositionEntry {
    fnd::RankedLock<std::mutex> mutex { kTRCompositionFileRank };
    fnd::Ref<qc::Composition> composition;
};

struct TRCompositionTable {
    fnd::RankedLock<std::mutex> mutex { kTRCompositionTableRank };
    std::map<std::string, std::shared_ptr<TRCompositionEntry>> entries;
};

TRCompositionTable& trTable(TRCompositionCache cache)
{
    // Never destroyed: layers may be torn down during process exit.
    static auto* effects = new TRCompositionTable();
    static auto* frames = new TRCompositionTable();
    return cache == TRCompositionCache::Effects ? *effects : *frames;
}

} // namespace

fnd::Ref<qc::Composition> cachedComposition(TRCompositionCache cache, const std::string& path)
{
    if (path.empty())
        return nullptr;
    TRCompositionTable& table = trTable(cache);
    std::shared_ptr<TRCompositionEntry> entry;
    {
        std::lock_guard guard(table.mutex);
        auto& slot = table.entries[path];
        if (!slot)
            slot = std::make_shared<TRCompositionEntry>();
        entry = slot;
    }
    std::lock_guard guard(entry->mutex);
    if (!entry->composition)
        entry->composition = qc::Composition::fromFile(path);
    return entry->composition;
}

size_t cachedCompositionCount(TRCompositionCache cache)
{
    TRCompositionTable& table = trTable(cache);
    std::vector<std::shared_ptr<TRCompositionEntry>> entries;
    {
        std::lock_guard guard(table.mutex);
        for (auto& [path, entry] : table.entries)
            entries.push_back(entry);
    }
    size_t loaded = 0;
    for (auto& entry : entries) {
        std::lock_guard guard(entry->mutex);
        loaded += entry->composition ? 1 : 0;
    }
    return loaded;
}

fnd::Ref<qc::Patch> patchFromComposition(const qc::Composition& composition, const std::string& path)
{
    fnd::Value options(fnd::Dictionary::create({ { fnd::String(qc::kCompositionURLOption), fnd::String(path) } }));
    return composition.createPatch(options);
}

} // namespace trwrappers
