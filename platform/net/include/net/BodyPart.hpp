#pragma once
// One piece of a composite request body: bytes held in memory, or a range of
// a file read from disk while the body is sent. A request made of parts
// streams them one after another without reading a file whole; the length of
// each file range is fixed, and every file opened, when the load starts, so
// an unreadable or vanished file fails the load before any byte is sent.
// Threads: a value type; copies are independent.

#include "fnd/Data.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace net {

struct BodyPart {
    /// Bytes in memory (copied).
    static BodyPart bytes(std::string_view text);
    static BodyPart bytes(const fnd::Data& data);
    /// `length` bytes of the file at `path` from `offset`; without a length,
    /// up to the end of the file as it is when the load starts.
    static BodyPart fileRange(const fnd::String& path, uint64_t offset = 0, std::optional<uint64_t> length = std::nullopt);

    bool isFile() const noexcept { return !data; }

    fnd::Ref<fnd::Data> data; // a memory part; null for a file part
    fnd::String path;         // a file part
    uint64_t offset = 0;
    std::optional<uint64_t> length;
};

} // namespace net
