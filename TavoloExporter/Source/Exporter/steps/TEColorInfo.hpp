#pragma once
// The codec's colour information as an image description carries it: the
// 10-byte 'nclc' extension (parameter type 'nclc', then primaries, transfer
// function and matrix, 16 bits each, big-endian in its byte form).
// Threads: a plain value.

#include "TavoloExporter/Source/Exporter/TEExport.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

struct TE_EXPORT NCLCColorInfoImageDescriptionExtension {
    static constexpr size_t kByteSize = 10;
    uint32_t colorParamType = 0;
    uint16_t primaries = 0;
    uint16_t transferFunction = 0;
    uint16_t matrix = 0;

    std::array<uint8_t, kByteSize> bytes() const noexcept;
    /// Nothing unless exactly 10 bytes of type 'nclc'.
    static std::optional<NCLCColorInfoImageDescriptionExtension> fromBytes(std::span<const uint8_t> bytes) noexcept;
    bool isZero() const noexcept { return colorParamType == 0 && primaries == 0 && transferFunction == 0 && matrix == 0; }
    friend bool operator==(const NCLCColorInfoImageDescriptionExtension&, const NCLCColorInfoImageDescriptionExtension&)
        = default;
};
