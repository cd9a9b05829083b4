// A request body as one stream over memory pieces and file ranges.

#include "net/detail/BodySource.hpp"

#include "net/URLError.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace net::detail {

// Turns a request's body into a list of pieces, memory blocks or open file ranges, and reads them
// back as one stream. open() picks a single kind of body, opens and measures its files up front
// and adds up the lengths. read() walks the pieces with a cursor made of the piece index and the
// bytes already taken from that piece, and seek() rebuilds the cursor from an absolute offset. A
// null result with outCode 0 means there is no body; any other code is a failure.
std::shared_ptr<BodySource> BodySource::open(const URLRequest& request, int64_t& outCode, fnd::String& outDescription)
{
    outCode = 0;
    std::vector<BodyPart> parts;
    if (!request.HTTPBodyParts().empty())
        parts = request.HTTPBodyParts();
    else if (!request.HTTPBodyFile().isEmpty())
        parts.push_back(BodyPart::fileRange(request.HTTPBodyFile()));
    else if (request.HTTPBody())
        parts.push_back(BodyPart { request.HTTPBody(), {}, 0, std::nullopt });
    else
        return nullptr;

    auto source = std::make_shared<BodySource>();
    for (const BodyPart& part : parts) {
        Piece piece;
        if (!part.isFile()) {
            piece.data = part.data;
            piece.length = piece.data->length();
        } else {
            piece.fd = ::open(part.path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat info {};
            if (piece.fd < 0 || ::fstat(piece.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
                int code = errno;
                // This piece is not in the source's list yet, so its descriptor has to be closed
                // here; those of earlier pieces are closed by the source's destructor on return.
                if (piece.fd >= 0)
                    ::close(piece.fd);
                outCode = NSURLErrorFileDoesNotExist;
                outDescription = fnd::String::format("\"%@\": the body file cannot be read (%s)", part.path,
                    piece.fd < 0 ? std::strerror(code) : "not a regular file");
                return nullptr;
            }
            uint64_t size = uint64_t(info.st_size);
            // Without a stated length the range runs to the end of the file: size 1000 and offset
            // 200 give 800.
            uint64_t length = part.length.value_or(part.offset <= size ? size - part.offset : 0);
            // Comparing with size - offset avoids the overflow that offset + length could have,
            // and the first test keeps that subtraction from wrapping.
            if (part.offset > size || length > size - part.offset) {
                ::close(piece.fd);
                outCode = NSURLErrorFileDoesNotExist;
                outDescription = fnd::String::format("\"%@\": the body file is shorter than its part", part.path);
                return nullptr;
            }
            piece.fileOffset = part.offset;
            piece.length = length;
        }
        source->length_ += int64_t(piece.length);
        source->pieces_.push_back(std::move(piece));
    }
    return source;
}

BodySource::~BodySource()
{
    for (const Piece& piece : pieces_)
        if (piece.fd >= 0)
            ::close(piece.fd);
}

ssize_t BodySource::read(char* buffer, size_t capacity)
{
    size_t filled = 0;
    while (filled < capacity && piece_ < pieces_.size()) {
        const Piece& piece = pieces_[piece_];
        uint64_t left = piece.length - pieceRead_;
        if (left == 0) {
            ++piece_;
            pieceRead_ = 0;
            continue;
        }
        size_t want = size_t(std::min<uint64_t>(left, capacity - filled));
        if (piece.data) {
            std::memcpy(buffer + filled, piece.data->bytes() + pieceRead_, want);
        } else {
            // pread() takes its position from the cursor, so seek() never has to move the
            // descriptor.
            ssize_t n = ::pread(piece.fd, buffer + filled, want, off_t(piece.fileOffset + pieceRead_));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return -1; // a read error, or the file ended before its range
            want = size_t(n);
        }
        filled += want;
        pieceRead_ += want;
    }
    return ssize_t(filled);
}

bool BodySource::seek(int64_t offset)
{
    if (offset < 0 || offset > length_)
        return false;
    piece_ = 0;
    pieceRead_ = 0;
    uint64_t rest = uint64_t(offset);
    // With pieces of 10 and 20 bytes, offset 15 lands on piece 1 at byte 5, and offset 30 passes
    // both, so the next read returns 0.
    while (piece_ < pieces_.size() && rest >= pieces_[piece_].length && rest > 0) {
        rest -= pieces_[piece_].length;
        ++piece_;
    }
    pieceRead_ = rest;
    return true;
}

} // namespace net::detail
