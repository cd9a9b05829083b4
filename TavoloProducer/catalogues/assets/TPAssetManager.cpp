// TPAssetManager: life cycle, the asset cache (loading, merging, saving) and
// the regions of interest.
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"

#include "TavoloCore/Source/Library/TCEngineIdentifier.hpp"
#include "TavoloProducer/catalogues/assets/AssetCacheFile.hpp"
#include "TavoloProducer/catalogues/assets/AssetCacheSaver.hpp"
#include "TavoloProducer/catalogues/assets/AssetFacts.hpp"
#include "TavoloProducer/catalogues/assets/GeometryText.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/Exception.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "fnd/PropertyList.hpp"

namespace {

// The kit's notification that the program is about to end.
constexpr std::string_view kWillTerminateNotification = "NSApplicationWillTerminateNotification";
constexpr std::string_view kAssetCacheFileName = "assets.plist";

// Guards gShared. It is not recursive and is held while the first manager is built, so nothing the
// constructor calls may come back to sharedManager on the same thread.
std::mutex gSharedMutex;
std::shared_ptr<TPAssetManager> gShared;

// Stored entries are replaced and not edited in place, so each change starts from such a copy. A
// null entry gives a new empty dictionary.
fnd::Ref<fnd::Dictionary> mutableCopyOf(const fnd::Ref<fnd::Dictionary>& entry)
{
    return entry ? fnd::dynamicRefCast<fnd::Dictionary>(entry->mutableCopy())
                 : fnd::Dictionary::createMutable();
}

} // namespace

std::shared_ptr<TPAssetManager> TPAssetManager::sharedManager()
{
    std::lock_guard lock(gSharedMutex);
    if (!gShared)
        gShared = create();
    return gShared;
}

void TPAssetManager::releaseSharedManager()
{
    std::shared_ptr<TPAssetManager> released;
    {
        // Only the pointer is taken under the lock. release can wait for the saving thread and
        // write the file, and doing that here would hold up each caller of sharedManager. A later
        // sharedManager call builds a new manager.
        std::lock_guard lock(gSharedMutex);
        released = std::move(gShared);
    }
    if (released)
        released->release();
}

std::shared_ptr<TPAssetManager> TPAssetManager::create(const fnd::String& cacheFolder)
{
    return std::make_shared<TPAssetManager>(Private {}, cacheFolder);
}

fnd::String TPAssetManager::engineCacheFolder()
{
    const auto folders = fnd::searchPaths(fnd::SearchDirectory::Caches, fnd::SearchDomain::User);
    // The empty result makes the constructor leave the cache path empty, and the manager then
    // works in memory only.
    if (!folders || folders->isEmpty())
        return fnd::String();
    return fnd::path::appendingPathComponent(
        folders->objectAtIndex(0).asString(), fnd::String(kTCEngineIdentifier));
}

TPAssetManager::TPAssetManager(Private, const fnd::String& cacheFolder)
{
    // The sources in start order, each loaded in the same order.
    mLumetraMediaManager = &wd::LumetraMediaManager::sharedMediaManager();
    mPixoraMediaManager = &wd::PixoraMediaManager::sharedMediaManager();
    mReelmontMediaManager = &wd::ReelmontMediaManager::sharedMediaManager();
    mMelodonMediaManager = &wd::MelodonMediaManager::sharedMediaManager();
    mFolderMediaManager = &wd::FolderMediaManager::sharedMediaManager();
    mSources = { mLumetraMediaManager, mPixoraMediaManager, mReelmontMediaManager,
        mMelodonMediaManager, mFolderMediaManager };
    for (wd::MediaManager* source : mSources)
        source->loadData();

    // An empty argument selects the engine's own folder. If that is empty too, mAssetCachePath
    // stays empty: readAssetCache returns an empty cache and writeCacheNow has nothing to write.
    const fnd::String folder = cacheFolder.isEmpty() ? engineCacheFolder() : cacheFolder;
    if (!folder.isEmpty()) {
        fnd::Ref<fnd::Error> error;
        // A failure is logged but does not stop construction; the path is set all the same.
        if (!fnd::FileManager::defaultManager().createDirectoryAtPath(
                folder, true, nullptr, &error))
            fnd::log("Could not make the asset cache folder %@: %@", folder, error);
        mAssetCachePath
            = fnd::path::appendingPathComponent(folder, fnd::String(kAssetCacheFileName));
    }
    tp::AssetCacheContents contents = tp::readAssetCache(mAssetCachePath);
    mCachedData = contents.cachedData;
    mAssets = contents.assets;
    // Made after mCachedData and mAssets because the callback reads both. The callback holds a
    // plain this, so the saving thread has to end before the members go; release sees to that
    // through stop.
    mSaver = std::make_unique<tp::AssetCacheSaver>(
        [this](bool blocking) { return writeCacheNow(blocking); });
    // A flushed cache reaches the disk by the usual delayed save.
    if (contents.flushed)
        mSaver->request();
    // Registered last, when the cache and its path, which quitting uses, are in place.
    mTerminationObservation = fnd::NotificationCenter::defaultCenter().addObserver(this,
        fnd::String(kWillTerminateNotification), nullptr,
        [this](const fnd::Notification&) { quitting(); });
}

