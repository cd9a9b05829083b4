#pragma once
// MinFunction and MaxFunction: "MIN(...)" and "MAX(...)" over any number of
// arguments. Single evaluation starts from +infinity (-infinity for MAX), so a
// not-a-number argument never wins and MIN of only not-a-number arguments is
// +infinity; equal values keep the earlier one. Arrays start from the first
// argument's samples. Simplification keeps a single constant argument and replaces a node
// left with one argument by that argument.
// Ownership and threads: those of MultiArgumentFunctionParser.

#include "common/expression/MultiArgumentFunctionParser.hpp"

/// The shared rules; Max selects the largest instead of the smallest.
template<bool Max>
class ExtremumFunction : public MultiArgumentFunctionParser {
public:
    using MultiArgumentFunctionParser::MultiArgumentFunctionParser;

    double Evaluate() const override;
    SampleArray EvaluateMultiple(int count) const override;
    SampleArray EvaluateMultipleSafely(unsigned char* flags, int count) const override;
    void Simplify() override;
    FunctionType GetFunctionType() const override { return Max ? kMaxFunction : kMinFunction; }

private:
    static bool Better(double candidate, double current) { return Max ? candidate > current : candidate < current; }
    SampleArray Combine(unsigned char* flags, int count) const;
};

class MinFunction final : public ExtremumFunction<false> {
public:
    using ExtremumFunction<false>::ExtremumFunction;
};

class MaxFunction final : public ExtremumFunction<true> {
public:
    using ExtremumFunction<true>::ExtremumFunction;
};

extern template class ExtremumFunction<false>;
extern template class ExtremumFunction<true>;
