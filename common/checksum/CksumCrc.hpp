#pragma once
// The CRC of the POSIX cksum utility: generator polynomial 0x04C11DB7, most
// significant bit first, starting from 0; after the data the length is fed
// in, least significant byte first, one byte at a time until what is left of
// it is 0; the result is the complement.
// Three equal forms of the running update: the byte-at-a-time table (the
// reference), a sliced form that takes sixteen bytes per step, and a folding
// form over carry-less multiplication for processors that have it.
// cksumUpdate() and cksumCrc() pick the fastest form the processor runs,
// decided once at the first call.
// Threads: pure functions over constant tables.

#include <cstddef>
#include <cstdint>

namespace lumcommon {

/// Feeds `length` bytes into a running CRC, one table lookup per byte.
uint32_t cksumUpdateReference(uint32_t crc, const void* bytes, size_t length) noexcept;
/// The same result as cksumUpdateReference, sixteen bytes per step.
uint32_t cksumUpdateSliced(uint32_t crc, const void* bytes, size_t length) noexcept;
/// True when the processor runs cksumUpdateFolded (carry-less multiply and
/// byte shuffles).
bool cksumFoldedAvailable() noexcept;
/// The same result again, by carry-less multiplication, 64 bytes per step.
/// Only call it when cksumFoldedAvailable() is true.
uint32_t cksumUpdateFolded(uint32_t crc, const void* bytes, size_t length) noexcept;
/// The same result by the fastest form available.
uint32_t cksumUpdate(uint32_t crc, const void* bytes, size_t length) noexcept;
/// Feeds the total length in and complements: the final CRC.
uint32_t cksumFinish(uint32_t crc, uint64_t totalLength) noexcept;
/// The whole CRC of one buffer (cksumUpdate then cksumFinish, starting from 0).
uint32_t cksumCrc(const void* bytes, size_t length) noexcept;
/// The same with the byte-at-a-time table only.
uint32_t cksumCrcReference(const void* bytes, size_t length) noexcept;

} // namespace lumcommon
