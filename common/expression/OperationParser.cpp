// OperationParser: the shared behaviour of operator nodes.

#include "common/expression/OperationParser.hpp"

#include "common/expression/detail/NodeComparison.hpp"
#include "common/expression/detail/TreeBuilding.hpp"

#include <new>
#include <typeinfo>
#include <vector>

using namespace expression::detail;

// Builds operator nodes from two operands and walks chains of them in loops. Each walk goes down
// through mLeft until it meets a left operand that is no operator node, then either climbs back
// through mParent or unwinds a list, handling right operands on the way. The climbs depend on
// every installed operand having its mParent set, which the constructors and ReplaceArgument do
// through Adopt. Simplification adds one piece of shared state, mLeftSimplified, which the walk
// sets on a node just before calling its Simplify. The ReplaceSelf methods work through the
// parent, so after a true result the node must not be touched.
OperationParser::OperationParser(ParseInfo* left, ParseInfo* right)
{
    mLeft = Adopt(Parse(left));
    mRight = Adopt(Parse(right));
}

OperationParser::OperationParser(std::unique_ptr<Parser> left, std::unique_ptr<Parser> right)
{
    // Both operands are tested before either is moved, so the node is never built with one operand
    // missing.
    if (!left || !right)
        ThrowError(kEmptyExpression, -1, -1);
    mLeft = Adopt(std::move(left));
    mRight = Adopt(std::move(right));
}

OperationParser::~OperationParser()
{
    // Unlink the left spine and destroy it one node at a time: each node goes
    // with its left operand already taken away.
    std::unique_ptr<Parser> left = std::move(mLeft);
    while (auto* operation = dynamic_cast<OperationParser*>(left.get())) {
        // The node now in left has lost its left operand, so when the assignment below destroys
        // it, its own destructor finds nothing to walk. Right operands are still destroyed by
        // ordinary recursion.
        std::unique_ptr<Parser> next = std::move(operation->mLeft);
        left = std::move(next);
    }
}

OperationParser* OperationParser::BottomOfLeftSpine()
{
    OperationParser* node = this;
    // The cast gives null both for a missing left operand and for one that is no operator, so
    // either ends the walk. For (a + b) - c, starting at the minus node, the result is the node of
    // a + b.
    while (auto* next = dynamic_cast<OperationParser*>(node->mLeft.get()))
        node = next;
    return node;
}

const OperationParser* OperationParser::BottomOfLeftSpine() const
{
    const OperationParser* node = this;
    while (const auto* next = dynamic_cast<const OperationParser*>(node->mLeft.get()))
        node = next;
    return node;
}

SampleArray OperationParser::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    // Flags that already hold a code keep it, and a null flags skips the loop altogether.
    for (int i = 0; flags && i < count; ++i) {
        if (flags[i] == 0)
            flags[i] = 254;
    }
    return nullptr;
}

// For a + b - c with array halves in both nodes, the order is: first half of minus, first half of
// plus, array of a, second half of plus, second half of minus.
SampleArray OperationParser::EvaluateArrays(unsigned char* flags, int count) const
{
    // Down the spine: each node's first half, top first, keeping what it made
    // (the right operand's array) until its left operand's array is there.
    struct Level {
        const OperationParser* node;
        SampleArray right;
    };
    std::vector<Level> levels;
    SampleArray samples;
    for (const OperationParser* node = this;;) {
        Level level { node, nullptr };
        const bool leftNeeded = node->ArraysBeforeLeft(flags, count, level.right);
        try {
            // Growing the list can throw the standard exception, which is turned into the engine's
            // own type because callers catch ParseErrorMsg.
            levels.push_back(std::move(level));
        } catch (const std::bad_alloc&) {
            ThrowError(kOutOfMemory, -1, -1);
        }
        // The level is already on the list, so its second half still runs, with samples left null.
        if (!leftNeeded)
            break;
        const auto* next = dynamic_cast<const OperationParser*>(node->mLeft.get());
        // A left operand without array halves ends the descent and is evaluated by its own virtual
        // method, in the flagged or the plain form.
        if (!next || !next->HasArrayHalves()) {
            samples = flags ? node->mLeft->EvaluateMultipleSafely(flags, count) : node->mLeft->EvaluateMultiple(count);
            break;
        }
        node = next;
    }
    // Back up: each node's second half, bottom first.
    while (!levels.empty()) {
        Level level = std::move(levels.back());
        levels.pop_back();
        // The result becomes the left array of the next level up; the last level taken is this
        // node, so its result is the answer.
        samples = level.node->ArraysAfterLeft(std::move(samples), std::move(level.right), flags, count);
    }
    return samples;
}

