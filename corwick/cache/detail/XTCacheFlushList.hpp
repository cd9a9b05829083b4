#pragma once
// XTCacheFlushList: the pages waiting for a flush pass, in the order they
// were listed (a page may be listed more than once). A warehouse keeps one
// for all its stores; a store without a warehouse keeps its own.
// Ownership: the list retains its pages; a page taken off is handed to the
// caller, and pages removed in bulk are released after the mutex is let go.
// Threads: thread-safe; one mutex (the list grows) guards it, held only to
// change or read the list, never while a page is flushed.
// Page is the page class (a template so that it may be incomplete where the
// list is declared).

#include "fnd/Ref.hpp"

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace cache_detail {

template<class Page>
class XTCacheFlushList {
public:
    void pushBack(fnd::Ref<Page> page)
    {
        std::lock_guard guard(mutex_);
        pages_.push_back(std::move(page));
    }

    /// The front page, taken off the list; null when the list is empty.
    fnd::Ref<Page> takeFront()
    {
        std::lock_guard guard(mutex_);
        if (pages_.empty())
            return nullptr;
        fnd::Ref<Page> page = std::move(pages_.front());
        pages_.pop_front();
        return page;
    }

    size_t count() const
    {
        std::lock_guard guard(mutex_);
        return pages_.size();
    }

    /// Takes off every page for which `matches(page)` answers true.
    template<class Matches>
    void removeIf(Matches matches)
    {
        std::deque<fnd::Ref<Page>> dropped; // released after the guard
        std::lock_guard guard(mutex_);
        for (auto it = pages_.begin(); it != pages_.end();) {
            if (matches(**it)) {
                dropped.push_back(std::move(*it));
                it = pages_.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    mutable std::mutex mutex_;
    std::deque<fnd::Ref<Page>> pages_;
};

} // namespace cache_detail
