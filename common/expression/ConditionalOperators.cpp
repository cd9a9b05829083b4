// The conditional pair "?" ":".

#include "common/expression/ConditionalOperators.hpp"

#include "common/expression/detail/ArrayEvaluation.hpp"
#include "common/expression/detail/Numeric.hpp"
#include "common/expression/detail/TreeBuilding.hpp"

using namespace expression::detail;

// ThenElseOperator

double ThenElseOperator::Evaluate() const
{
    // A branch pair has no value without a condition. IfOperator calls the overload with a
    // selector instead, so this one raises the error for a ":" evaluated on its own.
    ThrowError(kMissingQuestionMark, -1, -1);
}

double ThenElseOperator::Evaluate(int selector) const
{
    // Only the chosen branch is evaluated, so an error in the other one does not surface: selector
    // 1 with branches 5 and 1/0 gives 5.
    return selector ? mLeft->Evaluate() : mRight->Evaluate();
}

SampleArray ThenElseOperator::EvaluateMultiple(const Parser& condition, int count) const
{
    return SelectSamples(condition.EvaluateMultiple(count), nullptr, count);
}

SampleArray ThenElseOperator::EvaluateMultipleSafely(const Parser& condition, unsigned char* flags, int count) const
{
    return SelectSamples(condition.EvaluateMultipleSafely(flags, count), flags, count);
}

// Unlike the single evaluation, this asks a non-constant branch for all count samples, whatever
// the conditions say. Null flags mean that every sample counts as valid.
SampleArray ThenElseOperator::SelectSamples(SampleArray conditions, unsigned char* flags, int count) const
{
    if (!conditions)
        return nullptr;
    // Reads the flags at the time of the call, so failures recorded while the branches were
    // evaluated are respected too.
    auto valid = [flags](int i) { return !flags || flags[i] == 0; };
    // A constant branch needs no array of its own; it is written over the other branch's samples.
    // Conditions {1, 0}, then-value 7 and else-samples {3, 4} give {7, 4}. Two constant branches
    // also take this path.
    if (mLeft->IsAConstant()) {
        SampleArray samples = arrayOf(*mRight, flags, count);
        if (!samples)
            return nullptr;
        const double thenValue = mLeft->Evaluate();
        for (int i = 0; i < count; ++i) {
            if (valid(i) && isTrue(conditions[i]))
                samples[i] = thenValue;
        }
        return samples;
    }
    if (mRight->IsAConstant()) {
        SampleArray samples = arrayOf(*mLeft, flags, count);
        if (!samples)
            return nullptr;
        const double elseValue = mRight->Evaluate();
        for (int i = 0; i < count; ++i) {
            if (valid(i) && !isTrue(conditions[i]))
                samples[i] = elseValue;
        }
        return samples;
    }
    SampleArray thenSamples = arrayOf(*mLeft, flags, count);
    SampleArray elseSamples = arrayOf(*mRight, flags, count);
    if (!thenSamples || !elseSamples)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        // Merges into the then-buffer: conditions {1, 0}, {5, 6} and {8, 9} give {5, 9}.
        if (valid(i) && !isTrue(conditions[i]))
            thenSamples[i] = elseSamples[i];
    }
    return thenSamples;
}

void ThenElseOperator::Simplify()
{
    OperationParser::Simplify();
    // The cast also gives null for a null parent, so a ":" at the root of a tree is rejected as
    // well.
    if (!dynamic_cast<IfOperator*>(mParent))
        ThrowError(kMissingQuestionMark, -1, -1);
}

std::unique_ptr<Parser> ThenElseOperator::PartialDerivative(const char* name) const
{
    try {
        std::unique_ptr<Parser> dL = mLeft->PartialDerivative(name);
        std::unique_ptr<Parser> dR = mRight->PartialDerivative(name);
        return node<ThenElseOperator>(std::move(dL), std::move(dR));
    } catch (const ParseErrorMsg&) {
        return nullptr;
    }
}

void ThenElseOperator::IfThenElseSimplify(Parser* parent, double selector)
{
    if (!parent)
        return;
    std::unique_ptr<Parser>& slot = isTrue(selector) ? mLeft : mRight;
    // The branch must leave its slot before the replacement, which destroys the conditional
    // together with this node and whatever it still owns.
    std::unique_ptr<Parser> branch = std::move(slot);
    Parser* conditional = mParent;
    try {
        if (parent->ReplaceArgument(conditional, branch))
            return;  // the conditional, and this node with it, are gone
    } catch (const ParseErrorMsg&) {
        if (!branch)
            return;  // installed before the failure: nothing of ours is left
    }
    // The replacement was refused or failed with the branch still in hand; putting it back keeps
    // this node complete. slot refers to a member, so it may be used only while this node is
    // alive.
    slot = std::move(branch);
}

bool ThenElseOperator::AreArgumentsIdentical() const
{
    return *mLeft == *mRight;
}

// IfOperator

IfOperator::IfOperator(ParseInfo* left, ParseInfo* right)
    : OperationParser(left, right)
{
    // Simplify casts mRight to ThenElseOperator without a test and relies on this check. The
    // offsets place the error at the right operand.
    if (!dynamic_cast<const ThenElseOperator*>(mRight.get()))
        ThrowError(kMissingColon, Offset(*right, right->first), Offset(*right, right->last));
}

IfOperator::IfOperator(std::unique_ptr<Parser> condition, std::unique_ptr<Parser> thenElse)
    : OperationParser(std::move(condition), std::move(thenElse))
{
    if (!dynamic_cast<const ThenElseOperator*>(mRight.get()))
        ThrowError(kMissingColon, -1, -1);
}

double IfOperator::Evaluate() const
{
    const double condition = mLeft->Evaluate();
    return Branches().Evaluate(isTrue(condition) ? 1 : 0);
}

// The unnamed right samples are ignored, since SelectSamples obtains the branch arrays itself.
SampleArray IfOperator::ArraysAfterLeft(SampleArray left, SampleArray, unsigned char* flags, int count) const
{
    return Branches().SelectSamples(std::move(left), flags, count);
}

void IfOperator::Simplify()
{
    OperationParser::Simplify();
    if (!mParent)
        return;
    auto* branches = static_cast<ThenElseOperator*>(mRight.get());
    // Either call may destroy this node, so nothing may touch its members afterwards.
    if (mLeft->IsAConstant())  // after the shared step a constant condition is a Constant
        branches->IfThenElseSimplify(mParent, isTrue(mLeft->Evaluate()) ? 1.0 : 0.0);
    else if (branches->GetLeft()->IsEqualTo(*branches->GetRight(), OperandTest::Kind))  // equal branches
        branches->IfThenElseSimplify(mParent, 1.0);
}

std::unique_ptr<Parser> IfOperator::PartialDerivative(const char* name) const
{
    try {
        // The condition is copied, not differentiated: c ? a : b becomes c ? da : db.
        std::unique_ptr<Parser> condition = copy(mLeft);
        std::unique_ptr<Parser> branches = mRight->PartialDerivative(name);
        return node<IfOperator>(std::move(condition), std::move(branches));
    } catch (const ParseErrorMsg&) {
        return nullptr;
    }
}
