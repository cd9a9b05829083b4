#pragma once
// Variable: the leaf node that reads a named value from its interpreter's table.
// Ownership: owns a copy of its name; mRoot is the interpreter whose table holds
// the value (not owned; null while unbound).
// Threads: confined, like every node.

#include "common/expression/Parser.hpp"

#include <optional>
#include <string>

class Variable final : public Parser {
public:
    /// Named by the segment's exact text; registers with the segment's root.
    explicit Variable(ParseInfo* segment);
    /// An unbound variable (null name allowed).
    explicit Variable(const char* name);

    /// The interpreter's value; an unbound variable gives kUnknownVariable.
    double Evaluate() const override;
    SampleArray EvaluateMultiple(int count) const override;
    SampleArray EvaluateMultipleSafely(unsigned char* flags, int count) const override;
    bool IsAVariable() const override { return true; }
    bool IsConstant() const override { return false; }
    int GetPriority() const override { return 15; }
    bool HasVariable(const char* name) const override;
    void ReplaceVariableWithExpression(const char* name, const Parser& expression) override;
    void ReplaceVariableWithExpression(int index, const Parser& expression) override;
    void SetRoot(FunctionInterpreter* root) override;
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
    std::unique_ptr<Parser> MakeCopy() const override;
    bool operator==(const Parser& other) const override;
    bool operator!=(const Parser& other) const override { return !(*this == other); }

    virtual const char* GetName() const { return mName ? mName->c_str() : nullptr; }
    virtual int GetIndex() const { return mIndex; }

private:
    FunctionInterpreter* mRoot = nullptr;
    std::optional<std::string> mName;
    int32_t mIndex = -1;
};
