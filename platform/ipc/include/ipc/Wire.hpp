#pragma once
// The wire format of service calls (PROTOCOL.md): frames of a 4-byte
// big-endian length and a binary property list of one dictionary, and the
// tagged dictionaries {"$": kind, ...} that carry what a property list
// cannot (nil, the null marker, sizes and other fixed records, affine
// transforms, error objects, dictionaries that hold the key "$").
// Everything read is outside data: a frame above 4 MiB, bytes that are not
// a property list, a nesting deeper than 32, an unknown tag or a nil inside
// an array or dictionary (which cannot hold one) is refused.
// Threads: stateless functions; a FrameReader is confined to its owner.

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ipc {

inline constexpr size_t kMaxFrameBytes = 4 * 1024 * 1024;
inline constexpr int kMaxNesting = 32;
/// The error of a value nested deeper than kMaxNesting.
inline constexpr std::string_view kNestingFault = "nesting deeper than 32";

/// A value as it travels; nil with `error` set when it cannot travel.
fnd::Value toWire(const fnd::Value& value, std::string* error);
/// A value as it arrived; nullopt with `error` set when it is malformed.
std::optional<fnd::Value> fromWire(const fnd::Value& value, std::string* error);

/// The bytes of one frame holding `message`; empty with `error` set when the
/// message cannot be written or is larger than kMaxFrameBytes.
std::vector<uint8_t> encodeFrame(const fnd::Dictionary& message, std::string* error);

/// Cuts received bytes into frames.
class FrameReader {
public:
    enum class Status { NeedMore, Frame, Bad };
    void append(const uint8_t* bytes, size_t length);
    /// The next whole frame's dictionary (Frame), NeedMore, or Bad (with the
    /// reason) after which the connection must end.
    Status next(fnd::Ref<fnd::Dictionary>& message, std::string* error);
    size_t buffered() const noexcept { return buffer_.size() - offset_; }

private:
    std::vector<uint8_t> buffer_;
    size_t offset_ = 0;
};

} // namespace ipc
