// RandomFunction: draws of the bound interpreter's random sequence scaled to [0, a].

#include "common/expression/RandomFunction.hpp"

#include "common/expression/FunctionInterpreter.hpp"
#include "common/expression/detail/RandomSequence.hpp"

#include "common/expression/detail/Numeric.hpp"
#include "common/expression/detail/TreeBuilding.hpp"


using namespace expression::detail;

namespace {

/// The double nearest to 1 / 2147483647 (the largest value of a draw).
constexpr double kInverseRandMax = 4.656612875245797e-10;

} // namespace

double RandomFunction::Draw() const
{
    if (mRoot)
        return mRoot->DrawRandom();
    // Being static to the function, this sequence is shared by all unbound nodes of the thread and
    // carries on from one call to the next.
    thread_local RandomSequence unbound;
    return unbound.next();
}

RandomFunction::RandomFunction(ParseInfo* argumentList)
{
    // Trimming works on a copy, so the caller's segment keeps its ends. "()" trims to an empty
    // list, which leaves mArgument null and mBound at 1.
    ParseInfo list = *argumentList;
    TrimString(&list);
    if (list.last >= list.first)
        mArgument = Adopt(Parse(&list));
    FoldConstantArgument();
}

RandomFunction::RandomFunction(std::unique_ptr<Parser> argument)
{
    mArgument = Adopt(std::move(argument));
    FoldConstantArgument();
}

// Afterwards a null mArgument means that mBound holds the range. The value must be read before the
// node is released.
void RandomFunction::FoldConstantArgument()
{
    if (mArgument && mArgument->IsConstant()) {
        mBound = mArgument->Evaluate();
        mArgument.reset();
    }
}

double RandomFunction::Evaluate() const
{
    // The argument is evaluated before the draw, so in RAND(RAND()) the inner node draws first.
    // With a = 4, the largest draw, 2147483647, gives about 4.
    const double a = mArgument ? mArgument->Evaluate() : mBound;
    const double r = Draw();
    return r * a * kInverseRandMax;
}

SampleArray RandomFunction::EvaluateMultiple(int count) const
{
    if (mArgument) {
        // The argument's array is reused for the results. All its samples are computed before this
        // node draws, so nested random nodes use the sequence in another order than repeated
        // Evaluate calls.
        SampleArray samples = mArgument->EvaluateMultiple(count);
        if (!samples)
            return nullptr;
        for (int i = 0; i < count; ++i)
            samples[i] = Draw() * kInverseRandMax * samples[i];
        return samples;
    }
    SampleArray samples = allocateSamples(count);
    for (int i = 0; i < count; ++i)
        samples[i] = (mBound / 2147483647) * Draw();
    return samples;
}

SampleArray RandomFunction::EvaluateMultipleSafely(unsigned char* flags, int count) const
{
    if (mArgument) {
        SampleArray samples = mArgument->EvaluateMultipleSafely(flags, count);
        if (!samples)
            return nullptr;
        for (int i = 0; i < count; ++i) {
            // A flagged sample is left as it is and uses up no draw, so the flags affect which
            // draws later samples get.
            if (flags[i] == 0)
                samples[i] = Draw() * kInverseRandMax * samples[i];
        }
        return samples;
    }
    return EvaluateMultiple(count);  // raises kOutOfMemory when the array cannot be made
}

bool RandomFunction::HasVariable(const char* name) const
{
    return mArgument && mArgument->HasVariable(name);
}

bool RandomFunction::ReplaceArgument(Parser* oldNode, std::unique_ptr<Parser>& newNode)
{
    // On refusal newNode stays with the caller. On success the assignment destroys oldNode, which
    // must not be used afterwards.
    if (!oldNode || oldNode != mArgument.get() || !newNode)
        return false;
    mArgument = Adopt(std::move(newNode));
    return true;
}

void RandomFunction::ReplaceVariableWithExpression(const char* name, const Parser& expression)
{
    if (mArgument)
        mArgument->ReplaceVariableWithExpression(name, expression);
}

void RandomFunction::ReplaceVariableWithExpression(int index, const Parser& expression)
{
    if (mArgument)
        mArgument->ReplaceVariableWithExpression(index, expression);
}

void RandomFunction::SetRoot(FunctionInterpreter* root)
{
    mRoot = root;
    // Passed down so that random nodes inside the argument draw from the same interpreter.
    if (mArgument)
        mArgument->SetRoot(root);
}

std::unique_ptr<Parser> RandomFunction::MakeCopy() const
{
    // A folded bound is wrapped as a node again, and the constructor folds it back. mRoot is not
    // handed over, so the copy needs its own SetRoot.
    return node<RandomFunction>(mArgument ? mArgument->MakeCopy() : K(mBound));
}
