#pragma once
// The script evaluator the effect catalogue runs size scripts through: the
// producer's TPUtilities::executeScript over the shared script engine, which
// the object model installs. Its contract is the safe form: attributes
// become properties of the script's `this` (texts as string literals,
// numbers as number literals, only identifier keys), a time limit per
// evaluation, the result cut on a code point; the header and the script are
// run as given. Until an evaluator is installed, every evaluation answers
// nothing, so script-derived values read as not found.
// Threads: install and evaluate from any thread; an evaluation runs outside
// the lock that guards the installed function.

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <functional>
#include <optional>

using TPScriptEvaluator = std::function<std::optional<fnd::String>(
    const fnd::String& script, const fnd::String& header, const fnd::Dictionary* attributes)>;

/// Installs the evaluator (an empty function removes it); answers the previous one.
TPScriptEvaluator TPSetScriptEvaluator(TPScriptEvaluator evaluator);
/// Runs `script` after `header` with `attributes` through the installed evaluator.
std::optional<fnd::String> TPEvaluateScript(
    const fnd::String& script, const fnd::String& header, const fnd::Dictionary* attributes);