bool OperationParser::IsConstantFrom(OperandTest test) const
{
    // A missing operand counts as constant.
    return (!mLeft || IsConstantOperand(*mLeft, test)) && (!mRight || IsConstantOperand(*mRight, test));
}

bool OperationParser::IsConstantWhenDecided(OperandTest test, bool (*leftDecides)(double),
                                            bool (*rightDecides)(double)) const
{
    const bool left = IsConstantOperand(*mLeft, test);
    // For 0 * x with a rule that accepts 0, this returns before x is tested at all. For 2 * 3
    // neither side decides, and the last line answers true because both are constant.
    if (left && leftDecides && leftDecides(mLeft->Evaluate()))
        return true;
    const bool right = IsConstantOperand(*mRight, test);
    if (right && rightDecides && rightDecides(mRight->Evaluate()))
        return true;
    return left && right;
}

bool OperationParser::HasVariable(const char* name) const
{
    const OperationParser* bottom = BottomOfLeftSpine();
    if (bottom->mLeft && bottom->mLeft->HasVariable(name))
        return true;
    for (const OperationParser* node = bottom;; node = static_cast<const OperationParser*>(node->mParent)) {
        if (node->mRight && node->mRight->HasVariable(name))
            return true;
        // The test comes before the step to mParent, so the climb never leaves this subtree. Up to
        // here each parent was passed on the way down as an operator node, which makes the
        // static_cast valid.
        if (node == this)
            return false;
    }
}

bool OperationParser::ReplaceArgument(Parser* oldNode, std::unique_ptr<Parser>& newNode)
{
    // Without the null test, a null oldNode would match an operand slot that is empty.
    if (!oldNode || !newNode)
        return false;
    if (oldNode == mLeft.get()) {
        // The assignment destroys oldNode, which may be the very node whose method made this call.
        mLeft = Adopt(std::move(newNode));
        return true;
    }
    if (oldNode == mRight.get()) {
        mRight = Adopt(std::move(newNode));
        return true;
    }
    return false;
}

namespace {

/// Visits the operands of the left spine that starts at top in the order of a
/// recursion that visits the left operand before the right one: the bottom
/// node's left operand, then the right operands from the bottom up. The spine
/// nodes stay in place (only operands below them may be replaced).
template<class Node, class Visit>
void forEachSpineOperand(Node* top, Node* bottom, Visit visit)
{
    if (bottom->GetLeft())
        visit(bottom, true);
    for (Node* node = bottom;; node = static_cast<Node*>(node->GetParent())) {
        if (node->GetRight())
            visit(node, false);
        if (node == top)
            return;
    }
}

} // namespace

void OperationParser::ReplaceVariableWithExpression(const char* name, const Parser& expression)
{
    // The bottom is found before anything is replaced and the walk only climbs, so an expression
    // put in at the left end is not searched again for the name.
    forEachSpineOperand(this, BottomOfLeftSpine(), [&](OperationParser* node, bool left) {
        (left ? node->mLeft : node->mRight)->ReplaceVariableWithExpression(name, expression);
    });
}

