// The additive feedback generator of the C library's random() (degree 31,
// separation 3), seeded as srandom seeds it.

#include "helvick/geometry/RandomSequence.hpp"

#include <mutex>

namespace {

struct RandomSequenceState {
    std::mutex lock;
    int32_t table[31] {};
    int front = 3;
    int rear = 0;
    bool seeded = false;

    void seed(uint32_t seedValue)
    {
        if (seedValue == 0)
            seedValue = 1;
        table[0] = int32_t(seedValue);
        int32_t word = int32_t(seedValue);
        for (int i = 1; i < 31; ++i) {
            // 16807 * word % 2147483647 without overflow (Schrage's method).
            int32_t hi = word / 127773;
            int32_t lo = word % 127773;
            word = 16807 * lo - 2836 * hi;
            if (word < 0)
                word += 2147483647;
            table[i] = word;
        }
        front = 3;
        rear = 0;
        seeded = true;
        for (int i = 0; i < 310; ++i)
            step();
    }

    int32_t step()
    {
        uint32_t value = uint32_t(table[front]) + uint32_t(table[rear]);
        table[front] = int32_t(value);
        front = (front + 1) % 31;
        rear = (rear + 1) % 31;
        return int32_t(value >> 1);
    }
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
    state.seed(seed);
}

int32_t nextRandomValue()
{
    RandomSequenceState& state = randomSequenceState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.seeded)
        state.seed(1);
    return state.step();
}

double nextRandomFraction()
{
    return double(nextRandomValue()) * (1.0 / 2147483648.0);
}

} // namespace helvick
