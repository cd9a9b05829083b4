/*
 * Keeps folders and files on disk together with an in-memory index, and offers them to the
 * synchronisation as items and delegates. Items and levels hold a relative path and a reference to
 * the store, so their reads go back to the index or the disk. Copying, trashing and taking over
 * first pass beginChange, where a failure can be injected, then do their file work, then update
 * the index and save it. The static checks open the folder afresh and so see what was saved, not
 * what another store object holds in memory.
 */
#include "tandrel/tests/FolderStore.hpp"

#include "fnd/AtomicFile.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/PropertyList.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mstest {

namespace {

constexpr const char* kIndexName = ".index.plist";
constexpr const char* kTrashName = ".trash";

// The level a path belongs to: "a/b/c" gives "a/b", and a path without a slash gives "", the top
// level's own path.
std::string parentOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string joinPath(const std::string& level, const std::string& name)
{
    return level.empty() ? name : level + "/" + name;
}

// The items of a folder store.
class FolderItemBase {
public:
    FolderItemBase(FolderStore& store, std::string path, FolderRecord record)
        : store_(store), path_(std::move(path)), cached_(std::move(record)) { }
    // The live record, or the last one seen once the item has gone.
    const FolderRecord& rec() const
    {
        const FolderRecord* live = store_.record(path_);
        return live ? *live : cached_;
    }
    std::string content() const { return store_.readContent(path_); }
    const std::string& path() const { return path_; }

protected:
    FolderStore& store_;
    std::string path_;
    // Copied when the item is built and not refreshed later, so a removed item answers with its
    // state from then.
    FolderRecord cached_;
};

// A media file as a sync item. The merge with a policy does nothing, so in a type 5 task content
// moves only in the one-way merge that runTask calls after choosing a direction.
class FolderMediaItem final : public fnd::Object, public MSMediaProtocol, public FolderItemBase {
public:
    FolderMediaItem(FolderStore& store, std::string path, FolderRecord record)
        : FolderItemBase(store, std::move(path), std::move(record)) { }
    fnd::String description() const override { return fnd::String(path_); }
    fnd::String uuid() const override { return fnd::String(rec().uuid); }
    bool answersCreationDate() const override { return true; }
    std::optional<fnd::Date> creationDate() const override { return rec().created; }
    std::optional<fnd::Date> lastModifiedDate() const override { return rec().modified; }
    MSSyncManager* syncManager() const override { return nullptr; }
    void setSyncManager(MSSyncManager*) override { }
    void merge(MSMediaProtocol*, int, fnd::Ref<fnd::Error>*, MSSyncManager*) override { }
    void merge(MSMediaProtocol* other, fnd::Ref<fnd::Error>* error, MSSyncManager*) override
    {
        // The slot is written without a null test and only on failure, so callers must pass one,
        // as runTask does.
        if (auto e = store_.takeOver(path_, other))
            *error = e;
    }
    fnd::Ref<fnd::Error> mergeComplete() override { return nullptr; }
};

// A folder is an item and also the level that holds its children. Both bases have their own store_
// and path_, so uses here must name the base. The constructor needs path for both and therefore
// must not move it into the first.
class FolderContainerItem final : public fnd::Object, public MSContainerProtocol, public FolderItemBase, public FolderLevel {
public:
    FolderContainerItem(FolderStore& store, std::string path, FolderRecord record)
        : FolderItemBase(store, path, std::move(record)), FolderLevel(store, path) { }
    fnd::String description() const override { return fnd::String(FolderItemBase::path_); }
    fnd::String uuid() const override { return fnd::String(rec().uuid); }
    bool answersCreationDate() const override { return true; }
    std::optional<fnd::Date> creationDate() const override { return rec().created; }
    std::optional<fnd::Date> lastModifiedDate() const override { return rec().modified; }
    bool answersChildModified() const override { return true; }
    bool childModified() const override { return rec().childModified; }
    MSSyncManager* syncManager() const override { return nullptr; }
    void setSyncManager(MSSyncManager*) override { }
    void merge(MSContainerProtocol*, int, fnd::Ref<fnd::Error>*, MSSyncManager*) override { }
    void merge(MSContainerProtocol* other, fnd::Ref<fnd::Error>* error, MSSyncManager*) override
    {
        if (auto e = FolderLevel::store_.takeOver(FolderItemBase::path_, other))
            *error = e;
    }
    fnd::Ref<fnd::Error> mergeComplete() override { return nullptr; }
};

// The record and content of an item of any store (folder items carry both).
FolderRecord recordOfItem(const MSItemProtocol* item, bool container)
{
    // The flag childModified keeps its default of false, so a copy starts without it. An item that
    // is no folder item has no name to offer and is stored under its uuid; contentOfItem gives it
    // empty content.
    FolderRecord r;
    r.isContainer = container;
    r.uuid = item->uuid().str();
    r.created = item->answersCreationDate() ? item->creationDate() : std::nullopt;
    r.modified = item->lastModifiedDate();
    if (auto* folderItem = dynamic_cast<const FolderItemBase*>(item))
        r.name = folderItem->rec().name;
    else
        r.name = r.uuid;
    return r;
}

std::string contentOfItem(const MSItemProtocol* item)
{
    auto* folderItem = dynamic_cast<const FolderItemBase*>(item);
    return folderItem ? folderItem->content() : std::string();
}

// Codes in use: 1 an injected failure, 2 an item of another kind, 3 a path already taken, 4 a path
// without a record.
fnd::Ref<fnd::Error> storeError(int code, const std::string& text)
{
    return fnd::Error::create("MSFolderStoreErrorDomain", code,
        fnd::Dictionary::create({ { fnd::Value(fnd::NSLocalizedDescriptionKey), fnd::Value(text) } }));
}

} // namespace

