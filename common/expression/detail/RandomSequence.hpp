#pragma once
// RandomSequence: the C library's random() sequence (values 0 to 2147483647),
// as an unseeded process would draw it (seed 1), held by one owner instead of
// the process-wide generator, so that each evaluation context repeats its own
// draws whatever other threads or libraries do with rand().
// Threads: confined to its owner's thread, as the interpreter that holds it.

#include <cstdlib>

namespace expression::detail {

class RandomSequence {
public:
    RandomSequence() { reset(); }
    /// A copy starts its own sequence from the beginning.
    RandomSequence(const RandomSequence&) : RandomSequence() { }
    RandomSequence& operator=(const RandomSequence&) { return *this; }

    /// The next draw, 0 to 2147483647.
    int next()
    {
        int32_t value = 0;
        ::random_r(&mData, &value);
        return value;
    }

private:
    void reset()
    {
        mData = {};
        ::initstate_r(1, mState, sizeof mState, &mData);
    }

    char mState[128] {};  // the default state size of random()
    random_data mData {};
};

} // namespace expression::detail
