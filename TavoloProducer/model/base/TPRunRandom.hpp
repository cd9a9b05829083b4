#pragma once
// TPRunRandom: the random draws of one authoring run (or animated-set
// authoring), the sequence the C library's random() and rand() give after
// srandom(seed) / srand(seed), kept in the run's own object so runs on
// several threads neither share nor disturb the process-wide generator.
// Threads: one run, one thread at a time.

#include "TavoloProducer/catalogues/common/TPCatalogueRandom.hpp"

#include "fnd/AdditiveRandom.hpp"

#include <cstdint>

class TPRunRandom final : public TPRunGenerator {
public:
    explicit TPRunRandom(uint32_t seed) : mGenerator(seed) { }

    /// The next value in 0 ... 2^31 - 1, as random() and rand() give it.
    uint32_t nextDraw() override { return static_cast<uint32_t>(mGenerator.next()); }
    int32_t random() { return mGenerator.next(); }
    void reseed(uint32_t seed) { mGenerator.seed(seed); }

private:
    fnd::AdditiveRandom mGenerator;
};
