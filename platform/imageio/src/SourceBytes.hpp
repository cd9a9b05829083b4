#pragma once
// SourceBytes: the immutable bytes of one image file or data object, with the
// name errors use for it (the quoted path, or "data"). A file is read
// whole into memory (not mapped, so that another writer cutting it short
// cannot fault a decoder); data objects are retained. Every decoder keeps the bytes alive
// through a reference, so images outlive their source.
// Threads: immutable; any thread.

#include "fnd/Data.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace iio::detail {

struct SourceBytes final : fnd::Object {
    /// The file at `path`, read; null with a POSIX error when it cannot be read.
    static fnd::Ref<SourceBytes> readFile(const std::string& path, fnd::Ref<fnd::Error>* outError);
    static fnd::Ref<SourceBytes> withData(fnd::Ref<fnd::Data> data);
    ~SourceBytes() override;

    const uint8_t* bytes = nullptr;
    size_t size = 0;
    std::string path;  ///< empty for data
    /// Identity of a file for caches: size and modification time (ns).
    int64_t modificationTime = 0;
    /// A process-unique number of these bytes (never reused), for caches of
    /// data that has no path.
    const uint64_t identity;
    /// How errors name these bytes: "\"a.jpg\"" or "data".
    std::string displayName() const;

private:
    SourceBytes();
    fnd::Ref<fnd::Data> data_;
    std::unique_ptr<uint8_t[]> owned_;
};

/// An error of the library's domain naming `bytes`: "<name>: <message>".
fnd::Ref<fnd::Error> makeError(std::string_view name, std::string_view message, int code = -4);
/// Fills `outError` (when given) and answers false.
bool failWith(fnd::Ref<fnd::Error>* outError, std::string_view name, std::string_view message, int code = -4);

} // namespace iio::detail
