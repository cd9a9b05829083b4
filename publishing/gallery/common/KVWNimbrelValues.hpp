#pragma once
// Reading and writing the gallery's property texts: a listing record's two
// property namespaces, numbers of any text (never wrapping), "," lists,
// calendar dates ("%a, %d %b %Y %H:%M:%S %Z", English, GMT or numeric zone),
// and URL texts escaped as the service expects (bytes a URL cannot hold
// become "%XX"; reserved characters and "%" stay).
// Threads: pure functions; RecordProperties borrows its record.

#include "fnd/Date.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace kvwvalues {

/// The "urn:nimbrel:property" (N) and "urn:pixora:property" (P) texts of a
/// listing record; a property that is not text counts as missing.
class RecordProperties {
public:
    explicit RecordProperties(const fnd::Dictionary* record);
    std::optional<fnd::String> n(const char* name) const { return textOf(nimbrel_.get(), name); }
    std::optional<fnd::String> p(const char* name) const { return textOf(pixora_.get(), name); }
    std::optional<fnd::String> nOrP(const char* name) const;
    std::optional<fnd::String> pOrN(const char* name) const;

private:
    static std::optional<fnd::String> textOf(const fnd::Dictionary* properties, const char* name);
    fnd::Ref<fnd::Dictionary> nimbrel_, pixora_;
};

/// The leading decimal digits as a number; 0 for none; saturates.
uint64_t unsignedOf(const fnd::String& text);
/// An optional sign and the leading digits; 0 for none; saturates.
int64_t integerOf(const fnd::String& text);
/// The parts of a "," list; none for the empty text.
std::vector<fnd::String> splitList(const fnd::String& text);
fnd::String joinList(const std::vector<fnd::String>& parts);
std::optional<fnd::Date> parseCalendarDate(const fnd::String& text);
fnd::String escapeURLText(const fnd::String& text);

} // namespace kvwvalues