void OperationParser::ReplaceVariableWithExpression(int index, const Parser& expression)
{
    forEachSpineOperand(this, BottomOfLeftSpine(), [&](OperationParser* node, bool left) {
        (left ? node->mLeft : node->mRight)->ReplaceVariableWithExpression(index, expression);
    });
}

void OperationParser::SetRoot(FunctionInterpreter* root)
{
    forEachSpineOperand(this, BottomOfLeftSpine(), [&](OperationParser* node, bool left) {
        (left ? node->mLeft : node->mRight)->SetRoot(root);
    });
}

void OperationParser::Simplify()
{
    // The flag is cleared as it is read, so a later Simplify of this node does the full work
    // again. The left operand was simplified by the walk but not yet folded, which is left to the
    // node that owns the slot.
    if (mLeftSimplified) {
        mLeftSimplified = false;
        FoldOperand(mLeft);
    } else if (OperationParser* bottom = BottomOfLeftSpine(); bottom == this) {
        SimplifyOperand(mLeft);
    } else {
        // The operator nodes below this one on the left spine, from the bottom
        // up, each by its own class's Simplify. A node may replace itself in
        // the node above it, so the way up is read before.
        Parser* above = bottom->mParent;
        // In a + b + c + d, called on the top node, this simplifies a + b; the loop then handles
        // the node that adds c, and the top node finishes with its own fold and d.
        bottom->Simplify();
        while (above != this) {
            auto* node = static_cast<OperationParser*>(above);
            above = node->mParent;
            node->mLeftSimplified = true;
            node->Simplify();
        }
        FoldOperand(mLeft);
    }
    SimplifyOperand(mRight);
}

std::unique_ptr<Parser> OperationParser::MakeCopy() const
{
    const OperationParser* bottom = BottomOfLeftSpine();
    std::unique_ptr<Parser> copy = bottom->mLeft ? bottom->mLeft->MakeCopy() : nullptr;
    for (const OperationParser* node = bottom;; node = static_cast<const OperationParser*>(node->mParent)) {
        std::unique_ptr<Parser> right = node->mRight ? node->mRight->MakeCopy() : nullptr;
        // The copy grows from the bottom up, each new node taking the previous copy as its left
        // operand. The finished copy has no parent until someone installs it.
        copy = CreateNewOperator(node->GetOperatorType(), std::move(copy), std::move(right));
        if (node == this)
            return copy;
    }
}

bool OperationParser::IsEqualTo(const Parser& other, OperandTest test) const
{
    if (typeid(other) != typeid(*this))
        return false;
    const auto& operation = static_cast<const OperationParser&>(other);
    // Two constant nodes of the same class are compared by value, so their operands may differ, as
    // in 1 + 4 and 2 + 3. Otherwise operands are compared by position, left with left.
    if (IsConstantNode(*this, test) && IsConstantNode(operation, test))
        return sameValue(*this, other);
    return sameOperand(mLeft, operation.mLeft, test) && sameOperand(mRight, operation.mRight, test);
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
    // The operand must leave this node first: a successful replacement destroys the node and
    // everything it still owns. If the parent refuses, the operand goes back into its slot.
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
    return mParent->ReplaceArgument(this, node);
}

bool OperationParser::ReplaceSelfWithConstant(double value)
{
    if (!mParent)
        return false;
    std::unique_ptr<Parser> constant;
    try {
        constant = K(value);
    } catch (const ParseErrorMsg&) {
        return false;
    }
    return ReplaceSelfWithNew(std::move(constant));
}

bool OperationParser::IsConstantValue(const Parser& operand, double v)
{
    // IsAConstant is asked first, so other operands are never evaluated. A NaN matches no v, and
    // -0.0 matches 0.
    return operand.IsAConstant() && operand.Evaluate() == v;
}

bool OperationParser::IsConstantTrue(const Parser& operand)
{
    // A NaN counts as true here, since it compares unequal to 0.
    return operand.IsAConstant() && operand.Evaluate() != 0.0;
}
