#pragma once
// Random draws of the catalogues. A draw never touches the process-wide C
// generator (rand/random): it comes from the caller's run generator when one
// is given (an authoring run passes its own, so a run repeats for its seed),
// else from the catalogue's own generator. The catalogue's generator is
// glibc's additive feedback generator (random_r over its own state), seeded
// at creation; seeded with 1 it draws the sequence of srandom(1).
// Threads: TPCatalogueGenerator is safe from any thread (a mutex around its
// state); a TPRunGenerator belongs to its run.

#include <cstdint>
#include <mutex>
#include <stdlib.h>

/// A source of draws in 0 ... 2^31 - 1, as random() gives them; implemented
/// by the producer's run generator.
class TPRunGenerator {
public:
    virtual ~TPRunGenerator() = default;
    virtual uint32_t nextDraw() = 0;
};

class TPCatalogueGenerator final : public TPRunGenerator {
public:
    /// Seeded with the seconds since 1 January 2001, truncated and reduced to 32 bits.
    TPCatalogueGenerator();
    explicit TPCatalogueGenerator(uint32_t seed);

    uint32_t nextDraw() override;
    void reseed(uint32_t seed);

    /// Seconds since 1 January 2001 00:00 UTC, truncated toward zero, low 32 bits.
    static uint32_t secondsSinceReferenceDate();

private:
    std::mutex mutex_;
    char state_[128] {}; // guarded by mutex_
    random_data data_ {}; // guarded by mutex_
};

/// One draw from `run` when given, else from `own`.
inline uint32_t tpDraw(TPRunGenerator* run, TPRunGenerator& own)
{
    return run ? run->nextDraw() : own.nextDraw();
}
