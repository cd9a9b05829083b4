#pragma once
// The twenty-eight one-argument function nodes (logarithms, exponential,
// absolute value, square root, negation, trigonometric functions in degrees,
// inverse trigonometric functions returning degrees, hyperbolic functions,
// logical not, bitwise complement, ceiling and floor).
// Single evaluation raises the function's domain error; plain arrays never
// test; safe arrays flag failing samples with the error code. The derivative
// rules are the radian rules applied to the argument as written (no factor
// pi/180 enters them, although the values are in degrees).
// Ownership and threads: those of FunctionParser.

#include "common/expression/FunctionParser.hpp"

#define TP_DECLARE_ONE_ARGUMENT_FUNCTION(ClassName)                                              \
    class ClassName final : public FunctionParser {                                              \
    public:                                                                                      \
        explicit ClassName(ParseInfo* argumentList) : FunctionParser(argumentList) { }           \
        explicit ClassName(std::unique_ptr<Parser> argument) : FunctionParser(std::move(argument)) { } \
        double Evaluate() const override;                                                        \
        SampleArray EvaluateMultiple(int count) const override;                                  \
        SampleArray EvaluateMultipleSafely(unsigned char* flags, int count) const override;      \
        std::unique_ptr<Parser> PartialDerivative(const char* name) const override;              \
        FunctionType GetFunctionType() const override;                                           \
    };

TP_DECLARE_ONE_ARGUMENT_FUNCTION(LnFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(LogFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(ExpFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(AbsFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(SqrtFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(NegFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(SinFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(CosFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(TanFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(SecFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(CscFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(CotFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(ArcSinFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(ArcCosFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(ArcTanFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(ArcSecFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(ArcCscFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(ArcCotFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(HSinFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(HCosFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(HTanFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(HSecFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(HCscFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(HCotFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(NotFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(BitwiseCompliment)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(CeilingFunction)
TP_DECLARE_ONE_ARGUMENT_FUNCTION(FloorFunction)

#undef TP_DECLARE_ONE_ARGUMENT_FUNCTION
