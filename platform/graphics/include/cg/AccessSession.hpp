#pragma once
// AccessSession: reads a data provider's bytes in order, from the first byte,
// whatever the provider's kind. Get bytes may deliver fewer bytes than asked
// and answers 0 only at the end or on failure; skip forward moves the read
// position on (a following get bytes reads from there); rewind goes back to
// the start. Over a decoder-backed provider the session holds one decoded
// row, never the whole image: skipping decodes and drops rows (or lets the
// codec seek), rewinding restarts the decoder.
// Ownership: the caller owns the session (destroying it is the release); the
// session keeps its provider alive.
// Threads: confined to one thread at a time.

#include "cg/DataProvider.hpp"
#include "fnd/Ref.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace cg {

class AccessSession {
public:
    /// A session at the provider's first byte, or null (a null provider, a
    /// sequential provider already in a session, a decoder that cannot start).
    static std::unique_ptr<AccessSession> create(const fnd::Ref<DataProvider>& provider);
    virtual ~AccessSession() = default;
    AccessSession(const AccessSession&) = delete;
    AccessSession& operator=(const AccessSession&) = delete;

    /// Copies up to `count` bytes into `buffer`; answers the bytes delivered.
    virtual size_t getBytes(void* buffer, size_t count) = 0;
    /// Moves the read position on by up to `count` bytes; answers the distance
    /// moved (less only at the end or on failure).
    virtual uint64_t skipForward(uint64_t count) = 0;
    /// Back to the first byte.
    virtual void rewind() = 0;

protected:
    AccessSession() = default;
};

} // namespace cg
