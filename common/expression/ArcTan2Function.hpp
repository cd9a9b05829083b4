#pragma once
// ArcTan2Function: "ATAN2(u, v)", the two-argument arc tangent in degrees
// (quadrant from both signs; no error for v = 0).
// Ownership and threads: those of TwoArgumentFunctionParser.

#include "common/expression/TwoArgumentFunctionParser.hpp"

class ArcTan2Function final : public TwoArgumentFunctionParser {
public:
    using TwoArgumentFunctionParser::TwoArgumentFunctionParser;

    double Evaluate() const override;
    SampleArray EvaluateMultiple(int count) const override;
    SampleArray EvaluateMultipleSafely(unsigned char* flags, int count) const override;
    std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
    FunctionType GetFunctionType() const override { return kArcTan2Function; }
};
