/*
 * Judges text for the name and password cells in two stages that share one set of rules. The
 * keystroke check with a selection does the work: length, folding of names, allowed characters,
 * dots and first letter, in that order. The shorter overload calls it as if the whole text were
 * typed at the start. The check of a committed text runs it too and adds the minimum length, and
 * getObjectValue relies on that. The field type chosen at construction selects the character set
 * and the limits.
 */
#include "GroupManagerFormatter.hpp"

#include "fnd/ClassInfo.hpp"

namespace {

std::u16string usernameCharacters()
{
    // Capitals are absent because names are folded to lower case before they are compared with
    // this set.
    const std::string ascii = "0123456789_.abcdefghijklmnopqrstuvwxyz";
    return std::u16string(ascii.begin(), ascii.end());
}

// "!" to "}": the printable ASCII characters without space and "~".
std::u16string passwordCharacters()
{
    std::u16string out;
    for (char16_t c = u'!'; c <= u'}'; ++c)
        out.push_back(c);
    return out;
}

bool isASCIILetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

void describe(fnd::String* out, const char* text)
{
    if (out)
        *out = fnd::String(text);
}

} // namespace

// Any other field type leaves validCharacters_ empty, which switches off both the character check
// and the dot check.
GroupManagerFormatter::GroupManagerFormatter(int64_t fieldType)
    : fieldType_(fieldType)
{
    if (fieldType == int64_t(GroupManagerFieldType::Username))
        validCharacters_ = usernameCharacters();
    else if (fieldType == int64_t(GroupManagerFieldType::Password))
        validCharacters_ = passwordCharacters();
}

GroupManagerFormatter& GroupManagerFormatter::usernameFormatter()
{
    // The static reference keeps the object alive, so the returned C++ reference stays valid
    // between calls.
    static const fnd::Ref<GroupManagerFormatter> shared = fnd::make<GroupManagerFormatter>(int64_t(GroupManagerFieldType::Username));
    return *shared;
}

GroupManagerFormatter& GroupManagerFormatter::passwordFormatter()
{
    static const fnd::Ref<GroupManagerFormatter> shared = fnd::make<GroupManagerFormatter>(int64_t(GroupManagerFieldType::Password));
    return *shared;
}

size_t GroupManagerFormatter::minLength() const noexcept
{
    switch (fieldType_) {
    case int64_t(GroupManagerFieldType::Username): return 3;
    case int64_t(GroupManagerFieldType::Password): return 6;
    default: return 100;
    }
}

size_t GroupManagerFormatter::maxLength() const noexcept
{
    switch (fieldType_) {
    case int64_t(GroupManagerFieldType::Username):
    case int64_t(GroupManagerFieldType::Password): return 20;
    default: return 100;
    }
}

std::optional<fnd::String> GroupManagerFormatter::stringForObjectValue(const fnd::Value& value) const
{
    if (!value.isString())
        return std::nullopt;
    return value.stringValue();
}

bool GroupManagerFormatter::getObjectValue(fnd::Value* outValue, const fnd::String& text, fnd::String* errorDescription) const
{
    // On refusal outValue is left untouched and errorDescription tells why.
    if (!isCompleteStringValid(text, errorDescription))
        return false;
    if (outValue)
        *outValue = fnd::Value(text);
    return true;
}

bool GroupManagerFormatter::isPartialStringValid(const fnd::String& partial, fnd::String* newEditingString, fnd::String* errorDescription) const
{
    fnd::String text = partial;
    fnd::Range selection { text.length(), 0 };
    if (isPartialStringValid(&text, &selection, fnd::String(), fnd::Range { 0, 0 }, errorDescription))
        return true;
    // Written only when the text was folded: "Ab" gives false with "ab" here, while "a!" gives
    // false and leaves it alone. The table view relies on this to tell a correction from a
    // refusal.
    if (newEditingString && text != partial)
        *newEditingString = text;
    return false;
}

// False has two meanings. If *partial was replaced, the folded text is acceptable and no
// description is written; if it is unchanged, the text was refused. Callers must compare the text
// to tell them apart.
bool GroupManagerFormatter::isPartialStringValid(fnd::String* partial, fnd::Range* proposedSelection, const fnd::String& original,
    fnd::Range originalSelection, fnd::String* errorDescription) const
{
    (void)proposedSelection;
    if (!partial)
        return false;
    if (partial->length() > maxLength()) {
        describe(errorDescription, "The text is too long.");
        return false;
    }
    const bool isName = fieldType_ == int64_t(GroupManagerFieldType::Username);
    fnd::String text = *partial;
    bool changed = false;
    // Folding precedes the character check, which would otherwise refuse each capital.
    if (isName) {
        fnd::String lower = text.lowercaseString();
        if (lower != text) {
            text = lower;
            changed = true;
        }
    }
    const std::u16string units = text.utf16();
    if (!validCharacters_.empty()) {
        for (size_t i = 0; i < units.size(); ++i) {
            if (validCharacters_.find(units[i]) == std::u16string::npos) {
                describe(errorDescription, "The text holds a character that is not allowed.");
                return false;
            }
            // In "a..b" this stops at index 1. The bound on i + 1 lets a single dot at the end
            // pass.
            if (units[i] == u'.' && i + 1 < units.size() && units[i + 1] == u'.') {
                describe(errorDescription, "The text may not hold two dots in a row.");
                return false;
            }
        }
    }
    // Only an edit at the start can change the first character. With an empty partial text, the
    // character after the replaced range would move to the front: for original "a1b" and range {0,
    // 1} that is "1", which is refused. If nothing follows, first stays 0 and the empty text
    // passes.
    if (isName && originalSelection.location == 0) {
        char16_t first = 0;
        if (!units.empty())
            first = units[0];
        else if (originalSelection.max() < original.length())
            first = original.characterAtIndex(originalSelection.max());
        if (first && !isASCIILetter(first)) {
            describe(errorDescription, "A name must begin with a letter.");
            return false;
        }
    }
    // Done last, so the replacement handed back has already passed the rules above.
    if (changed) {
        *partial = text;
        return false;
    }
    return true;
}

bool GroupManagerFormatter::isCompleteStringValid(const fnd::String& text, fnd::String* errorDescription) const
{
    // Typed capitals were shown folded: the committed text is judged, and kept, in lower case.
    fnd::String copy = fieldType_ == int64_t(GroupManagerFieldType::Username) ? text.lowercaseString() : text;
    fnd::Range selection { 0, 0 };
    if (!isPartialStringValid(&copy, &selection, fnd::String(), fnd::Range { 0, 0 }, errorDescription))
        return false;
    // The minimum belongs here and not in the keystroke check, or the first letter typed would
    // already be refused.
    if (copy.length() < minLength()) {
        describe(errorDescription, "The text is too short.");
        return false;
    }
    return true;
}

FND_DEFINE_CLASS_NAMED(GroupManagerFormatter, "GroupManagerFormatter", nullptr)
