#pragma once
// TPUtilities: class operations the producer and the host share: combined
// identifiers ("transition/preset"), description scripts in the producer's
// own script context, and new UUID strings.
// Threads: any; the script context serialises evaluations.

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <optional>

class TPUtilities {
public:
    TPUtilities() = delete;

    /// The part before the first "/" (the whole string without one).
    static std::optional<fnd::String> idOfCombinedID(const std::optional<fnd::String>& combined);
    /// The part between the first and the second "/", or "Default".
    static fnd::String presetIDOfCombinedID(const std::optional<fnd::String>& combined);

    /// Evaluates header, attribute lines and script in the producer's
    /// context; the value's whole text between parentheses, or none when the
    /// script did not parse, threw or ran past its time limit.
    static std::optional<fnd::String> executeScript(
        const std::optional<fnd::String>& script, const fnd::String& header, const fnd::Dictionary* attributes);
    static double scriptTimeLimit();
    static void setScriptTimeLimit(double seconds);

    /// A new UUID, upper-case 8-4-4-4-12.
    static fnd::String stringWithNewUUID();
};
