// Private helpers of the slideshow model.

#include "TavoloCore/Source/Objects/TCModelSupport.hpp"

#include "fnd/Log.hpp"

#include <mutex>
#include <random>
#include <string>

namespace tc::detail {

void assertFailure(std::string_view condition)
{
    // The line is built whole and logged in one call. Nothing is thrown or stopped, so the caller
    // carries on.
    std::string line = "Assert failure: ";
    line.append(condition);
    line.push_back('\n');
    fnd::logText(line);
}

int32_t randomSeed()
{
    static std::mutex mutex;
    static std::mt19937 generator { std::random_device {}() };
    std::uniform_int_distribution<int32_t> range(0, 2147483647);
    // Drawing changes the generator's state, so the lock covers it; the distribution is local to
    // each call.
    std::lock_guard guard(mutex);
    return range(generator);
}

} // namespace tc::detail
