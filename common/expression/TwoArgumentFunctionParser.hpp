#pragma once
// TwoArgumentFunctionParser: the base of function nodes with exactly two
// arguments ("ATAN2"): splits "(first, second)" at its one comma.
// Ownership: owns mArgument (first) and mSecondArgument.
// Threads: confined, like every node.

#include "common/expression/FunctionParser.hpp"

class TwoArgumentFunctionParser : public FunctionParser {
public:
    explicit TwoArgumentFunctionParser(ParseInfo* argumentList);
    /// Takes over both; either null gives kEmptyExpression.
    TwoArgumentFunctionParser(std::unique_ptr<Parser> first, std::unique_ptr<Parser> second);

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

    const Parser* GetSecondArgument() const { return mSecondArgument.get(); }

protected:
    bool IsConstantFrom(OperandTest test) const override;

    std::unique_ptr<Parser> mSecondArgument;
};
