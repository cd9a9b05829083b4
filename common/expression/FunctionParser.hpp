#pragma once
// FunctionParser: the base of the function nodes with one argument, and of the
// two- and many-argument bases. It parses the bracketed argument text, owns the
// argument, and supplies copying, comparison, replacement, variable binding
// and the shared folding step of simplification.
// Ownership: owns mArgument (its mParent is this node).
// Threads: confined, like every node.

#include "common/expression/Parser.hpp"

class FunctionParser : public Parser {
public:
    /// Parses the argument list, which still carries the call's parentheses.
    explicit FunctionParser(ParseInfo* argumentList);
    /// Takes over argument; null gives kEmptyExpression.
    explicit FunctionParser(std::unique_ptr<Parser> argument);

    double Evaluate() const override;
    SampleArray EvaluateMultiple(int count) const override;
    SampleArray EvaluateMultipleSafely(unsigned char* flags, int count) const override;
    bool IsConstant() const override { return IsConstantFrom(OperandTest::Ask); }
    bool IsConstantWhenSimplified() const override { return IsConstantFrom(OperandTest::Kind); }
    int GetPriority() const override { return kPriorityArray[kNotOperator]; }
    bool HasVariable(const char* name) const override;
    bool ReplaceArgument(Parser* oldNode, std::unique_ptr<Parser>& newNode) override;
    void ReplaceVariableWithExpression(const char* name, const Parser& expression) override;
    void ReplaceVariableWithExpression(int index, const Parser& expression) override;
    void SetRoot(FunctionInterpreter* root) override;
    void Simplify() override;
    std::unique_ptr<Parser> MakeCopy() const override;
    bool operator==(const Parser& other) const override { return IsEqualTo(other, OperandTest::Ask); }
    bool IsEqualTo(const Parser& other, OperandTest test) const override;
    bool operator!=(const Parser& other) const override { return !(*this == other); }

    virtual FunctionType GetFunctionType() const { return kUnknownFunction; }

    const Parser* GetArgument() const { return mArgument.get(); }

protected:
    /// IsConstant, finding the constant-ness of each argument (at most once)
    /// by test: constant when every argument is.
    virtual bool IsConstantFrom(OperandTest test) const;
    /// For the many-argument base, which keeps no single argument.
    FunctionParser() = default;

    std::unique_ptr<Parser> mArgument;
};