fnd::Ref<fnd::Array> FolderLevel::containers() { return store_.itemsAt(path_, true); }
fnd::Ref<fnd::Array> FolderLevel::media() { return store_.itemsAt(path_, false); }
fnd::Ref<fnd::Error> FolderLevel::newContainer(MSContainerProtocol* c) { return store_.copyInto(path_, c, true); }
fnd::Ref<fnd::Error> FolderLevel::newMedia(MSMediaProtocol* m) { return store_.copyInto(path_, m, false); }

// The item is found by its own path, not by this level's. The cast proves only the kind of item,
// so the caller must pass one from this very store; null gives error 2.
fnd::Ref<fnd::Error> FolderLevel::deleteContainer(MSContainerProtocol* container)
{
    auto* item = dynamic_cast<FolderItemBase*>(container);
    if (!item)
        return storeError(2, "not an item of this store");
    return store_.moveToTrash(item->path());
}

fnd::Ref<fnd::Error> FolderLevel::deleteMedia(MSMediaProtocol* media)
{
    auto* item = dynamic_cast<FolderItemBase*>(media);
    if (!item)
        return storeError(2, "not an item of this store");
    return store_.moveToTrash(item->path());
}

// The store is its own top level. FolderLevel gets *this before the store is fully built, which
// works because it only keeps the reference.
FolderStore::FolderStore(std::string root) : FolderLevel(*this, std::string()), root_(std::move(root)) { }

fnd::Ref<FolderStore> FolderStore::open(const std::string& root)
{
    auto store = fnd::Ref<FolderStore>::adopt(new FolderStore(root));
    fnd::Value index = fnd::plist::readFile(fnd::String(root + "/" + kIndexName));
    if (auto dict = index.asDictionary()) {
        for (const auto& entry : *dict) {
            auto r = entry.value.asDictionary();
            FolderRecord rec;
            rec.isContainer = r->objectForKey("kind").asString() == "container";
            rec.uuid = r->objectForKey("uuid").asString().str();
            rec.name = r->objectForKey("name").asString().str();
            // saveIndex leaves out a date that is not set, and here it stays nullopt again.
            if (fnd::Value v = r->objectForKey("created"); v.isDate())
                rec.created = v.date();
            if (fnd::Value v = r->objectForKey("modified"); v.isDate())
                rec.modified = v.date();
            rec.childModified = r->objectForKey("childModified").boolValue();
            store->index_[entry.key.asString().str()] = rec;
        }
    }
    return store;
}

