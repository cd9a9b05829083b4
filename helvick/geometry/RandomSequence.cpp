// The process-wide sequence: one additive feedback generator under a lock.

#include "helvick/geometry/RandomSequence.hpp"

#include "fnd/AdditiveRandom.hpp"

#include <mutex>

namespace {

struct RandomSequenceState {
    std::mutex lock;
    fnd::AdditiveRandom generator; // seeded with 1 until seedRandomSequence
};

RandomSequenceState& randomSequenceState()
{
    static RandomSequenceState state;
    return state;
}

} // namespace

namespace helvick {

void seedRandomSequence(uint32_t seed)
{
    RandomSequenceState& state = randomSequenceState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.generator.seed(seed);
}

int32_t nextRandomValue()
{
    RandomSequenceState& state = randomSequenceState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.generator.next();
}

double nextRandomFraction()
{
    return double(nextRandomValue()) * (1.0 / 2147483648.0);
}

} // namespace helvick
