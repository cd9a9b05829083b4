#pragma once
// Checksum: the CRC of the POSIX cksum utility over a buffer, its length
// included (what cksum prints as the first number). Empty input gives
// 4294967295.
// Threads: a pure function.

#include <cstddef>
#include <cstdint>

uint32_t Checksum(const void* bytes, size_t length) noexcept;
