#pragma once
// AdditiveRandom: the C library's random() sequence (the additive feedback
// generator over 31 words, separation 3) as a value of its own, so that a
// component can reproduce that sequence from a seed without the process-wide
// state. A fresh generator is seeded with 1, as random() is before srandom.
// Threads: none of its own; one owner at a time.

#include <cstdint>

namespace fnd {

class AdditiveRandom {
public:
    explicit AdditiveRandom(uint32_t seedValue = 1) { seed(seedValue); }

    /// srandom(seed): seed 0 counts as 1, as the C library does.
    void seed(uint32_t seedValue)
    {
        if (seedValue == 0)
            seedValue = 1;
        int32_t word = int32_t(seedValue);
        table_[0] = word;
        for (int i = 1; i < 31; ++i) {
            // 16807 * word % 2147483647 without overflow (Schrage's method).
            const int32_t hi = word / 127773;
            const int32_t lo = word % 127773;
            word = 16807 * lo - 2836 * hi;
            if (word < 0)
                word += 2147483647;
            table_[i] = word;
        }
        front_ = 3;
        rear_ = 0;
        for (int i = 0; i < 310; ++i)
            next();
    }

    /// random(): the next value in [0, 2^31).
    int32_t next()
    {
        const uint32_t value = uint32_t(table_[front_]) + uint32_t(table_[rear_]);
        table_[front_] = int32_t(value);
        front_ = (front_ + 1) % 31;
        rear_ = (rear_ + 1) % 31;
        return int32_t(value >> 1);
    }

private:
    int32_t table_[31] {};
    int front_ = 3;
    int rear_ = 0;
};

} // namespace fnd
