#pragma once
// Text rules over the text's word and grapheme boundaries (Pango's): the
// range a double click selects (a word; a run of spaces and tabs; a line
// break; otherwise the composed character), composed character sequences
// (a base with its combining marks, a surrogate pair) and word stepping.
// Sentences follow ICU's sentence boundaries with English abbreviations
// ("Mr. Smith" is one sentence); a sentence keeps the spaces and the
// paragraph break after it, and never splits a composed character sequence.
// Indexes are UTF-16 units; an index at or past the end gives (length, 0).
// Threads: any thread.

#include "fnd/AttributedString.hpp"
#include "fnd/Range.hpp"
#include "fnd/String.hpp"

namespace appkit {

fnd::Range doubleClickAtIndex(const fnd::String& text, size_t index);
inline fnd::Range doubleClickAtIndex(const fnd::AttributedString& text, size_t index)
{
    return doubleClickAtIndex(text.string(), index);
}
fnd::Range rangeOfComposedCharacterSequenceAtIndex(const fnd::String& text, size_t index);
/// The sentence that holds `index`, with its trailing spaces and paragraph break.
fnd::Range rangeOfSentenceAtIndex(const fnd::String& text, size_t index);
inline fnd::Range rangeOfSentenceAtIndex(const fnd::AttributedString& text, size_t index)
{
    return rangeOfSentenceAtIndex(text.string(), index);
}
/// The end of the word after `index` (forward) or the start of the word before it.
size_t nextWordFromIndex(const fnd::String& text, size_t index, bool forward);

} // namespace appkit
