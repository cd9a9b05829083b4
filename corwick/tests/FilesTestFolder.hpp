#pragma once
// A fresh folder per test under the test home's TMPDIR, removed afterwards,
// with small helpers to make files, folders and links in it and to read them.

#include "fnd/String.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class FilesTestFolder {
public:
    FilesTestFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/files-XXXXXX";
        if (char* made = ::mkdtemp(pattern.data()))
            root_ = made;
    }
    ~FilesTestFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FilesTestFolder(const FilesTestFolder&) = delete;
    FilesTestFolder& operator=(const FilesTestFolder&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    std::string file(const std::string& relative, const std::string& contents = std::string()) const
    {
        std::string p = path(relative);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }
    std::string folder(const std::string& relative) const
    {
        std::string p = path(relative);
        std::filesystem::create_directories(p);
        return p;
    }
    std::string link(const std::string& relative, const std::string& target) const
    {
        std::string p = path(relative);
        std::filesystem::create_symlink(target, p);
        return p;
    }

private:
    std::string root_;
};

namespace filestest {

/// Whether anything, a dangling link included, is at `path`.
inline bool present(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

/// The bytes of the file at `path`; empty when it cannot be read.
inline std::string contentsOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline fnd::String str(const std::string& text) { return fnd::String(text); }

} // namespace filestest
