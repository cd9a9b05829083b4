#pragma once
// OperationParser: the base of every operator node. It parses the two operand
// texts, owns both operands, and supplies copying, comparison, replacement,
// variable binding, the shared folding step of simplification and the
// replacement of the node by one of its operands.
// Operators group from the left, so a chain "a op b op c ..." is a tree whose
// left spine is as long as the chain. The walks that would recurse down that
// spine (simplification, binding, copying, variable replacement, array
// evaluation, destruction) loop along it instead, going back up through
// mParent or a list, so long chains need no more stack than short ones.
// Ownership: owns mLeft and mRight (their mParent is this node).
// Threads: confined, like every node.

#include "common/expression/Parser.hpp"

class OperationParser : public Parser {
public:
    /// Parses left, then right.
    OperationParser(ParseInfo* left, ParseInfo* right);
    /// Takes over both; either null gives kEmptyExpression.
    OperationParser(std::unique_ptr<Parser> left, std::unique_ptr<Parser> right);
    ~OperationParser() override;

    double Evaluate() const override { return 0.0; }
    SampleArray EvaluateMultiple(int) const override { return nullptr; }
    /// Placeholder: marks every valid sample 254 and returns null.
    SampleArray EvaluateMultipleSafely(unsigned char* flags, int count) const override;
    bool IsConstant() const override { return IsConstantFrom(OperandTest::Ask); }
    bool IsConstantWhenSimplified() const override { return IsConstantFrom(OperandTest::Kind); }
    int GetPriority() const override { return kPriorityArray[GetOperatorType()]; }
    bool HasVariable(const char* name) const override;
    bool ReplaceArgument(Parser* oldNode, std::unique_ptr<Parser>& newNode) override;
    void ReplaceVariableWithExpression(const char* name, const Parser& expression) override;
    void ReplaceVariableWithExpression(int index, const Parser& expression) override;
    void SetRoot(FunctionInterpreter* root) override;
    /// The shared step: simplify both operands and fold constant ones.
    void Simplify() override;
    std::unique_ptr<Parser> MakeCopy() const override;
    bool operator==(const Parser& other) const override { return IsEqualTo(other, OperandTest::Ask); }
    bool IsEqualTo(const Parser& other, OperandTest test) const override;
    bool operator!=(const Parser& other) const override { return !(*this == other); }

    virtual OperatorType GetOperatorType() const { return kNoOperator; }
    /// Replaces this node in its parent by its operand (which is detached
    /// first). True when done: the node no longer exists.
    virtual bool ReplaceSelfWith(Parser* operand);

    const Parser* GetLeft() const { return mLeft.get(); }
    const Parser* GetRight() const { return mRight.get(); }

protected:
    /// Array evaluation of the classes with array halves: the halves of each
    /// node around the evaluation of its left operand's array, in a loop down
    /// the left spine and back up, in the order that recursion would take.
    /// flags is null for plain arrays.
    SampleArray EvaluateArrays(unsigned char* flags, int count) const;
    /// The halves of a class's array rule (see EvaluateArrays). The first
    /// evaluates what comes before the left operand (the right operand's array,
    /// into right) and tells whether the left operand's array is needed; the
    /// second combines the left operand's array (null when it was not needed or
    /// is missing) with right into the result. Classes whose arrays follow
    /// another pattern answer false to HasArrayHalves.
    virtual bool HasArrayHalves() const { return false; }
    virtual bool ArraysBeforeLeft(unsigned char*, int, SampleArray&) const { return false; }
    virtual SampleArray ArraysAfterLeft(SampleArray, SampleArray, unsigned char*, int) const { return nullptr; }

    /// The class's rule for IsConstant, finding the constant-ness of each
    /// operand (at most once) by test. The base rule: both operands constant.
    virtual bool IsConstantFrom(OperandTest test) const;
    /// The rule of operators whose value a constant operand can decide alone
    /// ("*" with a 0, "||" with a true operand...): constant when the left
    /// operand is constant with a value that leftDecides accepts, or the right
    /// one with a value that rightDecides accepts (null: never), or both are
    /// constant. Each operand is tested once, the left one first, and
    /// evaluated only when it is constant.
    bool IsConstantWhenDecided(OperandTest test, bool (*leftDecides)(double), bool (*rightDecides)(double)) const;
    /// Replaces this node in its parent by a new node; a failure to build the
    /// replacement (or a missing parent) leaves the node unchanged.
    bool ReplaceSelfWithNew(std::unique_ptr<Parser> node);
    /// Replaces this node by a constant; same rules.
    bool ReplaceSelfWithConstant(double value);
    /// For the rules of Simplify, which run after the shared step has turned
    /// every constant operand into a Constant node: the operand is constant
    /// and its value is exactly v (or, for IsConstantTrue, not 0).
    static bool IsConstantValue(const Parser& operand, double v);
    static bool IsConstantTrue(const Parser& operand);

    std::unique_ptr<Parser> mLeft;
    std::unique_ptr<Parser> mRight;

private:
    /// The lowest operator node of the left spine that starts at this node
    /// (this node when its left operand is no operator).
    OperationParser* BottomOfLeftSpine();
    const OperationParser* BottomOfLeftSpine() const;

    /// Set while this node is simplified as part of a walk up its left spine:
    /// the left operand has been simplified already.
    bool mLeftSimplified = false;
};
