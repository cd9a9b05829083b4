#pragma once
// Diagnostic printers of the repair library. Each prints one line to standard
// output that begins with a newline: a place name, a line number and, for some,
// a value. The Notify family is silenced by gBrindleDontNotify_; the three OS
// printers print the status in err_ and stay silent for 15, 16 and 17.
// Threads: any thread; lines of concurrent callers may interleave.

#include <atomic>
#include <cstdint>

/// Silences the Notify printers while true; false at start.
extern std::atomic<bool> gBrindleDontNotify_;

void DebugN_(const char* place, uint32_t line, int value);
void DebugF_(const char* place, uint32_t line, double value);
void DebugR_(const char* place, uint32_t line, const char* text);
void NotifyN_(const char* place, uint32_t line, int value);
void NotifyF_(const char* place, uint32_t line, double value);
void Notify_(const char* place, uint32_t line);
void NotifyR_(const char* place, uint32_t line, const char* text);
void NotifyOS_(const char* place, uint32_t line);
void Assert_(const char* place, uint32_t line);
void AssertR_(const char* place, uint32_t line, const char* text);
void AssertOS_(const char* place, uint32_t line);
void Verify_(const char* place, uint32_t line);
void VerifyR_(const char* place, uint32_t line, const char* text);
void VerifyOS_(const char* place, uint32_t line);
