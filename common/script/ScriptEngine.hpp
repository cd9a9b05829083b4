#pragma once
// tavolo::ScriptEngine: the small JavaScript snippets of effect descriptions
// (show times, size scripts), evaluated in one global context of the plain
// global class under a lock and a time limit per evaluation. The text is
// the caller's header, a line per attribute, then the script; attribute keys
// that are not identifiers are skipped, strings lose every line terminator
// (LF, CR, U+2028, U+2029) and have backslashes and quotes escaped, numbers
// are written in the C locale (NaN and Infinity as JavaScript spells them).
//
// The library is static with hidden symbols: each shared library that links
// it keeps its own context, so a global one script sets is seen by the next
// script of the same library only.
// Threads: any; evaluations are serialised by the engine's lock, which is
// held only around the evaluation itself.

#include "fnd/Dictionary.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavolo {

class ScriptEngine {
public:
    struct Result {
        /// The value's whole text; none when the script did not parse, threw
        /// or was stopped.
        std::optional<std::string> text;
        bool timedOut = false;
    };

    /// The library's engine, made at first use and kept for the process.
    static ScriptEngine& shared();

    Result evaluate(std::string_view header, const fnd::Dictionary* attributes, std::string_view script);

    /// Seconds one evaluation may run (0.5 by default); values not above 0 are ignored.
    double timeLimit() const;
    void setTimeLimit(double seconds);

    /// The attribute lines of `attributes` as they enter the script.
    static std::string attributeLines(const fnd::Dictionary* attributes);

private:
    ScriptEngine();
    struct Impl;
    Impl* impl_; // kept for the process
};

} // namespace tavolo
