#pragma once
// libtiff over memory: a TIFF handle reading shared bytes or writing into a
// growing buffer, with a per-handle error handler (each message names its
// own file) and a cap on libtiff's single allocations.
// Ownership: TiffHandle owns its TIFF* and closes it. Threads: confined.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tiffio.h>

namespace iio::detail {

class TiffHandle {
public:
    /// Opens `bytes` for reading; ok() is false (and message() says why) on failure.
    TiffHandle(const uint8_t* bytes, size_t size, std::string name);
    /// Opens a writer appending into `out`.
    TiffHandle(std::vector<uint8_t>* out, std::string name);
    ~TiffHandle();
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;

    TIFF* get() const noexcept { return tif_; }
    bool ok() const noexcept { return tif_ != nullptr; }
    /// The first error libtiff reported on this handle, or empty.
    const std::string& message() const noexcept { return message_; }
    /// Closes a writer, flushing the directory; false on failure.
    bool close();

    // Internal: the memory client's state.
    const uint8_t* readBytes_ = nullptr;
    size_t size_ = 0;
    uint64_t offset_ = 0;
    std::vector<uint8_t>* out_ = nullptr;
    std::string message_;
    std::string name_;

private:
    void open(const char* mode);
    TIFF* tif_ = nullptr;
};

} // namespace iio::detail
