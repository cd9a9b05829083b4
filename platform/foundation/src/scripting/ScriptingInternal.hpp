#pragma once
// Internal: the built-in coercions of the scripting area, shared by the
// coercion handler.
// Threads: pure functions.

#include "fnd/ScriptingDescriptor.hpp"
#include "fnd/Value.hpp"

namespace fnd {
class ClassInfo;
}

namespace fnd::scripting::detail {

/// Among 'long', 'sing', 'doub', 'utxt' and 'TEXT': numbers convert when the
/// value fits the target exactly enough (a whole number in range for 'long',
/// a finite value in range for 'sing'), text to a number when the whole
/// text (spaces around it allowed) is one decimal number, a number to its
/// shortest text, text between the two text types when every character
/// fits. Nil otherwise, and for data of the wrong size.
Ref<Descriptor> scriptingBuiltinDescriptorCoercion(const Descriptor& source, FourCharCode toType);

/// Numbers to text and text to numbers; nil for anything else.
Value scriptingBuiltinValueCoercion(const Value& value, const ClassInfo& toClass);

} // namespace fnd::scripting::detail
