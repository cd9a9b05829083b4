// The declaration of the expression object, shared by the producer's class
// (TPMathematicalExpression) and the renderer's (TRMathematicalExpression).
// Included once per class by TPMathematicalExpression.hpp or
// TRMathematicalExpression.hpp, with TP_EXPRESSION_CLASS naming the class and
// TP_EXPRESSION_EXPORT its visibility; hence no include guard.
//
// An expression object is built once from a formula; callers set variables by
// name and read the formula's value without touching node trees. Errors of the
// engine never leave it as exceptions: construction reports them as a text or
// a log line, evaluation answers a quiet NaN.
// Ownership: owns its interpreter and the dictionary from variable names to
// the interpreter's indices (filled once, after simplification).
// Threads: confined; one thread at a time, no locks.

#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <memory>
#include <optional>

class FunctionInterpreter;

class TP_EXPRESSION_EXPORT TP_EXPRESSION_CLASS final : public fnd::Object {
    FND_CLASS(TP_EXPRESSION_CLASS, fnd::Object)

    /// One-shot evaluation with every variable at 0.0; errors give 0.0 and the
    /// log line "Parser Error: %s". A null formula (nil) gives 0.0 silently.
    static double evaluateString(const fnd::String* formula);

    /// initWithString:error:. Null when the formula is nil (then *error is nil),
    /// does not build, or fails its trial evaluation with a code of 20 or more;
    /// the error's text goes to *error, or to the log ("%s\n") when error is null.
    static fnd::Ref<TP_EXPRESSION_CLASS> createWithString(const fnd::String* formula,
                                                          std::optional<fnd::String>* error = nullptr);
    /// init: an object is only made from a formula, so this is always null.
    static fnd::Ref<TP_EXPRESSION_CLASS> create();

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
    TP_EXPRESSION_CLASS();
    ~TP_EXPRESSION_CLASS() override;
    bool initWithString(const fnd::String* formula, std::optional<fnd::String>* error);
    /// The index of a variable, or -1.
    int indexOf(const fnd::String& name) const;

    std::unique_ptr<FunctionInterpreter> mInterpreter;
    fnd::Ref<fnd::Dictionary> mIndicesForVariables;
};
