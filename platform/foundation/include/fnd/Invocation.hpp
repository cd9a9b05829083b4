#pragma once
// Invocation (NSInvocation): a selector, its arguments and a target, to be
// performed later, here or on another thread, through the target's method
// table. Arguments are counted by the selector's colons ("insertText:" takes
// one); index 0 is the first argument after the receiver. The target and the
// object arguments are retained. `invoke` answers false (and logs) when there
// is no target or it has no method for the selector; the result is kept.
// Threads: not thread-safe; one thread at a time may use an invocation (an
// invocation handed to another thread's run loop belongs to that thread).

#include "fnd/Object.hpp"
#include "fnd/Selector.hpp"
#include "fnd/Value.hpp"

#include <vector>

namespace fnd {

class Invocation final : public Object {
    FND_CLASS(Invocation, Object)
    static Ref<Invocation> invocationWithSelector(Selector selector);

    Selector selector() const noexcept { return selector_; }
    /// A new selector; the argument slots follow its colons (kept values stay where they fit).
    void setSelector(Selector selector);
    size_t numberOfArguments() const noexcept { return arguments_.size(); }

    const Ref<Object>& target() const noexcept { return target_; }
    void setTarget(Ref<Object> target) { target_ = std::move(target); }

    /// False (nothing changes) when `index` is past the selector's arguments.
    bool setArgument(const Value& argument, size_t index);
    /// Nil past the selector's arguments.
    Value argumentAtIndex(size_t index) const;

    bool invoke();
    bool invokeWithTarget(Object& target);
    const Value& returnValue() const noexcept { return result_; }

    Invocation() = default;

private:
    Selector selector_;
    Ref<Object> target_;
    std::vector<Value> arguments_;
    Value result_;
};

} // namespace fnd
