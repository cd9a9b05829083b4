// The per-thread stack of parked references behind AutoreleasePool.

#include "fnd/AutoreleasePool.hpp"

#include <vector>

namespace fnd {

namespace {

struct PoolStack {
    std::vector<Ref<Object>> parked;
    size_t depth = 0;

    // Releases down to `mark`, latest first. A release may park more objects
    // (a destructor autoreleasing), which this pool then releases too.
    void releaseTo(size_t mark)
    {
        while (parked.size() > mark) {
            Ref<Object> last = std::move(parked.back());
            parked.pop_back();
            last.reset();
        }
    }

    ~PoolStack() { releaseTo(0); }
};

PoolStack& stack()
{
    thread_local PoolStack pools;
    return pools;
}

} // namespace

AutoreleasePool::AutoreleasePool()
{
    auto& pools = stack();
    mark_ = pools.parked.size();
    ++pools.depth;
}

AutoreleasePool::~AutoreleasePool()
{
    auto& pools = stack();
    pools.releaseTo(mark_);
    --pools.depth;
}

void AutoreleasePool::drain() { stack().releaseTo(mark_); }

size_t AutoreleasePool::depth() noexcept { return stack().depth; }

void autoreleaseObject(Ref<Object> object)
{
    if (object)
        stack().parked.push_back(std::move(object));
}

} // namespace fnd
