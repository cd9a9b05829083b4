#pragma once
// Helpers of the service tests: running a program with a descriptor 3 of
// the test's choosing and reading what it writes.
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Task.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ipctest {

/// Everything readable from `fd` until end of file or `limit`.
std::string readUntilEnd(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20));

/// Waits (bounded) for `task` to end; its exit status, nullopt if it did not end.
std::optional<int> exitStatusOf(fnd::Task& task, double seconds = 20);

/// A service started by the test itself over a raw socket pair, the hello read.
struct RawService {
    fnd::Ref<fnd::Task> task;
    int fd = -1; ///< the client's end
    ~RawService();
};
RawService startRaw(const std::string& program, const std::string& name);

/// The bytes of request {"i": id, "s": selector, "a": arguments} as they
/// travel: arrays and dictionaries go as given (tagged values inside them
/// too), other values in their wire form.
std::vector<uint8_t> requestFrame(int64_t id, std::string_view selector, const fnd::Ref<fnd::Array>& arguments);

/// The next `count` frames that `fd` delivers (bounded); fewer when the
/// connection ends or a frame is bad.
std::vector<fnd::Ref<fnd::Dictionary>> readFrames(int fd, size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));

struct RawRequest {
    std::string selector;
    fnd::Ref<fnd::Array> arguments;
};
/// Sends the requests (ids 1, 2, ...) to a fresh RawService in one write;
/// the frames that come back: the hello, then (when all is well) one
/// answer per request.
std::vector<fnd::Ref<fnd::Dictionary>> sendInOneWrite(const RawService& raw, const std::vector<RawRequest>& requests);
/// A tagged nil ({"$": "nil"}), as a client would put it in an array.
fnd::Value taggedNil();
/// Whether `frame` refuses request `id` with the given exception name.
bool isRefusal(const fnd::Dictionary& frame, int64_t id, std::string_view name = "NSInvalidArgumentException");
/// Whether `frame` answers request `id` (a reply, not a refusal).
bool isReply(const fnd::Dictionary& frame, int64_t id);

} // namespace ipctest
