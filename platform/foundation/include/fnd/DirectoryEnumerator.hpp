#pragma once
// DirectoryEnumerator (NSDirectoryEnumerator): a deep, pre-order walk of a
// folder that answers each entry's path relative to the folder ("a", "a/b",
// ...). Each folder's entries come in byte order of their names. Symbolic
// links are answered but never followed, and a folder already being walked
// (a bind mount of an ancestor, say) is not entered again, so the walk always
// ends. Folders are opened relative to their parent's descriptor, so a folder
// swapped for a link during the walk is not followed either. A folder that
// cannot be opened is answered and then passed over; the walk does not go
// deeper than 512 levels.
// Ownership: FileManager::enumeratorAtPath makes it; it holds the descriptors
// of the folders it is inside until it ends or is destroyed.
// Threads: confined.

#include "fnd/Dictionary.hpp"
#include "fnd/Enumerator.hpp"

#include <cstddef>
#include <memory>

namespace fnd {

class DirectoryEnumerator final : public Enumerator {
    FND_CLASS(DirectoryEnumerator, Enumerator)
    ~DirectoryEnumerator() override;

    /// The next entry's relative path (a string), nil at the end.
    Value nextObject() override;
    /// Does not enter the folder answered last (no effect when that entry is
    /// not a folder, or before the first entry).
    void skipDescendants();
    /// The platform's other spelling of skipDescendants.
    void skipDescendents() { skipDescendants(); }
    /// The attributes of the entry answered last (as attributesOfItemAtPath
    /// gives them, links not followed); null before the first entry or when
    /// the entry is gone.
    Ref<Dictionary> fileAttributes() const;
    /// The depth of the entry answered last: 1 for the folder's own entries.
    size_t level() const noexcept;

private:
    friend class FileManager;
    struct Impl;
    explicit DirectoryEnumerator(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace fnd
