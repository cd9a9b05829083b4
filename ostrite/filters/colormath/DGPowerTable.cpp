// DGPowerTable: the table and the per-thread cache of tables.

#include "ostrite/filters/colormath/DGPowerTable.hpp"

DGPowerTable::DGPowerTable(float power)
    : power_(power)
    , values_(((kHighBits - kLowBits) >> kShift) + 1)
{
    for (size_t i = 0; i < values_.size(); ++i) {
        const float x = std::bit_cast<float>(kLowBits + (uint32_t(i) << kShift));
        values_[i] = float(std::pow(double(x), double(power)));
    }
}

const DGPowerTable& DGPowerTable::forThread(float power)
{
    // The most recently used first; a new power replaces the least recent.
    thread_local std::array<std::unique_ptr<DGPowerTable>, kPerThread> cache;
    for (size_t i = 0; i < cache.size(); ++i)
        if (cache[i] && cache[i]->power() == power) {
            for (size_t j = i; j > 0; --j)
                std::swap(cache[j], cache[j - 1]);
            return *cache[0];
        }
    for (size_t j = cache.size() - 1; j > 0; --j)
        cache[j] = std::move(cache[j - 1]);
    cache[0] = std::make_unique<DGPowerTable>(power);
    return *cache[0];
}
