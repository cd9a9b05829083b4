// TwoArgumentFunctionParser: splitting "(first, second)" and the shared
// behaviour of two-argument function nodes.

#include "common/expression/TwoArgumentFunctionParser.hpp"

#include "common/expression/detail/NodeComparison.hpp"

#include <typeinfo>

using namespace expression::detail;

// Splits an argument list at its first comma outside parentheses, parses the two sides into owned
// operands, and passes later tree operations on to both. FunctionParser looks after mArgument, and
// most overrides here call it first and then repeat the step for mSecondArgument. Replacement
// works through the parent: an operand that wants to be exchanged calls ReplaceArgument on this
// node. Copying goes through the function type, so a copy is again built from two operands.
TwoArgumentFunctionParser::TwoArgumentFunctionParser(ParseInfo* argumentList)
{
    // Trimming works on a copy of the segment, so the caller's bounds stay as they were.
    ParseInfo list = *argumentList;
    TrimString(&list);
    int depth = 0;
    const char* separator = nullptr;
    for (const char* p = list.first; p <= list.last; ++p) {
        if (*p == '(') {
            ++depth;
        } else if (*p == ')') {
            // A closing parenthesis with none open would take the depth below 0, as in "x), y",
            // and is reported at that character.
            if (--depth < 0)
                ThrowError(kUnbalancedParenthesis, Offset(list, p), Offset(list, p));
        } else if (*p == ',' && depth == 0) {
            // In "MAX(a, b), c" the first comma is met at depth 1 and skipped, so the split falls
            // before c.
            separator = p;
            break;
        }
    }
    // One argument only, as in "ATAN2(x)": the second argument is empty.
    if (!separator)
        ThrowError(kEmptyExpression, Offset(list, list.first), Offset(list, list.last));
    // A comma at either end leaves one side without text; refusing it here keeps separator - 1 and
    // separator + 1 inside the list.
    if (separator == list.first || separator == list.last)
        ThrowError(kEmptyExpression, Offset(list, separator), Offset(list, separator));
    for (const char* p = separator + 1; p <= list.last; ++p) {
        if (*p == ',')
            ThrowError(kExtraArgument, Offset(list, p + 1), Offset(list, list.last));
    }
    ParseInfo first = SubSegment(list, list.first, separator - 1);
    ParseInfo second = SubSegment(list, separator + 1, list.last);
    mArgument = Adopt(Parse(&first));
    mSecondArgument = Adopt(Parse(&second));
}

TwoArgumentFunctionParser::TwoArgumentFunctionParser(std::unique_ptr<Parser> first, std::unique_ptr<Parser> second)
{
    if (!first || !second)
        ThrowError(kEmptyExpression, -1, -1);
    mArgument = Adopt(std::move(first));
    mSecondArgument = Adopt(std::move(second));
}

bool TwoArgumentFunctionParser::IsConstantFrom(OperandTest test) const
{
    return FunctionParser::IsConstantFrom(test) && (!mSecondArgument || IsConstantOperand(*mSecondArgument, test));
}

bool TwoArgumentFunctionParser::HasVariable(const char* name) const
{
    return FunctionParser::HasVariable(name) || (mSecondArgument && mSecondArgument->HasVariable(name));
}

bool TwoArgumentFunctionParser::ReplaceArgument(Parser* oldNode, std::unique_ptr<Parser>& newNode)
{
    if (FunctionParser::ReplaceArgument(oldNode, newNode))
        return true;
    if (!oldNode || oldNode != mSecondArgument.get() || !newNode)
        return false;
    // The assignment destroys oldNode, so a node that asked for its own replacement must not touch
    // its members afterwards.
    mSecondArgument = Adopt(std::move(newNode));
    return true;
}

void TwoArgumentFunctionParser::ReplaceVariableWithExpression(const char* name, const Parser& expression)
{
    FunctionParser::ReplaceVariableWithExpression(name, expression);
    // If the second argument is itself the variable, this call comes back through ReplaceArgument,
    // and mSecondArgument is another node when it returns.
    if (mSecondArgument)
        mSecondArgument->ReplaceVariableWithExpression(name, expression);
}

void TwoArgumentFunctionParser::ReplaceVariableWithExpression(int index, const Parser& expression)
{
    FunctionParser::ReplaceVariableWithExpression(index, expression);
    if (mSecondArgument)
        mSecondArgument->ReplaceVariableWithExpression(index, expression);
}

void TwoArgumentFunctionParser::SetRoot(FunctionInterpreter* root)
{
    FunctionParser::SetRoot(root);
    if (mSecondArgument)
        mSecondArgument->SetRoot(root);
}

void TwoArgumentFunctionParser::Simplify()
{
    SimplifyOperand(mArgument);
    SimplifyOperand(mSecondArgument);
}

std::unique_ptr<Parser> TwoArgumentFunctionParser::MakeCopy() const
{
    std::unique_ptr<Parser> first = mArgument ? mArgument->MakeCopy() : nullptr;
    std::unique_ptr<Parser> second = mSecondArgument ? mSecondArgument->MakeCopy() : nullptr;
    return CreateNewFunction(GetFunctionType(), std::move(first), std::move(second));
}

bool TwoArgumentFunctionParser::IsEqualTo(const Parser& other, OperandTest test) const
{
    // The exact type match is what makes the static_cast below valid.
    if (typeid(other) != typeid(*this))
        return false;
    const auto& function = static_cast<const TwoArgumentFunctionParser&>(other);
    const bool constant = IsConstantNode(*this, test);
    const bool otherConstant = IsConstantNode(function, test);
    // Constant nodes compare by result, not by shape: ATAN2(1, 1) equals ATAN2(2, 2), since both
    // give 45.
    if (constant && otherConstant)
        return sameValue(*this, other);
    return constant == otherConstant && sameOperand(mArgument, function.mArgument, test)
        && sameOperand(mSecondArgument, function.mSecondArgument, test);
}
