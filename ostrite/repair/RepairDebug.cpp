// Diagnostic printers: one line each on standard output.

#include "ostrite/repair/RepairDebug.hpp"

#include "ostrite/repair/RepairTypes.hpp"

#include <cstdio>

std::atomic<bool> gBrindleDontNotify_ { false };

namespace {

bool notifying() { return !gBrindleDontNotify_.load(std::memory_order_relaxed); }

// The OS printers skip the statuses 15, 16 and 17.
bool osStatusShown(int32_t status) { return status < 15 || status > 17; }

const char* text(const char* s) { return s ? s : ""; }

} // namespace

void DebugN_(const char* place, uint32_t line, int value)
{
    std::printf("\n-- DebugN: [%s]-[%u] - [%d]", text(place), line, value);
}

void DebugF_(const char* place, uint32_t line, double value)
{
    std::printf("\n-- DebugF: [%s]-[%u] - [%f]", text(place), line, value);
}

void DebugR_(const char* place, uint32_t line, const char* s)
{
    std::printf("\n== DebugR: [%s]-[%u] - [%s]", text(place), line, text(s));
}

void NotifyN_(const char* place, uint32_t line, int value)
{
    if (notifying())
        std::printf("\n-- NotifyN: [%s]-[%u] - [%d]", text(place), line, value);
}

void NotifyF_(const char* place, uint32_t line, double value)
{
    if (notifying())
        std::printf("\n-- NotifyF: [%s]-[%u] - [%f]", text(place), line, value);
}

void Notify_(const char* place, uint32_t line)
{
    if (notifying())
        std::printf("\n-- Notify: [%s]-[%u]", text(place), line);
}

void NotifyR_(const char* place, uint32_t line, const char* s)
{
    if (notifying())
        std::printf("\n-- NotifyR: [%s]-[%u] - [%s]", text(place), line, text(s));
}

void NotifyOS_(const char* place, uint32_t line)
{
    int32_t status = int32_t(err_.load());
    if (notifying() && osStatusShown(status))
        std::printf("\n-- NotifyOS: [%s]-[%u] - Code: [%d]", text(place), line, status);
}

void Assert_(const char* place, uint32_t line)
{
    std::printf("\n== Assert: [%s]-[%u]", text(place), line);
}

void AssertR_(const char* place, uint32_t line, const char* s)
{
    std::printf("\n== AssertR: [%s]-[%u] - [%s]", text(place), line, text(s));
}

void AssertOS_(const char* place, uint32_t line)
{
    int32_t status = int32_t(err_.load());
    if (osStatusShown(status))
        std::printf("\n== AssertOS: [%s]-[%u] - Code: [%d]", text(place), line, status);
}

void Verify_(const char* place, uint32_t line)
{
    std::printf("\n== Verify: [%s]-[%u]", text(place), line);
}

void VerifyR_(const char* place, uint32_t line, const char* s)
{
    std::printf("\n== VerifyR: [%s]-[%u] - [%s]", text(place), line, text(s));
}

void VerifyOS_(const char* place, uint32_t line)
{
    int32_t status = int32_t(err_.load());
    if (osStatusShown(status))
        std::printf("\n== VerifyOS: [%s]-[%u] - Code: [%d]", text(place), line, status);
}
