// MultiArgumentFunctionParser: splitting an argument list at its top-level
// commas and the shared behaviour of many-argument function nodes.

#include "common/expression/MultiArgumentFunctionParser.hpp"

#include "common/expression/detail/NodeComparison.hpp"

#include <typeinfo>

using namespace expression::detail;

// Works in two passes over the text. The first checks the parentheses and counts the commas
// outside them; the second cuts at those commas and parses each piece. In "a,MAX(b,c),d" the comma
// inside the parentheses is at depth 1, so two commas count and three arguments result.
MultiArgumentFunctionParser::MultiArgumentFunctionParser(ParseInfo* argumentList)
{
    // Trimming works on a local copy, so the caller's range keeps its ends.
    ParseInfo list = *argumentList;
    TrimString(&list);
    int depth = 0;
    size_t commas = 0;
    for (const char* p = list.first; p <= list.last; ++p) {
        if (*p == '(') {
            ++depth;
        } else if (*p == ')') {
            // A closing parenthesis without an opener in this list is reported here, before any
            // argument has been parsed.
            if (--depth < 0)
                ThrowError(kUnbalancedParenthesis, Offset(list, p), Offset(list, p));
        } else if (*p == ',' && depth == 0) {
            ++commas;
        }
    }
    // n separators delimit n + 1 arguments, so the vector does not grow while they are added.
    mArguments.reserve(commas + 1);
    const char* start = list.first;
    const char* previousSeparator = list.first;
    depth = 0;
    for (const char* p = list.first; p <= list.last; ++p) {
        if (*p == '(') {
            ++depth;
        } else if (*p == ')') {
            // No test for a negative depth is needed here, because the first pass has already
            // raised on one.
            --depth;
        } else if (*p == ',' && depth == 0) {
            ParseInfo argument = SubSegment(list, start, p - 1);
            // The error range runs from the previous comma, or from the list start for the first
            // argument, to this comma. For "a,,b" it covers both commas.
            if (IsSegmentEmpty(argument))
                ThrowError(kEmptyExpression, Offset(list, previousSeparator), Offset(list, p));
            mArguments.push_back(Adopt(Parse(&argument)));
            start = p + 1;
            previousSeparator = p;
        }
    }
    // The last argument has no comma after it, so it is cut here; a list without top-level commas
    // is this one argument as a whole.
    ParseInfo argument = SubSegment(list, start, list.last);
    if (IsSegmentEmpty(argument))
        ThrowError(kEmptyExpression, Offset(list, previousSeparator), Offset(list, list.last));
    mArguments.push_back(Adopt(Parse(&argument)));
}

MultiArgumentFunctionParser::MultiArgumentFunctionParser(std::vector<std::unique_ptr<Parser>> arguments)
{
    for (std::unique_ptr<Parser>& argument : arguments) {
        if (argument)
            mArguments.push_back(Adopt(std::move(argument)));
    }
}

// An operand that fails the test settles the answer. Empty slots are skipped, so a node without
// arguments counts as constant.
bool MultiArgumentFunctionParser::IsConstantFrom(OperandTest test) const
{
    for (const std::unique_ptr<Parser>& argument : mArguments) {
        if (argument && !IsConstantOperand(*argument, test))
            return false;
    }
    return true;
}

bool MultiArgumentFunctionParser::HasVariable(const char* name) const
{
    for (const std::unique_ptr<Parser>& argument : mArguments) {
        if (argument && argument->HasVariable(name))
            return true;
    }
    return false;
}

// newNode is taken over only when true is returned. On false the caller still owns it, which
// ExtremumFunction::Simplify relies on to put its argument back. Success destroys oldNode, so code
// running inside that node must return at once.
bool MultiArgumentFunctionParser::ReplaceArgument(Parser* oldNode, std::unique_ptr<Parser>& newNode)
{
    // Without this test a null oldNode would match an emptied slot.
    if (!oldNode || !newNode)
        return false;
    for (std::unique_ptr<Parser>& argument : mArguments) {
        if (argument.get() == oldNode) {
            argument = Adopt(std::move(newNode));
            return true;
        }
    }
    return false;
}

void MultiArgumentFunctionParser::ReplaceVariableWithExpression(const char* name, const Parser& expression)
{
    for (size_t i = 0; i < mArguments.size(); ++i) {
        if (mArguments[i])
            mArguments[i]->ReplaceVariableWithExpression(name, expression);
    }
}

void MultiArgumentFunctionParser::ReplaceVariableWithExpression(int index, const Parser& expression)
{
    for (size_t i = 0; i < mArguments.size(); ++i) {
        if (mArguments[i])
            mArguments[i]->ReplaceVariableWithExpression(index, expression);
    }
}

void MultiArgumentFunctionParser::SetRoot(FunctionInterpreter* root)
{
    for (const std::unique_ptr<Parser>& argument : mArguments) {
        if (argument)
            argument->SetRoot(root);
    }
}

void MultiArgumentFunctionParser::Simplify()
{
    for (size_t i = 0; i < mArguments.size(); ++i)
        SimplifyOperand(mArguments[i]);
}

// The copy is made through the virtual function type, because this base does not know which
// derived class it is part of.
std::unique_ptr<Parser> MultiArgumentFunctionParser::MakeCopy() const
{
    std::vector<std::unique_ptr<Parser>> copies;
    copies.reserve(mArguments.size());
    for (const std::unique_ptr<Parser>& argument : mArguments) {
        if (argument)
            copies.push_back(argument->MakeCopy());
    }
    return CreateNewFunction(GetFunctionType(), std::move(copies));
}

// Two constant nodes are compared by value, without looking at their lists: MAX(1,2) and MAX(2,1)
// both go to sameValue. Otherwise the arguments must match pairwise in order, so MAX(x,1) differs
// from MAX(1,x).
bool MultiArgumentFunctionParser::IsEqualTo(const Parser& other, OperandTest test) const
{
    if (&other == this)
        return true;
    // The dynamic types must agree before the cast below; this also keeps a MIN from ever
    // equalling a MAX.
    if (typeid(other) != typeid(*this))
        return false;
    const auto& function = static_cast<const MultiArgumentFunctionParser&>(other);
    const bool constant = IsConstantNode(*this, test);
    const bool otherConstant = IsConstantNode(function, test);
    if (constant && otherConstant)
        return sameValue(*this, other);
    if (constant != otherConstant || mArguments.size() != function.mArguments.size())
        return false;
    for (size_t i = 0; i < mArguments.size(); ++i) {
        if (!sameOperand(mArguments[i], function.mArguments[i], test))
            return false;
    }
    return true;
}