TPAssetManager::~TPAssetManager() { release(); }

void TPAssetManager::release()
{
    // Both releaseSharedManager and the destructor come here, so the second call must do nothing.
    std::call_once(mReleased, [this] {
        // The notification must never reach a manager on its way out.
        mTerminationObservation.reset();
        // stop waits until the saving thread has ended and tells whether a requested save was
        // still outstanding. Only then is the file written here, blocking, because no later save
        // will be started.
        if (mSaver && mSaver->stop())
            writeCacheNow(true);
    });
}

// ---- The cache ------------------------------------------------------------

fnd::Ref<fnd::Dictionary> TPAssetManager::lookup(const fnd::String& path) const
{
    if (path.isEmpty())
        return nullptr;
    // The lock covers the search but not the use of the result. The stored dictionary itself is
    // returned, so callers must treat it as read-only.
    std::shared_lock lock(mAssetsWriteAccessLock);
    return mAssets->objectForKey(fnd::Value(path)).asDictionary();
}

fnd::Ref<fnd::Dictionary> TPAssetManager::entryForPath(const fnd::String& path) const
{
    const auto entry = lookup(path);
    // Gives out a copy, since lookup returns the dictionary that the cache itself holds.
    return entry ? fnd::dynamicRefCast<fnd::Dictionary>(entry->copy()) : nullptr;
}

size_t TPAssetManager::cachedAssetCount() const
{
    std::shared_lock lock(mAssetsWriteAccessLock);
    return mAssets->count();
}

bool TPAssetManager::isSaveScheduled() const { return mSaver->isScheduled(); }

unsigned TPAssetManager::delayedWrites() const { return mSaver->writes(); }

// Returns the entry for the file as it is now, dropping outdated facts on the way. The file is
// examined between two separate locks, so a slow disk does not block other users of the cache.
fnd::Ref<fnd::Dictionary> TPAssetManager::currentEntry(const fnd::String& path)
{
    const auto entry = lookup(path);
    if (!entry)
        return nullptr;
    const fnd::Value stored = entry->objectForKey(fnd::Value(kTPMetaDataLastModificationDate));
    const auto modified = tp::fileModificationDate(path);
    // With no stored date or no readable file there is nothing to compare, and the entry is
    // returned as it is. Facts about a file that is out of reach are therefore kept.
    if (!stored.isDate() || !modified || tp::sameModificationDate(stored.date(), *modified))
        return entry;
    // The file changed: keep what callers gave, find the rest again.
    std::unique_lock lock(mAssetsWriteAccessLock);
    // The entry may have been replaced while no lock was held. Overwriting it with a result based
    // on the old one would lose the other thread's change.
    const auto now = mAssets->objectForKey(fnd::Value(path)).asDictionary();
    if (now != entry)
        return now; // someone refreshed it meanwhile
    auto kept = fnd::Dictionary::createMutable();
    // An entry with a UID, a duration and a caption keeps only the caption. The modification date
    // is itself a gathered key, so the new entry has none, and the next call returns it without
    // comparing until a date is stored again.
    for (const auto& [key, value] : *entry) {
        if (!key.isString() || !tp::isGatheredKey(key.asString().utf8()))
            kept->setObject(value, key);
    }
    mAssets->setObject(fnd::Value(kept), fnd::Value(path));
    // Raised under the same lock as the change to mAssets, so the two cannot be seen apart by a
    // holder of that lock.
    ++mGeneration;
    return kept;
}

