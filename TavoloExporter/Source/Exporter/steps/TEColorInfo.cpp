/*
 * Converts the colour record to and from its 10-byte form; fromBytes undoes bytes() for records of
 * type 'nclc' and refuses others.
 */
#include "TavoloExporter/Source/Exporter/steps/TEColorInfo.hpp"

#include "media/AtomContainer.hpp"

std::array<uint8_t, NCLCColorInfoImageDescriptionExtension::kByteSize> NCLCColorInfoImageDescriptionExtension::bytes() const noexcept
{
    // Shifting makes the order independent of the machine: primaries 9 become the bytes 0, 9 at
    // offsets 4 and 5.
    return { uint8_t(colorParamType >> 24), uint8_t(colorParamType >> 16), uint8_t(colorParamType >> 8),
        uint8_t(colorParamType), uint8_t(primaries >> 8), uint8_t(primaries), uint8_t(transferFunction >> 8),
        uint8_t(transferFunction), uint8_t(matrix >> 8), uint8_t(matrix) };
}

std::optional<NCLCColorInfoImageDescriptionExtension> NCLCColorInfoImageDescriptionExtension::fromBytes(
    std::span<const uint8_t> bytes) noexcept
{
    // The reads below are dereferenced unchecked; this size test covers them, the last ending at 8
    // + 2 = 10.
    if (bytes.size() != kByteSize)
        return std::nullopt;
    NCLCColorInfoImageDescriptionExtension info;
    info.colorParamType = *media::readBigEndian32(bytes, 0);
    if (info.colorParamType != media::fourCC("nclc"))
        return std::nullopt;
    info.primaries = *media::readBigEndian16(bytes, 4);
    info.transferFunction = *media::readBigEndian16(bytes, 6);
    info.matrix = *media::readBigEndian16(bytes, 8);
    return info;
}
