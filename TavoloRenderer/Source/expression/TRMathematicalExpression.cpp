// TRMathematicalExpression: forwards to the renderer's copy of the engine.

#include "TavoloRenderer/Source/expression/TRMathematicalExpression.hpp"

#include "common/expression/MathematicalExpressionEngine.hpp"

#include "fnd/ClassInfo.hpp"

// Wraps one expression engine per object and forwards to it; creation either yields an object
// whose formula was accepted or yields null.
FND_DEFINE_CLASS(TRMathematicalExpression)

TRMathematicalExpression::TRMathematicalExpression()
    : mEngine(std::make_unique<expression::MathematicalExpressionEngine>())
{
}

// Defined here, where the engine's type is complete: the header only forward-declares it, and the
// unique_ptr member needs the full type to delete it.
TRMathematicalExpression::~TRMathematicalExpression() = default;

double TRMathematicalExpression::evaluateString(const fnd::String* formula)
{
    return expression::MathematicalExpressionEngine::evaluateString(formula);
}

fnd::Ref<TRMathematicalExpression> TRMathematicalExpression::createWithString(
    const fnd::String* formula, std::optional<fnd::String>* error)
{
    fnd::Ref<TRMathematicalExpression> object
        = fnd::Ref<TRMathematicalExpression>::adopt(new TRMathematicalExpression());
    // On refusal the local reference goes out of scope and frees the new object with its engine,
    // so a caller can't get one without a formula.
    if (!object->mEngine->initWithString(formula, error))
        return nullptr;
    return object;
}

fnd::Ref<TRMathematicalExpression> TRMathematicalExpression::create()
{
    // Takes the ordinary path with a null formula, which initWithString refuses.
    return createWithString(nullptr, nullptr);
}

void TRMathematicalExpression::setValueForVariable(double value, const fnd::String& name)
{
    mEngine->setValueForVariable(value, name);
}

double TRMathematicalExpression::valueForVariable(const fnd::String& name) const
{
    return mEngine->valueForVariable(name);
}

void TRMathematicalExpression::setVariableValues(const fnd::Dictionary& values)
{
    mEngine->setVariableValues(values);
}

double TRMathematicalExpression::evaluate() const { return mEngine->evaluate(); }