void TPAssetManager::storeFact(
    const fnd::String& path, std::string_view key, const fnd::Value& value)
{
    std::unique_lock lock(mAssetsWriteAccessLock);
    const auto entry = mAssets->objectForKey(fnd::Value(path)).asDictionary();
    // A fact for a path without an entry is discarded; only mergeIntoEntry can add an entry.
    if (!entry)
        return;
    // Other threads may be reading the old dictionary without the lock, after lookup returned it,
    // so the change goes into a copy that then takes its place.
    auto changed = mutableCopyOf(entry);
    changed->setObject(value, fnd::Value(key));
    mAssets->setObject(fnd::Value(changed), fnd::Value(path));
    ++mGeneration;
}

// Returns true only if the cache changed. With create set, an unknown path gets a new entry even
// when facts is empty.
bool TPAssetManager::mergeIntoEntry(
    const fnd::String& path, const fnd::Dictionary& facts, bool create)
{
    if (path.isEmpty())
        return false;
    std::unique_lock lock(mAssetsWriteAccessLock);
    const auto existing = mAssets->objectForKey(fnd::Value(path)).asDictionary();
    if (!existing && !create)
        return false;
    fnd::Ref<fnd::Dictionary> merged;
    if (!existing) {
        merged = fnd::dynamicRefCast<fnd::Dictionary>(facts.mutableCopy());
    } else {
        // The copy is made at the first real difference. Merging A=1, B=3 into A=1, B=2 skips A,
        // copies at B and returns true; merging A=1 alone copies nothing, returns false and leaves
        // mGeneration as it was.
        for (const auto& [key, value] : facts) {
            if (existing->objectForKey(key) == value)
                continue;
            if (!merged)
                merged = mutableCopyOf(existing);
            merged->setObject(value, key);
        }
    }
    if (!merged)
        return false;
    mAssets->setObject(fnd::Value(merged), fnd::Value(path));
    ++mGeneration;
    return true;
}

void TPAssetManager::cacheAttributes(const fnd::Dictionary& attributes, const fnd::String& path)
{
    if (path.isEmpty())
        return;
    auto facts = fnd::Dictionary::createMutable(attributes.count());
    for (const auto& [key, value] : attributes) {
        // A value no property list holds would make every later save fail.
        const bool isRegions
            = key.isString() && key.asString() == kTPMetaDataRegionOfInterestRectangles;
        // Regions are exempt from this test because they may arrive as boxed rectangles, which a
        // property list cannot hold; they are turned into texts further down.
        if (!key.isString()
            || (!isRegions && !fnd::plist::isValid(value, fnd::plist::Format::Binary))) {
            fnd::log("Asset cache: the value given for %@ of %@ cannot be stored; it is left out",
                key, path);
            continue;
        }
        facts->setObject(value, key);
    }
    // A date given by the caller wins. Otherwise the file's own date is recorded, which lets
    // currentEntry notice a later change of the file.
    if (!attributes.containsKey(fnd::Value(kTPMetaDataLastModificationDate))) {
        if (const auto modified = tp::fileModificationDate(path))
            facts->setObject(fnd::Value(*modified), fnd::Value(kTPMetaDataLastModificationDate));
    }
    if (const auto regions
        = attributes.objectForKey(fnd::Value(kTPMetaDataRegionOfInterestRectangles)).asArray()) {
        fnd::Ref<fnd::Array> stored = regions;
        const auto last = regions->lastObject().as<fnd::BoxedValue>();
        // The type of the last element decides whether the array is converted. During a
        // conversion, elements that are not boxed rectangles pass through unchanged.
        if (last && last->objCType() == fnd::BoxedValue::kRectLabel) {
            auto texts = fnd::Array::createMutable(regions->count());
            for (const fnd::Value& region : *regions) {
                const auto boxed = region.as<fnd::BoxedValue>();
                texts->addObject(boxed && boxed->objCType() == fnd::BoxedValue::kRectLabel
                        ? fnd::Value(tp::regionText(boxed->rectValue()))
                        : region);
            }
            stored = texts;
        }
        facts->setObject(fnd::Value(fnd::Ref<fnd::Object>(stored->copy())),
            fnd::Value(kTPMetaDataRegionOfInterestRectangles));
        // Giving an array of regions also resets the forced order, even if the attributes carry a
        // value for that key, because this line runs after the loop that copied them.
        facts->setObject(fnd::Value(false), fnd::Value(kTPRegionOfInterestForceOrder));
    }
    mergeIntoEntry(path, *facts, true);
}

