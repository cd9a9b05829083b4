#pragma once
// HTML text helpers over the same parser library: the text of an HTML
// fragment with its tags removed, and entity replacement in plain text.
// Neither loads anything from outside. Threads: thread-safe (no shared state).

#include "fnd/String.hpp"

namespace xml {

/// The text content of an HTML fragment (tags dropped, entities replaced).
fnd::String textFromHTML(const fnd::String& html);
/// Named (HTML 4) and numeric character references replaced by their
/// characters; unknown or malformed references are kept as they stand.
fnd::String replaceEntities(const fnd::String& text);

} // namespace xml
