// TPMathematicalExpression: forwards to the producer's copy of the engine.

#include "TavoloProducer/expression/TPMathematicalExpression.hpp"

#include "common/expression/MathematicalExpressionEngine.hpp"

#include "fnd/ClassInfo.hpp"

// Each object wraps one engine, created in the constructor and given its formula through
// createWithString, which hands the object out only if the engine accepts that formula. Setting
// variables, reading them and evaluating then pass straight through to that engine, so the
// variable state lives there. One-shot evaluation goes to the engine class itself and makes no
// object.
FND_DEFINE_CLASS(TPMathematicalExpression)

TPMathematicalExpression::TPMathematicalExpression()
    : mEngine(std::make_unique<expression::MathematicalExpressionEngine>())
{
}

// Defaulted here, where the engine's header is included, because destroying the unique_ptr needs
// the complete type.
TPMathematicalExpression::~TPMathematicalExpression() = default;

double TPMathematicalExpression::evaluateString(const fnd::String* formula)
{
    return expression::MathematicalExpressionEngine::evaluateString(formula);
}

fnd::Ref<TPMathematicalExpression> TPMathematicalExpression::createWithString(
    const fnd::String* formula, std::optional<fnd::String>* error)
{
    fnd::Ref<TPMathematicalExpression> object
        = fnd::Ref<TPMathematicalExpression>::adopt(new TPMathematicalExpression());
    if (!object->mEngine->initWithString(formula, error))
        return nullptr;
    return object;
}

fnd::Ref<TPMathematicalExpression> TPMathematicalExpression::create()
{
    // Relies on the engine refusing a nil formula.
    return createWithString(nullptr, nullptr);
}

void TPMathematicalExpression::setValueForVariable(double value, const fnd::String& name)
{
    mEngine->setValueForVariable(value, name);
}

double TPMathematicalExpression::valueForVariable(const fnd::String& name) const
{
    return mEngine->valueForVariable(name);
}

void TPMathematicalExpression::setVariableValues(const fnd::Dictionary& values)
{
    mEngine->setVariableValues(values);
}

double TPMathematicalExpression::evaluate() const { return mEngine->evaluate(); }
