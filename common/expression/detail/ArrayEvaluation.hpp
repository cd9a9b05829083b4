#pragma once
// The shared array evaluation of binary operators: a Constant operand is read
// once as a single value; otherwise the right array is evaluated first, then
// the left one, and the samples are combined into the left array. Nothing is
// allocated here beyond the operands' own arrays.
// The rule comes in the two halves that OperationParser::EvaluateArrays runs
// around the evaluation of the left operand's array (see OperationParser.hpp).
// flags is null for plain arrays.
// Combine functors: double(double l, double r) for plain arrays;
// void(double& l, double r, unsigned char& flag) for safe arrays, called only
// for samples whose flag is 0 (the result is written into l).

#include "common/expression/Parser.hpp"

namespace expression::detail {

/// The operand's plain or safe array.
inline SampleArray arrayOf(const Parser& operand, unsigned char* flags, int count)
{
    return flags ? operand.EvaluateMultipleSafely(flags, count) : operand.EvaluateMultiple(count);
}

/// The first half: the right operand's array, unless the right operand is a
/// Constant and the left one is not. The left operand's array is needed
/// unless the left operand is a Constant.
inline bool binaryBeforeLeft(const Parser& left, const Parser& right, unsigned char* flags, int count,
                             SampleArray& rightSamples)
{
    if (left.IsAConstant() || !right.IsAConstant())
        rightSamples = arrayOf(right, flags, count);
    return !left.IsAConstant();
}

/// The second half: combines the arrays (or an array and a Constant's value).
template<class Plain, class Safe>
SampleArray binaryAfterLeft(const Parser& left, const Parser& right, SampleArray leftSamples,
                            SampleArray rightSamples, unsigned char* flags, int count, Plain plain, Safe safe)
{
    if (left.IsAConstant()) {
        if (!rightSamples)
            return nullptr;
        const double l = left.Evaluate();
        for (int i = 0; i < count; ++i) {
            if (!flags) {
                rightSamples[i] = plain(l, rightSamples[i]);
            } else if (flags[i] == 0) {
                double value = l;
                safe(value, rightSamples[i], flags[i]);
                rightSamples[i] = value;
            }
        }
        return rightSamples;
    }
    if (right.IsAConstant()) {
        if (!leftSamples)
            return nullptr;
        const double r = right.Evaluate();
        for (int i = 0; i < count; ++i) {
            if (!flags)
                leftSamples[i] = plain(leftSamples[i], r);
            else if (flags[i] == 0)
                safe(leftSamples[i], r, flags[i]);
        }
        return leftSamples;
    }
    if (!rightSamples || !leftSamples)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        if (!flags)
            leftSamples[i] = plain(leftSamples[i], rightSamples[i]);
        else if (flags[i] == 0)
            safe(leftSamples[i], rightSamples[i], flags[i]);
    }
    return leftSamples;
}

/// A safe combination from a plain one that cannot fail.
template<class Combine>
auto infallible(Combine combine)
{
    return [combine](double& l, double r, unsigned char&) { l = combine(l, r); };
}

} // namespace expression::detail
