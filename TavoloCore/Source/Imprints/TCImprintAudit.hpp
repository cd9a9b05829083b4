#pragma once
// The audit of one saved-form load on the reading thread: it counts the
// broken entries the imprint readers log (a value of the wrong type, an entry
// that yields no object) and notes the entries they find when they ask for a
// key, so that the keys no reader knows (a damaged key string, say) are
// found, logged and counted too. Only dictionaries that a reader asked for a
// key are checked for unknown keys: attribute dictionaries kept whole are not.
// Ownership: the audit borrows the dictionaries of the load, which outlive it
// unchanged (it keeps the addresses of their entries).
// Threads: confined to the thread that made it (checked in debug and
// sanitizer builds); one audit per thread at a time (thread-local), and
// nesting restores the outer one.

#include "fnd/Dictionary.hpp"
#include "fnd/OwnerThread.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

namespace tc::detail {

class ImprintLoadAudit {
public:
    ImprintLoadAudit();
    ~ImprintLoadAudit();
    ImprintLoadAudit(const ImprintLoadAudit&) = delete;
    ImprintLoadAudit& operator=(const ImprintLoadAudit&) = delete;

    /// The audit of the load running on this thread, or null.
    static ImprintLoadAudit* current() noexcept;

    /// A reader asked `imprint` for a key and found `entry` (null: absent).
    void noteRead(const fnd::Dictionary& imprint, const fnd::Dictionary::Entry* entry);
    void noteBrokenEntry() noexcept
    {
        owner_.assertOwner("ImprintLoadAudit");
        ++broken_;
    }
    /// Logs (one line each) and counts every entry of an asked dictionary
    /// under `root` that no reader found; the notes are gone afterwards.
    void reportUnknownKeys(const fnd::Value& root, std::string_view className);
    /// Broken entries so far, unknown keys included.
    size_t brokenEntries() const noexcept { return broken_; }

private:
    // A dictionary asked for a key, with the span of as many entries as it
    // had, from its first, when it was first asked (the load's dictionaries
    // never change).
    struct Asked {
        const fnd::Dictionary* dictionary;
        const fnd::Dictionary::Entry* first;
        const fnd::Dictionary::Entry* end;
    };
    bool everyEntryFound() const;
    void walk(const fnd::Value& value, std::string_view className, int depth);

    // Noted in turn (no allocation per key), sorted by address once the
    // reads are done: the entries of one dictionary then lie together, in
    // the order the dictionary enumerates them.
    std::vector<Asked> askedDictionaries_;
    std::vector<const fnd::Dictionary::Entry*> foundEntries_;
    size_t broken_ = 0;
    ImprintLoadAudit* outer_ = nullptr;
    [[no_unique_address]] fnd::OwnerThread owner_;
};

} // namespace tc::detail
