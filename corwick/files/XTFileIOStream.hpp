#pragma once
// XTFileIOStream: the input stream that also writes (XTOStream). openStream
// opens the file for reading and writing, creating it empty when it is
// missing (in one step, so a file made meanwhile by someone else is never
// truncated).
// reserveLength makes room for the file to grow to a length without changing
// its length: the file system allocates the blocks at once (so a full disk
// answers false now, not at a later write); a file already that long, or a
// file system that cannot allocate ahead, answers true.
// Ownership and threads: as XTFileIStream (every call under the stream lock).

#include "corwick/files/XTFileIStream.hpp"

class XTFileIOStream : public XTFileIStream, public virtual XTOStream {
    FND_CLASS(XTFileIOStream, XTFileIStream)
    static fnd::Ref<XTFileIOStream> fileWithPath(const std::optional<fnd::String>& path);
    static fnd::Ref<XTFileIOStream> fileWithURL(const std::optional<fnd::String>& url);
    static fnd::Ref<XTFileIOStream> fileWithFile(const XTFile* file);

    // XTOStream.
    /// Nothing: every write already takes the stream lock.
    void lockForUpdate() override { }
    bool truncateLength(int64_t length) override;
    bool writeStream(XTIStream& source, uint32_t blockSize) override;
    bool writeStream(XTIStream& source) override;
    /// Writes the whole block: true with `written` = `length`; on failure false
    /// with `written` untouched (0 for a closed stream, null source or zero length).
    bool writeStream(const void* source, uint32_t length, uint32_t* written) override;
    bool reserveLength(int64_t length) override;

    /// Nothing.
    void unlockIsModified(bool) { }

    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

protected:
    XTFileIOStream() = default;
    ~XTFileIOStream() override = default;
    FILE* openFile(const char* systemPath) override;
};
