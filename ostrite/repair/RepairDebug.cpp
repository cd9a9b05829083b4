// Diagnostic printers: one line each on standard output, as the library's
// diagnostics have always been printed (they are not log lines: each begins
// with a newline and has none at its end).

#include "ostrite/repair/RepairDebug.hpp"

#include "ostrite/repair/RepairTypes.hpp"

#include <cstdio>

std::atomic<bool> gBrindleDontNotify_ { false };

namespace {

bool notifying() { return !gBrindleDontNotify_.load(std::memory_order_relaxed); }

// The OS printers skip the statuses 15, 16 and 17.
bool osStatusShown(int32_t status) { return status < 15 || status > 17; }

const char* text(const char* s) { return s ? s : ""; }

// "\n<label>: [place]-[line]", then the value's part.
void printPlace(const char* label, const char* place, uint32_t line)
{
    std::printf("\n%s: [%s]-[%u]", label, text(place), line);
}

void printInt(const char* label, const char* place, uint32_t line, int value)
{
    std::printf("\n%s: [%s]-[%u] - [%d]", label, text(place), line, value);
}

void printDouble(const char* label, const char* place, uint32_t line, double value)
{
    std::printf("\n%s: [%s]-[%u] - [%f]", label, text(place), line, value);
}

void printText(const char* label, const char* place, uint32_t line, const char* s)
{
    std::printf("\n%s: [%s]-[%u] - [%s]", label, text(place), line, text(s));
}

// The status in err_, unless it is one the OS printers skip.
void printStatus(const char* label, const char* place, uint32_t line)
{
    const int32_t status = int32_t(err_.load());
    if (osStatusShown(status))
        std::printf("\n%s: [%s]-[%u] - Code: [%d]", label, text(place), line, status);
}

} // namespace

void DebugN_(const char* place, uint32_t line, int value) { printInt("-- DebugN", place, line, value); }

void DebugF_(const char* place, uint32_t line, double value) { printDouble("-- DebugF", place, line, value); }

void DebugR_(const char* place, uint32_t line, const char* s) { printText("== DebugR", place, line, s); }

void NotifyN_(const char* place, uint32_t line, int value)
{
    if (notifying())
        printInt("-- NotifyN", place, line, value);
}

void NotifyF_(const char* place, uint32_t line, double value)
{
    if (notifying())
        printDouble("-- NotifyF", place, line, value);
}

void Notify_(const char* place, uint32_t line)
{
    if (notifying())
        printPlace("-- Notify", place, line);
}

void NotifyR_(const char* place, uint32_t line, const char* s)
{
    if (notifying())
        printText("-- NotifyR", place, line, s);
}

void NotifyOS_(const char* place, uint32_t line)
{
    if (notifying())
        printStatus("-- NotifyOS", place, line);
}

void Assert_(const char* place, uint32_t line) { printPlace("== Assert", place, line); }

void AssertR_(const char* place, uint32_t line, const char* s) { printText("== AssertR", place, line, s); }

void AssertOS_(const char* place, uint32_t line) { printStatus("== AssertOS", place, line); }

void Verify_(const char* place, uint32_t line) { printPlace("== Verify", place, line); }

void VerifyR_(const char* place, uint32_t line, const char* s) { printText("== VerifyR", place, line, s); }

void VerifyOS_(const char* place, uint32_t line) { printStatus("== VerifyOS", place, line); }
