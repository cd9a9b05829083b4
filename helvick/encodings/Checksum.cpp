// Checksum over the shared cksum CRC.

#include "helvick/encodings/Checksum.hpp"

#include "common/checksum/CksumCrc.hpp"

uint32_t Checksum(const void* bytes, size_t length) noexcept
{
    return lumcommon::cksumCrc(bytes, length);
}
