#pragma once
// Captures the lines the libraries log for the life of the object (the sink
// in place before is put back after). Threads: lines may be logged from any
// thread.

#include "fnd/Log.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumtest {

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
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    /// How many lines contain `text`.
    size_t count(std::string_view text) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        size_t n = 0;
        for (const auto& line : lines_)
            n += line.find(text) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    fnd::LogSink previous_;
};

} // namespace lumtest
