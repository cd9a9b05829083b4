#pragma once
// A folder-backed store for the end-to-end tests: containers are folders and
// media are files below a root folder; an index property list
// (".index.plist" in the root, written atomically after every change) keeps
// each item's uuid, name, creation and last-modified dates and child-modified
// flag, keyed by the item's path relative to the root.
// Changes are real file operations: copies are written under a temporary
// name and renamed into place, keeping the uuid and dates of the item copied;
// deletions move the item into the store's ".trash" folder; a one-way merge
// copies the other item's content and dates. The store can be told to fail
// its n-th change with an error, or to throw there, before touching anything.
// Threads: confined to the test's thread.

#include "tandrel/items/MSProtocols.hpp"

#include "fnd/Array.hpp"
#include "fnd/Date.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"

#include <map>
#include <optional>
#include <string>

namespace mstest {

class FolderStore;

/// One index record.
struct FolderRecord {
    bool isContainer = false;
    std::string uuid;
    std::string name;
    std::optional<fnd::Date> created;
    std::optional<fnd::Date> modified;
    bool childModified = false;
};

/// What a store holds, for comparisons: uuid -> path, content and dates.
struct FolderEntry {
    std::string path;
    bool isContainer = false;
    std::string content;
    std::optional<fnd::Date> created;
    std::optional<fnd::Date> modified;
    bool operator==(const FolderEntry&) const = default;
};
using FolderSnapshot = std::map<std::string, FolderEntry>;

/// The store-side methods of one level (the store itself, or a container).
class FolderLevel : public MSContainerContentsDelegateProtocol {
public:
    FolderLevel(FolderStore& store, std::string path) : store_(store), path_(std::move(path)) { }
    fnd::Ref<fnd::Array> containers() override;
    fnd::Ref<fnd::Array> media() override;
    fnd::Ref<fnd::Error> newContainer(MSContainerProtocol* container) override;
    fnd::Ref<fnd::Error> newMedia(MSMediaProtocol* media) override;
    fnd::Ref<fnd::Error> deleteContainer(MSContainerProtocol* container) override;
    fnd::Ref<fnd::Error> deleteMedia(MSMediaProtocol* media) override;
    const std::string& levelPath() const noexcept { return path_; }

protected:
    FolderStore& store_; // outlives its items
    std::string path_; // relative to the root; "" for the top level
};

class FolderStore final : public fnd::Object, public FolderLevel {
public:
    enum class Failure { Error, Throw };
    /// Opens (or starts) the store in `root`, which must exist.
    static fnd::Ref<FolderStore> open(const std::string& root);

    void setSyncManager(MSSyncManager*) override { }
    fnd::String description() const override { return fnd::String(root_); }

    // Arranging a fixture (writes files and the index).
    void addContainer(const std::string& path, const std::string& uuid, std::optional<fnd::Date> created,
        std::optional<fnd::Date> modified);
    void addMedia(const std::string& path, const std::string& uuid, const std::string& content,
        std::optional<fnd::Date> created, std::optional<fnd::Date> modified);

    /// Fails the n-th change from now (1 is the next one); 0 never.
    void failChange(int n, Failure how = Failure::Error)
    {
        failAt_ = n > 0 ? *changes_ + n : 0;
        failure_ = how;
    }
    /// Counts changes in `counter` (shared with another store, so that the
    /// n-th change of either fails); the counter must outlive the store's use.
    void useChangeCounter(int* counter) noexcept { changes_ = counter; }
    /// Changes carried out or attempted so far.
    int changes() const noexcept { return *changes_; }

    /// The store as read back from disk: index and file contents.
    static FolderSnapshot snapshot(const std::string& root);
    /// Problems of the folder: files or folders without an index record and
    /// records without their file or folder (empty when consistent).
    static std::string inconsistencies(const std::string& root);

    // Used by the items and levels.
    const std::string& root() const noexcept { return root_; }
    const FolderRecord* record(const std::string& path) const;
    fnd::Ref<fnd::Array> itemsAt(const std::string& level, bool containers);
    std::string readContent(const std::string& path) const;
    /// Counts a change; answers the injected error (or throws) when it is due.
    fnd::Ref<fnd::Error> beginChange();
    fnd::Ref<fnd::Error> copyInto(const std::string& level, const MSItemProtocol* item, bool container);
    fnd::Ref<fnd::Error> moveToTrash(const std::string& path);
    fnd::Ref<fnd::Error> takeOver(const std::string& path, const MSItemProtocol* other);

private:
    explicit FolderStore(std::string root);
    fnd::Ref<fnd::Error> saveIndex();

    std::string root_;
    std::map<std::string, FolderRecord> index_; // relative path -> record
    int ownChanges_ = 0;
    int* changes_ = &ownChanges_; // the change counter
    int failAt_ = 0;
    Failure failure_ = Failure::Error;
    int trashed_ = 0;
};

} // namespace mstest
