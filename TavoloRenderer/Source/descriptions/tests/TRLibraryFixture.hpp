#pragma once
// A small effect library written into the test's temporary folder: list
// files, bundles and compositions, as the managers read them.

#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace trtest {

inline void writePlist(const std::filesystem::path& path, const fnd::Value& value)
{
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(fnd::plist::writeFile(path.string(), value, fnd::plist::Format::XML, false));
}

inline void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

/// Writes <folder>/<kind folder>/<id>.<ext> with its two description resources.
inline void writeBundle(const std::filesystem::path& folder, const char* kindFolder, const std::string& id,
    const char* extension, const char* resource, const fnd::Value& description, bool localized = true)
{
    auto resources = folder / kindFolder / (id + "." + extension) / "Contents" / "Resources";
    std::filesystem::create_directories(resources);
    writePlist(resources / (std::string(resource) + ".plist"), description);
    if (localized)
        writePlist(resources / "LocalizedDescription.plist",
            fnd::Dictionary::create({ { fnd::String("_LOCALIZABLE_"), fnd::Dictionary::create() } }));
}

/// Captures the log lines written while it lives.
class LogCapture {
public:
    LogCapture()
    {
        previous_ = fnd::setLogSinkForTesting([this](std::string_view line) {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() { fnd::setLogSinkForTesting(previous_); }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    size_t count(const std::string& needle) const
    {
        size_t n = 0;
        for (const auto& line : lines())
            n += line.find(needle) != std::string::npos;
        return n;
    }

private:
    fnd::LogSink previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace trtest
