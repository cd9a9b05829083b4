#pragma once
// Test helpers of the files area: a fresh folder per test under the test
// home's TMPDIR, small file helpers, and a private mount namespace in which a
// test mounts a file system of its own (tmpfs, or ramfs, which keeps no
// extended attributes) without touching the machine's mounts.
// Threads: a FilesTestFolder is confined; withPrivateMount runs its body on a
// thread of its own and joins it.

#include "fnd/FileManager.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace filestest {

inline fnd::FileManager& fm() { return fnd::FileManager::defaultManager(); }

/// A new, empty folder for one test, removed with everything in it afterwards.
class FilesTestFolder {
public:
    FilesTestFolder()
    {
        static int counter = 0;
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp ? tmp : "/tmp") + "/files-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~FilesTestFolder()
    {
        std::error_code ignored;
        // Make everything removable first (tests take permissions away).
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (!it->is_symlink(ignored))
                ::chmod(it->path().c_str(), 0700);
        std::filesystem::remove_all(path_, ignored);
    }
    FilesTestFolder(const FilesTestFolder&) = delete;
    FilesTestFolder& operator=(const FilesTestFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Runs `body` on a new thread that has a private mount namespace with a
/// fresh file system of `type` mounted at `mountPoint` (made when missing).
/// The mount is seen by that thread only and goes away with it. Answers ""
/// when the body ran, else why it could not (no privilege to mount).
inline std::string withPrivateMount(const std::string& type, const std::string& mountPoint, const std::function<void()>& body)
{
    std::filesystem::create_directories(mountPoint);
    std::string whyNot;
    std::thread runner([&] {
        if (::unshare(CLONE_NEWNS) != 0) {
            whyNot = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            whyNot = std::string("private mounts: ") + std::strerror(errno);
            return;
        }
        if (::mount("fndtest", mountPoint.c_str(), type.c_str(), 0, type == "tmpfs" ? "size=8m" : nullptr) != 0) {
            whyNot = std::string("mount ") + type + ": " + std::strerror(errno);
            return;
        }
        body();
        ::umount2(mountPoint.c_str(), MNT_DETACH);
    });
    runner.join();
    return whyNot;
}

/// Sets an environment variable for one scope (unset when `value` is null).
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

} // namespace filestest
