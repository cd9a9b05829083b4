#pragma once
// MultiArgumentFunctionParser: the base of function nodes with any number of
// arguments ("MIN", "MAX"): splits the list at its top-level commas.
// Ownership: owns every entry of mArguments (each with this node as parent);
// mArgument of the base stays null.
// Threads: confined, like every node.

#include "common/expression/FunctionParser.hpp"

#include <vector>

class MultiArgumentFunctionParser : public FunctionParser {
public:
    explicit MultiArgumentFunctionParser(ParseInfo* argumentList);
    /// Keeps the non-null entries, in order.
    explicit MultiArgumentFunctionParser(std::vector<std::unique_ptr<Parser>> arguments);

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

    int GetArgumentCount() const { return static_cast<int>(mArguments.size()); }
    const Parser* GetArgumentAt(int index) const { return mArguments[static_cast<size_t>(index)].get(); }

protected:
    bool IsConstantFrom(OperandTest test) const override;

    std::vector<std::unique_ptr<Parser>> mArguments;
};
