// Operations: their life from pending to finished, and the closure operation.

#include "fnd/Operation.hpp"

#include "fnd/ClassInfo.hpp"

#include "../threads/ClockDetail.hpp"

FND_DEFINE_CLASS_NAMED(fnd::Operation, "NSOperation", nullptr)
FND_DEFINE_CLASS_NAMED(fnd::BlockOperation, "NSBlockOperation", nullptr)

namespace fnd {

Operation::~Operation() = default;

bool Operation::isExecuting() const
{
    std::lock_guard guard(mutex_);
    return state_ == State::Executing;
}

bool Operation::isFinished() const
{
    std::lock_guard guard(mutex_);
    return state_ == State::Finished;
}

void Operation::waitUntilFinished() const
{
    std::unique_lock guard(mutex_);
    finished_.wait(guard, [this] { return state_ == State::Finished; });
}

bool Operation::waitUntilFinished(Date limit) const
{
    const auto deadline = detail::steadyDeadline(limit);
    std::unique_lock guard(mutex_);
    return finished_.wait_until(guard, deadline, [this] { return state_ == State::Finished; });
}

bool Operation::markEnqueued()
{
    std::lock_guard guard(mutex_);
    if (state_ != State::Idle)
        return false;
    state_ = State::Enqueued;
    return true;
}

bool Operation::markExecuting()
{
    std::lock_guard guard(mutex_);
    if (isCancelled())
        return false; // the queue finishes it without running it
    state_ = State::Executing;
    return true;
}

void Operation::markFinished()
{
    {
        std::lock_guard guard(mutex_);
        state_ = State::Finished;
    }
    finished_.notify_all();
}

Ref<BlockOperation> BlockOperation::create(std::function<void()> work)
{
    return make<BlockOperation>(std::move(work));
}

BlockOperation::~BlockOperation() = default;

void BlockOperation::main()
{
    // The closure goes once it has run, so that what it captured is released
    // while the operation may still be referenced.
    auto work = std::move(work_);
    work_ = nullptr;
    if (work)
        work();
}

} // namespace fnd
