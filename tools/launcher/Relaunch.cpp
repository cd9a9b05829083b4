// The relaunch tool's steps (see Relaunch.hpp).

#include "tools/launcher/Relaunch.hpp"

#include "fnd/Log.hpp"
#include "fnd/String.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace launcher {

namespace {

// Whether the process has ended (gone, or a zombie waiting for its parent).
bool hasEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return ::kill(pid, 0) != 0 && errno == ESRCH;
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' || line[close + 2] == 'X';
}

std::string canonicalPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Waits until `pid` runs `executable` (its exec done) or has ended, within `limit`;
// true unless the limit passed first. A child that has ended ran its program:
// posix_spawn returns success only once the exec is done, and an ended
// process (a zombie) no longer shows what it ran, so a successor that does its
// work and quits at once is not taken for one that never started.
bool waitUntilRunning(pid_t pid, const std::string& executable, std::chrono::milliseconds limit)
{
    const std::string wanted = canonicalPath(executable);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    for (;;) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)) == wanted)
            return true;
        if (hasEnded(pid))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

std::optional<LaunchRequest> parseArguments(int argc, const char* const* argv)
{
    if (argc != 7 || !argv)
        return std::nullopt;
    for (int i = 1; i < 7; ++i)
        if (!argv[i])
            return std::nullopt;
    LaunchRequest request;
    request.processorType = std::atoi(argv[1]);
    request.bundlePath = argv[2];
    request.executablePath = argv[3];
    request.programName = argv[4];
    // The serial number is {0, pid}: the high word is not used.
    request.oldProcess = pid_t(std::atoi(argv[6]));
    return request;
}

void waitForProcessToQuit(pid_t pid, std::chrono::milliseconds interval)
{
    if (pid <= 0)
        return;
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        // Readable once the process has ended (a zombie counts).
        pollfd watch { int(fd), POLLIN, 0 };
        while (::poll(&watch, 1, -1) < 0 && errno == EINTR) { }
        ::close(int(fd));
        return;
    }
    if (errno == ESRCH)
        return;
#endif
    while (!hasEnded(pid))
        std::this_thread::sleep_for(interval);
}

int elfMachineForProcessorType(int processorType)
{
    switch (processorType) {
    case kProcessorTypeI386: return EM_386;
    case kProcessorTypeX86_64: return EM_X86_64;
    default: return 0;
    }
}

int elfMachineOfFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char header[20] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header))
        return 0;
    if (std::memcmp(header, ELFMAG, SELFMAG) != 0)
        return 0;
    // e_machine at offset 18, in the file's byte order.
    const bool littleEndian = header[EI_DATA] == ELFDATA2LSB;
    if (!littleEndian && header[EI_DATA] != ELFDATA2MSB)
        return 0;
    return littleEndian ? header[18] | (header[19] << 8) : (header[18] << 8) | header[19];
}

int relaunch(const LaunchRequest& request, std::chrono::milliseconds startLimit)
{
    waitForProcessToQuit(request.oldProcess);
    const int machine = elfMachineForProcessorType(request.processorType);
    if (!machine) {
        fnd::log("launcher: processor type %d is neither 7 nor 16777223; nothing started", request.processorType);
        return kExitFailure;
    }
    if (!fnd::String::fromBytes(request.bundlePath.data(), request.bundlePath.size(), fnd::StringEncoding::UTF8)) {
        fnd::log("bundleFilePath is NULL");
        return kExitFailure;
    }
    if (request.bundlePath.empty() || request.bundlePath.find('\0') != std::string::npos) {
        fnd::log("info.url is NULL");
        return kExitFailure;
    }
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) {
        fnd::log("posix_spawnattr_init failed");
        return kExitFailure;
    }
    // The platform prefers an architecture when it spawns; here the program
    // itself must be one of the chosen machine.
    if (elfMachineOfFile(request.executablePath) != machine) {
        ::posix_spawnattr_destroy(&attributes);
        fnd::log("posix_spawnattr_setbinpref_np failed");
        return kExitFailure;
    }
    std::string programName = request.programName;
    char* arguments[] = { programName.data(), nullptr };
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, request.executablePath.c_str(), nullptr, &attributes, arguments, environ);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        fnd::log("posix_spawnattr_setbinpref_np failed");
        return kExitFailure;
    }
    if (!waitUntilRunning(child, request.executablePath, startLimit)) {
        fnd::log("CPSSetFrontProcess:%d", -600); // procNotFound: the new process never ran its program
        return kExitFailure;
    }
    // Bringing the process to the front has no counterpart here.
    return kExitSuccess;
}

} // namespace launcher