void TPAssetManager::tryToSaveCache() { mSaver->request(); }

bool TPAssetManager::writeCacheNow(bool blocking)
{
    // mFileLock lets one write run at a time. False means that another write holds it, which makes
    // the saver wait and try again; the blocking form waits its turn here instead.
    std::unique_lock file(mFileLock, std::defer_lock);
    if (blocking)
        file.lock();
    else if (!file.try_lock())
        return false;
    // Counts as done: false would make the saving thread retry without end.
    if (mAssetCachePath.isEmpty())
        return true;
    fnd::Ref<fnd::Dictionary> data;
    fnd::Ref<fnd::Dictionary> assets;
    {
        // Entries are immutable: a shallow copy is a consistent snapshot.
        std::shared_lock lock(mAssetsWriteAccessLock);
        // mFileLock is taken before the assets lock, and any code that needs both must keep that
        // order. The assets lock ends with this scope, so changes to the cache can go on during
        // the slow disk write.
        data = mCachedData;
        assets = fnd::dynamicRefCast<fnd::Dictionary>(mAssets->copy());
    }
    tp::writeAssetCache(mAssetCachePath, *data, *assets);
    return true;
}

bool TPAssetManager::quitting()
{
    // Writes even when no save is pending, and blocks, because a delayed save might not run before
    // the program ends.
    writeCacheNow(true);
    return true;
}

// ---- Regions of interest --------------------------------------------------

fnd::Ref<fnd::Array> TPAssetManager::regionsOfInterestForAssetAtPath(const fnd::String& path) const
{
    const fnd::String resolved = absolutePathFromPath(path);
    // Null stands for a library reference as well as for an asset without an entry or without
    // regions, so callers cannot tell these cases apart.
    if (isLibraryReference(resolved))
        return nullptr;
    const auto entry = lookup(resolved);
    return entry ? entry->objectForKey(fnd::Value(kTPMetaDataRegionOfInterestRectangles)).asArray()
                 : nullptr;
}

fnd::Rect TPAssetManager::regionOfInterestAtIndex(size_t index, const fnd::String& path) const
{
    const auto regions = regionsOfInterestForAssetAtPath(path);
    const size_t count = regions ? regions->count() : 0;
    // Missing regions count as zero, so even index 0 raises for them and the null array is not
    // touched below.
    if (index >= count)
        fnd::Exception::raise(fnd::NSRangeException, "region index %lu beyond bounds [0 .. %lu)",
            static_cast<unsigned long>(index), static_cast<unsigned long>(count));
    // A stored text that does not parse gives a default rectangle instead of an exception.
    return tp::parseRegionText(regions->objectAtIndex(index)).value_or(fnd::Rect {});
}

// Runs one change of a region list as a single step. path has to be the key under which the entry
// is stored, as it is not resolved here. For a path without an entry, edit still runs on an empty
// list, so its index checks can raise, but the result is thrown away.
void TPAssetManager::editRegions(
    const fnd::String& path, bool saveToCache, const std::function<void(fnd::Array&)>& edit)
{
    {
        std::unique_lock lock(mAssetsWriteAccessLock);
        const auto entry = mAssets->objectForKey(fnd::Value(path)).asDictionary();
        auto regions = fnd::Array::createMutable();
        if (entry) {
            if (auto current
                = entry->objectForKey(fnd::Value(kTPMetaDataRegionOfInterestRectangles)).asArray())
                regions->addObjectsFromArray(*current);
        }
        // edit runs with the assets lock held exclusively, so it must not call a method that takes
        // this lock. It changes a private copy, and an exception leaves the entry, mGeneration and
        // the save request untouched.
        edit(*regions); // raises before anything is stored
        if (entry) {
            auto changed = mutableCopyOf(entry);
            changed->setObject(fnd::Value(fnd::Ref<fnd::Object>(regions->copy())),
                fnd::Value(kTPMetaDataRegionOfInterestRectangles));
            mAssets->setObject(fnd::Value(changed), fnd::Value(path));
            ++mGeneration;
        }
    }
    // Reached after the assets lock is released, which the saving thread needs for its snapshot.
    // The save is requested even if the path had no entry.
    if (saveToCache)
        tryToSaveCache();
}

