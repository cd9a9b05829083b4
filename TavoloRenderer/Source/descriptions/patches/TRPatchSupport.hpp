#pragma once
// Private helpers shared by the renderer's composition patches: the class
// record through which a patch is made outside the registry (so that it has
// its class name and class answers), the loop-local time of the timers, the
// class-name walks, and reading state entries and stored plugs.
// Errors: null or false as each helper says, with one log line for outside data
// of the wrong form.
// Threads: the class records are made once (function-local statics) and
// read-only afterwards; the other helpers keep no state.

#include "TavoloCore/Source/Objects/TCObject.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Value.hpp"
#include "qc/Patch.hpp"
#include "qc/PatchManager.hpp"

#include <cmath>
#include <string>
#include <string_view>

namespace trpatches {

/// The class record of T under `name`: instances from T's default
/// constructor, the description T::kDescription. One record per T.
template <class T> const qc::PatchClass& classRecord(const char* name)
{
    static const qc::PatchClass record(
        name, [] { return fnd::Ref<qc::Patch>(fnd::Ref<T>::adopt(new T())); },
        T::kDescription);
    return record;
}

/// A new T made and initialised through its class record; null when its
/// initialisation fails.
template <class T> fnd::Ref<T> instantiate(const char* name, const fnd::Value& identifier)
{
    return fnd::dynamicRefCast<T>(classRecord<T>(name).instantiate(identifier));
}

/// The description the timers share: safe, processor, no subpatches, executed every pass.
inline constexpr qc::PatchDescription kTimerDescription {
    .executionMode = qc::ExecutionMode::Processor, .timeMode = qc::TimeMode::EveryPass,
    .allowsSubpatches = false, .isSafe = true };

/// The remainder of t / length with the quotient truncated towards zero (the
/// sign of t), or 0 when the length is not above 0.
inline double loopLocalTime(double t, double length)
{
    return length > 0 ? std::fmod(t, length) : 0.0;
}

inline bool classNameEndsWith(const qc::Patch& patch, std::string_view suffix)
{
    const std::string& name = patch.className();
    return name.size() >= suffix.size()
        && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// The number under `key`; false (logged) when present but not a number.
inline bool readStateNumber(
    const qc::Patch& patch, const fnd::Dictionary& state, const char* key, double* out)
{
    fnd::Value v = state.objectForKey(key);
    if (!v)
        return false;
    if (!v.isNumber()) {
        patch.logMessage(std::string("state entry \"") + key + "\" is not a number");
        return false;
    }
    double d = v.doubleValue();
    if (!std::isfinite(d)) {
        patch.logMessage(std::string("state entry \"") + key + "\" is not a finite number");
        return false;
    }
    *out = d;
    return true;
}

inline bool readStateBool(
    const qc::Patch& patch, const fnd::Dictionary& state, const char* key, bool* out)
{
    fnd::Value v = state.objectForKey(key);
    if (!v)
        return false;
    if (!v.isNumber()) {
        patch.logMessage(std::string("state entry \"") + key + "\" is not a boolean");
        return false;
    }
    *out = v.boolValue();
    return true;
}

/// The plug of a stored "plug" imprint, rebuilt by the model's closed
/// factory with no montage; null (one log line) when the entry is not a
/// dictionary, names no model class or gives an object that is not a P.
template <class P>
fnd::Ref<P> plugFromImprint(
    const qc::Patch& patch, const fnd::Value& imprint, const char* expectedClass)
{
    auto dict = imprint.asDictionary();
    fnd::Ref<TCObject> object = dict ? TCObject::objectWithImprint(dict.get(), nullptr) : nullptr;
    auto plug = fnd::dynamicRefCast<P>(object);
    if (!plug)
        patch.logMessage(
            std::string("the stored plug is not a ") + expectedClass + "; no plug is kept");
    return plug;
}

} // namespace trpatches
