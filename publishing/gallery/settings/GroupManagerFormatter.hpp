#pragma once
// GroupManagerFormatter: what may be typed into the secondary users sheet's
// name and password cells. Names are 3 to 20 characters of lower-case
// letters, digits, "_" and "." (typed capitals are folded to lower case),
// begin with a letter and hold no two dots in a row; passwords are 6 to 20
// printable ASCII characters without space or "~", also without two dots in
// a row. While typing only the characters, the case, the first letter and
// the maximum length are checked, so a text may pass through shorter states;
// the minimum length applies when a row is committed (isCompleteStringValid,
// getObjectValue).
// Threads: immutable after construction; the two shared formatters are made
// once, thread-safely.

#include "fnd/Formatter.hpp"
#include "fnd/Range.hpp"

#include <string>

enum class GroupManagerFieldType : int64_t { Username = 0, Password = 1 };

class GroupManagerFormatter final : public fnd::Formatter {
    FND_CLASS(GroupManagerFormatter, fnd::Formatter)
    explicit GroupManagerFormatter(int64_t fieldType);

    static GroupManagerFormatter& usernameFormatter();
    static GroupManagerFormatter& passwordFormatter();

    int64_t fieldType() const noexcept { return fieldType_; }
    size_t minLength() const noexcept;
    size_t maxLength() const noexcept;
    /// The characters a text may hold; empty for a type that restricts none.
    const std::u16string& validCharacters() const noexcept { return validCharacters_; }

    std::optional<fnd::String> stringForObjectValue(const fnd::Value& value) const override;
    /// The text itself, when it is a whole valid text (the minimum length included).
    bool getObjectValue(fnd::Value* outValue, const fnd::String& text, fnd::String* errorDescription) const override;
    /// The kit's keystroke check: the whole partial text as an edit from the start.
    bool isPartialStringValid(const fnd::String& partial, fnd::String* newEditingString, fnd::String* errorDescription) const override;

    /// isPartialStringValid:proposedSelectedRange:originalString:originalSelectedRange:errorDescription:
    /// `partial` may be replaced by its lower-case form (the answer is then NO with the replacement in it).
    bool isPartialStringValid(fnd::String* partial, fnd::Range* proposedSelection, const fnd::String& original,
        fnd::Range originalSelection, fnd::String* errorDescription) const;
    /// A committed text: the keystroke rules on the whole text and the minimum length.
    bool isCompleteStringValid(const fnd::String& text, fnd::String* errorDescription = nullptr) const;

private:
    int64_t fieldType_;
    std::u16string validCharacters_;
};