fnd::Ref<fnd::Error> FolderStore::saveIndex()
{
    auto dict = fnd::Dictionary::createMutable();
    for (const auto& [path, rec] : index_) {
        auto r = fnd::Dictionary::createMutable();
        r->setObject(fnd::Value(rec.isContainer ? "container" : "media"), fnd::Value("kind"));
        r->setObject(fnd::Value(rec.uuid), fnd::Value("uuid"));
        r->setObject(fnd::Value(rec.name), fnd::Value("name"));
        if (rec.created)
            r->setObject(fnd::Value(*rec.created), fnd::Value("created"));
        if (rec.modified)
            r->setObject(fnd::Value(*rec.modified), fnd::Value("modified"));
        r->setObject(fnd::Value(rec.childModified), fnd::Value("childModified"));
        dict->setObject(fnd::Value(r), fnd::Value(path));
    }
    fnd::Ref<fnd::Error> error;
    if (!fnd::plist::writeFile(fnd::String(root_ + "/" + kIndexName), fnd::Value(dict), fnd::plist::Format::XML, true, &error))
        return error;
    return nullptr;
}

// Missing parent folders are created too, but only path itself gets a record. Each parent needs
// its own call, or inconsistencies lists it as stray.
void FolderStore::addContainer(const std::string& path, const std::string& uuid, std::optional<fnd::Date> created,
    std::optional<fnd::Date> modified)
{
    std::filesystem::create_directories(root_ + "/" + path);
    size_t slash = path.rfind('/');
    index_[path] = { true, uuid, slash == std::string::npos ? path : path.substr(slash + 1), created, modified, false };
    saveIndex();
}

// Unlike newMedia, this replaces a record already at path and is not counted as a change, so
// failChange does not affect it.
void FolderStore::addMedia(const std::string& path, const std::string& uuid, const std::string& content,
    std::optional<fnd::Date> created, std::optional<fnd::Date> modified)
{
    fnd::fs::writeFileAtomically(fnd::String(root_ + "/" + path), content.data(), content.size());
    size_t slash = path.rfind('/');
    index_[path] = { false, uuid, slash == std::string::npos ? path : path.substr(slash + 1), created, modified, false };
    saveIndex();
}

// The pointer survives changes to other records, since std::map keeps its nodes in place, but not
// the erasing of this one.
const FolderRecord* FolderStore::record(const std::string& path) const
{
    auto it = index_.find(path);
    return it == index_.end() ? nullptr : &it->second;
}

// Only direct children match: for level "a", "a/b" is included but "a/b/c" is not, as its parent
// is "a/b". Each call builds new item objects, ordered by path.
fnd::Ref<fnd::Array> FolderStore::itemsAt(const std::string& level, bool containers)
{
    auto items = fnd::Array::createMutable();
    for (const auto& [path, rec] : index_) {
        if (rec.isContainer != containers || parentOf(path) != level)
            continue;
        if (containers)
            items->addObject(fnd::Value(fnd::Ref<fnd::Object>::adopt(new FolderContainerItem(*this, path, rec))));
        else
            items->addObject(fnd::Value(fnd::Ref<fnd::Object>::adopt(new FolderMediaItem(*this, path, rec))));
    }
    return items;
}

