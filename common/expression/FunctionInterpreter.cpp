// FunctionInterpreter: construction from text, trees and other interpreters;
// evaluation; the simplification driver; editing, assignment and comparison.
// The variable table is in FunctionInterpreterVariables.cpp.

#include "common/expression/FunctionInterpreter.hpp"

#include "common/expression/Variable.hpp"
#include "common/expression/detail/TreeBuilding.hpp"

#include <cstring>
#include <new>
#include <typeinfo>

using namespace expression::detail;

// Holds one expression tree together with a table of its variables. Text, copies and ready-made
// nodes all pass through install, which takes the tree over, makes this interpreter its root and
// runs Simplify. Simplify reduces the tree, tries to fold a constant one to a single number and
// rebuilds the table to match what is left, so variable indices can change. Having no tree is a
// legal state: evaluation raises kEmptyExpression, while the constancy tests answer true and the
// derivative is 0.
FunctionInterpreter::FunctionInterpreter() = default;

FunctionInterpreter::FunctionInterpreter(double value)
{
    install(K(value));
}

FunctionInterpreter::FunctionInterpreter(const char* text)
{
    if (!text)
        ThrowError(kEmptyExpression, -1, -1);
    // last is inclusive: "x+1" has length 3, so last is text + 2, the '1'.
    ParseInfo segment { text, text, text + std::strlen(text) - 1, this, 0 };
    initWithText(&segment);
}

FunctionInterpreter::FunctionInterpreter(ParseInfo* segment)
{
    // Overwrites the caller's root, so that variables met during the parse register here.
    // initWithText may also move the caller's first forward.
    segment->root = this;
    initWithText(segment);
}

FunctionInterpreter::FunctionInterpreter(std::unique_ptr<Parser> expression)
{
    if (expression)
        install(std::move(expression));
}

// The other's variable records are not copied; install builds a new table from the copied tree. An
// empty source gives an empty copy.
FunctionInterpreter::FunctionInterpreter(const FunctionInterpreter& other)
    : Parser()
{
    if (other.mExpression)
        install(other.mExpression->MakeCopy());
}

FunctionInterpreter::FunctionInterpreter(FunctionType type, const FunctionInterpreter& argument)
{
    // Only the one-argument types: ATAN2, MIN and MAX need more than one.
    if (type < kLnFunction || type > kFloorFunction)
        ThrowError(kUnknownFunctionType, -1, -1);
    install(CreateNewFunction(type, argument.CopyExpression()));
}

// An empty interpreter on either side raises kEmptyExpression, even for an operator that would use
// only the right operand. Separate statements fix the order of the copies.
FunctionInterpreter::FunctionInterpreter(const FunctionInterpreter& left, OperatorType type,
                                         const FunctionInterpreter& right)
{
    std::unique_ptr<Parser> leftCopy = left.CopyExpression();
    std::unique_ptr<Parser> rightCopy = right.CopyExpression();
    install(CreateNewOperator(type, std::move(leftCopy), std::move(rightCopy)));
}

FunctionInterpreter::~FunctionInterpreter() = default;

void FunctionInterpreter::initWithText(ParseInfo* segment)
{
    // Skips one leading '=', so "=a+b" parses as "a+b" while "==a" still leaves "=a". Only first
    // moves, so error offsets, measured from text, still count the skipped character.
    if (segment->first <= segment->last && *segment->first == '=')
        ++segment->first;
    install(Parse(segment));
}

// Takes ownership of node; null leaves the interpreter empty, and Simplify then returns at once.
void FunctionInterpreter::install(std::unique_ptr<Parser> node)
{
    mExpression = Adopt(std::move(node));
    if (mExpression)
        mExpression->SetRoot(this);
    Simplify();
}

double FunctionInterpreter::Evaluate() const
{
    if (!mExpression)
        ThrowError(kEmptyExpression, -1, -1);
    return mExpression->Evaluate();
}

SampleArray FunctionInterpreter::EvaluateMultiple(int count) const
{
    if (!mExpression)
        ThrowError(kEmptyExpression, -1, -1);
    // Tested after the empty check, so an empty interpreter raises its error even for a count of
    // 0.
    if (count < 1)
        return nullptr;
    return mExpression->EvaluateMultiple(count);
}

SampleArray FunctionInterpreter::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    if (!mExpression)
        ThrowError(kEmptyExpression, -1, -1);
    if (count < 1)
        return nullptr;
    // Without a flags array there is nowhere to record errors per sample, so this becomes the
    // plain evaluation.
    if (!flags)
        return mExpression->EvaluateMultiple(count);
    return mExpression->EvaluateMultipleSafely(flags, count);
}

bool FunctionInterpreter::IsConstant() const
{
    return !mExpression || mExpression->IsConstant();
}

bool FunctionInterpreter::IsConstantWhenSimplified() const
{
    // Judges the tree as it stands, relying on an earlier Simplify to have folded it.
    // ReplaceArgument does not simplify, so after it a foldable tree can still answer false.
    return !mExpression || mExpression->IsAConstant();
}

bool FunctionInterpreter::HasVariable(const char* name) const
{
    return GetVariableIndex(name) != -1;
}

