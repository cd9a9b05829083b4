#pragma once
// The conditional pair "c ? a : b": an IfOperator whose left operand is the
// condition and whose right operand is a ThenElseOperator holding the then-
// branch (left) and the else-branch (right). Single evaluation evaluates only
// the selected branch; arrays evaluate both. A ThenElseOperator outside an
// IfOperator raises kMissingQuestionMark; an IfOperator without one raises
// kMissingColon when it is made.
// Ownership and threads: those of OperationParser.

#include "common/expression/OperationParser.hpp"

class ThenElseOperator final : public OperationParser {
public:
    ThenElseOperator(ParseInfo* left, ParseInfo* right) : OperationParser(left, right) { }
    ThenElseOperator(std::unique_ptr<Parser> thenBranch, std::unique_ptr<Parser> elseBranch)
        : OperationParser(std::move(thenBranch), std::move(elseBranch)) { }

    /// On its own: raises kMissingQuestionMark.
    double Evaluate() const override;
    bool IsConstantFrom(OperandTest) const override { return false; }
    void Simplify() override;
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
    OperatorType GetOperatorType() const override { return kThenElseOperator; }

    /// The selected branch's value (then-branch for a non-zero selector).
    virtual double Evaluate(int selector) const;
    virtual SampleArray EvaluateMultiple(const Parser& condition, int count) const;
    virtual SampleArray EvaluateMultipleSafely(const Parser& condition, unsigned char* flags, int count) const;
    /// The branches' samples selected by the condition's samples (null: none);
    /// flags is null for plain arrays.
    SampleArray SelectSamples(SampleArray conditions, unsigned char* flags, int count) const;
    /// Replaces the enclosing IfOperator (a child of parent) by the then-branch
    /// when selector is true, by the else-branch otherwise.
    virtual void IfThenElseSimplify(Parser* parent, double selector);
    virtual bool AreArgumentsIdentical() const;

    using OperationParser::EvaluateMultiple;
    using OperationParser::EvaluateMultipleSafely;
};

class IfOperator final : public OperationParser {
public:
    /// The right side must be a then-else, else kMissingColon with the right
    /// segment's offsets.
    IfOperator(ParseInfo* left, ParseInfo* right);
    /// The right operand must be a ThenElseOperator, else kMissingColon (-1, -1).
    IfOperator(std::unique_ptr<Parser> condition, std::unique_ptr<Parser> thenElse);

    double Evaluate() const override;
    SampleArray EvaluateMultiple(int count) const override { return EvaluateArrays(nullptr, count); }
    SampleArray EvaluateMultipleSafely(unsigned char* flags, int count) const override
    {
        return EvaluateArrays(flags, count);
    }
    void Simplify() override;
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
    OperatorType GetOperatorType() const override { return kIfOperator; }

protected:
    /// The condition (the left operand) first, then the branches.
    bool HasArrayHalves() const override { return true; }
    bool ArraysBeforeLeft(unsigned char*, int, SampleArray&) const override { return true; }
    SampleArray ArraysAfterLeft(SampleArray left, SampleArray right, unsigned char* flags, int count) const override;

private:
    const ThenElseOperator& Branches() const { return static_cast<const ThenElseOperator&>(*mRight); }
};
