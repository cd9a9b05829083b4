// MinFunction and MaxFunction: the shared extremum rules.

#include "common/expression/MinMaxFunctions.hpp"

#include <limits>

template<bool Max>
double ExtremumFunction<Max>::Evaluate() const
{
    if (mArguments.empty())
        return 0.0;
    // Start beyond every number, so that infinite arguments can win too; a
    // not-a-number argument never replaces the running value.
    double result = Max ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    for (const std::unique_ptr<Parser>& argument : mArguments) {
        if (!argument)
            continue;
        const double value = argument->Evaluate();
        if (Better(value, result))
            result = value;
    }
    return result;
}

template<bool Max>
SampleArray ExtremumFunction<Max>::Combine(unsigned char* flags, int count) const
{
    SampleArray result;
    for (const std::unique_ptr<Parser>& argument : mArguments) {
        if (!argument)
            continue;
        SampleArray samples = flags ? argument->EvaluateMultipleSafely(flags, count) : argument->EvaluateMultiple(count);
        if (!samples)
            continue;
        if (!result) {
            result = std::move(samples);
            continue;
        }
        for (int i = 0; i < count; ++i) {
            if ((!flags || flags[i] == 0) && Better(samples[i], result[i]))
                result[i] = samples[i];
        }
    }
    return result;
}

template<bool Max>
SampleArray ExtremumFunction<Max>::EvaluateMultiple(int count) const
{
    return Combine(nullptr, count);
}

template<bool Max>
SampleArray ExtremumFunction<Max>::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    return flags ? Combine(flags, count) : nullptr;
}

template<bool Max>
void ExtremumFunction<Max>::Simplify()
{
    MultiArgumentFunctionParser::Simplify();
    // Keep one constant: the best of them, the earliest among equals. (The
    // shared step has made every constant argument a Constant node.)
    size_t candidate = mArguments.size();
    for (size_t i = 0; i < mArguments.size(); ++i) {
        if (!mArguments[i] || !mArguments[i]->IsAConstant())
            continue;
        if (candidate == mArguments.size()) {
            candidate = i;
        } else if (Better(mArguments[i]->Evaluate(), mArguments[candidate]->Evaluate())) {
            mArguments[candidate].reset();
            candidate = i;
        } else {
            mArguments[i].reset();
        }
    }
    std::erase_if(mArguments, [](const std::unique_ptr<Parser>& argument) { return !argument; });
    if (mArguments.size() == 1 && mParent) {
        std::unique_ptr<Parser> only = std::move(mArguments.front());
        mArguments.clear();
        if (mParent->ReplaceArgument(this, only))
            return;  // this node is gone
        mArguments.push_back(std::move(only));
    }
}

template class ExtremumFunction<false>;
template class ExtremumFunction<true>;
