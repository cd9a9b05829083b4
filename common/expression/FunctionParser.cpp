// FunctionParser: the shared behaviour of one-argument function nodes.

#include "common/expression/FunctionParser.hpp"

#include "common/expression/detail/NodeComparison.hpp"

#include <typeinfo>

using namespace expression::detail;

// Implements a function node by passing evaluation, variable lookup, replacement and binding on to
// its single owned argument. An argument enters the node through Adopt, both at construction and
// on replacement. The default constructor leaves the argument null, which is why the forwarding
// methods test it first.
FunctionParser::FunctionParser(ParseInfo* argumentList)
{
    mArgument = Adopt(Parse(argumentList));
}

FunctionParser::FunctionParser(std::unique_ptr<Parser> argument)
{
    if (!argument)
        ThrowError(kEmptyExpression, -1, -1);
    mArgument = Adopt(std::move(argument));
}

double FunctionParser::Evaluate() const { return mArgument ? mArgument->Evaluate() : 0.0; }

SampleArray FunctionParser::EvaluateMultiple(int count) const
{
    return mArgument ? mArgument->EvaluateMultiple(count) : nullptr;
}

SampleArray FunctionParser::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    return mArgument ? mArgument->EvaluateMultipleSafely(flags, count) : nullptr;
}

bool FunctionParser::IsConstantFrom(OperandTest test) const
{
    // Without an argument there is nothing that could vary, so the node counts as constant.
    return !mArgument || IsConstantOperand(*mArgument, test);
}

bool FunctionParser::HasVariable(const char* name) const { return mArgument && mArgument->HasVariable(name); }

bool FunctionParser::ReplaceArgument(Parser* oldNode, std::unique_ptr<Parser>& newNode)
{
    // The match is by address, not by equal content. A refusal comes before the move, so newNode
    // still belongs to the caller; after success oldNode has been destroyed and must not be used.
    if (!oldNode || oldNode != mArgument.get() || !newNode)
        return false;
    mArgument = Adopt(std::move(newNode));
    return true;
}

void FunctionParser::ReplaceVariableWithExpression(const char* name, const Parser& expression)
{
    if (mArgument)
        mArgument->ReplaceVariableWithExpression(name, expression);
}

void FunctionParser::ReplaceVariableWithExpression(int index, const Parser& expression)
{
    if (mArgument)
        mArgument->ReplaceVariableWithExpression(index, expression);
}

void FunctionParser::SetRoot(FunctionInterpreter* root)
{
    if (mArgument)
        mArgument->SetRoot(root);
}

void FunctionParser::Simplify() { SimplifyOperand(mArgument); }

std::unique_ptr<Parser> FunctionParser::MakeCopy() const
{
    // The virtual type code selects the class of the copy, so a derived node needs its own
    // GetFunctionType to be copied as itself.
    return CreateNewFunction(GetFunctionType(), mArgument ? mArgument->MakeCopy() : nullptr);
}

bool FunctionParser::IsEqualTo(const Parser& other, OperandTest test) const
{
    // Equal dynamic types are what makes the static_cast below valid.
    if (typeid(other) != typeid(*this))
        return false;
    const auto& function = static_cast<const FunctionParser&>(other);
    const bool constant = IsConstantNode(*this, test);
    const bool otherConstant = IsConstantNode(function, test);
    // Two constant nodes are compared as whole nodes, so their arguments need not match. If only
    // one is constant they are unequal, and the arguments are not looked at.
    if (constant && otherConstant)
        return sameValue(*this, other);
    return constant == otherConstant && sameOperand(mArgument, function.mArgument, test);
}
