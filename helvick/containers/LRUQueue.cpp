// The LRU queue: intrusive list plus an identity map, under one mutex.
// References that a retaining queue gives up are released after the mutex is
// let go, so a member's destructor may use the queue.

#include "helvick/containers/LRUQueue.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"

#include <vector>

// Keeps objects in order of use and hands back the one at the tail, on demand or only after it has
// been idle. Insert and append look the object up in the map, then link a new entry or refresh the
// old one; the pops and remove take the entry out of both list and map and pass on any reference
// the queue held. Each member has exactly one entry, present in both structures whenever the mutex
// is free. The underscore helpers do not lock, so their callers must hold the mutex.
FND_DEFINE_CLASS(LRUQueue)

fnd::Ref<LRUQueue> LRUQueue::create(bool retainingObjects)
{
    return fnd::Ref<LRUQueue>::adopt(new LRUQueue(retainingObjects));
}

// The map holds plain entry pointers, so its own destructor would free neither the entries nor the
// references.
LRUQueue::~LRUQueue()
{
    removeAllObjects();
}

size_t LRUQueue::count() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries.size();
}

bool LRUQueue::contains(const fnd::Object* object) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return object && m_entries.count(object) != 0;
}

// A missing neighbour means the entry is an end of the list, so the end pointer moves instead. For
// a sole entry both ends become null. The map is left alone.
void LRUQueue::_unlink(Entry* entry) noexcept
{
    if (entry->towardTail)
        entry->towardTail->towardHead = entry->towardHead;
    else
        m_tail = entry->towardHead;
    if (entry->towardHead)
        entry->towardHead->towardTail = entry->towardTail;
    else
        m_head = entry->towardTail;
    entry->towardTail = entry->towardHead = nullptr;
}

void LRUQueue::_linkAtHead(Entry* entry) noexcept
{
    entry->towardHead = nullptr;
    entry->towardTail = m_head;
    if (m_head)
        m_head->towardHead = entry;
    m_head = entry;
    // In an empty list the new entry is both ends.
    if (!m_tail)
        m_tail = entry;
}

void LRUQueue::_linkAtTail(Entry* entry) noexcept
{
    entry->towardHead = nullptr;
    entry->towardTail = nullptr;
    if (!m_tail) {
        m_head = entry;
    } else {
        m_tail->towardTail = entry;
        entry->towardHead = m_tail;
    }
    m_tail = entry;
}

// Registers the object in the map and takes the queue's reference, but does not link the entry;
// the caller must do that before letting go of the mutex.
LRUQueue::Entry* LRUQueue::_newEntry(fnd::Object* object, double now)
{
    auto* entry = new Entry;
    entry->object = object;
    entry->touched = now;
    m_entries.emplace(object, entry);
    if (m_retainData)
        object->retain();
    return entry;
}

// Expects an unlinked entry. It does not release the object, so the caller must first take over
// the queue's reference.
void LRUQueue::_freeEntry(Entry* entry) noexcept
{
    // The map key is read from the entry, so this must come before the delete.
    m_entries.erase(entry->object);
    delete entry;
}

void LRUQueue::insert(fnd::Object* object)
{
    if (!object)
        return;
    const double now = fnd::absoluteTimeNow();
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_entries.find(object);
    Entry* entry;
    if (it != m_entries.end()) {
        entry = it->second;
        // A member keeps its entry and its single reference; only its place and time change.
        _unlink(entry);
        entry->touched = now;
    } else {
        entry = _newEntry(object, now);
    }
    _linkAtHead(entry);
}

void LRUQueue::append(fnd::Object* object)
{
    if (!object)
        return;
    const double now = fnd::absoluteTimeNow();
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_entries.find(object);
    if (it != m_entries.end()) {
        // Refreshing in place means times need not fall steadily from head to tail.
        it->second->touched = now;
        return;
    }
    _linkAtTail(_newEntry(object, now));
}

// The list must not be empty, since the tail is used unchecked.
fnd::Ref<fnd::Object> LRUQueue::_popTailLocked()
{
    Entry* entry = m_tail;
    if (entry->towardHead) {
        entry->towardHead->towardTail = nullptr;
        m_tail = entry->towardHead;
    } else {
        m_head = m_tail = nullptr;
    }
    fnd::Object* object = entry->object;
    _freeEntry(entry);
    // A retaining queue hands its own reference to the caller.
    return m_retainData ? fnd::Ref<fnd::Object>::adopt(object) : fnd::Ref<fnd::Object>::retain(object);
}

fnd::Ref<fnd::Object> LRUQueue::popLast()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_tail)
        return nullptr;
    return _popTailLocked();
}

fnd::Ref<fnd::Object> LRUQueue::popLastInactiveForSeconds(uint64_t seconds)
{
    const double now = fnd::absoluteTimeNow();
    std::lock_guard<std::mutex> lock(m_lock);
    // Only the tail is examined. Touched at 100 with a wait of 30, it stays at 130 and pops at
    // 130.5.
    if (!m_tail || !(now > m_tail->touched + double(seconds)))
        return nullptr;
    return _popTailLocked();
}

void LRUQueue::remove(const fnd::Object* object)
{
    // Declared outside the inner block so it is destroyed after the lock guard. The mutex is not
    // recursive, so a destructor calling back into the queue under the lock would hang.
    fnd::Ref<fnd::Object> released; // let go after the mutex
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = object ? m_entries.find(object) : m_entries.end();
        if (it == m_entries.end())
            return;
        Entry* entry = it->second;
        _unlink(entry);
        if (m_retainData)
            released = fnd::Ref<fnd::Object>::adopt(entry->object);
        _freeEntry(entry);
    }
}

void LRUQueue::removeAllObjects()
{
    std::vector<fnd::Ref<fnd::Object>> released; // let go after the mutex
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_retainData)
            released.reserve(m_entries.size());
        for (Entry* entry = m_head; entry;) {
            // Read before the entry is deleted.
            Entry* next = entry->towardTail;
            if (m_retainData)
                released.push_back(fnd::Ref<fnd::Object>::adopt(entry->object));
            delete entry;
            entry = next;
        }
        m_entries.clear();
        m_head = m_tail = nullptr;
    }
}
