#pragma once
// CoercionHandler (NSScriptCoercionHandler): the process's one table of
// coercers that turn a value into another class (text into a colour, say)
// and a descriptor into another descriptor type ('list' into 'rgba', say).
//
// Value coercion: a value already of the requested class (or a subclass) is
// answered as it is; otherwise the coercer registered for its class, or for
// the nearest superclass that has one, to exactly the requested class; then
// the built-in number-to-text and text-to-number coercions; else nil.
// Descriptor coercion: the requested type itself or '****' answers the
// descriptor; otherwise the coercer registered for exactly the pair of types,
// whose status is final; then the built-in coercions among 'long', 'sing',
// 'doub', 'utxt' and 'TEXT'; else nil with kScriptingCoercionFailed.
// A coercer may coerce again (a list's items, say); coercions nested deeper
// than kMaxNesting fail, so coercers that call each other cannot recurse
// without end.
// Ownership: the table keeps the coercers for the whole process; a second
// registration for the same pair replaces the first.
// Threads: thread-safe; registration and lookup take the table's mutex,
// coercers are called without it (on the caller's thread).

#include "fnd/ClassInfo.hpp"
#include "fnd/Object.hpp"
#include "fnd/ScriptingDescriptor.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace fnd::scripting {

class CoercionHandler final : public Object {
    FND_CLASS(CoercionHandler, Object)
public:
    /// Coerces `value` to `toClass`; nil when it cannot.
    using ValueCoercer = std::function<Value(const Value& value, const ClassInfo& toClass)>;
    /// Fills `result` with `source` as `toType` and answers kScriptingNoError,
    /// or answers a failure status (result then ignored).
    using DescriptorCoercer = std::function<int16_t(const Descriptor& source, FourCharCode toType, Ref<Descriptor>& result)>;

    /// The deepest nesting of coercions inside coercers.
    static constexpr int kMaxNesting = 16;

    /// sharedCoercionHandler.
    static CoercionHandler& shared();

    /// registerCoercer:selector:toConvertFromClass:toClass:.
    void registerCoercer(const ClassInfo& fromClass, const ClassInfo& toClass, ValueCoercer coercer);
    /// A descriptor coercer for one pair of types.
    void registerCoercer(FourCharCode fromType, FourCharCode toType, DescriptorCoercer coercer);

    /// coerceValue:toClass:.
    Value coerceValue(const Value& value, const ClassInfo& toClass) const;
    /// `source` as `toType`, or nil with the failure status in `status`
    /// (kScriptingNoError on success) when it is not null.
    Ref<Descriptor> coerceDescriptor(const Descriptor& source, FourCharCode toType, int16_t* status = nullptr) const;

private:
    CoercionHandler() = default;
    using ClassPair = std::pair<const ClassInfo*, const ClassInfo*>;

    mutable std::mutex mutex_;
    std::map<ClassPair, ValueCoercer> valueCoercers_;
    std::unordered_map<uint64_t, DescriptorCoercer> descriptorCoercers_; // key: from << 32 | to
};

} // namespace fnd::scripting