// A file that cannot be opened reads as empty, just like an empty file.
std::string FolderStore::readContent(const std::string& path) const
{
    std::ifstream in(root_ + "/" + path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

fnd::Ref<fnd::Error> FolderStore::beginChange()
{
    // The attempt is counted before the test, so a failing change uses up its number. After 3
    // changes, failChange(2) sets failAt_ to 5: the next change passes, the one after fails, and
    // later ones pass again. Call useChangeCounter before failChange, which starts from the
    // current count.
    const int change = ++*changes_;
    if (change != failAt_)
        return nullptr;
    if (failure_ == Failure::Throw)
        throw std::runtime_error("injected store failure");
    return storeError(1, "injected failure of change " + std::to_string(change));
}

fnd::Ref<fnd::Error> FolderStore::copyInto(const std::string& level, const MSItemProtocol* item, bool container)
{
    if (auto e = beginChange())
        return e;
    FolderRecord rec = recordOfItem(item, container);
    const std::string path = joinPath(level, rec.name);
    // An existing path is refused, not overwritten, so a level cannot hold two items of one name.
    if (index_.count(path))
        return storeError(3, "\"" + path + "\" exists");
    const std::string full = root_ + "/" + path;
    fnd::Ref<fnd::Error> error;
    // Only the folder itself is made; the children of the copied container need their own
    // newContainer or newMedia calls.
    if (container) {
        // A new folder under a temporary name, renamed into place.
        auto& files = fnd::FileManager::defaultManager();
        const fnd::String temporary(root_ + "/" + joinPath(level, ".tmp-" + rec.name));
        if (!files.createDirectoryAtPath(temporary, false, nullptr, &error)
            || !files.moveItemAtPath(temporary, fnd::String(full), &error))
            return error;
    } else {
        const std::string content = contentOfItem(item);
        if (!fnd::fs::writeFileAtomically(fnd::String(full), content.data(), content.size(), &error))
            return error;
    }
    // Reached only once the file work has succeeded, so a failed copy adds no record.
    index_[path] = rec;
    return saveIndex();
}

fnd::Ref<fnd::Error> FolderStore::moveToTrash(const std::string& path)
{
    if (auto e = beginChange())
        return e;
    if (!index_.count(path))
        return storeError(4, "\"" + path + "\" is not in the store");
    auto& files = fnd::FileManager::defaultManager();
    const std::string trash = root_ + "/" + kTrashName;
    fnd::Ref<fnd::Error> error;
    if (!files.createDirectoryAtPath(fnd::String(trash), true, nullptr, &error))
        return error;
    // The first item trashed, with uuid "u1", becomes ".trash/1-u1", however deep it lay. The
    // counter keeps apart repeated deletions of one uuid by this store object.
    const std::string target = trash + "/" + std::to_string(++trashed_) + "-" + index_[path].uuid;
    if (!files.moveItemAtPath(fnd::String(root_ + "/" + path), fnd::String(target), &error))
        return error;
    // Moving a folder takes its contents along, so the records below it must go too. The added
    // slash matters: deleting "a" drops "a/b" but keeps "ab". erase supplies the next iterator
    // because the erased one can no longer be advanced.
    for (auto it = index_.begin(); it != index_.end();) {
        if (it->first == path || it->first.starts_with(path + "/"))
            it = index_.erase(it);
        else
            ++it;
    }
    return saveIndex();
}

// The item keeps its path, name and uuid; only dates and, for media, content come from the other
// item, which must not be null. A date the other lacks is cleared.
fnd::Ref<fnd::Error> FolderStore::takeOver(const std::string& path, const MSItemProtocol* other)
{
    if (auto e = beginChange())
        return e;
    auto it = index_.find(path);
    if (it == index_.end())
        return storeError(4, "\"" + path + "\" is not in the store");
    if (!it->second.isContainer) {
        const std::string content = contentOfItem(other);
        fnd::Ref<fnd::Error> error;
        if (!fnd::fs::writeFileAtomically(fnd::String(root_ + "/" + path), content.data(), content.size(), &error))
            return error;
    }
    it->second.created = other->answersCreationDate() ? other->creationDate() : std::nullopt;
    it->second.modified = other->lastModifiedDate();
    it->second.childModified = false;
    return saveIndex();
}

// Keys are uuids, so items can be matched between stores. If two records share a uuid, the one
// whose path sorts last remains.
FolderSnapshot FolderStore::snapshot(const std::string& root)
{
    auto store = open(root);
    FolderSnapshot snap;
    for (const auto& [path, rec] : store->index_)
        snap[rec.uuid] = { path, rec.isContainer, rec.isContainer ? std::string() : store->readContent(path),
            rec.created, rec.modified };
    return snap;
}

std::string FolderStore::inconsistencies(const std::string& root)
{
    namespace fs = std::filesystem;
    auto store = open(root);
    std::string problems;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        if (relative == kIndexName || relative == kTrashName) {
            // Trashed items have no records, so descending into the folder would list each of them
            // as stray.
            if (relative == kTrashName)
                it.disable_recursion_pending();
            continue;
        }
        // A folder left under a ".tmp-" name has no record and is reported, and so is a file whose
        // record says container.
        const FolderRecord* rec = store->record(relative);
        if (!rec || rec->isContainer != it->is_directory())
            problems += "stray " + relative + "\n";
    }
    // The walk above meets only what exists, so lost files and folders need this second pass from
    // the index side.
    for (const auto& [path, rec] : store->index_)
        if (!fs::exists(root + "/" + path))
            problems += "missing " + path + "\n";
    return problems;
}

} // namespace mstest
