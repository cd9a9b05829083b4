#pragma once
// RandomFunction: "RAND()" and "RAND(a)", a draw of the C library's random
// sequence scaled to [0, a] (a = 1 without argument), from the sequence of the
// interpreter the node is bound to (a node bound to none draws from its
// thread's own sequence). A constant argument is folded into
// mBound when the node is made. Never constant, never equal to another node,
// never simplified, so two random nodes are never merged.
// Ownership: owns mArgument (may be absent).
// Threads: confined, as its interpreter; never the process-wide generator.

#include "common/expression/Parser.hpp"

class RandomFunction final : public Parser {
public:
    explicit RandomFunction(ParseInfo* argumentList);
    /// An absent argument gives the range [0, 1].
    explicit RandomFunction(std::unique_ptr<Parser> argument);

    double Evaluate() const override;
    SampleArray EvaluateMultiple(int count) const override;
    SampleArray EvaluateMultipleSafely(unsigned char* flags, int count) const override;
    bool IsConstant() const override { return false; }
    int GetPriority() const override { return kPriorityArray[kNotOperator]; }
    bool HasVariable(const char* name) const override;
    bool ReplaceArgument(Parser* oldNode, std::unique_ptr<Parser>& newNode) override;
    void ReplaceVariableWithExpression(const char* name, const Parser& expression) override;
    void ReplaceVariableWithExpression(int index, const Parser& expression) override;
    void SetRoot(FunctionInterpreter* root) override;
    void Simplify() override { }
    std::unique_ptr<Parser> MakeCopy() const override;
    bool operator==(const Parser&) const override { return false; }
    bool operator!=(const Parser&) const override { return true; }

    double GetBound() const { return mBound; }
    const Parser* GetArgument() const { return mArgument.get(); }

private:
    void FoldConstantArgument();
    double Draw() const;

    std::unique_ptr<Parser> mArgument;
    FunctionInterpreter* mRoot = nullptr;
    double mBound = 1.0;
};
