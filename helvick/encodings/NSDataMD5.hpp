#pragma once
// The MD5 category on data: digests of bytes and files as 16 bytes or as 32
// lower-case hexadecimal digits (OpenSSL's EVP interface underneath). Files
// are streamed through the digest, never read whole.
// Threads: pure functions; safe from any thread.

#include "fnd/Data.hpp"
#include "fnd/String.hpp"

#include <optional>

namespace NSDataMD5 {

/// calculateMD5: new mutable data of the 16 digest bytes.
fnd::Ref<fnd::Data> calculateMD5(const fnd::Data& data);
/// stringFromMD5: the first 16 bytes (fewer when the data is shorter) as
/// lower-case hexadecimal, high nibble first.
fnd::String stringFromMD5(const fnd::Data& data);
/// md5String: stringFromMD5 of calculateMD5.
fnd::String md5String(const fnd::Data& data);
/// md5StringWithContentsOfFile:: the digest of the file's bytes; nil when
/// the file cannot be opened or read.
std::optional<fnd::String> md5StringWithContentsOfFile(const fnd::String& path);

} // namespace NSDataMD5
