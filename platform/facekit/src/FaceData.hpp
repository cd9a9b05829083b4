#pragma once
// Face data of the OpenCV kit: uniform LBP (radius 1, 8 neighbours, 59 bins)
// counts over an 8 × 8 grid of a 80 × 80 eye-aligned, equalised face crop,
// so every cell holds exactly 100 codes. Serialised form, little endian:
//   "OKFD", u16 version 1, u8 grid x 8, u8 grid y 8, u16 bins 59,
//   u16 codes per cell 100, u32 payload length 3776, then one count byte per
//   cell and bin, cell by cell in rows.
// Parsing checks every header field and that each cell's counts add up.
// Threads: pure functions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace facekit::detail {

constexpr int kFaceGrid = 8;
constexpr int kFaceBins = 59;
constexpr int kFaceCellSide = 10;
constexpr int kFaceCellCodes = kFaceCellSide * kFaceCellSide;
constexpr int kFaceCropSide = kFaceGrid * kFaceCellSide;
constexpr size_t kFacePayload = size_t(kFaceGrid) * kFaceGrid * kFaceBins;
constexpr size_t kFaceHeader = 16;
constexpr size_t kFaceDataSize = kFaceHeader + kFacePayload;

/// Serialised face data of `counts` (kFacePayload bytes).
std::vector<uint8_t> encodeFaceData(const std::vector<uint8_t>& counts);
/// The counts of serialised face data; empty when the bytes are not ours.
std::optional<std::vector<uint8_t>> decodeFaceData(const uint8_t* bytes, size_t size);
/// LBP counts of a kFaceCropSide + 2 square crop (rows of that many bytes).
std::vector<uint8_t> lbpCounts(const uint8_t* crop);
/// Chi-square distance of two count sets, each cell normalised to 1: 0 to 128.
double chiSquareDistance(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) noexcept;

} // namespace facekit::detail
