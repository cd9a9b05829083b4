#pragma once
// Constant: the leaf node that holds a number.
// Ownership: a plain node owned by its parent.
// Threads: confined, like every node.

#include "common/expression/Parser.hpp"

class Constant final : public Parser {
public:
    explicit Constant(double value) : mValue(value) { }

    double Evaluate() const override { return mValue; }
    SampleArray EvaluateMultiple(int count) const override;
    SampleArray EvaluateMultipleSafely(unsigned char* flags, int count) const override;
    bool IsAConstant() const override { return true; }
    bool IsConstant() const override { return true; }
    int GetPriority() const override { return 15; }
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
    std::unique_ptr<Parser> MakeCopy() const override;
    bool operator==(const Parser& other) const override;
    bool operator!=(const Parser& other) const override { return !(*this == other); }

private:
    double mValue;
};
