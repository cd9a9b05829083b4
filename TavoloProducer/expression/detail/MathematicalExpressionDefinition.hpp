// The definition of the expression object, compiled once per class by
// TPMathematicalExpression.cpp and TRMathematicalExpression.cpp with
// TP_EXPRESSION_CLASS set (see MathematicalExpressionDeclaration.hpp).

#include "TavoloProducer/expression/FunctionInterpreter.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/Number.hpp"

#include <limits>

// Turns a formula into an interpreter and a dictionary from variable names to the interpreter's
// indices. The formula is parsed first, since the names and indices are read from the finished
// interpreter; a trial evaluation then decides whether the object may be handed out. Later calls
// by name go through indexOf to an index and on to the interpreter, which holds the values. Parse
// errors raised by building or evaluating are caught here and become a text, a log line, 0.0 or
// NaN.
FND_DEFINE_CLASS(TP_EXPRESSION_CLASS)

TP_EXPRESSION_CLASS::TP_EXPRESSION_CLASS() = default;
// The declaration only forward-declares FunctionInterpreter, so the unique_ptr can be destroyed
// only where its header is included.
TP_EXPRESSION_CLASS::~TP_EXPRESSION_CLASS() = default;

double TP_EXPRESSION_CLASS::evaluateString(const fnd::String* formula)
{
    if (!formula)
        return 0.0;
    std::unique_ptr<FunctionInterpreter> interpreter;
    try {
        interpreter = std::make_unique<FunctionInterpreter>(formula->c_str());
    } catch (const ParseErrorMsg& error) {
        fnd::log("Parser Error: %s", _ErrorToString(error));
        return 0.0;
    }
    // A second block, since a formula can build and still fail here: "1/x" parses, then divides by
    // zero at x = 0.
    try {
        for (int i = 0; i < interpreter->GetNumberOfVariables(); ++i)
            interpreter->SetVariableValue(i, 0.0);
        return interpreter->Evaluate();
    } catch (const ParseErrorMsg& error) {
        fnd::log("Parser Error: %s", _ErrorToString(error));
        return 0.0;
    }
}

fnd::Ref<TP_EXPRESSION_CLASS> TP_EXPRESSION_CLASS::createWithString(const fnd::String* formula,
                                                                    std::optional<fnd::String>* error)
{
    fnd::Ref<TP_EXPRESSION_CLASS> object = fnd::Ref<TP_EXPRESSION_CLASS>::adopt(new TP_EXPRESSION_CLASS());
    if (!object->initWithString(formula, error))
        return nullptr;
    return object;
}

fnd::Ref<TP_EXPRESSION_CLASS> TP_EXPRESSION_CLASS::create()
{
    return createWithString(nullptr, nullptr);
}

namespace {

void reportBuildError(const ParseErrorMsg& failure, std::optional<fnd::String>* error)
{
    const char* text = _ErrorToString(failure);
    if (error)
        *error = fnd::String(text);
    else
        fnd::log("%s\n", text);
}

} // namespace

bool TP_EXPRESSION_CLASS::initWithString(const fnd::String* formula, std::optional<fnd::String>* error)
{
    if (!formula) {
        // Clears a text left over from an earlier call, so the caller can tell nil from a real
        // error.
        if (error)
            error->reset();
        return false;
    }
    try {
        mInterpreter = std::make_unique<FunctionInterpreter>(formula->c_str());
    } catch (const ParseErrorMsg& failure) {
        reportBuildError(failure, error);
        return false;
    }
    // Filled after the build, so variables that simplification removed get no entry. setObject
    // takes the object first and the key second: index, then name.
    mIndicesForVariables = fnd::Dictionary::createMutable();
    for (int i = 0; i < mInterpreter->GetNumberOfVariables(); ++i) {
        if (const char* name = mInterpreter->GetVariableName(i))
            mIndicesForVariables->setObject(fnd::Value(i), fnd::Value(fnd::String(name)));
        mInterpreter->SetVariableValue(i, 0.0);
    }
    // Trial evaluation at 0.0: value errors (codes below 20) are expected for
    // formulas like "1/x"; structural ones mean the formula is unusable.
    try {
        (void)mInterpreter->Evaluate();
    } catch (const ParseErrorMsg& failure) {
        // For "1/x" the division by zero at x = 0 has a lower code and is ignored, as a later
        // value of x may be valid.
        if (failure.type >= kUnknownVariable) {
            reportBuildError(failure, error);
            mInterpreter.reset();
            return false;
        }
    }
    return true;
}

int TP_EXPRESSION_CLASS::indexOf(const fnd::String& name) const
{
    if (!mIndicesForVariables)
        return -1;
    // A missing name gives a value that is not a number, hence -1, which callers test before
    // touching the interpreter.
    const fnd::Value index = mIndicesForVariables->objectForKey(fnd::Value(name));
    return index.isNumber() ? static_cast<int>(index.unsignedIntegerValue()) : -1;
}

void TP_EXPRESSION_CLASS::setValueForVariable(double value, const fnd::String& name)
{
    const int index = indexOf(name);
    if (index >= 0)
        mInterpreter->SetVariableValue(index, value);
}

double TP_EXPRESSION_CLASS::valueForVariable(const fnd::String& name) const
{
    const int index = indexOf(name);
    if (index < 0)
        return 0.0;
    try {
        return mInterpreter->GetVariableValue(index);
    } catch (const ParseErrorMsg&) {
        return 0.0;
    }
}

void TP_EXPRESSION_CLASS::setVariableValues(const fnd::Dictionary& values)
{
    if (!mIndicesForVariables)
        return;
    // Walks the formula's own variables, not the caller's entries, so a name foreign to the
    // formula never reaches the interpreter.
    for (const fnd::Dictionary::Entry& entry : *mIndicesForVariables) {
        const fnd::Value value = values.objectForKey(entry.key);
        if (!value.isNil())
            mInterpreter->SetVariableValue(static_cast<int>(entry.value.unsignedIntegerValue()), value.doubleValue());
    }
}

double TP_EXPRESSION_CLASS::evaluate() const
{
    if (!mInterpreter)
        return std::numeric_limits<double>::quiet_NaN();
    // A failure here leaves the object usable: after a NaN at x = 0, setting x to 4 makes "1/x"
    // give 0.25.
    try {
        return mInterpreter->Evaluate();
    } catch (const ParseErrorMsg&) {
        return std::numeric_limits<double>::quiet_NaN();
    }
}
