#pragma once
// The shared array evaluation of binary operators: a Constant operand is read
// once as a single value; otherwise the right array is evaluated first, then
// the left one, and the samples are combined into the left array. Nothing is
// allocated here beyond the operands' own arrays.
// Combine functors: double(double l, double r) for plain arrays;
// void(double& l, double r, unsigned char& flag) for safe arrays, called only
// for samples whose flag is 0 (the result is written into l).

#include "TavoloProducer/expression/Parser.hpp"

namespace expression::detail {

template<class Combine>
SampleArray evaluateBinaryMultiple(const Parser& left, const Parser& right, int count, Combine combine)
{
    if (left.IsAConstant()) {
        SampleArray samples = right.EvaluateMultiple(count);
        if (!samples)
            return nullptr;
        const double l = left.Evaluate();
        for (int i = 0; i < count; ++i)
            samples[i] = combine(l, samples[i]);
        return samples;
    }
    if (right.IsAConstant()) {
        SampleArray samples = left.EvaluateMultiple(count);
        if (!samples)
            return nullptr;
        const double r = right.Evaluate();
        for (int i = 0; i < count; ++i)
            samples[i] = combine(samples[i], r);
        return samples;
    }
    SampleArray rightSamples = right.EvaluateMultiple(count);
    SampleArray leftSamples = left.EvaluateMultiple(count);
    if (!rightSamples || !leftSamples)
        return nullptr;
    for (int i = 0; i < count; ++i)
        leftSamples[i] = combine(leftSamples[i], rightSamples[i]);
    return leftSamples;
}

template<class Combine>
SampleArray evaluateBinarySafely(const Parser& left, const Parser& right, unsigned char* flags, int count,
                                 Combine combine)
{
    if (left.IsAConstant()) {
        SampleArray samples = right.EvaluateMultipleSafely(flags, count);
        if (!samples)
            return nullptr;
        const double l = left.Evaluate();
        for (int i = 0; i < count; ++i) {
            if (flags[i] == 0) {
                double value = l;
                combine(value, samples[i], flags[i]);
                samples[i] = value;
            }
        }
        return samples;
    }
    if (right.IsAConstant()) {
        SampleArray samples = left.EvaluateMultipleSafely(flags, count);
        if (!samples)
            return nullptr;
        const double r = right.Evaluate();
        for (int i = 0; i < count; ++i) {
            if (flags[i] == 0)
                combine(samples[i], r, flags[i]);
        }
        return samples;
    }
    SampleArray rightSamples = right.EvaluateMultipleSafely(flags, count);
    SampleArray leftSamples = left.EvaluateMultipleSafely(flags, count);
    if (!rightSamples || !leftSamples)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        if (flags[i] == 0)
            combine(leftSamples[i], rightSamples[i], flags[i]);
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
