#pragma once
// The CRC of the POSIX cksum utility: generator polynomial 0x04C11DB7, most
// significant bit first, starting from 0; after the data the length is fed
// in, least significant byte first, one byte at a time until what is left of
// it is 0; the result is the complement.
// Two equal forms of the running update: the byte-at-a-time table (the
// reference) and a sliced form that takes sixteen bytes per step, for long
// inputs. cksumCrc() picks the sliced form.
// Threads: pure functions over constant tables.

#include <cstddef>
#include <cstdint>

namespace lumcommon {

/// Feeds `length` bytes into a running CRC, one table lookup per byte.
uint32_t cksumUpdateReference(uint32_t crc, const void* bytes, size_t length) noexcept;
/// The same result as cksumUpdateReference, sixteen bytes per step.
uint32_t cksumUpdate(uint32_t crc, const void* bytes, size_t length) noexcept;
/// Feeds the total length in and complements: the final CRC.
uint32_t cksumFinish(uint32_t crc, uint64_t totalLength) noexcept;
/// The whole CRC of one buffer (cksumUpdate then cksumFinish, starting from 0).
uint32_t cksumCrc(const void* bytes, size_t length) noexcept;
/// The same with the byte-at-a-time table only.
uint32_t cksumCrcReference(const void* bytes, size_t length) noexcept;

} // namespace lumcommon