namespace {

// The limit itself is out of range, and a limit of 0 refuses each index.
void checkIndex(size_t index, size_t limit)
{
    if (index >= limit)
        fnd::Exception::raise(fnd::NSRangeException, "region index %lu beyond bounds [0 .. %lu)",
            static_cast<unsigned long>(index), static_cast<unsigned long>(limit));
}

} // namespace

void TPAssetManager::addRegionOfInterest(
    const fnd::Rect& rect, const fnd::String& path, bool saveToCache)
{
    editRegions(path, saveToCache,
        [&](fnd::Array& regions) { regions.addObject(fnd::Value(tp::regionText(rect))); });
}

void TPAssetManager::setRegionOfInterest(
    const fnd::Rect& rect, size_t index, const fnd::String& path, bool saveToCache)
{
    editRegions(path, saveToCache, [&](fnd::Array& regions) {
        // This inserts and does not overwrite, so the index may equal the count: with two regions,
        // 0 to 2 are valid, and 2 appends. Regions from the index onward move up by one.
        checkIndex(index, regions.count() + 1);
        regions.insertObject(fnd::Value(tp::regionText(rect)), index);
    });
}

void TPAssetManager::updateRegionOfInterest(
    size_t index, const fnd::String& path, const fnd::Rect& rect, bool saveToCache)
{
    editRegions(path, saveToCache, [&](fnd::Array& regions) {
        // Replacing needs an existing region: with two regions only 0 and 1 are valid.
        checkIndex(index, regions.count());
        regions.replaceObjectAtIndex(index, fnd::Value(tp::regionText(rect)));
    });
}

void TPAssetManager::moveRegionOfInterest(
    const fnd::String& path, size_t from, size_t to, bool saveToCache)
{
    editRegions(path, saveToCache, [&](fnd::Array& regions) {
        checkIndex(from, regions.count());
        // The target is the position after the removal. Moving 0 to 2 in A, B, C leaves B, C and
        // then gives B, C, A. Both checks come before the removal, and the largest allowed target
        // equals the shortened length, so the insertion is in range.
        checkIndex(to, regions.count());
        const fnd::Value moved = regions.objectAtIndex(from);
        regions.removeObjectAtIndex(from);
        regions.insertObject(moved, to);
    });
}

void TPAssetManager::removeRegionOfInterest(size_t index, const fnd::String& path, bool saveToCache)
{
    editRegions(path, saveToCache, [&](fnd::Array& regions) {
        // Regions after the index move down by one. Removing the last remaining region leaves an
        // empty array in the entry, not a missing key.
        checkIndex(index, regions.count());
        regions.removeObjectAtIndex(index);
    });
}

void TPAssetManager::setForceOrderForRegionsOfInterest(
    bool forceOrder, const fnd::String& path, bool saveToCache)
{
    {
        std::unique_lock lock(mAssetsWriteAccessLock);
        // An unknown path gets no entry from this call. For a known one the entry is replaced and
        // mGeneration rises even when the flag already had this value.
        if (const auto entry = mAssets->objectForKey(fnd::Value(path)).asDictionary()) {
            auto changed = mutableCopyOf(entry);
            changed->setObject(fnd::Value(forceOrder), fnd::Value(kTPRegionOfInterestForceOrder));
            mAssets->setObject(fnd::Value(changed), fnd::Value(path));
            ++mGeneration;
        }
    }
    if (saveToCache)
        tryToSaveCache();
}
