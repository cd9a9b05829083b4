#pragma once
// TRMathematicalExpression: the renderer's expression object, the producer's
// TPMathematicalExpression under the renderer's name. It is built once from a
// formula; callers set variables by name and read the formula's value without
// touching node trees. Every call forwards to the renderer library's own
// hidden copy of the expression engine
// (common/expression/MathematicalExpressionEngine.hpp), which gives
// the rules of building, variables and evaluation. The renderer library hides
// its symbols; only this class is exported.
// Errors: null from creation with the parser's text in *error (or the log), as
// below; evaluation of a formula that fails gives 0.0 with one log line.
// Ownership: owns its engine. Formula texts passed by pointer are borrowed for
// the call.
// Threads: confined; one thread at a time, no locks.

#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <memory>
#include <optional>

namespace expression {
class MathematicalExpressionEngine;
}

class __attribute__((visibility("default"))) TRMathematicalExpression final : public fnd::Object {
    FND_CLASS(TRMathematicalExpression, fnd::Object)

    /// One-shot evaluation with every variable at 0.0; errors give 0.0 and the
    /// log line "Parser Error: %s". A null formula (nil) gives 0.0 silently.
    static double evaluateString(const fnd::String* formula);

    /// initWithString:error:. Null when the formula is nil (then *error is nil),
    /// does not build, or fails its trial evaluation with a code of 20 or more;
    /// the error's text goes to *error, or to the log ("%s\n") when error is null.
    static fnd::Ref<TRMathematicalExpression> createWithString(
        const fnd::String* formula, std::optional<fnd::String>* error = nullptr);
    /// init: an object is only made from a formula, so this is always null.
    static fnd::Ref<TRMathematicalExpression> create();

    /// setValue:forVariable:; a name that is not a variable of the formula is ignored.
    void setValueForVariable(double value, const fnd::String& name);
    /// The variable's current value; 0.0 for a name that is not a variable.
    double valueForVariable(const fnd::String& name) const;
    /// Sets every variable of the formula that values names (values answer
    /// doubleValue); other entries are ignored, other variables keep their values.
    void setVariableValues(const fnd::Dictionary& values);
    /// The formula's value for the current variables; a quiet NaN on any error.
    double evaluate() const;

private:
    TRMathematicalExpression();
    ~TRMathematicalExpression() override;

    std::unique_ptr<expression::MathematicalExpressionEngine> mEngine;
};
