#pragma once
// Formatter (NSFormatter): the base of the number and date formatters, and
// of any formatter a text cell takes. It turns values into the text shown
// and edited, turns text back into a value, and judges text while it is
// being typed.
// - getObjectValue fails, with a description, for text that is not a value
//   of the formatter.
// - isPartialStringValid refuses keystrokes that can never lead to a value.
//   The default takes every partial text.
// Ownership: none beyond the subclass's settings.
// Threads: as the subclass says (the foundation's formatters are thread-safe).

#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <optional>

namespace fnd {

class Formatter : public Object {
    FND_CLASS(Formatter, Object)
    /// stringForObjectValue: the text shown for `value`; nullopt for a value
    /// of a kind the formatter does not take.
    virtual std::optional<String> stringForObjectValue(const Value& value) const = 0;
    /// editingStringForObjectValue: the text to edit; the shown text by default.
    virtual std::optional<String> editingStringForObjectValue(const Value& value) const
    {
        return stringForObjectValue(value);
    }
    /// getObjectValue:forString:errorDescription: the value the whole text
    /// spells. False, with `outValue` untouched and a description, when the
    /// text is none.
    virtual bool getObjectValue(Value* outValue, const String& text, String* errorDescription) const = 0;
    /// isPartialStringValid:newEditingString:errorDescription: whether
    /// `partial` may stand while the user types. False refuses the change;
    /// `newEditingString` may then propose a text to show instead (left empty
    /// when none), `errorDescription` says why.
    virtual bool isPartialStringValid(const String& partial, String* newEditingString, String* errorDescription) const;

protected:
    Formatter() = default;
};

} // namespace fnd
