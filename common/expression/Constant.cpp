// Constant: arrays of one value, derivative 0, copies and comparison by value.

#include "common/expression/Constant.hpp"

#include "common/expression/detail/Numeric.hpp"

#include <cstring>

using namespace expression::detail;

// Both array forms give every sample the one stored number; the flagged form turns a ParseErrorMsg
// into a null array and writes the error's type into all count flags.
SampleArray Constant::EvaluateMultiple(int count) const
{
    SampleArray samples = allocateSamples(count);
    for (int i = 0; i < count; ++i)
        samples[i] = mValue;
    return samples;
}

SampleArray Constant::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    try {
        return EvaluateMultiple(count);
    } catch (const ParseErrorMsg& error) {
        if (flags && count > 0)
            std::memset(flags, error.type, static_cast<size_t>(count));
        return nullptr;
    }
}

std::unique_ptr<Parser> Constant::PartialDerivative(const char*) const
{
    return std::unique_ptr<Parser>(new Constant(0.0));
}

std::unique_ptr<Parser> Constant::MakeCopy() const
{
    return std::unique_ptr<Parser>(new Constant(mValue));
}

bool Constant::operator==(const Parser& other) const
{
    // IsAConstant is tested first, so other is evaluated only when it reports itself a number. A
    // NaN constant is unequal even to itself.
    return other.IsAConstant() && other.Evaluate() == mValue;
}
