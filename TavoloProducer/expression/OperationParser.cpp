// OperationParser: the shared behaviour of operator nodes.

#include "TavoloProducer/expression/OperationParser.hpp"

#include "TavoloProducer/expression/detail/NodeComparison.hpp"
#include "TavoloProducer/expression/detail/TreeBuilding.hpp"

#include <typeinfo>

using namespace expression::detail;

// Supplies what operator nodes share: owning two operands, passing queries and substitutions down
// to them, and replacing nodes in the tree. This constructor parses the left operand before the
// right one. Replacement runs upwards: a node asks its parent's ReplaceArgument to put another
// node in its slot, which destroys the asking node. A true result from the ReplaceSelf methods
// therefore means that the object no longer exists and the caller must return without using it.
OperationParser::OperationParser(ParseInfo* left, ParseInfo* right)
{
    mLeft = Adopt(Parse(left));
    mRight = Adopt(Parse(right));
}

OperationParser::OperationParser(std::unique_ptr<Parser> left, std::unique_ptr<Parser> right)
{
    // Both operands are checked before either is adopted, so a node is never built with just one.
    if (!left || !right)
        ThrowError(kEmptyExpression, -1, -1);
    mLeft = Adopt(std::move(left));
    mRight = Adopt(std::move(right));
}

SampleArray OperationParser::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    // Fallback for operators without their own array form: samples without an error are marked,
    // earlier error codes are kept, and no array is returned. Null flags are tolerated.
    for (int i = 0; flags && i < count; ++i) {
        if (flags[i] == 0)
            flags[i] = 254;
    }
    return nullptr;
}

bool OperationParser::IsConstant() const
{
    // An absent operand counts as constant.
    return (!mLeft || mLeft->IsConstant()) && (!mRight || mRight->IsConstant());
}

bool OperationParser::HasVariable(const char* name) const
{
    return (mLeft && mLeft->HasVariable(name)) || (mRight && mRight->HasVariable(name));
}

bool OperationParser::ReplaceArgument(Parser* oldNode, std::unique_ptr<Parser>& newNode)
{
    // newNode is moved from only when a slot matches. After a false result the caller still owns
    // it, which ReplaceSelfWith relies on to restore its operand.
    if (!oldNode || !newNode)
        return false;
    if (oldNode == mLeft.get()) {
        // The assignment destroys the old operand, often the very node whose method made this
        // call.
        mLeft = Adopt(std::move(newNode));
        return true;
    }
    if (oldNode == mRight.get()) {
        mRight = Adopt(std::move(newNode));
        return true;
    }
    return false;
}

void OperationParser::ReplaceVariableWithExpression(const char* name, const Parser& expression)
{
    if (mLeft)
        mLeft->ReplaceVariableWithExpression(name, expression);
    if (mRight)
        mRight->ReplaceVariableWithExpression(name, expression);
}

void OperationParser::ReplaceVariableWithExpression(int index, const Parser& expression)
{
    if (mLeft)
        mLeft->ReplaceVariableWithExpression(index, expression);
    if (mRight)
        mRight->ReplaceVariableWithExpression(index, expression);
}

void OperationParser::SetRoot(FunctionInterpreter* root)
{
    if (mLeft)
        mLeft->SetRoot(root);
    if (mRight)
        mRight->SetRoot(root);
}

void OperationParser::Simplify()
{
    // The owning slot is passed, not the bare node, because simplifying an operand can put a
    // different node there.
    SimplifyOperand(mLeft);
    SimplifyOperand(mRight);
}

std::unique_ptr<Parser> OperationParser::MakeCopy() const
{
    std::unique_ptr<Parser> left = mLeft ? mLeft->MakeCopy() : nullptr;
    std::unique_ptr<Parser> right = mRight ? mRight->MakeCopy() : nullptr;
    // The operator type selects the class to create, so this one method can copy different
    // operators.
    return CreateNewOperator(GetOperatorType(), std::move(left), std::move(right));
}

bool OperationParser::operator==(const Parser& other) const
{
    if (typeid(other) != typeid(*this))
        return false;
    const auto& operation = static_cast<const OperationParser&>(other);
    // Constant nodes of the same class compare by value, so 1 + 4 equals 2 + 3. Others compare
    // operand by operand in order, so a + b differs from b + a.
    if (IsConstant() && operation.IsConstant())
        return sameValue(*this, other);
    return sameOperand(mLeft, operation.mLeft) && sameOperand(mRight, operation.mRight);
}

bool OperationParser::ReplaceSelfWith(Parser* operand)
{
    std::unique_ptr<Parser>* slot = nullptr;
    if (operand && operand == mLeft.get())
        slot = &mLeft;
    else if (operand && operand == mRight.get())
        slot = &mRight;
    if (!slot || !mParent)
        return false;
    // The operand is taken out first, because destroying this node would destroy everything it
    // still owns. If the parent refuses, the operand goes back into its slot.
    std::unique_ptr<Parser> detached = std::move(*slot);
    if (mParent->ReplaceArgument(this, detached))
        return true;  // this node is gone
    *slot = std::move(detached);
    return false;
}

bool OperationParser::ReplaceSelfWithNew(std::unique_ptr<Parser> node)
{
    if (!mParent || !node)
        return false;
    // If the parent refuses the node, it is destroyed when this call ends, and the present node
    // stays.
    return mParent->ReplaceArgument(this, node);
}

bool OperationParser::ReplaceSelfWithConstant(double value)
{
    if (!mParent)
        return false;
    std::unique_ptr<Parser> constant;
    try {
        // A failed allocation of the constant only cancels the simplification; the existing node
        // remains usable.
        constant = K(value);
    } catch (const ParseErrorMsg&) {
        return false;
    }
    return ReplaceSelfWithNew(std::move(constant));
}

bool OperationParser::IsConstantValue(const Parser& operand, double v)
{
    // Constancy is tested first so that Evaluate is not called on a tree that depends on
    // variables. A NaN operand matches no value here.
    return operand.IsConstant() && operand.Evaluate() == v;
}

bool OperationParser::IsConstantTrue(const Parser& operand)
{
    // Any nonzero constant is true, and so is NaN, since NaN differs from 0.
    return operand.IsConstant() && operand.Evaluate() != 0.0;
}
