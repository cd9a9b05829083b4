#pragma once
// Reads business cards: the first vCard (version 3.0 or 4.0) of a text into
// person properties (PSContactSource.hpp). The reader unfolds lines, reads
// parameters (quoted, comma-separated, the 4.0 caret encoding), undoes the
// text escapes, takes the character set from a byte-order mark (UTF-8 or
// UTF-16) or, in 3.0, a property's CHARSET parameter, and otherwise
// requires UTF-8. Anything malformed (no BEGIN/END, no or another VERSION,
// a broken line, invalid characters) gives nil and an error; properties it
// has no use for (photos, keys, extensions) are skipped.
// Threads: stateless, safe from any thread.

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"

#include <string_view>

/// Error domain of the reader (code 1: malformed card).
inline constexpr std::string_view PSVCardErrorDomain = "PSVCardErrorDomain";

class PSVCardParser {
public:
    /// The person properties of the first vCard in `bytes`, nil (and
    /// `outError` set) when the text is no valid vCard 3.0 or 4.0.
    static fnd::Ref<fnd::Dictionary> propertiesFromVCard(
        std::string_view bytes, fnd::Ref<fnd::Error>* outError = nullptr);
    static fnd::Ref<fnd::Dictionary> propertiesFromVCardData(
        const fnd::Data& data, fnd::Ref<fnd::Error>* outError = nullptr);
};
