#pragma once
// KVWNimbrelRandom: a generator that gives the same sequence as the C
// library's `random()` after `srandom(seed)` (the additive feedback
// generator of degree 31), so that folder numbers drawn from it repeat run
// for run, without touching the process-wide generator other code shares.
// Threads: confined (one owner).

#include <array>
#include <cstdint>

class KVWNimbrelRandom {
public:
    explicit KVWNimbrelRandom(uint32_t seed = 1) { seed_(seed); }
    /// Starts the sequence again, as `srandom(seed)` does.
    void seed(uint32_t seed) { seed_(seed); }
    /// The next number, 0 to 2^31 - 1.
    uint32_t next();

private:
    void seed_(uint32_t seed);
    std::array<int32_t, 31> state_ {};
    int front_ = 3;
    int rear_ = 0;
};
