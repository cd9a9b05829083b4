// The C library's degree-31 additive generator: the state is filled from the
// seed by the minimal-standard multiplier, then 310 outputs are dropped.
#include "publishing/gallery/common/KVWNimbrelRandom.hpp"

void KVWNimbrelRandom::seed_(uint32_t seed)
{
    // A zero seed starts as one would.
    int32_t word = seed == 0 ? 1 : int32_t(seed);
    state_[0] = word;
    for (int i = 1; i < 31; ++i) {
        // 16807 * word mod (2^31 - 1) without overflow (Schrage's method).
        const int32_t hi = word / 127773;
        const int32_t lo = word % 127773;
        word = 16807 * lo - 2836 * hi;
        if (word < 0)
            word += 2147483647;
        state_[size_t(i)] = word;
    }
    front_ = 3;
    rear_ = 0;
    for (int i = 0; i < 310; ++i)
        (void)next();
}

uint32_t KVWNimbrelRandom::next()
{
    // Unsigned addition: the words wrap as the library's do.
    const uint32_t sum = uint32_t(state_[size_t(front_)]) + uint32_t(state_[size_t(rear_)]);
    state_[size_t(front_)] = int32_t(sum);
    front_ = (front_ + 1) % 31;
    rear_ = (rear_ + 1) % 31;
    return sum >> 1;
}
