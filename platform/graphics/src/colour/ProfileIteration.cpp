// Iteration of the installed ICC profiles and the folders' change seed.

#include "cs/ProfileIteration.hpp"

#include "IccCheck.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace cs {

namespace {

namespace fs = std::filesystem;

// Finds ICC files in the configured folders, opens them for a callback and condenses the listing
// into a change seed. installedProfileFolders sets the folder order from the environment, and
// iterationFiles walks those folders into a repeatable list. The seed and the iteration each take
// their own fresh list, so nothing is cached and files may change between the two walks. The seed
// is built from paths, sizes and times alone, without opening a profile.
bool iterationIsProfileFile(const fs::path& path)
{
    std::string extension = path.extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of non-ASCII names can be.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return extension == ".icc" || extension == ".icm";
}

struct IterationFile {
    std::string path;
    uintmax_t size;
    // Raw ticks of the file clock, useful for telling two states apart but not as a calendar time.
    int64_t modified;
};

// The profile files of the folders, in folder order, each folder's files sorted by path.
std::vector<IterationFile> iterationFiles()
{
    std::vector<IterationFile> files;
    for (const std::string& folder : installedProfileFolders()) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec))
            continue;
        std::vector<IterationFile> found;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        // An error while advancing ends this folder's walk; the files found before it are kept.
        for (; !ec && it != end; it.increment(ec)) {
            // Depth 0 is the folder's own entries, so a file four subfolders down is still listed,
            // while entries at depth 5 are dropped and not descended into.
            if (it.depth() > 4) {
                it.disable_recursion_pending();
                continue;
            }
            std::error_code fileError;
            if (!it->is_regular_file(fileError) || !iterationIsProfileFile(it->path()))
                continue;
            const uintmax_t size = it->file_size(fileError);
            const auto time = it->last_write_time(fileError);
            if (fileError)
                continue;
            found.push_back({ it->path().string(), size, int64_t(time.time_since_epoch().count()) });
        }
        // Directory order is unspecified; sorting keeps the seed and the callback order stable
        // while the files stay the same.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

} // namespace

fnd::String ProfileIterateRecord::name() const
{
    if (!unicodeName.empty())
        return fnd::String::fromUTF16(unicodeName);
    if (!asciiName.empty())
        return fnd::String(asciiName);
    if (!lengthPrefixedName.empty() && uint8_t(lengthPrefixedName[0]) != 0) {
        // The first byte is the length. It is capped by the bytes present, so a prefix of 10
        // before 5 characters yields those 5.
        const size_t length = std::min<size_t>(uint8_t(lengthPrefixedName[0]), lengthPrefixedName.size() - 1);
        return fnd::String(std::string_view(lengthPrefixedName).substr(1, length));
    }
    return {};
}

std::vector<std::string> installedProfileFolders()
{
    std::vector<std::string> folders;
    // Drops empty names and repeats, keeping the first position. Names are compared as text, so
    // "/a" and "/a/" count as two folders.
    auto add = [&](std::string folder) {
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    };
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        add(std::string(xdg) + "/icc");
    if (const char* home = std::getenv("HOME"); home && *home)
        add(std::string(home) + "/.local/share/icc");
    auto addList = [&](std::string_view rest) {
        while (!rest.empty()) {
            // Splits at colons: "/a::/b" gives "/a", an empty part that add drops, and "/b".
            const size_t colon = rest.find(':');
            add(std::string(rest.substr(0, colon)));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    };
    // The machine's own folders; PLATFORM_ICC_SYSTEM_PATH replaces them (the
    // tests point it at a folder of their own, so installed packages' profiles
    // never reach them).
    const char* system = std::getenv("PLATFORM_ICC_SYSTEM_PATH");
    // A variable that is set but empty gives no system folder at all; only an unset one falls back
    // to the default.
    addList(system ? std::string_view(system) : std::string_view("/usr/share/color/icc"));
    if (const char* extra = std::getenv("PLATFORM_ICC_PATH"); extra && *extra)
        addList(extra);
    return folders;
}

uint32_t installedProfilesSeed()
{
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](const void* bytes, size_t length) {
        for (size_t i = 0; i < length; ++i)
            hash = (hash ^ static_cast<const uint8_t*>(bytes)[i]) * 1099511628211ull;
    };
    for (const IterationFile& file : iterationFiles()) {
        // The terminating zero is hashed as well, which separates the path from the size bytes
        // after it.
        mix(file.path.data(), file.path.size() + 1);
        mix(&file.size, sizeof file.size);
        mix(&file.modified, sizeof file.modified);
    }
    const uint32_t seed = uint32_t(hash ^ (hash >> 32));
    // Zero is kept out of the results, so a caller can use it to mean no seed yet.
    return seed ? seed : 1;
}

int32_t iterateInstalledProfiles(const ProfileIterateCallback& callback, uint32_t* seed, uint32_t* count)
{
    if (seed)
        *seed = installedProfilesSeed();
    uint32_t handed = 0;
    int32_t answer = 0;
    for (const IterationFile& file : iterationFiles()) {
        // Checked against the listed size, before the file is opened.
        if (file.size > cg::icc::kMaxProfileSize)
            continue;
        fnd::Ref<Profile> profile = Profile::openFile(fnd::String(file.path));
        if (!profile)
            continue; // unreadable or malformed: skipped
        ProfileIterateRecord record;
        record.unicodeName = profile->unicodeName();
        record.asciiName = profile->asciiName();
        // The length has to fit one byte, hence the cut at 255; "abc" becomes the byte 3 followed
        // by abc.
        const std::string script = profile->scriptName().substr(0, 255);
        record.lengthPrefixedName = std::string(1, char(uint8_t(script.size()))) + script;
        record.md5Digest = profile->md5Digest();
        record.profileClass = profile->profileClass();
        record.dataColorSpace = profile->dataColorSpace();
        record.version = profile->version();
        record.path = fnd::String(file.path);
        ++handed;
        const int32_t result = callback ? callback(record) : 0;
        // kCMProfileError from the callback does not stop the iteration. Any other nonzero result
        // does, and is returned; the profile that caused it is already in the count.
        if (result != 0 && result != kCMProfileError) {
            answer = result;
            break;
        }
    }
    if (count)
        *count = handed;
    return answer;
}

} // namespace cs