bool FunctionInterpreter::ReplaceArgument(Parser* oldNode, std::unique_ptr<Parser>& newNode)
{
    // Only the top node can be replaced here. On false, newNode stays with the caller; an empty
    // interpreter accepts any oldNode.
    if (mExpression && oldNode != mExpression.get())
        return false;
    // A node that asks for its own replacement is deleted here, so its method must not touch its
    // members afterwards. No Simplify follows, because this can run in the middle of one.
    mExpression = Adopt(std::move(newNode));  // destroys the old expression
    if (mExpression)
        mExpression->SetRoot(this);
    return true;
}

void FunctionInterpreter::ReplaceVariableWithExpression(const char* name, const Parser& expression)
{
    const int index = GetVariableIndex(name);
    if (index < 0)
        ThrowError(kUnknownVariable, -1, -1);
    ReplaceVariableWithExpression(index, expression);
}

void FunctionInterpreter::ReplaceVariableWithExpression(int index, const Parser& expression)
{
    if (!mExpression)
        ThrowError(kEmptyExpression, -1, -1);
    const char* current = GetVariableName(index);
    if (!current)
        ThrowError(kUnknownVariable, -1, -1);
    // A copy is needed because current may point into the record whose name is reset below, and
    // the name is still used after that.
    const std::string name = current;
    mExpression->ReplaceVariableWithExpression(index, expression);
    // Replacing x by x+1 keeps x in use, so its record stays. Otherwise the record is blanked
    // rather than erased, which keeps the indices of later variables unchanged.
    if (!expression.HasVariable(name.c_str())) {
        VariableRecord& removed = mVariables[static_cast<size_t>(index)];
        removed.name.reset();
        removed.values.clear();
        removed.hasValues = false;
        removed.value = 0.0;
        const auto indexed = mIndexOfName.find(name);
        if (indexed != mIndexOfName.end() && indexed->second == index) {
            mIndexOfName.erase(indexed);
            // A later record of the same name (one added with
            // AddVariableToList) becomes the first of its name.
            for (size_t i = static_cast<size_t>(index) + 1; i < mVariables.size(); ++i) {
                if (mVariables[i].name && *mVariables[i].name == name) {
                    mIndexOfName.emplace(name, static_cast<int>(i));
                    break;
                }
            }
        }
    }
    // Calls the tree's Simplify, not the interpreter's, so the table is not rebuilt at this point
    // and the blanked slot remains.
    if (mExpression)
        mExpression->Simplify();
}

void FunctionInterpreter::Simplify()
{
    if (!mExpression)
        return;
    mExpression->Simplify();  // may replace the top node
    if (mExpression && !mExpression->IsAConstant() && mExpression->IsConstantWhenSimplified()) {
        // Evaluated outside the try block: an evaluation error goes to the caller, and the
        // variable table has not been touched yet.
        const double value = mExpression->Evaluate();
        try {
            mExpression = Adopt(K(value));
        } catch (const ParseErrorMsg&) {
            // Allocation failure: keep the unfolded expression.
        }
    }
    // Rebuild the table from the variables still in the tree, keeping values.
    std::vector<VariableRecord> previous = std::move(mVariables);
    auto previousIndex = std::move(mIndexOfName);
    ClearVariables();
    try {
        mVariables.reserve(previous.size());
        mIndexOfName.reserve(previous.size());
    } catch (const std::bad_alloc&) {
        // Only room made ahead; the table grows as it is rebuilt.
    }
    try {
        mExpression->SetRoot(this);
        // Values are matched by name, not by index. If x=2 and y=3 were at 0 and 1 and only y is
        // left in the tree, y moves to index 0 and keeps 3. Records without a name are the ones
        // blanked by ReplaceVariableWithExpression.
        for (VariableRecord& record : previous) {
            if (!record.name)
                continue;
            const int index = GetVariableIndex(record.name->c_str());
            if (index < 0)
                continue;
            VariableRecord& kept = mVariables[static_cast<size_t>(index)];
            kept.values = std::move(record.values);
            kept.hasValues = record.hasValues;
            kept.value = record.value;
        }
    } catch (const ParseErrorMsg&) {
        // If SetRoot fails, no record has been moved out yet, so the old table returns with its
        // values; the error is not passed on.
        mVariables = std::move(previous);
        mIndexOfName = std::move(previousIndex);
    }
}

std::unique_ptr<Parser> FunctionInterpreter::PartialDerivative(const char* name) const
{
    if (!mExpression)
        return K(0.0);
    std::unique_ptr<Parser> derivative = mExpression->PartialDerivative(name);
    // Sums, differences and conditionals answer "no tree" for a failed rule;
    // the whole expression reports that as an error instead of a null result.
    if (!derivative)
        ThrowError(kNoDerivative, -1, -1);
    return derivative;
}

std::unique_ptr<Parser> FunctionInterpreter::PartialDerivative(int index) const
{
    const char* name = GetVariableName(index);
    // An index without a name stands for nothing in the expression, so the derivative is 0 rather
    // than an error.
    if (!name)
        return K(0.0);
    return PartialDerivative(name);
}

