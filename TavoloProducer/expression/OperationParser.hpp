#pragma once
// OperationParser: the base of every operator node. It parses the two operand
// texts, owns both operands, and supplies copying, comparison, replacement,
// variable binding, the shared folding step of simplification and the
// replacement of the node by one of its operands.
// Ownership: owns mLeft and mRight (their mParent is this node).
// Threads: confined, like every node.

#include "TavoloProducer/expression/Parser.hpp"

class OperationParser : public Parser {
public:
    /// Parses left, then right.
    OperationParser(ParseInfo* left, ParseInfo* right);
    /// Takes over both; either null gives kEmptyExpression.
    OperationParser(std::unique_ptr<Parser> left, std::unique_ptr<Parser> right);

    double Evaluate() const override { return 0.0; }
    SampleArray EvaluateMultiple(int) const override { return nullptr; }
    /// Placeholder: marks every valid sample 254 and returns null.
    SampleArray EvaluateMultipleSafely(unsigned char* flags, int count) const override;
    bool IsConstant() const override;
    int GetPriority() const override { return kPriorityArray[GetOperatorType()]; }
    bool HasVariable(const char* name) const override;
    bool ReplaceArgument(Parser* oldNode, std::unique_ptr<Parser>& newNode) override;
    void ReplaceVariableWithExpression(const char* name, const Parser& expression) override;
    void ReplaceVariableWithExpression(int index, const Parser& expression) override;
    void SetRoot(FunctionInterpreter* root) override;
    /// The shared step: simplify both operands and fold constant ones.
    void Simplify() override;
    std::unique_ptr<Parser> MakeCopy() const override;
    bool operator==(const Parser& other) const override;
    bool operator!=(const Parser& other) const override { return !(*this == other); }

    virtual OperatorType GetOperatorType() const { return kNoOperator; }
    /// Replaces this node in its parent by its operand (which is detached
    /// first). True when done: the node no longer exists.
    virtual bool ReplaceSelfWith(Parser* operand);

    const Parser* GetLeft() const { return mLeft.get(); }
    const Parser* GetRight() const { return mRight.get(); }

protected:
    /// Replaces this node in its parent by a new node; a failure to build the
    /// replacement (or a missing parent) leaves the node unchanged.
    bool ReplaceSelfWithNew(std::unique_ptr<Parser> node);
    /// Replaces this node by a constant; same rules.
    bool ReplaceSelfWithConstant(double value);
    /// The operand is constant and its value is exactly v.
    static bool IsConstantValue(const Parser& operand, double v);
    static bool IsConstantTrue(const Parser& operand);

    std::unique_ptr<Parser> mLeft;
    std::unique_ptr<Parser> mRight;
};
