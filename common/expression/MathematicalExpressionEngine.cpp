// The expression objects' engine: building from a formula, variables by name,
// evaluation.

#include "common/expression/MathematicalExpressionEngine.hpp"

#include "common/expression/FunctionInterpreter.hpp"

#include "fnd/Log.hpp"
#include "fnd/Number.hpp"

#include <limits>

namespace expression {

namespace {

// Turns a formula into an interpreter, maps its variable names to table indices and evaluates it
// with values set by name. initWithString comes first, as it creates both the interpreter and the
// dictionary that the other member functions work on; before it, evaluate gives a quiet NaN and
// values set by name are ignored. evaluateString stands apart and uses an interpreter of its own
// for one call.
void reportEngineBuildError(const ParseErrorMsg& failure, std::optional<fnd::String>* error)
{
    const char* text = _ErrorToString(failure);
    if (error)
        *error = fnd::String(text);
    else
        fnd::log("%s\n", text);
}

} // namespace

MathematicalExpressionEngine::MathematicalExpressionEngine() = default;
// Defined here because the header only declares FunctionInterpreter, and destroying the unique_ptr
// to it needs the complete type.
MathematicalExpressionEngine::~MathematicalExpressionEngine() = default;

double MathematicalExpressionEngine::evaluateString(const fnd::String* formula)
{
    if (!formula)
        return 0.0;
    // Declared outside the try blocks because building and evaluating are guarded separately, and
    // the second block uses what the first one made.
    std::unique_ptr<FunctionInterpreter> interpreter;
    try {
        interpreter = std::make_unique<FunctionInterpreter>(formula->c_str());
    } catch (const ParseErrorMsg& error) {
        fnd::log("Parser Error: %s", _ErrorToString(error));
        return 0.0;
    }
    try {
        for (int i = 0; i < interpreter->GetNumberOfVariables(); ++i)
            interpreter->SetVariableValue(i, 0.0);
        return interpreter->Evaluate();
    } catch (const ParseErrorMsg& error) {
        fnd::log("Parser Error: %s", _ErrorToString(error));
        return 0.0;
    }
}

bool MathematicalExpressionEngine::initWithString(
    const fnd::String* formula, std::optional<fnd::String>* error)
{
    if (!formula) {
        // An empty error marks a null formula, whereas a failed build leaves a text in it.
        if (error)
            error->reset();
        return false;
    }
    try {
        interpreter_ = std::make_unique<FunctionInterpreter>(formula->c_str());
    } catch (const ParseErrorMsg& failure) {
        reportEngineBuildError(failure, error);
        return false;
    }
    indicesForVariables_ = fnd::Dictionary::createMutable();
    // Building has already simplified the formula, so these indices are final. A removed record
    // has no name and is left out without shifting the others: if the middle one of a, b and c is
    // gone, a maps to 0 and c to 2.
    for (int i = 0; i < interpreter_->GetNumberOfVariables(); ++i) {
        if (const char* name = interpreter_->GetVariableName(i))
            indicesForVariables_->setObject(fnd::Value(i), fnd::Value(fnd::String(name)));
        interpreter_->SetVariableValue(i, 0.0);
    }
    // Trial evaluation at 0.0: value errors (codes below 20) are expected for
    // formulas like "1/x"; structural ones mean the formula is unusable.
    try {
        (void)interpreter_->Evaluate();
    } catch (const ParseErrorMsg& failure) {
        // Lower codes are passed over because they may vanish with other values: "1/x" builds,
        // although it cannot be evaluated until x is set to something other than 0.
        if (failure.type >= kUnknownVariable) {
            reportEngineBuildError(failure, error);
            interpreter_.reset();
            return false;
        }
    }
    return true;
}

int MathematicalExpressionEngine::indexOf(const fnd::String& name) const
{
    if (!indicesForVariables_)
        return -1;
    const fnd::Value index = indicesForVariables_->objectForKey(fnd::Value(name));
    // Index 0 is a real variable, so a missing name is recognised by the type of the value and not
    // by its number.
    return index.isNumber() ? static_cast<int>(index.unsignedIntegerValue()) : -1;
}

void MathematicalExpressionEngine::setValueForVariable(double value, const fnd::String& name)
{
    const int index = indexOf(name);
    if (index >= 0)
        interpreter_->SetVariableValue(index, value);
}

double MathematicalExpressionEngine::valueForVariable(const fnd::String& name) const
{
    const int index = indexOf(name);
    if (index < 0)
        return 0.0;
    try {
        return interpreter_->GetVariableValue(index);
    } catch (const ParseErrorMsg&) {
        return 0.0;
    }
}

void MathematicalExpressionEngine::setVariableValues(const fnd::Dictionary& values)
{
    if (!indicesForVariables_)
        return;
    // The loop runs over the formula's variables, not over the caller's entries. The nil test
    // keeps a variable that is not mentioned from being set to 0: for "a+b" with a = 1 and b = 2,
    // passing only a = 5 makes the formula 7.
    for (const fnd::Dictionary::Entry& entry : *indicesForVariables_) {
        const fnd::Value value = values.objectForKey(entry.key);
        if (!value.isNil())
            interpreter_->SetVariableValue(
                static_cast<int>(entry.value.unsignedIntegerValue()), value.doubleValue());
    }
}

double MathematicalExpressionEngine::evaluate() const
{
    if (!interpreter_)
        return std::numeric_limits<double>::quiet_NaN();
    try {
        return interpreter_->Evaluate();
    } catch (const ParseErrorMsg&) {
        // The failure is not remembered. "1/x" gives a NaN while x is 0, and 0.25 once x is set to
        // 4.
        return std::numeric_limits<double>::quiet_NaN();
    }
}

} // namespace expression
