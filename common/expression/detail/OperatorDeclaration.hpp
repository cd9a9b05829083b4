/*
 * Generates the class of one binary operator, leaving only its arithmetic and simplification to be
 * written by hand. Both array methods go through EvaluateArrays, where null flags select plain
 * evaluation. That base method runs ArraysBeforeLeft, evaluates the left operand if needed, and
 * then lets ArraysAfterLeft combine the samples.
 */
#pragma once
// Declares an operator node class: both OperationParser constructors, the
// evaluation trio (arrays through the two halves of the class's array rule),
// Simplify and GetOperatorType, plus the extra members given.

#include "common/expression/OperationParser.hpp"

// Evaluate, Simplify and the two array halves are only declared, so each generated class needs
// their definitions elsewhere. The extra members are pasted into the public section and bring
// their own semicolons; list them one after another without commas, which would end up in the
// class body. The macro closes the class with its own semicolon.
#define TP_DECLARE_OPERATOR(ClassName, Type, ...)                                                 \
    class ClassName final : public OperationParser {                                              \
    public:                                                                                       \
        ClassName(ParseInfo* left, ParseInfo* right) : OperationParser(left, right) { }           \
        ClassName(std::unique_ptr<Parser> left, std::unique_ptr<Parser> right)                    \
            : OperationParser(std::move(left), std::move(right)) { }                              \
        double Evaluate() const override;                                                         \
        SampleArray EvaluateMultiple(int count) const override { return EvaluateArrays(nullptr, count); } \
        SampleArray EvaluateMultipleSafely(unsigned char* flags, int count) const override        \
        {                                                                                         \
            return EvaluateArrays(flags, count);                                                  \
        }                                                                                         \
        void Simplify() override;                                                                 \
        OperatorType GetOperatorType() const override { return Type; }                            \
        __VA_ARGS__                                                                               \
                                                                                                  \
    protected:                                                                                    \
        bool HasArrayHalves() const override { return true; }                                     \
        bool ArraysBeforeLeft(unsigned char* flags, int count, SampleArray& right) const override; \
        SampleArray ArraysAfterLeft(SampleArray left, SampleArray right, unsigned char* flags,    \
                                    int count) const override;                                    \
    };

// Goes in the extra members of a class that defines its own derivative rule; without it the
// inherited PartialDerivative applies.
#define TP_OPERATOR_DERIVATIVE std::unique_ptr<Parser> PartialDerivative(const char* name) const override;
// Goes in the extra members of a class that decides for itself whether it is constant; otherwise
// the inherited rule applies.
#define TP_OPERATOR_IS_CONSTANT bool IsConstantFrom(OperandTest test) const override;
