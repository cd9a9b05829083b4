#pragma once
// The three stream protocols shared by the file streams and the cache memory.
// XTStream opens, closes, positions and measures a stream of bytes and holds
// its last error; XTIStream reads from it; XTOStream writes to it. Positions,
// distances and lengths are signed 64-bit byte counts; buffer lengths are
// unsigned 32-bit. All results are true/false unless a method says otherwise.
// lock()/unlock() (the platform's NSLocking) let a caller run several calls as
// one; each stream serialises its own calls as its class comment says.
// XTStream is a virtual base, so a class that is both an input and an output
// stream has one of it.
// Ownership: the protocols hold nothing; a caller keeps the stream object alive
// (a Ref to the concrete class) for as long as it uses one of these views.
// Threads: as each implementing class says.

#include "fnd/Error.hpp"
#include "fnd/Ref.hpp"

#include <cstdint>

class XTStream {
public:
    virtual bool openStream() = 0;
    virtual void closeStream() = 0;
    /// The length in bytes; -1 on failure.
    virtual int64_t streamLength() = 0;
    /// The position in bytes from the start; -1 on failure.
    virtual int64_t streamPosition() = 0;
    /// To the start.
    virtual bool rewindStream() = 0;
    /// `distance` bytes back from the position.
    virtual bool rewindStream(int64_t distance) = 0;
    /// To the end.
    virtual bool advanceStream() = 0;
    /// `distance` bytes forward; `distanceMoved` (may be null) gets the bytes moved.
    virtual bool advanceStream(int64_t distance, int64_t* distanceMoved) = 0;
    /// The last error, null when none was recorded.
    virtual fnd::Ref<fnd::Error> getStreamError() = 0;

    virtual void lock() = 0;
    virtual void unlock() = 0;

protected:
    ~XTStream() = default;
};

class XTIStream : public virtual XTStream {
public:
    /// The block size that moves whole pages (the virtual-memory page size).
    virtual uint32_t preferredStreamBlockSize() = 0;
    /// Reads up to `length` bytes into `destination`; `read` (may be null) gets the count.
    virtual bool readStream(void* destination, uint32_t length, uint32_t* read) = 0;
    /// The next `*length` bytes (at most) in a buffer the stream owns; `*length`
    /// becomes the count given. Null at the end, on failure, or for a null or
    /// zero length. The bytes stay valid until the stream's next call.
    virtual const uint8_t* streamData(uint32_t* length) = 0;

protected:
    ~XTIStream() = default;
};

class XTOStream : public virtual XTStream {
public:
    virtual void lockForUpdate() = 0;
    /// Sets the stream's length to `length` bytes.
    virtual bool truncateLength(int64_t length) = 0;
    /// Copies `source` from its position to its end, `blockSize` bytes at a time;
    /// the result of the last write (false when nothing was written).
    virtual bool writeStream(XTIStream& source, uint32_t blockSize) = 0;
    /// writeStream(source, source.preferredStreamBlockSize()).
    virtual bool writeStream(XTIStream& source) = 0;
    /// Writes `length` bytes from `source`; `written` (may be null) gets the count.
    virtual bool writeStream(const void* source, uint32_t length, uint32_t* written) = 0;
    /// Makes room for a stream of `length` bytes.
    virtual bool reserveLength(int64_t length) = 0;

protected:
    ~XTOStream() = default;
    /// The block loop behind writeStream(source, blockSize): asks `source` for
    /// streamData of `blockSize` bytes and writes each block to `target` with
    /// writeStream(bytes, length, written) until the source gives no data, a
    /// write fails or a write is short. The result of the last write; false
    /// when nothing was written.
    static bool copyStreamBlocks(XTOStream& target, XTIStream& source, uint32_t blockSize);
};