std::unique_ptr<Parser> FunctionInterpreter::PartialDerivative(const Variable& variable) const
{
    return PartialDerivative(variable.GetName());
}

std::unique_ptr<Parser> FunctionInterpreter::CopyExpression() const
{
    if (!mExpression)
        ThrowError(kEmptyExpression, -1, -1);
    return mExpression->MakeCopy();
}

std::unique_ptr<Parser> FunctionInterpreter::MakeCopy() const
{
    // Unlike the copy constructor, this raises kEmptyExpression when there is no tree to copy.
    return std::unique_ptr<Parser>(new FunctionInterpreter(CopyExpression()));
}

bool FunctionInterpreter::operator==(const Parser& node) const
{
    if (!mExpression)
        return false;
    const Parser& top = *mExpression;
    // Exact dynamic types must match before the node's own comparison runs. An empty interpreter
    // equals no node, though it does equal another empty interpreter in the overload below.
    if (typeid(node) != typeid(top))
        return false;
    return top == node;
}

bool FunctionInterpreter::operator==(const FunctionInterpreter& other) const
{
    if (!mExpression || !other.mExpression)
        return !mExpression && !other.mExpression;
    return *mExpression == *other.mExpression;
}

FunctionInterpreter& FunctionInterpreter::operator=(std::unique_ptr<Parser> node)
{
    // Here two unique_ptrs hold the same node; releasing one prevents a double delete.
    if (node && node.get() == mExpression.get()) {
        (void)node.release();  // already ours
        return *this;
    }
    mExpression.reset();
    // Simplify carries values over by name, so the table is emptied first; otherwise a new x would
    // inherit the old x's value.
    ClearVariables();
    install(std::move(node));
    return *this;
}

FunctionInterpreter& FunctionInterpreter::operator=(const FunctionInterpreter& other)
{
    if (&other == this)
        return *this;
    // Copied before the old tree is destroyed: a failed copy leaves this interpreter as it was,
    // and other may itself be a node inside that tree.
    std::unique_ptr<Parser> expression = other.mExpression ? other.mExpression->MakeCopy() : nullptr;
    mExpression.reset();
    ClearVariables();
    install(std::move(expression));
    return *this;
}

// The whole current tree becomes the left operand: x+1 combined with y under kMultiplyOperator is
// (x+1)*y. The table is not cleared, so variables that remain keep their values.
FunctionInterpreter& FunctionInterpreter::combine(OperatorType type, std::unique_ptr<Parser> node)
{
    if (!mExpression || !node)
        ThrowError(kEmptyExpression, -1, -1);
    std::unique_ptr<Parser> left = std::move(mExpression);
    mExpression = Adopt(CreateNewOperator(type, std::move(left), std::move(node)));
    mExpression->SetRoot(this);
    Simplify();
    return *this;
}

FunctionInterpreter& FunctionInterpreter::operator+=(std::unique_ptr<Parser> node)
{
    return combine(kPlusOperator, std::move(node));
}

FunctionInterpreter& FunctionInterpreter::operator-=(std::unique_ptr<Parser> node)
{
    return combine(kMinusOperator, std::move(node));
}

FunctionInterpreter& FunctionInterpreter::operator*=(std::unique_ptr<Parser> node)
{
    return combine(kMultiplyOperator, std::move(node));
}

FunctionInterpreter& FunctionInterpreter::operator/=(std::unique_ptr<Parser> node)
{
    return combine(kDivideOperator, std::move(node));
}

FunctionInterpreter& FunctionInterpreter::operator%=(std::unique_ptr<Parser> node)
{
    return combine(kModulusOperator, std::move(node));
}

FunctionInterpreter& FunctionInterpreter::operator+=(const FunctionInterpreter& other)
{
    // An empty other counts as 0 and changes nothing. The copy is complete before combine moves
    // the tree, so f += f gives f+f.
    return other.mExpression ? combine(kPlusOperator, other.CopyExpression()) : *this;
}

FunctionInterpreter& FunctionInterpreter::operator-=(const FunctionInterpreter& other)
{
    return other.mExpression ? combine(kMinusOperator, other.CopyExpression()) : *this;
}

FunctionInterpreter& FunctionInterpreter::operator*=(const FunctionInterpreter& other)
{
    if (other.mExpression)
        return combine(kMultiplyOperator, other.CopyExpression());
    // An empty factor counts as 0 too, so the product becomes the constant 0, even if this
    // interpreter was empty. Simplify then drops the variables, as none are left in the tree.
    mExpression = Adopt(K(0.0));
    Simplify();
    return *this;
}

FunctionInterpreter& FunctionInterpreter::operator/=(const FunctionInterpreter& other)
{
    // Since an empty expression counts as 0, using one as the divisor is reported as a division by
    // zero.
    if (!other.mExpression)
        ThrowError(kDivisionByZero, -1, -1);
    return combine(kDivideOperator, other.CopyExpression());
}

FunctionInterpreter& FunctionInterpreter::operator%=(const FunctionInterpreter& other)
{
    if (!other.mExpression)
        ThrowError(kDivisionByZero, -1, -1);
    return combine(kModulusOperator, other.CopyExpression());
}
