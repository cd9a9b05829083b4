#pragma once
// XTFileIStream: a buffered input stream on a file's path (XTIStream). It is
// made closed; openStream opens it (making the missing folders above the file
// first), closeStream closes it, and it may be opened again; releasing it
// closes it. Errors are POSIX-domain errors (code 1 for a call on a closed
// stream, with a null buffer or a zero length, else the errno of the failing
// call); an error stays until the next failure or setError.
// Ownership: the stream owns its file handle and its streamData buffer (valid
// until the next streamData call or the stream's release).
// Threads: thread-safe. Every call runs under the stream lock, a recursive
// mutex that lock()/unlock() also take, so a caller holding lock() runs
// several calls as one. The lock belongs to the stream object, not to the open
// file, so closing never frees a lock another thread waits on.

#include "corwick/files/XTFile.hpp"
#include "corwick/files/XTStream.hpp"
#include "fnd/Error.hpp"

#include <cstdint>
#include <cstdio>
#include <mutex>

class XTFileIStream : public XTFile, public virtual XTIStream {
    FND_CLASS(XTFileIStream, XTFile)
    static fnd::Ref<XTFileIStream> fileWithPath(const std::optional<fnd::String>& path);
    static fnd::Ref<XTFileIStream> fileWithURL(const std::optional<fnd::String>& url);
    static fnd::Ref<XTFileIStream> fileWithFile(const XTFile* file);

    // XTStream.
    /// true at once when open; opens for reading.
    bool openStream() override;
    void closeStream() override;
    /// -1 when closed or the length cannot be found; the position is kept.
    int64_t streamLength() override;
    int64_t streamPosition() override;
    bool rewindStream() override;
    bool rewindStream(int64_t distance) override;
    bool advanceStream() override;
    bool advanceStream(int64_t distance, int64_t* distanceMoved) override;
    fnd::Ref<fnd::Error> getStreamError() override;

    // XTIStream.
    uint32_t preferredStreamBlockSize() override;
    /// true with the count when at least one byte came; false with 0 at the end
    /// of the file or on failure.
    bool readStream(void* destination, uint32_t length, uint32_t* read) override;
    const uint8_t* streamData(uint32_t* length) override;

    // NSLocking: the stream lock.
    void lock() override;
    void unlock() override;

    void setError(const fnd::Ref<fnd::Error>& error);
    /// Records the current errno as the error and clears the file's end-of-file
    /// and error indicators.
    void updateError();
    /// true when the folder above the file exists or could be made.
    bool createDirectoryIfNecessary();

    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    XTFileIStream() = default;
    ~XTFileIStream() override;

    /// Opens the file's descriptor: read-only here; the input/output stream
    /// opens read-write, creating the file when missing.
    virtual FILE* openFile(const char* systemPath);
    /// Records a POSIX-domain error with `code`.
    void recordError(int code);
    /// Before a read or a write: stdio needs a seek between output and input.
    void prepareFor(bool writing);
    /// After a seek or a flush either direction may follow.
    void resetDirection() noexcept { lastOperation_ = LastOperation::None; }

    mutable std::recursive_mutex lock_;
    FILE* file_ = nullptr;

private:
    enum class LastOperation { None, Read, Write };
    LastOperation lastOperation_ = LastOperation::None;
    uint8_t* buffer_ = nullptr;
    uint32_t bufferLength_ = 0;
    fnd::Ref<fnd::Error> error_;
};
