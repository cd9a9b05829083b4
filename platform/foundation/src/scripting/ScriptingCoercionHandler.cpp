// CoercionHandler: the shared table of value and descriptor coercers.

#include "fnd/ScriptingCoercion.hpp"

#include "ScriptingInternal.hpp"

// Converts values by class and descriptors by type code, using registered coercers first and the
// built-in coercions when none is found. Both paths first answer input that already fits, then
// copy the coercer out of its table under the mutex, and run it after the mutex is released, since
// a coercer may itself coerce or register. A per-thread nesting count stops coercers that keep
// calling each other. Failure shows as a nil value or a null descriptor, the latter with an
// optional status.
FND_DEFINE_CLASS_NAMED(fnd::scripting::CoercionHandler, "NSScriptCoercionHandler", nullptr)

namespace fnd::scripting {

namespace {

/// Coercions in progress on this thread (coercers may coerce again).
thread_local int scriptingCoercionNesting = 0;

/// Counts one level of nesting for its scope; `allowed` is false past the limit.
class ScriptingNestingScope {
public:
    // Reads the count before the body raises it, so exactly kMaxNesting scopes can be open and
    // allowed at once. A refused scope is counted too, which keeps the destructor's decrement
    // balanced.
    ScriptingNestingScope() noexcept : allowed_(scriptingCoercionNesting < CoercionHandler::kMaxNesting)
    {
        ++scriptingCoercionNesting;
    }
    ~ScriptingNestingScope() { --scriptingCoercionNesting; }
    ScriptingNestingScope(const ScriptingNestingScope&) = delete;
    ScriptingNestingScope& operator=(const ScriptingNestingScope&) = delete;
    bool allowed() const noexcept { return allowed_; }

private:
    bool allowed_;
};

// The source type fills the high 32 bits, so each direction has its own key: 1 to 2 gives
// 0x100000002, 2 to 1 gives 0x200000001. The cast must come before the shift, or the source would
// be lost.
uint64_t scriptingTypePairKey(FourCharCode from, FourCharCode to) noexcept
{
    return (static_cast<uint64_t>(from) << 32) | to;
}

} // namespace

CoercionHandler& CoercionHandler::shared()
{
    // Made once and kept for the process (coercers may run during exit).
    static CoercionHandler* handler = new CoercionHandler();
    return *handler;
}

// A later registration for the same pair replaces the earlier one. An empty coercer counts as none
// at lookup.
void CoercionHandler::registerCoercer(const ClassInfo& fromClass, const ClassInfo& toClass, ValueCoercer coercer)
{
    std::lock_guard lock(mutex_);
    valueCoercers_[ClassPair(&fromClass, &toClass)] = std::move(coercer);
}

void CoercionHandler::registerCoercer(FourCharCode fromType, FourCharCode toType, DescriptorCoercer coercer)
{
    std::lock_guard lock(mutex_);
    descriptorCoercers_[scriptingTypePairKey(fromType, toType)] = std::move(coercer);
}

Value CoercionHandler::coerceValue(const Value& value, const ClassInfo& toClass) const
{
    if (value.isNil())
        return Value();
    Ref<Object> object = value.object();
    if (object->isKindOfClass(toClass))
        return value;
    ValueCoercer coercer;
    {
        std::lock_guard lock(mutex_);
        // Walks from the object's own class upwards, so the coercer of the nearest class wins. The
        // target class must match exactly.
        for (const ClassInfo* cls = &object->objectClass(); cls && !coercer; cls = cls->superclass()) {
            auto it = valueCoercers_.find(ClassPair(cls, &toClass));
            if (it != valueCoercers_.end())
                coercer = it->second;
        }
    }
    if (!coercer)
        return detail::scriptingBuiltinValueCoercion(value, toClass);
    ScriptingNestingScope scope;
    if (!scope.allowed())
        return Value();
    return coercer(value, toClass);
}

Ref<Descriptor> CoercionHandler::coerceDescriptor(const Descriptor& source, FourCharCode toType, int16_t* status) const
{
    // Each return goes through here so that `status` and the result agree: a null result carries
    // the failure code, another result carries kScriptingNoError.
    auto answer = [status](Ref<Descriptor> result, int16_t failure) {
        if (status)
            *status = result ? kScriptingNoError : failure;
        return result;
    };
    // Comes before the table lookup, so a coercer registered from a type to itself is not asked.
    // The copy is frozen, even if the source is a mutable list.
    if (toType == source.descriptorType() || toType == kTypeWildCard)
        return answer(dynamicRefCast<Descriptor>(source.copy()), kScriptingCoercionFailed);
    DescriptorCoercer coercer;
    {
        std::lock_guard lock(mutex_);
        auto it = descriptorCoercers_.find(scriptingTypePairKey(source.descriptorType(), toType));
        if (it != descriptorCoercers_.end())
            coercer = it->second;
    }
    if (!coercer)
        return answer(detail::scriptingBuiltinDescriptorCoercion(source, toType), kScriptingCoercionFailed);
    ScriptingNestingScope scope;
    if (!scope.allowed())
        return answer(nullptr, kScriptingCoercionFailed);
    Ref<Descriptor> result;
    int16_t outcome = coercer(source, toType, result);
    // The coercer's own code reaches the caller, and whatever it put in `result` is dropped.
    // Reporting success with a null result still counts as a failed coercion.
    if (outcome != kScriptingNoError)
        return answer(nullptr, outcome);
    // A coercer may hand back a list it built; what it answers is a value.
    return answer(result ? dynamicRefCast<Descriptor>(result->copy()) : nullptr, kScriptingCoercionFailed);
}

} // namespace fnd::scripting
