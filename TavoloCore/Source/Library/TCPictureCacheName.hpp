#pragma once
// The file names of cached pictures: "%d-%lld", the picture side in pixels,
// a hyphen and a signed 64-bit number taken from the first eight bytes
// (big-endian) of the SHA-256 digest of the source file's path. The same in
// every process and on every machine, so a name found again in a later run
// means the same source; the renderer's picture cache and the producer's
// thumbnail cache both name their files through it.
// Threads: keeps no state; any thread.

#include <cstdint>
#include <string>
#include <string_view>

/// The signed 64-bit number of a path (first 8 bytes of its SHA-256, big-endian).
int64_t TCPictureCachePathNumber(std::string_view path);
/// "%d-%lld" of the side and the path's number.
std::string TCPictureCacheFileName(int side, std::string_view path);
/// Whether `name` has the form "%d-%lld" (decimal side, hyphen, optional
/// minus sign, decimal digits), as TCPictureCacheFileName writes it.
bool TCIsPictureCacheFileName(std::string_view name);
