#pragma once
// CLock: the scoped lock of a memory block. A null block counts as locked.
// CNavigator: a CLock with a descriptor of the locked block (the library's
// image views are the grid navigators, CGrNavigator).
// Ownership: the block is borrowed, never taken, and must outlive the lock;
// the unique_ptr form locks the block its owner holds at construction.
// Threads: confined to the thread that drives the call.

#include "ostrite/repair/CMemBlock.hpp"
#include "ostrite/repair/CMemDescriptor.hpp"

#include <memory>

class CLock {
public:
    explicit CLock(CMemBlock* block) noexcept : block(block)
    {
        locked = block == nullptr || block->Lock() == 0;
    }
    template <typename B>
    explicit CLock(const std::unique_ptr<B>& block) noexcept : CLock(block.get())
    {
    }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;
    virtual ~CLock()
    {
        if (locked && block)
            block->Unlock();
    }
    bool Locked() const noexcept { return locked; }

protected:
    bool locked = false;
    CMemBlock* block = nullptr;
};

class CNavigator : public CLock {
public:
    /// A lock on the block (which must not be null) and, when had, its description.
    explicit CNavigator(CMemBlock* b) noexcept : CLock(b)
    {
        if (locked)
            desc = b->Description();
    }
    explicit CNavigator(const CMemDescriptor& d) noexcept : CLock(nullptr), desc(d) {}
    ~CNavigator() override = default;

    CMemDescriptor desc;
};
