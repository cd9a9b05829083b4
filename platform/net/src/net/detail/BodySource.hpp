#pragma once
// The request body of one load attempt as a single byte stream: the body in
// memory, the body file, or the body parts, each file opened and each length
// fixed when the attempt starts. Reads use pread, so seeking (a rewind for a
// retried send) needs no file position; a file that shrinks while it is sent
// fails the read rather than sending a short body.
// Threads: confined to the connection's loop thread.

#include "net/URLRequest.hpp"

#include <cstdint>
#include <memory>
#include <sys/types.h>
#include <vector>

namespace net::detail {

class BodySource {
public:
    /// The opened body, or null when the request has none (outCode 0) or a
    /// file cannot be opened or is shorter than its range (outCode -1100 and
    /// a description).
    static std::shared_ptr<BodySource> open(const URLRequest& request, int64_t& outCode, fnd::String& outDescription);

    BodySource() = default;
    BodySource(const BodySource&) = delete;
    BodySource& operator=(const BodySource&) = delete;
    ~BodySource();

    int64_t length() const noexcept { return length_; }
    /// Up to `capacity` bytes at the current position; 0 at the end, -1 on a
    /// read error or a file that ended early.
    ssize_t read(char* buffer, size_t capacity);
    /// Moves to an absolute offset; false when it is out of range.
    bool seek(int64_t offset);

private:
    struct Piece {
        fnd::Ref<fnd::Data> data; // memory
        int fd = -1;              // file
        uint64_t fileOffset = 0;
        uint64_t length = 0;
    };
    std::vector<Piece> pieces_;
    int64_t length_ = 0;
    size_t piece_ = 0;       // the piece being read
    uint64_t pieceRead_ = 0; // bytes of it already read
};

} // namespace net::detail
