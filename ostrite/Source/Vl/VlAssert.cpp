/*
 * Routes failed assertions and range checks through one process-wide handler pointer, where null
 * stands for the default handler. Warnings bypass that pointer and go straight to standard error.
 */
#include "ostrite/Source/Vl/VlAssert.hpp"

#include <atomic>
#include <iostream>

namespace {

std::atomic<VlFailureHandler> gHandler { nullptr };

void report(VlFailure kind, const char* message, const char* file, int line)
{
    // Loaded once, so the null test and the call use the same pointer even if another thread swaps
    // the handler in between.
    VlFailureHandler handler = gHandler.load();
    (handler ? handler : VlDefaultFailureHandler)(kind, message, file, line);
}

} // namespace

VlFailureHandler VlSetFailureHandler(VlFailureHandler handler)
{
    VlFailureHandler previous = gHandler.exchange(handler);
    // Null becomes the default handler, so a caller can call the result or hand it back to restore
    // the earlier state.
    return previous ? previous : VlDefaultFailureHandler;
}

void VlDefaultFailureHandler(VlFailure kind, const char* message, const char* file, int line)
{
    std::cerr << (kind == VlFailure::Assert ? "\n*** Assert failed (line "
                                            : "\n*** Range Error (line ")
              << line << " in " << file << "): " << message << std::endl;
}

void _Assert(int condition, const char* message, const char* file, int line)
{
    if (!condition)
        report(VlFailure::Assert, message, file, line);
}

void _CheckRange(int index, int low, int high, const char* message, const char* file, int line)
{
    if (index < low || index >= high)
        report(VlFailure::Range, message, file, line);
}

void _Expect(int condition, const char* message, const char* file, int line)
{
    if (!condition)
        std::cerr << "\n*** Warning (line " << line << " in " << file << "): " << message
                  << std::endl;
}
