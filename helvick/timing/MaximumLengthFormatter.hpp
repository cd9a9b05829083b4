#pragma once
// MaximumLengthFormatter: a text-field formatter that refuses edits longer
// than a maximum (64 characters, UTF-16 units, by default) with a beep. The
// beep goes through a process-wide hook, a no-op unless the host installs one.
// Threads: confined to the thread of its text field (the main thread).

#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <functional>
#include <optional>

/// NSBeep: the hook the formatter calls; an empty function restores the no-op.
void setMaximumLengthFormatterBeepHook(std::function<void()> hook);

class MaximumLengthFormatter final : public fnd::Object {
    FND_CLASS(MaximumLengthFormatter, fnd::Object)
    static fnd::Ref<MaximumLengthFormatter> create();

    /// A formatter loaded from an interface file starts at 64 whatever was stored.
    void awakeFromNib() noexcept { m_maximumLength = 64; }
    size_t maximumLength() const noexcept { return m_maximumLength; }
    void setMaximumLength(size_t length) noexcept { m_maximumLength = length; }

    /// The object when it is a string, else nil.
    std::optional<fnd::String> stringForObjectValue(const fnd::Value& object) const;
    /// The object value is the string itself; the error is cleared; true.
    bool getObjectValue(fnd::Value* object, const fnd::String& string, std::optional<fnd::String>* error) const;
    /// False with a beep when the partial string is longer than the maximum.
    /// The new editing string and the error are cleared either way.
    bool isPartialStringValid(const fnd::String& partial, std::optional<fnd::String>* newString,
        std::optional<fnd::String>* error) const;

private:
    MaximumLengthFormatter() = default;
    size_t m_maximumLength = 64;
};
