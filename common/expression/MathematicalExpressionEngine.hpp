#pragma once
// MathematicalExpressionEngine: what an expression object does, written once
// for the producer's TPMathematicalExpression and the renderer's
// TRMathematicalExpression, which forward every call to it. It holds the
// interpreter built from one formula and the dictionary from variable names to
// the interpreter's indices; callers set variables by name and read the
// formula's value without touching node trees. Errors of the interpreter never
// leave it as exceptions: building reports them as a text or a log line,
// evaluation answers a quiet NaN.
// The engine is compiled once, into a static library with hidden symbols that
// each of the two shared libraries links privately: each library carries its
// own copy, and neither exports or binds to the other's. The class is marked
// hidden as well, so code that merely holds one (std::unique_ptr and the like)
// exports nothing of it either.
// Ownership: owns its interpreter and the dictionary (filled once, after
// simplification). Formula texts passed by pointer are borrowed for the call.
// Threads: confined; one thread at a time, no locks.

#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <memory>
#include <optional>

class FunctionInterpreter;

namespace expression {

class __attribute__((visibility("hidden"))) MathematicalExpressionEngine {
public:
    MathematicalExpressionEngine();
    MathematicalExpressionEngine(const MathematicalExpressionEngine&) = delete;
    MathematicalExpressionEngine& operator=(const MathematicalExpressionEngine&) = delete;
    ~MathematicalExpressionEngine();

    /// One-shot evaluation with every variable at 0.0; errors give 0.0 and the
    /// log line "Parser Error: %s". A null formula (nil) gives 0.0 silently.
    static double evaluateString(const fnd::String* formula);

    /// Builds from the formula. False when the formula is null (then *error is
    /// reset), does not build, or fails its trial evaluation at 0.0 with a code
    /// of 20 or more; the error's text goes to *error, or to the log ("%s\n")
    /// when error is null. Called once, on a fresh engine.
    bool initWithString(const fnd::String* formula, std::optional<fnd::String>* error);

    /// A name that is not a variable of the formula is ignored.
    void setValueForVariable(double value, const fnd::String& name);
    /// The variable's current value; 0.0 for a name that is not a variable.
    double valueForVariable(const fnd::String& name) const;
    /// Sets every variable of the formula that values names (values answer
    /// doubleValue); other entries are ignored, other variables keep their values.
    void setVariableValues(const fnd::Dictionary& values);
    /// The formula's value for the current variables; a quiet NaN on any error.
    double evaluate() const;

private:
    /// The index of a variable, or -1.
    int indexOf(const fnd::String& name) const;

    std::unique_ptr<FunctionInterpreter> interpreter_;
    fnd::Ref<fnd::Dictionary> indicesForVariables_;
};

} // namespace expression
