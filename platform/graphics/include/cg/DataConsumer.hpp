#pragma once
// DataConsumer: where encoded bytes go. Three kinds: callbacks (put bytes and
// release, with the caller's info pointer), a file, and mutable data.
// A file consumer writes to a temporary file beside the destination and moves
// it to the final name only when the consumer is closed (or released) after
// every write succeeded; after a failed write, or when nothing was put, the
// temporary file is removed and the final name is left as it was, so a
// half-written file never appears there.
// Ownership: reference counted; the release callback runs exactly once, when
// the consumer is closed or its last reference goes. A data consumer retains
// its data object.
// Threads: confined to one writer at a time.

#include "fnd/Data.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace cg {

/// Callbacks of a callback consumer: putBytes answers the bytes taken (0 on failure).
struct DataConsumerCallbacks {
    size_t (*putBytes)(void* info, const void* buffer, size_t count) = nullptr;
    void (*releaseConsumer)(void* info) = nullptr;
};

class DataConsumer final : public fnd::Object {
    FND_CLASS(DataConsumer, fnd::Object)
    /// A consumer over callbacks; null without a put-bytes callback (the
    /// release callback then runs at once).
    static fnd::Ref<DataConsumer> create(void* info, const DataConsumerCallbacks& callbacks);
    /// A consumer writing the file at `path` (a file system path or a "file:" URL
    /// text); null with an NSPOSIXErrorDomain error when the temporary file
    /// cannot be made beside it.
    static fnd::Ref<DataConsumer> createWithURL(const fnd::String& pathOrURL, fnd::Ref<fnd::Error>* outError = nullptr);
    /// A consumer appending to mutable `data` (retained); null for immutable data.
    static fnd::Ref<DataConsumer> createWithData(fnd::Ref<fnd::Data> data);

    /// Hands on `count` bytes; answers the bytes taken (0 after a failure or close).
    size_t putBytes(const void* buffer, size_t count);
    /// Ends the output: a file consumer renames its temporary file into place
    /// when every write succeeded (else removes it); the release callback runs.
    /// Answers whether all output arrived. Later puts take nothing.
    bool close(fnd::Ref<fnd::Error>* outError = nullptr);
    /// True after a put that took fewer bytes than given.
    bool hasFailed() const noexcept { return failed_; }

    ~DataConsumer() override;

private:
    enum class Kind { Callbacks, File, Data };
    DataConsumer() = default;
    Kind kind_ = Kind::Callbacks;
    void* info_ = nullptr;
    DataConsumerCallbacks callbacks_;
    fnd::Ref<fnd::Data> data_;
    int fd_ = -1;
    std::string finalPath_;
    std::string tempPath_;
    bool failed_ = false;
    bool closed_ = false;
    bool wroteAny_ = false;
};

} // namespace cg
