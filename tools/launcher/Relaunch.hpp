#pragma once
// The relaunch tool's steps: its command line (exactly six arguments: the
// processor type 7 or 16777223, the bundle path, the executable, the new
// process's first argument, and the old process's serial number, high then
// low word, here {0, pid}), the wait for the old process, the check that the
// executable is an ELF program of the chosen machine (in place of the
// platform's architecture preference), the start, and the wait until the new
// process runs its program. Messages go to the system log.
// Exit status: 0 after a successful start, 255 on every failure.
// Threads: single-threaded.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace launcher {

inline constexpr int kProcessorTypeI386 = 7;
inline constexpr int kProcessorTypeX86_64 = 16777223;
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 255;

struct LaunchRequest {
    int processorType = 0; ///< as given (atoi)
    std::string bundlePath;
    std::string executablePath;
    std::string programName; ///< the new process's argv[0]
    pid_t oldProcess = 0; ///< the serial number's low word
};

/// The request for an argument vector of exactly seven entries; none otherwise.
std::optional<LaunchRequest> parseArguments(int argc, const char* const* argv);

/// Blocks until `pid` no longer exists: a pidfd poll, or, where pidfds are
/// not offered, a check every `interval`. Nothing to wait for when pid is 0
/// or the process is already gone.
void waitForProcessToQuit(pid_t pid, std::chrono::milliseconds interval = std::chrono::milliseconds(20));

/// The ELF machine the processor type asks for (EM_386, EM_X86_64); 0 for another type.
int elfMachineForProcessorType(int processorType);
/// The file's ELF machine; 0 when it is not an ELF file that can be read.
int elfMachineOfFile(const std::string& path);

/// Runs the tool's steps for `request`; the exit status.
int relaunch(const LaunchRequest& request, std::chrono::milliseconds startLimit = std::chrono::seconds(5));

} // namespace launcher
