#pragma once
// LRUQueue: objects ordered by recency of use, each with the time of its last
// touch, from which the least recently used one is popped, optionally only
// once it has been idle long enough. Membership is identity (the object's
// address), never isEqual: two equal but distinct objects are two members.
// Every operation but removeAllObjects runs in constant time: the entries
// form an intrusive doubly linked list, head the most recently inserted end,
// tail the end that pops, and a hash map finds an object's entry.
// Times are the absolute-time clock (fnd::absoluteTimeNow, seconds), which
// tests may replace with fnd::ManualClock.
// Ownership: a retaining queue holds a reference to each member; a
// non-retaining one holds plain pointers and the caller keeps its objects
// alive while they are members. The queue owns its entries.
// Threads: thread-safe; every operation holds the queue's one mutex for its
// whole run and takes no other lock inside.

#include "fnd/Object.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

class LRUQueue final : public fnd::Object {
    FND_CLASS(LRUQueue, fnd::Object)
    /// init: a non-retaining queue.
    static fnd::Ref<LRUQueue> create() { return create(false); }
    /// initWithRetainingObject:.
    static fnd::Ref<LRUQueue> create(bool retainingObjects);

    /// The number of members.
    size_t count() const;
    /// Whether the object itself is a member.
    bool contains(const fnd::Object* object) const;
    /// Touches the object: it becomes the head with the current time (a
    /// member moves there, a new object gets a new entry). Null is ignored.
    void insert(fnd::Object* object);
    /// A new object gets an entry at the tail, so it pops next; a member only
    /// has its time refreshed and keeps its place. Null is ignored.
    void append(fnd::Object* object);
    /// Removes the tail and answers its object; null when empty. The answer
    /// holds a reference (the queue's own one for a retaining queue).
    fnd::Ref<fnd::Object> popLast();
    /// Pops the tail only when now is strictly later than its time plus
    /// `seconds`; otherwise answers null and changes nothing.
    fnd::Ref<fnd::Object> popLastInactiveForSeconds(uint64_t seconds);
    /// Drops a member; a non-member (or null) is ignored.
    void remove(const fnd::Object* object);
    /// Drops every member.
    void removeAllObjects();

    bool retainsObjects() const noexcept { return m_retainData; }

private:
    struct Entry {
        Entry* towardTail = nullptr;
        Entry* towardHead = nullptr;
        fnd::Object* object = nullptr;
        double touched = 0; // absolute time of the last touch
    };

    explicit LRUQueue(bool retainingObjects) : m_retainData(retainingObjects) { }
    ~LRUQueue() override;
    void _unlink(Entry* entry) noexcept;
    void _linkAtHead(Entry* entry) noexcept;
    void _linkAtTail(Entry* entry) noexcept;
    Entry* _newEntry(fnd::Object* object, double now);
    fnd::Ref<fnd::Object> _popTailLocked();
    void _freeEntry(Entry* entry) noexcept;

    Entry* m_head = nullptr;
    Entry* m_tail = nullptr;
    mutable std::mutex m_lock;
    const bool m_retainData;
    std::unordered_map<const fnd::Object*, Entry*> m_entries;
};
