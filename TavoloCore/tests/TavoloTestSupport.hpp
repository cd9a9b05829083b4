/*
 * Lets tests see log lines, change notices and asset path questions that the model would otherwise
 * keep to itself. Each helper fills its own records under its own mutex as calls come in. The log
 * capture and the recorder hand out copies, so a test can inspect a result while more arrives.
 */
#pragma once
// Helpers of the slideshow model tests: a log capture, a recording observer
// and a fake asset path delegate that counts its calls.
// Threads: the capture and the delegate are thread-safe; the recorder too.

#include "TavoloCore/Source/Objects/TCAssetPathDelegate.hpp"

#include "fnd/KeyValueObserving.hpp"
#include "fnd/Log.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

/// Captures every log line for the fixture's lifetime.
class TavoloLogCapture {
public:
    TavoloLogCapture()
        : previous_(fnd::setLogSinkForTesting([this](std::string_view line) {
            std::lock_guard guard(mutex_);
            lines_.emplace_back(line);
        }))
    {
    }
    // Puts the earlier sink back before the members it writes to are destroyed. Nested captures
    // must therefore end in reverse order, as scopes do.
    ~TavoloLogCapture() { fnd::setLogSinkForTesting(previous_); }
    std::vector<std::string> lines() const
    {
        std::lock_guard guard(mutex_);
        return lines_;
    }
    // Copying out and emptying happen under one lock, so a line logged meanwhile lands either in
    // this result or in the next.
    std::vector<std::string> take()
    {
        std::lock_guard guard(mutex_);
        return std::exchange(lines_, {});
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    // Must stay the last member: its initialiser installs the sink, which may be called at once
    // and needs mutex_ and lines_ already built.
    fnd::LogSink previous_;
};

/// Records the key paths of the notices it gets, in order.
class TavoloRecorder : public fnd::Observer {
public:
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object&, const fnd::Change* change, void*) override
    {
        std::lock_guard guard(mutex_);
        keys_.emplace_back(keyPath);
        // A notice without a change adds a key only, so positions in keys_ and changes_ need not
        // match.
        if (change)
            changes_.push_back(*change);
        if (onNotice)
            onNotice(keyPath);
    }
    std::vector<std::string> keys() const
    {
        std::lock_guard guard(mutex_);
        return keys_;
    }
    std::vector<fnd::Change> changes() const
    {
        std::lock_guard guard(mutex_);
        return changes_;
    }
    size_t count(std::string_view key) const
    {
        std::lock_guard guard(mutex_);
        size_t n = 0;
        for (const auto& k : keys_)
            n += k == key;
        return n;
    }
    void clear()
    {
        std::lock_guard guard(mutex_);
        keys_.clear();
        changes_.clear();
    }
    // Called with the mutex held, so it must not call the recorder's methods or trigger another
    // notice to it. Assign it before notices can arrive.
    std::function<void(std::string_view)> onNotice;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> keys_;
    std::vector<fnd::Change> changes_;
};

/// Answers library keys from tables and counts every question.
class TavoloTestDelegate : public TCAssetPathDelegate {
public:
    std::optional<fnd::String> absolutePathForAssetPath(const fnd::String& assetPath) override
    {
        std::lock_guard guard(mutex_);
        ++pathCalls;
        auto found = paths.find(std::string(assetPath.utf8()));
        if (found == paths.end())
            return std::nullopt;
        return fnd::String(found->second);
    }
    std::optional<fnd::String> absolutePathForAssetPath(const fnd::String& assetPath, fnd::Size size) override
    {
        std::lock_guard guard(mutex_);
        ++sizedPathCalls;
        auto found = sizedPaths.find(std::string(assetPath.utf8()));
        if (found == sizedPaths.end())
            return std::nullopt;
        // The size is cut to whole numbers: a table entry /a.jpg asked for at 64.9 by 48 gives
        // /a.jpg@64x48.
        return fnd::String(found->second + "@" + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
    }
    fnd::Ref<fnd::Object> retainedCGImageForAssetPath(const fnd::String&, fnd::Size) override
    {
        std::lock_guard guard(mutex_);
        ++imageCalls;
        // The question is counted even when no image is made.
        if (!makeImages)
            return nullptr;
        return fnd::make<fnd::Object>();
    }

    std::map<std::string, std::string> paths; // set before use
    std::map<std::string, std::string> sizedPaths;
    bool makeImages = true;
    // Atomic so that tests can read the counts without the private mutex.
    std::atomic<int> pathCalls { 0 }, sizedPathCalls { 0 }, imageCalls { 0 };

private:
    std::mutex mutex_;
};
