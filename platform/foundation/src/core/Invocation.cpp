#include "fnd/Invocation.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"

#include <algorithm>

FND_DEFINE_CLASS_NAMED(fnd::Invocation, "NSInvocation", [](fnd::ClassBuilder<fnd::Invocation>&) { })

namespace fnd {

Ref<Invocation> Invocation::invocationWithSelector(Selector selector)
{
    auto invocation = Ref<Invocation>::adopt(new Invocation());
    invocation->setSelector(selector);
    return invocation;
}

void Invocation::setSelector(Selector selector)
{
    selector_ = selector;
    const std::string_view name = selector.name();
    arguments_.resize(size_t(std::count(name.begin(), name.end(), ':')));
}

bool Invocation::setArgument(const Value& argument, size_t index)
{
    if (index >= arguments_.size())
        return false;
    arguments_[index] = argument;
    return true;
}

Value Invocation::argumentAtIndex(size_t index) const
{
    return index < arguments_.size() ? arguments_[index] : Value();
}

bool Invocation::invoke()
{
    if (!target_) {
        log("-[NSInvocation invoke]: no target for %s", std::string(selector_.name()));
        return false;
    }
    // The target stays alive while it runs, even if the method clears ours.
    Ref<Object> target = target_;
    return invokeWithTarget(*target);
}

bool Invocation::invokeWithTarget(Object& target)
{
    if (!selector_ || !target.respondsToSelector(selector_)) {
        log("-[NSInvocation invokeWithTarget:]: %s does not respond to %s", std::string(target.className()),
            std::string(selector_.name()));
        result_ = Value();
        return false;
    }
    // A copy of the arguments: the method may change this invocation.
    const std::vector<Value> arguments = arguments_;
    result_ = target.perform(selector_, arguments);
    return true;
}

} // namespace fnd
